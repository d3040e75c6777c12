// record/history_store.cpp -- the facts of a server's history page, kept as
// samples arrive. Every statement takes its values as parameters.
#include "record/history_store.h"

#include "page/text.h"

#include <cstring>

const char HISTORY_PAGE_MIGRATION[] =
    // A row per server and UTC day, as the hourly rows, for the year.
    "CREATE TABLE days ("
    "  server_id INTEGER NOT NULL,"
    "  day INTEGER NOT NULL,"                        // UTC seconds at the day's start
    "  samples INTEGER NOT NULL,"
    "  answered INTEGER NOT NULL,"
    "  least INTEGER, most INTEGER,"
    "  total INTEGER NOT NULL,"
    "  max_players INTEGER,"
    "  PRIMARY KEY (server_id, day)) WITHOUT ROWID;"
    "INSERT INTO days SELECT server_id, hour - hour % 86400, sum(samples), sum(answered),"
    "  min(least), max(most), sum(total), max(max_players) FROM hours GROUP BY server_id, hour - hour % 86400;"
    // The answered samples of each map per server and day: the maps' shares.
    "CREATE TABLE map_time ("
    "  server_id INTEGER NOT NULL,"
    "  day INTEGER NOT NULL,"
    "  map TEXT NOT NULL,"                           // as the text rule makes it
    "  samples INTEGER NOT NULL,"
    "  PRIMARY KEY (server_id, day, map)) WITHOUT ROWID;"
    "ALTER TABLE games ADD COLUMN last_seen INTEGER;"
    "UPDATE games SET last_seen = started;"
    "ALTER TABLE servers ADD COLUMN last_sample INTEGER;"
    "ALTER TABLE servers ADD COLUMN last_game_type TEXT;"
    "ALTER TABLE servers ADD COLUMN last_max_players INTEGER;"
    "ALTER TABLE servers ADD COLUMN record_players INTEGER;"
    "ALTER TABLE servers ADD COLUMN record_time INTEGER;"
    "ALTER TABLE servers ADD COLUMN record_map TEXT;"
    "ALTER TABLE servers ADD COLUMN sessions_day INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE servers ADD COLUMN sessions_started INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE servers ADD COLUMN tops_due INTEGER NOT NULL DEFAULT 0;"
    "UPDATE servers SET"
    "  record_players = (SELECT max(most) FROM hours WHERE server_id = servers.id),"
    "  record_time = (SELECT hour FROM hours WHERE server_id = servers.id AND most IS NOT NULL"
    "                 ORDER BY most DESC, hour LIMIT 1);"
    // Each stretch of samples in a row in which a player's name was seen.
    "CREATE TABLE player_sessions ("
    "  id INTEGER PRIMARY KEY,"
    "  server_id INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"                          // as the text rule makes it
    "  first_seen INTEGER NOT NULL,"
    "  last_seen INTEGER NOT NULL);"
    "CREATE INDEX player_sessions_by_name ON player_sessions (server_id, name, last_seen);"
    "CREATE INDEX player_sessions_by_time ON player_sessions (server_id, last_seen);"
    // The players with the most time over 7 (span 7) and 30 days (span 30).
    "CREATE TABLE player_tops ("
    "  server_id INTEGER NOT NULL,"
    "  span INTEGER NOT NULL,"
    "  rank INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  seconds INTEGER NOT NULL,"
    "  PRIMARY KEY (server_id, span, rank)) WITHOUT ROWID;";

static bool keeping_players = true;

void keep_player_sessions(bool keep)
{
    keeping_players = keep;
}

bool player_sessions_kept(void)
{
    return keeping_players;
}

enum FactStatement {
    SERVER_FACTS, ADD_TO_DAY, ADD_MAP_TIME, GAME_SEEN, SET_SERVER_FACTS, SET_RECORD,
    CONTINUE_SESSION, START_SESSION, DROP_TOPS, ADD_TOPS, SET_TOPS_DUE,
    FORGET_SESSIONS, FORGET_TOPS, DROP_OLD_DAYS, DROP_OLD_MAP_TIME, DROP_OLD_SESSIONS,
    FACT_STATEMENT_COUNT
};

