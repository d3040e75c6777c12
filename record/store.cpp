// record/store.cpp -- the recorder's SQLite database. Every statement takes
// its values as parameters; no text from outside is ever part of the SQL.
#include "record/store.h"

#include "page/text.h"
#include "record/history_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

const char HISTORY_FILE_NAME[] = "history.sqlite3";

// "VREC": marks the file as a Vantrel database, so that another program's
// SQLite file is never taken for one.
static const int APPLICATION_ID = 0x56524543;

// A run waits this long for another run's transaction to end.
static const int BUSY_TIMEOUT_MS = 30000;

// Each step brings the schema from its place in the list to the next
// version; user_version is the number of steps taken. A later version
// adds its step at the end and never changes one already shipped.
static const char *const MIGRATIONS[] = {
    // 1: servers with their state, samples, hourly rows, games, alerts.
    "CREATE TABLE servers ("
    "  id INTEGER PRIMARY KEY,"
    "  server TEXT NOT NULL UNIQUE,"
    "  failures INTEGER NOT NULL DEFAULT 0,"         // failed samples in a row
    "  answered_before INTEGER NOT NULL DEFAULT 0,"
    "  down INTEGER NOT NULL DEFAULT 0,"             // a down alert was called for
    "  down_since INTEGER,"                          // the first failed sample in a row
    "  last_answered INTEGER,"
    "  last_name TEXT, last_map TEXT, last_players INTEGER);"
    "CREATE TABLE samples ("
    "  server_id INTEGER NOT NULL,"
    "  time INTEGER NOT NULL,"
    "  answered INTEGER NOT NULL,"
    "  reason TEXT NOT NULL,"
    "  round_trip_us INTEGER,"
    "  name TEXT, map TEXT, game_type TEXT,"
    "  players INTEGER, max_players INTEGER);"
    "CREATE INDEX samples_by_server ON samples (server_id, time, answered, players, max_players);"
    "CREATE TABLE hours ("
    "  server_id INTEGER NOT NULL,"
    "  hour INTEGER NOT NULL,"                       // UTC seconds at the hour's start
    "  samples INTEGER NOT NULL,"
    "  answered INTEGER NOT NULL,"
    "  least INTEGER, most INTEGER,"                 // players, of the answered samples
    "  total INTEGER NOT NULL,"                      // players summed, for the mean
    "  max_players INTEGER,"
    "  maps TEXT NOT NULL,"                          // ids of the maps seen: "3,1,4"
    "  PRIMARY KEY (server_id, hour)) WITHOUT ROWID;"
    "CREATE TABLE maps (id INTEGER PRIMARY KEY, map TEXT NOT NULL UNIQUE);"
    "CREATE TABLE games ("
    "  id INTEGER PRIMARY KEY,"
    "  server_id INTEGER NOT NULL,"
    "  started INTEGER NOT NULL,"
    "  map TEXT, game_type TEXT,"
    "  peak INTEGER NOT NULL);"                       // the last few of each server
    "CREATE INDEX games_by_server ON games (server_id, id);"
    "CREATE TABLE events ("
    "  id INTEGER PRIMARY KEY,"
    "  event TEXT NOT NULL, server TEXT NOT NULL,"
    "  name TEXT NOT NULL, map TEXT NOT NULL, players INTEGER,"
    "  reason TEXT NOT NULL, since INTEGER NOT NULL,"
    "  claimed_until INTEGER NOT NULL DEFAULT 0);",
    // 2: the last day in slots of SLOT_SECONDS, one per pixel of the day's
    // picture, so that a run reads a few hundred rows per server, not a
    // day's samples; filled from the samples already there.
    "CREATE TABLE slots ("
    "  server_id INTEGER NOT NULL,"
    "  slot INTEGER NOT NULL,"                       // UTC seconds / SLOT_SECONDS
    "  samples INTEGER NOT NULL,"
    "  answered INTEGER NOT NULL,"
    "  most INTEGER,"
    "  total INTEGER NOT NULL,"
    "  max_players INTEGER,"
    "  PRIMARY KEY (server_id, slot)) WITHOUT ROWID;"
    "INSERT INTO slots SELECT server_id, time / 288, count(*), sum(answered),"
    "  max(CASE WHEN answered THEN coalesce(players, 0) END),"
    "  sum(CASE WHEN answered THEN coalesce(players, 0) ELSE 0 END), max(max_players)"
    "  FROM samples GROUP BY server_id, time / 288;",
    // 3: the alerts' own record: an event keeps when it was called for, its
    // reminder's number (0: the alert itself) and its last failed try; a
    // server when its last down alert or reminder was called for. One run
    // at a time sends alerts (a lock: see record/notify.cpp), so the claims
    // go, and so do the maps of each hour, which nothing showed.
    "ALTER TABLE hours DROP COLUMN maps;"
    "DROP TABLE maps;"
    "ALTER TABLE events ADD COLUMN created INTEGER NOT NULL DEFAULT 0;"
    "UPDATE events SET created = since;"
    "ALTER TABLE events ADD COLUMN reminder INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE events ADD COLUMN failed_at INTEGER;"       // wall clock
    "ALTER TABLE events ADD COLUMN last_error TEXT;"
    "ALTER TABLE events DROP COLUMN claimed_until;"
    "ALTER TABLE servers ADD COLUMN reminded INTEGER;"
    "ALTER TABLE servers ADD COLUMN reminders INTEGER NOT NULL DEFAULT 0;",
    // 4: what each server's history page shows (record/history_store.cpp).
    HISTORY_PAGE_MIGRATION,
};
static_assert(SLOT_SECONDS == 288, "the second step fills the slots of 288 seconds");
static const int SCHEMA_VERSION = (int)(sizeof MIGRATIONS / sizeof MIGRATIONS[0]);

