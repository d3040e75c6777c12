// record/history_data.h -- one server's history as the files show it, read
// back from the database once per run: the bins of each picture, the
// figures of each span, the record, the games, the maps and the players.
#ifndef VANTREL_RECORD_HISTORY_DATA_H
#define VANTREL_RECORD_HISTORY_DATA_H

#include "record/history_store.h"

#include <string>
#include <vector>

// One column of a picture: a slot, an hour or a day. Counts are -1 where
// unknown (least, most and max_players without an answer).
struct Bin {
    long samples;
    long answered;
    long least;
    long most;
    long total;
    long max_players;
};

// The spans that the files show, each with its picture.
enum Span { SPAN_DAY, SPAN_WEEK, SPAN_MONTH, SPAN_YEAR, SPAN_COUNT };

// A span's figures: the samples in it, those answered, the most players
// and the players summed over the answers.
struct SpanFigures {
    long samples;
    long answered;
    long peak;          // -1 without an answer
    long total;
};

struct GameRow {
    std::string map;
    std::string game_type;
    bool map_known;
    bool game_type_known;
    long started;
    long last_seen;
    long peak;
};

struct NamedShare {
    std::string name;
    long amount;        // samples of a map, seconds of a player
};

// Everything the files show of one server.
struct ServerHistory {
    const Sample *listed;
    long long id;               // 0: nothing recorded
    long last_answered;         // 0: never
    long down_since;            // 0: answering
    long first_recorded;        // the first day with a sample; 0: none
    // The last answer's texts, as the reply had them.
    std::string last_name, last_map, last_game_type;
    bool last_name_known, last_map_known, last_game_type_known;
    long last_players, last_max_players;
    long record_players;        // -1: none
    long record_time;
    std::string record_map;
    bool record_map_known;
    // The bins of each span's picture, oldest first, and where they begin.
    std::vector<Bin> bins[SPAN_COUNT];
    long bins_start[SPAN_COUNT];
    SpanFigures figures[SPAN_COUNT];
    // The busiest hour of the week over the last 30 days, in the clock's
    // zone: weekday 0 is Sunday; -1 without an answer.
    int busiest_weekday;
    int busiest_hour;
    double busiest_mean;
    std::vector<GameRow> games;   // newest first
    std::vector<NamedShare> maps[2];          // 7 and 30 days, most first
    std::vector<NamedShare> top_players[2];   // 7 and 30 days
    std::vector<std::string> last_hour_players;
};

// Each span's name in history.json, its length and its bins' length.
extern const char *const SPAN_KEYS[SPAN_COUNT];
extern const long SPAN_SECONDS[SPAN_COUNT];
extern const long BIN_SECONDS[SPAN_COUNT];

// The time a span's samples stand for, a minute each: the whole span when
// no minute of it up to now went without a sample.
long covered_seconds(const ServerHistory *history, Span span, long now);

// The name a server goes by: its last known name, else its address.
const char *shown_name(const ServerHistory *history);

// Writes, through the page's writers: a length of time ("3 h 12 min",
// "45 days"); a moment in the clock's zone ("10:04" within the last day of
// now, else "3 Jan 10:04"); a date and time ("Sat 2 Jan 2027 20:14"); a
// date ("Sat 2 Jan 2027").
void write_duration(long seconds);
void write_moment(long time, long now);
void write_date_time(long time);
void write_date(long time);

// The text that a span's picture shows and its desc holds: the peak and
// the share up over the time recorded, or, with down_caption, since when
// the server is down and the name it was last seen as.
void write_span_caption(const ServerHistory *history, Span span, long now, bool down_caption);

// The statements of a run's files, each prepared once (record/history_shared.cpp):
// the statement of sql ready for new values, null when it cannot be made;
// release_cached ends its read. A count column, -1 for null.
sqlite3_stmt *prepare_cached(sqlite3 *db, const char *sql);
void release_cached(sqlite3_stmt *statement);
long column_count(sqlite3_stmt *statement, int column);
// Finalizes every statement prepared, at the end of a run's files.
void finalize_cached(void);

// history.json of every listed server (record/history_json.cpp); false when
// a part could not be read.
bool write_history_json(sqlite3 *db, const std::vector<ServerHistory> &histories, long now);

// The pictures (record/pictures.cpp): the overview's 300x60 of the last
// day, and the history page's 600x150 of each span.
void write_overview_picture(const ServerHistory *history, long now);
void write_span_picture(const ServerHistory *history, Span span, long now);

// The history page (record/history_page.cpp); picture_name is HOST-PORT.
void write_history_page(const ServerHistory *history, const std::string &picture_name, long now);

#endif