static const char *const FACT_SQL[FACT_STATEMENT_COUNT] = {
    "SELECT last_sample, record_players, sessions_day, sessions_started, tops_due "
    "FROM servers WHERE id = ?1",
    "INSERT INTO days (server_id, day, samples, answered, least, most, total, max_players) "
    "VALUES (?1, ?2, 1, ?3, ?4, ?4, coalesce(?4, 0), ?5) "
    "ON CONFLICT (server_id, day) DO UPDATE SET "
    "  samples = samples + 1, answered = answered + excluded.answered,"
    "  least = CASE WHEN ?4 IS NULL THEN least WHEN least IS NULL THEN ?4 ELSE min(least, ?4) END,"
    "  most = CASE WHEN ?4 IS NULL THEN most WHEN most IS NULL THEN ?4 ELSE max(most, ?4) END,"
    "  total = total + coalesce(?4, 0), max_players = coalesce(?5, max_players)",
    "INSERT INTO map_time (server_id, day, map, samples) VALUES (?1, ?2, ?3, 1) "
    "ON CONFLICT (server_id, day, map) DO UPDATE SET samples = samples + 1",
    "UPDATE games SET last_seen = ?2 WHERE id = (SELECT max(id) FROM games WHERE server_id = ?1)",
    "UPDATE servers SET last_sample = ?2, sessions_day = ?3, sessions_started = ?4,"
    "  last_game_type = CASE WHEN ?5 THEN ?6 ELSE last_game_type END,"
    "  last_max_players = CASE WHEN ?5 THEN ?7 ELSE last_max_players END WHERE id = ?1",
    "UPDATE servers SET record_players = ?2, record_time = ?3, record_map = ?4 WHERE id = ?1",
    "UPDATE player_sessions SET last_seen = ?4 "
    "WHERE server_id = ?1 AND name = ?2 AND last_seen = ?3",
    "INSERT INTO player_sessions (server_id, name, first_seen, last_seen) VALUES (?1, ?2, ?3, ?3)",
    "DELETE FROM player_tops WHERE server_id = ?1",
    // A session counts from its first sample to its last, and a minute for
    // the last; only its part inside the span.
    "INSERT INTO player_tops (server_id, span, rank, name, seconds) "
    "SELECT ?1, ?2, row_number() OVER (ORDER BY seconds DESC, name), name, seconds FROM "
    "(SELECT name, sum(min(last_seen + 60, ?3) - max(first_seen, ?4)) AS seconds "
    " FROM player_sessions WHERE server_id = ?1 AND last_seen > ?4 - 60 "
    " GROUP BY name ORDER BY seconds DESC, name LIMIT 10)",
    "UPDATE servers SET tops_due = ?2 WHERE id = ?1",
    "DELETE FROM player_sessions",
    "DELETE FROM player_tops",
    "DELETE FROM days WHERE server_id IN (SELECT id FROM servers) AND day < ?1",
    "DELETE FROM map_time WHERE server_id IN (SELECT id FROM servers) AND day < ?1",
    "DELETE FROM player_sessions WHERE server_id IN (SELECT id FROM servers) AND last_seen < ?1",
};
static_assert(SAMPLE_SECONDS == 60, "a session's last sample counts a minute");

static sqlite3_stmt *fact_statements[FACT_STATEMENT_COUNT];

bool prepare_history_facts(sqlite3 *db)
{
    memset(fact_statements, 0, sizeof fact_statements);
    for (int k = 0; k < FACT_STATEMENT_COUNT; k++)
        if (sqlite3_prepare_v3(db, FACT_SQL[k], -1, SQLITE_PREPARE_PERSISTENT, &fact_statements[k],
                               nullptr) != SQLITE_OK)
            return false;
    if (keeping_players)
        return true;
    // Turned off: what was kept goes.
    sqlite3_stmt *forget = fact_statements[FORGET_SESSIONS];
    sqlite3_stmt *forget_tops = fact_statements[FORGET_TOPS];
    const bool forgotten = sqlite3_step(forget) == SQLITE_DONE &&
                           sqlite3_step(forget_tops) == SQLITE_DONE;
    sqlite3_reset(forget);
    sqlite3_reset(forget_tops);
    return forgotten;
}

void finish_history_facts(void)
{
    for (int k = 0; k < FACT_STATEMENT_COUNT; k++) {
        sqlite3_finalize(fact_statements[k]);
        fact_statements[k] = nullptr;
    }
}