void report_database_failure(sqlite3 *db, const char *path)
{
    const int system_error = sqlite3_system_errno(db);
    const int code = system_error == ENOSPC ? SQLITE_FULL : sqlite3_extended_errcode(db) & 0xFF;
    const char *what = sqlite3_errmsg(db);
    const char *advice = "";
    switch (code) {
    case SQLITE_NOTADB:
        what = "is not a Vantrel database (not an SQLite 3 file)";
        advice = "it is left as it is: move it away, or set VANTREL_STATE_DIR to another folder";
        break;
    case SQLITE_CORRUPT:
        what = "is damaged";
        advice = "it is left as it is: restore it from a backup or move it away";
        break;
    case SQLITE_FULL:
        what = "cannot be written: the disk is full";
        advice = "this run's samples are lost; the next run records again once there is room";
        break;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_IOERR:
    case SQLITE_AUTH: {
        const bool permission = system_error == EACCES || system_error == EPERM ||
                                system_error == EROFS;
        fprintf(stderr, "vantrel-record: %s cannot be opened or written (%s%s%s); this run's "
                        "samples are lost: let the user that runs vantrel-record write the file "
                        "and its folder\n", path, sqlite3_errmsg(db), permission ? ": " : "",
                permission ? strerror(system_error) : "");
        return;
    }
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        what = "is busy: another run held it too long";
        advice = "this run's samples are lost";
        break;
    default:
        fprintf(stderr, "vantrel-record: %s: %s\n", path, what);
        return;
    }
    fprintf(stderr, "vantrel-record: %s %s; %s\n", path, what, advice);
}

