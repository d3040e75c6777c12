// record/store.h -- the recorder's database: one SQLite 3 file with the
// samples of the last 48 hours, the hourly rows of the last 400 days, the
// last day in slots of a few minutes, the games seen and the alerts still
// to be sent.
#ifndef VANTREL_RECORD_STORE_H
#define VANTREL_RECORD_STORE_H

#include "request/status.h"

#include <sqlite3.h>

// The file's name in the state folder.
extern const char HISTORY_FILE_NAME[];

// How long each kind of row is kept.
const long RAW_KEPT_SECONDS = 48L * 3600;
const long HOURLY_KEPT_SECONDS = 400L * 24 * 3600;
const long HOUR_SECONDS = 3600;
// The last day in slots: one per pixel of the day's picture, 300 a day.
const long SLOT_SECONDS = 288;
const long SLOTS_KEPT_SECONDS = 25L * 3600;
// The games kept of each server: the ones history.json shows.
const int GAMES_KEPT = 10;
// An alert that could not be sent for a week is of no more use.
const long EVENTS_KEPT_SECONDS = 7L * 24 * 3600;

// One server's outcome in one run. Texts are the reply's, unchanged (null
// when the reply did not carry them); players and max_players are -1 when
// unknown.
struct Sample {
    char server[ADDRESS_CAPACITY + PORT_CAPACITY];   // HOST:PORT as listed
    char file_name[ADDRESS_CAPACITY + PORT_CAPACITY];   // HOST-PORT, its files' name
    bool answered;
    const char *reason;       // the failure's word; "" when it answered
    long round_trip_us;       // -1 without a reply
    const char *name;
    const char *map;
    const char *game_type;
    long players;
    long max_players;
    const char *player_names[PLAYER_SLOT_COUNT];   // the reply's, count of them
    int player_count;
};

// Opens the database at path (creating a new one in an empty place),
// checks that it is a Vantrel database of a version this program knows and
// brings an older one up to date. On failure prints one line naming the
// file and what to do, and returns null; a file that is not ours is left
// as it is.
sqlite3 *open_history(const char *path);

// When a server's samples call for alerts: none when notify_after is 0.
struct AlertRules {
    long notify_after;        // failed samples in a row that make a server down
    long repeat_seconds;      // down again while it stays down; 0: never
};

// Stores the run's samples at now in one transaction: the samples, the
// hourly rows, the server's last games, each server's state and the alerts
// its change of state calls for; then drops what has aged out. On failure
// prints one line and stores nothing.
bool store_samples(sqlite3 *db, const char *path, const Sample samples[], int count,
                   long now, const AlertRules *rules);

// Prints the line for a failed SQLite call on db about the file at path.
void report_database_failure(sqlite3 *db, const char *path);

#endif