static sqlite3_stmt *fresh(FactStatement index)
{
    sqlite3_stmt *statement = fact_statements[index];
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return statement;
}

static bool done(sqlite3_stmt *statement)
{
    const bool finished = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return finished;
}

static void bind_count(sqlite3_stmt *statement, int position, long count)
{
    if (count >= 0)
        sqlite3_bind_int64(statement, position, count);
}

static long column_or(sqlite3_stmt *statement, int column, long absent)
{
    return sqlite3_column_type(statement, column) == SQLITE_NULL
               ? absent : (long)sqlite3_column_int64(statement, column);
}

// What this store reads of the server's row.
struct ServerFacts {
    long last_sample;         // 0: none before
    long record_players;      // -1: none yet
    long sessions_day;
    long sessions_started;    // new sessions of sessions_day
    long tops_due;
};

static bool load_facts(long long server_id, ServerFacts *facts)
{
    sqlite3_stmt *read = fresh(SERVER_FACTS);
    sqlite3_bind_int64(read, 1, server_id);
    if (sqlite3_step(read) != SQLITE_ROW) {
        sqlite3_reset(read);
        return false;
    }
    facts->last_sample = column_or(read, 0, 0);
    facts->record_players = column_or(read, 1, -1);
    facts->sessions_day = column_or(read, 2, 0);
    facts->sessions_started = column_or(read, 3, 0);
    facts->tops_due = column_or(read, 4, 0);
    sqlite3_reset(read);
    return true;
}

static long day_of(long time)
{
    return time - time % DAY_SECONDS;
}

static bool add_to_day(long long server_id, const Sample *sample, long now)
{
    sqlite3_stmt *add = fresh(ADD_TO_DAY);
    sqlite3_bind_int64(add, 1, server_id);
    sqlite3_bind_int64(add, 2, day_of(now));
    sqlite3_bind_int(add, 3, sample->answered ? 1 : 0);
    if (sample->answered) {
        bind_count(add, 4, sample->players < 0 ? 0 : sample->players);
        bind_count(add, 5, sample->max_players);
    }
    return done(add);
}

static bool add_map_time(long long server_id, const Sample *sample, long now)
{
    if (sample->map == nullptr)
        return true;
    char shown[512];
    plain_text_into(sample->map, shown, sizeof shown);
    sqlite3_stmt *add = fresh(ADD_MAP_TIME);
    sqlite3_bind_int64(add, 1, server_id);
    sqlite3_bind_int64(add, 2, day_of(now));
    sqlite3_bind_text(add, 3, shown, -1, SQLITE_TRANSIENT);
    return done(add);
}

static bool set_record(long long server_id, const Sample *sample, long now)
{
    char shown[512];
    plain_text_into(sample->map, shown, sizeof shown);
    sqlite3_stmt *set = fresh(SET_RECORD);
    sqlite3_bind_int64(set, 1, server_id);
    sqlite3_bind_int64(set, 2, sample->players);
    sqlite3_bind_int64(set, 3, now);
    if (sample->map != nullptr)
        sqlite3_bind_text(set, 4, shown, -1, SQLITE_TRANSIENT);
    return done(set);
}

// A name seen in the server's sample before continues its session; any
// other starts one, while the day's new sessions stay within the bound.
static bool add_players(long long server_id, const Sample *sample, long now, ServerFacts *facts)
{
    if (facts->sessions_day != day_of(now)) {
        facts->sessions_day = day_of(now);
        facts->sessions_started = 0;
    }
    char names[PLAYER_SLOT_COUNT][PLAYER_NAME_LONGEST + 1];
    int count = 0;
    for (int k = 0; k < sample->player_count; k++) {
        char *name = names[count];
        plain_text_into(sample->player_names[k], name, sizeof names[0]);
        bool again = name[0] == '\0';
        for (int seen = 0; seen < count && !again; seen++)
            again = strcmp(names[seen], name) == 0;
        if (again)
            continue;
        count++;
        if (facts->last_sample > 0 && now - facts->last_sample <= SESSION_GAP_SECONDS) {
            sqlite3_stmt *go_on = fresh(CONTINUE_SESSION);
            sqlite3_bind_int64(go_on, 1, server_id);
            sqlite3_bind_text(go_on, 2, name, -1, SQLITE_STATIC);
            sqlite3_bind_int64(go_on, 3, facts->last_sample);
            sqlite3_bind_int64(go_on, 4, now);
            if (!done(go_on))
                return false;
            if (sqlite3_changes(sqlite3_db_handle(go_on)) > 0)
                continue;
        }
        if (facts->sessions_started >= SESSIONS_PER_DAY)
            continue;
        sqlite3_stmt *start = fresh(START_SESSION);
        sqlite3_bind_int64(start, 1, server_id);
        sqlite3_bind_text(start, 2, name, -1, SQLITE_STATIC);
        sqlite3_bind_int64(start, 3, now);
        if (!done(start))
            return false;
        facts->sessions_started++;
    }
    return true;
}