static bool execute(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The single integer that sql gives, or -1 on failure.
static long long query_integer(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    long long value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

// What the file holds, read without writing to it.
enum FileKind { FILE_FAILED, FILE_EMPTY, FILE_OURS, FILE_FOREIGN, FILE_NEWER };

static FileKind file_kind(sqlite3 *db, int *version)
{
    const long long application = query_integer(db, "PRAGMA application_id");
    const long long user_version = query_integer(db, "PRAGMA user_version");
    const long long objects = query_integer(db, "SELECT count(*) FROM sqlite_master");
    if (application < 0 || user_version < 0 || objects < 0)
        return FILE_FAILED;
    *version = (int)user_version;
    if (application == 0 && user_version == 0 && objects == 0)
        return FILE_EMPTY;
    if (application != APPLICATION_ID)
        return FILE_FOREIGN;
    return user_version > SCHEMA_VERSION ? FILE_NEWER : FILE_OURS;
}

// Brings an empty file or an older schema up to date, inside the caller's
// transaction; false after the line naming the step that failed.
static bool migrate(sqlite3 *db, const char *path, int version)
{
    for (int step = version; step < SCHEMA_VERSION; step++)
        if (!execute(db, MIGRATIONS[step])) {
            fprintf(stderr, "vantrel-record: %s cannot be brought from schema %d to %d (%s); it "
                            "is left as it was\n", path, step, step + 1, sqlite3_errmsg(db));
            return false;
        }
    if (version == SCHEMA_VERSION)
        return true;
    char pragmas[96];
    snprintf(pragmas, sizeof pragmas, "PRAGMA application_id = %d; PRAGMA user_version = %d;",
             APPLICATION_ID, SCHEMA_VERSION);
    return execute(db, pragmas);
}

static void report_kind(FileKind kind, const char *path, int version)
{
    if (kind == FILE_FOREIGN)
        fprintf(stderr, "vantrel-record: %s is an SQLite file of another program, not a Vantrel "
                        "database; it is left as it is: move it away, or set VANTREL_STATE_DIR "
                        "to another folder\n", path);
    else if (kind == FILE_NEWER)
        fprintf(stderr, "vantrel-record: %s was made by a newer vantrel-record (schema %d, this "
                        "one knows up to %d); it is left as it is: install the newer "
                        "vantrel-record\n", path, version, SCHEMA_VERSION);
}

// Whether path or one of SQLite's files beside it is a symbolic link;
// then one line names it.
static bool planted_link(const char *path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string file = std::string(path) + suffix;
        struct stat info;
        if (lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            fprintf(stderr, "vantrel-record: %s is a symbolic link, which the recorder does not "
                            "follow: move it away and put the database itself there\n",
                    file.c_str());
            return true;
        }
    }
    return false;
}

sqlite3 *open_history(const char *path)
{
    if (planted_link(path))
        return nullptr;
    sqlite3 *db = nullptr;
    // A link in its place is never followed: whoever planted it would
    // choose the file that the recorder writes.
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                        SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        if (sqlite3_extended_errcode(db) == SQLITE_CANTOPEN_SYMLINK)
            fprintf(stderr, "vantrel-record: %s is a symbolic link, which the recorder does not "
                            "follow: move it away and put the database itself there\n", path);
        else
            report_database_failure(db, path);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);

    // Nothing is written before the file is known to be ours or empty.
    int version = 0;
    FileKind kind = file_kind(db, &version);
    bool ready = kind == FILE_EMPTY || kind == FILE_OURS;
    bool reported = false;
    if (ready) {
        ready = execute(db, "PRAGMA journal_mode = WAL") && execute(db, "BEGIN IMMEDIATE");
        // Another run may have set the file up meanwhile.
        if (ready) {
            kind = file_kind(db, &version);
            ready = kind == FILE_EMPTY || kind == FILE_OURS;
            if (ready && !migrate(db, path, version)) {
                ready = false;
                reported = true;
            }
            ready = ready && execute(db, "COMMIT");
            if (!ready && !reported && kind != FILE_FOREIGN && kind != FILE_NEWER) {
                report_database_failure(db, path);
                reported = true;
            }
            if (!ready)
                execute(db, "ROLLBACK");
        }
    }
    if (!ready && !reported) {
        if (kind == FILE_FOREIGN || kind == FILE_NEWER)
            report_kind(kind, path, version);
        else
            report_database_failure(db, path);
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// The statements of one run, prepared once.
enum StatementIndex {
    ADD_SERVER, SERVER_STATE, ADD_SAMPLE, ADD_TO_HOUR, ADD_TO_SLOT, LAST_GAME,
    GAME_PEAK, ADD_GAME, DROP_OLD_GAME, SET_ANSWERED, SET_FAILED, ADD_EVENT,
    DROP_OLD_SAMPLES, DROP_OLD_HOURS, DROP_OLD_SLOTS, DROP_OLD_GAMES,
    DROP_OLD_EVENTS, DROP_OLD_SERVERS, DROP_LEFT_TOPS,
    STATEMENT_COUNT
};

static const char *const STATEMENT_SQL[STATEMENT_COUNT] = {
    "INSERT INTO servers (server) VALUES (?1) ON CONFLICT (server) DO NOTHING",
    "SELECT id, failures, answered_before, down, down_since, last_name, last_map, last_players,"
    " reminded, reminders FROM servers WHERE server = ?1",
    "INSERT INTO samples (server_id, time, answered, reason, round_trip_us, name, map, "
    "game_type, players, max_players) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
    // ?4 is the players (null without a reply).
    "INSERT INTO hours (server_id, hour, samples, answered, least, most, total, max_players) "
    "VALUES (?1, ?2, 1, ?3, ?4, ?4, coalesce(?4, 0), ?5) "
    "ON CONFLICT (server_id, hour) DO UPDATE SET "
    "  samples = samples + 1, answered = answered + excluded.answered,"
    "  least = CASE WHEN ?4 IS NULL THEN least WHEN least IS NULL THEN ?4 ELSE min(least, ?4) END,"
    "  most = CASE WHEN ?4 IS NULL THEN most WHEN most IS NULL THEN ?4 ELSE max(most, ?4) END,"
    "  total = total + coalesce(?4, 0), max_players = coalesce(?5, max_players)",
    "INSERT INTO slots (server_id, slot, samples, answered, most, total, max_players) "
    "VALUES (?1, ?2, 1, ?3, ?4, coalesce(?4, 0), ?5) "
    "ON CONFLICT (server_id, slot) DO UPDATE SET "
    "  samples = samples + 1, answered = answered + excluded.answered,"
    "  most = CASE WHEN ?4 IS NULL THEN most WHEN most IS NULL THEN ?4 ELSE max(most, ?4) END,"
    "  total = total + coalesce(?4, 0), max_players = coalesce(?5, max_players)",
    "SELECT id, map IS ?2 AND game_type IS ?3 FROM games WHERE server_id = ?1 "
    "ORDER BY id DESC LIMIT 1",
    "UPDATE games SET peak = max(peak, ?2) WHERE id = ?1",
    "INSERT INTO games (server_id, started, map, game_type, peak) VALUES (?1, ?2, ?3, ?4, ?5)",
    "DELETE FROM games WHERE server_id = ?1 AND id < (SELECT min(id) FROM "
    "(SELECT id FROM games WHERE server_id = ?1 ORDER BY id DESC LIMIT ?2))",
    "UPDATE servers SET failures = 0, answered_before = 1, down = 0, down_since = NULL,"
    " last_answered = ?2, last_name = ?3, last_map = ?4, last_players = ?5,"
    " reminded = NULL, reminders = 0 WHERE id = ?1",
    "UPDATE servers SET failures = failures + 1, down = ?2,"
    " down_since = coalesce(down_since, ?3), reminded = ?4, reminders = ?5 WHERE id = ?1",
    "INSERT INTO events (event, server, name, map, players, reason, since, created, reminder) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
    "DELETE FROM samples WHERE server_id IN (SELECT id FROM servers) AND time < ?1",
    "DELETE FROM hours WHERE server_id IN (SELECT id FROM servers) AND hour < ?1",
    "DELETE FROM slots WHERE server_id IN (SELECT id FROM servers) AND slot < ?1",
    "DELETE FROM games WHERE started < ?1",
    "DELETE FROM events WHERE created < ?1",
    // A server off the list goes once nothing of it is left.
    "DELETE FROM servers WHERE coalesce(last_answered, 0) < ?1"
    " AND NOT EXISTS (SELECT 1 FROM samples WHERE server_id = servers.id)"
    " AND NOT EXISTS (SELECT 1 FROM hours WHERE server_id = servers.id)"
    " AND NOT EXISTS (SELECT 1 FROM games WHERE server_id = servers.id)"
    " AND NOT EXISTS (SELECT 1 FROM days WHERE server_id = servers.id)"
    " AND NOT EXISTS (SELECT 1 FROM player_sessions WHERE server_id = servers.id)"
    " AND NOT EXISTS (SELECT 1 FROM events WHERE server = servers.server)",
    // Its players' tops are counted anew each run, never aged: they go with it.
    "DELETE FROM player_tops WHERE server_id NOT IN (SELECT id FROM servers)",
};

struct RunStatements {
    sqlite3_stmt *statement[STATEMENT_COUNT];
};

static bool prepare_all(sqlite3 *db, RunStatements *run)
{
    memset(run, 0, sizeof *run);
    for (int k = 0; k < STATEMENT_COUNT; k++)
        if (sqlite3_prepare_v3(db, STATEMENT_SQL[k], -1, SQLITE_PREPARE_PERSISTENT,
                               &run->statement[k], nullptr) != SQLITE_OK)
            return false;
    return true;
}

static void finalize_all(RunStatements *run)
{
    for (int k = 0; k < STATEMENT_COUNT; k++)
        sqlite3_finalize(run->statement[k]);
}

// The statement, reset and cleared for new values.
static sqlite3_stmt *fresh(RunStatements *run, StatementIndex index)
{
    sqlite3_stmt *statement = run->statement[index];
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return statement;
}

static void bind_text(sqlite3_stmt *statement, int position, const char *text)
{
    if (text != nullptr)
        sqlite3_bind_text(statement, position, text, -1, SQLITE_TRANSIENT);
}

static void bind_count(sqlite3_stmt *statement, int position, long count)
{
    if (count >= 0)
        sqlite3_bind_int64(statement, position, count);
}

static bool run_to_end(sqlite3_stmt *statement)
{
    return sqlite3_step(statement) == SQLITE_DONE;
}

// A server's row as this run found it.
struct ServerState {
    long long id;
    long failures;
    bool answered_before;
    bool down;
    long down_since;
    char last_name[512];
    char last_map[512];
    long last_players;
    long reminded;         // 0: no down alert called for
    long reminders;
};

static void copy_column_text(sqlite3_stmt *statement, int column, char *out, size_t capacity)
{
    const unsigned char *text = sqlite3_column_text(statement, column);
    snprintf(out, capacity, "%s", text != nullptr ? (const char *)text : "");
}

static bool load_server(RunStatements *run, const char *server, ServerState *state)
{
    sqlite3_stmt *add = fresh(run, ADD_SERVER);
    bind_text(add, 1, server);
    if (!run_to_end(add))
        return false;
    sqlite3_stmt *read = fresh(run, SERVER_STATE);
    bind_text(read, 1, server);
    if (sqlite3_step(read) != SQLITE_ROW)
        return false;
    state->id = sqlite3_column_int64(read, 0);
    state->failures = (long)sqlite3_column_int64(read, 1);
    state->answered_before = sqlite3_column_int(read, 2) != 0;
    state->down = sqlite3_column_int(read, 3) != 0;
    state->down_since = (long)sqlite3_column_int64(read, 4);
    copy_column_text(read, 5, state->last_name, sizeof state->last_name);
    copy_column_text(read, 6, state->last_map, sizeof state->last_map);
    state->last_players = sqlite3_column_type(read, 7) == SQLITE_NULL
                              ? -1 : (long)sqlite3_column_int64(read, 7);
    state->reminded = (long)sqlite3_column_int64(read, 8);
    state->reminders = (long)sqlite3_column_int64(read, 9);
    return true;
}

static bool add_sample(RunStatements *run, long long server_id, const Sample *sample, long now)
{
    sqlite3_stmt *add = fresh(run, ADD_SAMPLE);
    sqlite3_bind_int64(add, 1, server_id);
    sqlite3_bind_int64(add, 2, now);
    sqlite3_bind_int(add, 3, sample->answered ? 1 : 0);
    bind_text(add, 4, sample->reason);
    bind_count(add, 5, sample->round_trip_us);
    bind_text(add, 6, sample->name);
    bind_text(add, 7, sample->map);
    bind_text(add, 8, sample->game_type);
    bind_count(add, 9, sample->players);
    bind_count(add, 10, sample->max_players);
    return run_to_end(add);
}

static bool add_to_hour(RunStatements *run, long long server_id, const Sample *sample, long now)
{
    sqlite3_stmt *add = fresh(run, ADD_TO_HOUR);
    sqlite3_bind_int64(add, 1, server_id);
    sqlite3_bind_int64(add, 2, now - now % HOUR_SECONDS);
    sqlite3_bind_int(add, 3, sample->answered ? 1 : 0);
    if (sample->answered) {
        bind_count(add, 4, sample->players < 0 ? 0 : sample->players);
        bind_count(add, 5, sample->max_players);
    }
    return run_to_end(add);
}

static bool add_to_slot(RunStatements *run, long long server_id, const Sample *sample, long now)
{
    sqlite3_stmt *add = fresh(run, ADD_TO_SLOT);
    sqlite3_bind_int64(add, 1, server_id);
    sqlite3_bind_int64(add, 2, now / SLOT_SECONDS);
    sqlite3_bind_int(add, 3, sample->answered ? 1 : 0);
    if (sample->answered) {
        bind_count(add, 4, sample->players < 0 ? 0 : sample->players);
        bind_count(add, 5, sample->max_players);
    }
    return run_to_end(add);
}

// A game goes on while the map and the game type stay the same.
static bool add_to_game(RunStatements *run, long long server_id, const Sample *sample, long now)
{
    sqlite3_stmt *last = fresh(run, LAST_GAME);
    sqlite3_bind_int64(last, 1, server_id);
    bind_text(last, 2, sample->map);
    bind_text(last, 3, sample->game_type);
    const int step = sqlite3_step(last);
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        return false;
    const long players = sample->players < 0 ? 0 : sample->players;
    if (step == SQLITE_ROW && sqlite3_column_int(last, 1) != 0) {
        sqlite3_stmt *peak = fresh(run, GAME_PEAK);
        sqlite3_bind_int64(peak, 1, sqlite3_column_int64(last, 0));
        sqlite3_bind_int64(peak, 2, players);
        return run_to_end(peak);
    }
    sqlite3_stmt *add = fresh(run, ADD_GAME);
    sqlite3_bind_int64(add, 1, server_id);
    sqlite3_bind_int64(add, 2, now);
    bind_text(add, 3, sample->map);
    bind_text(add, 4, sample->game_type);
    sqlite3_bind_int64(add, 5, players);
    if (!run_to_end(add))
        return false;
    sqlite3_stmt *drop = fresh(run, DROP_OLD_GAME);
    sqlite3_bind_int64(drop, 1, server_id);
    sqlite3_bind_int(drop, 2, GAMES_KEPT);
    return run_to_end(drop);
}

static bool add_event(RunStatements *run, const char *event, const char *server,
                      const char *name, const char *map, long players, const char *reason,
                      long since, long now, long reminder)
{
    char shown_name[512];
    char shown_map[512];
    plain_text_into(name, shown_name, sizeof shown_name);
    plain_text_into(map, shown_map, sizeof shown_map);
    sqlite3_stmt *add = fresh(run, ADD_EVENT);
    bind_text(add, 1, event);
    bind_text(add, 2, server);
    bind_text(add, 3, shown_name);
    bind_text(add, 4, shown_map);
    bind_count(add, 5, players);
    bind_text(add, 6, reason);
    sqlite3_bind_int64(add, 7, since);
    sqlite3_bind_int64(add, 8, now);
    sqlite3_bind_int64(add, 9, reminder);
    return run_to_end(add);
}

// Moves the server's state on by this sample, with the alert it calls for:
// down after notify_after failed samples in a row of a server that answered
// before, down again each repeat_seconds while it stays down (when
// repeat_seconds > 0), up on the first answer after a down.
static bool update_state(RunStatements *run, const ServerState *state, const Sample *sample,
                         long now, const AlertRules *rules)
{
    const bool alerts = rules->notify_after > 0;
    if (sample->answered) {
        if (state->down && alerts &&
            !add_event(run, "up", sample->server, sample->name, sample->map, sample->players,
                       "", state->down_since, now, 0))
            return false;
        sqlite3_stmt *set = fresh(run, SET_ANSWERED);
        sqlite3_bind_int64(set, 1, state->id);
        sqlite3_bind_int64(set, 2, now);
        bind_text(set, 3, sample->name);
        bind_text(set, 4, sample->map);
        bind_count(set, 5, sample->players);
        return run_to_end(set);
    }
    const long failures = state->failures + 1;
    const long since = state->failures == 0 ? now : state->down_since;
    const bool goes_down = !state->down && state->answered_before && alerts &&
                           failures >= rules->notify_after;
    // A down from before reminders were set has no time of its own: its
    // first reminder counts from this sample.
    const long reminded = state->reminded != 0 ? state->reminded : now;
    const bool reminds = state->down && alerts && rules->repeat_seconds > 0 &&
                         now - reminded >= rules->repeat_seconds;
    long reminders = state->reminders;
    if (goes_down || reminds) {
        reminders = goes_down ? 0 : reminders + 1;
        if (!add_event(run, "down", sample->server, state->last_name, state->last_map,
                       state->last_players, sample->reason, since, now, reminders))
            return false;
    }
    sqlite3_stmt *set = fresh(run, SET_FAILED);
    sqlite3_bind_int64(set, 1, state->id);
    sqlite3_bind_int(set, 2, state->down || goes_down ? 1 : 0);
    sqlite3_bind_int64(set, 3, now);
    if (goes_down || reminds)
        sqlite3_bind_int64(set, 4, now);
    else if (state->down)
        sqlite3_bind_int64(set, 4, reminded);
    sqlite3_bind_int64(set, 5, reminders);
    return run_to_end(set);
}

static bool store_one(RunStatements *run, const Sample *sample, long now, const AlertRules *rules)
{
    ServerState state;
    return load_server(run, sample->server, &state) &&
           add_sample(run, state.id, sample, now) &&
           add_to_hour(run, state.id, sample, now) &&
           add_to_slot(run, state.id, sample, now) &&
           (!sample->answered || add_to_game(run, state.id, sample, now)) &&
           store_history_facts(state.id, sample, now) &&
           update_state(run, &state, sample, now, rules);
}

static bool drop_before(RunStatements *run, StatementIndex index, long before)
{
    sqlite3_stmt *drop = fresh(run, index);
    sqlite3_bind_int64(drop, 1, before);
    return run_to_end(drop);
}

// Raw samples go after 48 hours (the hourly rows already hold them), the
// hourly rows after 400 days, and so do the games (a listed server keeps
// its last GAMES_KEPT); an alert that could not
// be sent for EVENTS_KEPT_SECONDS goes with a line saying so; a server off
// the list goes once nothing of it is left, and its players' tops with it.
static bool drop_aged(RunStatements *run, sqlite3 *db, long now)
{
    const long first_kept_hour = now - now % HOUR_SECONDS - HOURLY_KEPT_SECONDS;
    if (!drop_before(run, DROP_OLD_SAMPLES, now - RAW_KEPT_SECONDS) ||
        !drop_before(run, DROP_OLD_HOURS, first_kept_hour) ||
        !drop_before(run, DROP_OLD_SLOTS, (now - SLOTS_KEPT_SECONDS) / SLOT_SECONDS) ||
        !drop_before(run, DROP_OLD_GAMES, now - HOURLY_KEPT_SECONDS) ||
        !drop_before(run, DROP_OLD_EVENTS, now - EVENTS_KEPT_SECONDS))
        return false;
    const int dropped = sqlite3_changes(db);
    if (dropped > 0)
        fprintf(stderr, "vantrel-record: %d alert%s that could not be sent for %ld days %s "
                        "dropped\n", dropped, dropped == 1 ? "" : "s",
                EVENTS_KEPT_SECONDS / 86400, dropped == 1 ? "is" : "are");
    return drop_aged_history_facts(now) &&
           drop_before(run, DROP_OLD_SERVERS, now - HOURLY_KEPT_SECONDS) &&
           run_to_end(fresh(run, DROP_LEFT_TOPS));
}

bool store_samples(sqlite3 *db, const char *path, const Sample samples[], int count,
                   long now, const AlertRules *rules)
{
    RunStatements run;
    bool stored = execute(db, "BEGIN IMMEDIATE");
    if (stored) {
        stored = prepare_all(db, &run) && prepare_history_facts(db);
        for (int k = 0; stored && k < count; k++)
            stored = store_one(&run, &samples[k], now, rules);
        stored = stored && drop_aged(&run, db, now);
        // The failure's code is read before anything else runs on db. No
        // statement may stay in a read past the commit: it would hold a
        // snapshot that keeps the WAL from being checkpointed.
        if (stored) {
            for (sqlite3_stmt *statement : run.statement)
                sqlite3_reset(statement);
            stored = execute(db, "COMMIT");
        }
        if (!stored)
            report_database_failure(db, path);
        finalize_all(&run);
        finish_history_facts();
        if (!stored)
            execute(db, "ROLLBACK");
    } else {
        report_database_failure(db, path);
    }
    return stored;
}
