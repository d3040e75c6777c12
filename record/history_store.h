// record/history_store.h -- what a server's history page shows beyond the
// samples, the hourly rows and the slots: a row per server and day (the
// year's picture), the time each map was played per day, the end of each
// game, the server's record, and the players' sessions with their top
// lists. Written inside store_samples' transaction.
#ifndef VANTREL_RECORD_HISTORY_STORE_H
#define VANTREL_RECORD_HISTORY_STORE_H

#include "record/store.h"

// The schema step that adds these tables (see store.cpp's steps).
extern const char HISTORY_PAGE_MIGRATION[];

const long DAY_SECONDS = 24 * 3600;
// The recorder runs once a minute: each sample stands for a minute of the
// time observed, and a player seen in it for a minute of play.
const long SAMPLE_SECONDS = 60;
// Daily rows are kept as the hourly rows are, map times and players'
// sessions 30 days (and a day more, so the 30 days are always whole).
const long DAYS_KEPT_SECONDS = 400 * DAY_SECONDS;
const long PLAYERS_KEPT_SECONDS = 31 * DAY_SECONDS;
// Against a server whose players' names change with every sample: at most
// this many new sessions a server and day are kept, each name held to
// PLAYER_NAME_LONGEST bytes of ruled text.
const long SESSIONS_PER_DAY = 1000;
const int PLAYER_NAME_LONGEST = 64;
// A session goes on through samples at most this far apart: a longer gap
// (the recorder not running) ends it, as nobody saw who played then.
const long SESSION_GAP_SECONDS = 150;
// A server's lists of the players with the most time are counted again
// after this long.
const long PLAYER_TOPS_SECONDS = 3600;

// Whether players' sessions are kept (VANTREL_RECORD_PLAYERS); when not,
// what was kept is deleted by the next store.
void keep_player_sessions(bool keep);
bool player_sessions_kept(void);

// The run's own statements; finish_history_facts finalizes them.
bool prepare_history_facts(sqlite3 *db);
void finish_history_facts(void);

// One sample's share of these facts, for the server's row id; called
// before the server's state is moved on.
bool store_history_facts(long long server_id, const Sample *sample, long now);

// Drops what has aged out.
bool drop_aged_history_facts(long now);

#endif