// The top lists, counted again once they are due. A server's first count
// sets its next one a part of the hour early, so that the servers of a
// site are counted at different runs.
static bool count_player_tops(long long server_id, long now, const ServerFacts *facts)
{
    if (facts->tops_due > now)
        return true;
    sqlite3_stmt *drop = fresh(DROP_TOPS);
    sqlite3_bind_int64(drop, 1, server_id);
    if (!done(drop))
        return false;
    static const long SPANS[2] = {7, 30};
    for (long span : SPANS) {
        sqlite3_stmt *add = fresh(ADD_TOPS);
        sqlite3_bind_int64(add, 1, server_id);
        sqlite3_bind_int64(add, 2, span);
        sqlite3_bind_int64(add, 3, now + SAMPLE_SECONDS);
        sqlite3_bind_int64(add, 4, now + SAMPLE_SECONDS - span * DAY_SECONDS);
        if (!done(add))
            return false;
    }
    // A minute apart for the first 60 servers' ids.
    const long early = facts->tops_due == 0 ? (long)(server_id * 61 * SAMPLE_SECONDS %
                                                     PLAYER_TOPS_SECONDS) : 0;
    sqlite3_stmt *due = fresh(SET_TOPS_DUE);
    sqlite3_bind_int64(due, 1, server_id);
    sqlite3_bind_int64(due, 2, now + PLAYER_TOPS_SECONDS - early);
    return done(due);
}

bool store_history_facts(long long server_id, const Sample *sample, long now)
{
    ServerFacts facts;
    if (!load_facts(server_id, &facts) || !add_to_day(server_id, sample, now))
        return false;
    if (sample->answered) {
        if (!add_map_time(server_id, sample, now))
            return false;
        sqlite3_stmt *seen = fresh(GAME_SEEN);
        sqlite3_bind_int64(seen, 1, server_id);
        sqlite3_bind_int64(seen, 2, now);
        if (!done(seen))
            return false;
        if (sample->players > facts.record_players && !set_record(server_id, sample, now))
            return false;
        if (keeping_players && !add_players(server_id, sample, now, &facts))
            return false;
    }
    if (keeping_players && !count_player_tops(server_id, now, &facts))
        return false;
    char game_type[512];
    plain_text_into(sample->game_type, game_type, sizeof game_type);
    sqlite3_stmt *set = fresh(SET_SERVER_FACTS);
    sqlite3_bind_int64(set, 1, server_id);
    sqlite3_bind_int64(set, 2, now);
    sqlite3_bind_int64(set, 3, facts.sessions_day);
    sqlite3_bind_int64(set, 4, facts.sessions_started);
    sqlite3_bind_int(set, 5, sample->answered ? 1 : 0);
    if (sample->game_type != nullptr)
        sqlite3_bind_text(set, 6, game_type, -1, SQLITE_TRANSIENT);
    bind_count(set, 7, sample->max_players);
    return done(set);
}

static bool drop_before(FactStatement index, long before)
{
    sqlite3_stmt *drop = fresh(index);
    sqlite3_bind_int64(drop, 1, before);
    return done(drop);
}

bool drop_aged_history_facts(long now)
{
    // A day goes with the last of its hourly rows.
    const long first_kept_hour = now - now % 3600 - DAYS_KEPT_SECONDS;
    return drop_before(DROP_OLD_DAYS, first_kept_hour - DAY_SECONDS + 1) &&
           drop_before(DROP_OLD_MAP_TIME, day_of(now) - PLAYERS_KEPT_SECONDS) &&
           drop_before(DROP_OLD_SESSIONS, now - PLAYERS_KEPT_SECONDS);
}
