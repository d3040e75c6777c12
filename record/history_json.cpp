// record/history_json.cpp -- history.json, for the site's own design: every
// listed server's figures as docs/history.md gives them member by member.
// Outside text is written as format=json writes it.
#include "page/page.h"
#include "record/history_data.h"

#include <cstdio>
#include <string>
#include <vector>

static void write_number(double number, const char *format)
{
    char text[32];
    snprintf(text, sizeof text, format, number);
    write_text(text);
}

static void write_count_or_null(long count)
{
    if (count < 0)
        write_text("null");
    else
        write_decimal(count);
}

static void write_time_or_null(long time)
{
    if (time <= 0)
        write_text("null");
    else
        write_decimal(time);
}

static void write_text_or_null(const std::string &text, bool known)
{
    write_json_string(known ? text.c_str() : nullptr);
}

static void write_figures(const ServerHistory *history, Span span, long now)
{
    const SpanFigures *figures = &history->figures[span];
    write_text("{");
    write_key("peak");
    write_count_or_null(figures->answered > 0 ? figures->peak : -1);
    write_text(",");
    write_key("mean");
    if (figures->answered > 0)
        write_number((double)figures->total / figures->answered, "%.2f");
    else
        write_text("null");
    write_text(",");
    write_key("share_up");
    if (figures->samples > 0)
        write_number((double)figures->answered / figures->samples, "%.3f");
    else
        write_text("null");
    write_text(",");
    write_key("covered_seconds");
    write_decimal(covered_seconds(history, span, now));
    write_text("}");
}

static bool write_last_sample(sqlite3 *db, const ServerHistory *history)
{
    sqlite3_stmt *read = prepare_cached(db, "SELECT time, answered, reason, round_trip_us, name, map,"
                                     " game_type, players, max_players FROM samples"
                                     " WHERE server_id = ?1 ORDER BY time DESC, rowid DESC LIMIT 1");
    if (read == nullptr)
        return false;
    sqlite3_bind_int64(read, 1, history->id);
    const int step = sqlite3_step(read);
    write_key("last_sample");
    if (step != SQLITE_ROW) {
        write_text("null");
    } else {
        write_text("{");
        write_key("time");
        write_decimal((long)sqlite3_column_int64(read, 0));
        write_text(",");
        write_key("answered");
        write_text(sqlite3_column_int(read, 1) != 0 ? "true" : "false");
        write_text(",");
        write_key("reason");
        write_json_string((const char *)sqlite3_column_text(read, 2));
        write_text(",");
        write_key("round_trip_us");
        write_count_or_null(column_count(read, 3));
        const char *const text_keys[3] = {"name", "map", "game_type"};
        for (int k = 0; k < 3; k++) {
            write_text(",");
            write_key(text_keys[k]);
            write_json_string((const char *)sqlite3_column_text(read, 4 + k));
        }
        write_text(",");
        write_key("players");
        write_count_or_null(column_count(read, 7));
        write_text(",");
        write_key("max_players");
        write_count_or_null(column_count(read, 8));
        write_text("}");
    }
    release_cached(read);
    return step == SQLITE_ROW || step == SQLITE_DONE;
}

static void write_last_known(const ServerHistory *history)
{
    write_key("last_known");
    if (history->last_answered == 0) {
        write_text("null");
        return;
    }
    write_text("{");
    write_key("time");
    write_decimal(history->last_answered);
    write_text(",");
    write_key("name");
    write_text_or_null(history->last_name, history->last_name_known);
    write_text(",");
    write_key("map");
    write_text_or_null(history->last_map, history->last_map_known);
    write_text(",");
    write_key("game_type");
    write_text_or_null(history->last_game_type, history->last_game_type_known);
    write_text(",");
    write_key("players");
    write_count_or_null(history->last_players);
    write_text(",");
    write_key("max_players");
    write_count_or_null(history->last_max_players);
    write_text("}");
}

static const char *const WEEKDAYS[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
                                        "Friday", "Saturday"};

static void write_record(const ServerHistory *history)
{
    write_key("record");
    if (history->record_players < 0) {
        write_text("null");
    } else {
        write_text("{");
        write_key("players");
        write_decimal(history->record_players);
        write_text(",");
        write_key("time");
        write_time_or_null(history->record_time);
        write_text(",");
        write_key("map");
        write_text_or_null(history->record_map, history->record_map_known);
        write_text("}");
    }
    write_text(",");
    write_key("busiest_hour");
    if (history->busiest_weekday < 0) {
        write_text("null");
        return;
    }
    write_text("{");
    write_key("weekday");
    write_text("\"");
    write_text(WEEKDAYS[history->busiest_weekday]);
    write_text("\",");
    write_key("hour");
    write_decimal(history->busiest_hour);
    write_text(",");
    write_key("mean");
    write_number(history->busiest_mean, "%.2f");
    write_text("}");
}

static void write_games(const ServerHistory *history)
{
    write_key("games");
    write_text("[");
    for (size_t k = 0; k < history->games.size(); k++) {
        const GameRow &game = history->games[k];
        write_text(k > 0 ? ",{" : "{");
        write_key("map");
        write_text_or_null(game.map, game.map_known);
        write_text(",");
        write_key("game_type");
        write_text_or_null(game.game_type, game.game_type_known);
        write_text(",");
        write_key("started");
        write_decimal(game.started);
        write_text(",");
        write_key("last_seen");
        write_decimal(game.last_seen);
        write_text(",");
        write_key("length_seconds");
        write_decimal(game.last_seen - game.started + SAMPLE_SECONDS);
        write_text(",");
        write_key("peak");
        write_decimal(game.peak);
        write_text("}");
    }
    write_text("]");
}

// The maps' lists as shares of the span's answered samples.
static void write_map_shares(const ServerHistory *history)
{
    write_key("maps");
    write_text("{");
    for (int k = 0; k < 2; k++) {
        const std::vector<NamedShare> &list = history->maps[k];
        write_text(k > 0 ? ",\"" : "\"");
        write_text(SPAN_KEYS[k + 1]);
        write_text("\":[");
        const long whole = list.empty() ? 0 : list[0].amount;
        for (size_t m = 1; m < list.size(); m++) {
            write_text(m > 1 ? ",{" : "{");
            write_key("map");
            write_json_string(list[m].name.c_str());
            write_text(",");
            write_key("share");
            write_number(whole > 0 ? (double)list[m].amount / whole : 0, "%.3f");
            write_text("}");
        }
        write_text("]");
    }
    write_text("}");
}

static void write_players(const ServerHistory *history)
{
    write_key("players");
    if (!player_sessions_kept()) {
        write_text("null");
        return;
    }
    write_text("{");
    for (int k = 0; k < 2; k++) {
        write_text(k > 0 ? ",\"" : "\"");
        write_text(SPAN_KEYS[k + 1]);
        write_text("\":[");
        const std::vector<NamedShare> &list = history->top_players[k];
        for (size_t m = 0; m < list.size(); m++) {
            write_text(m > 0 ? ",{" : "{");
            write_key("name");
            write_json_string(list[m].name.c_str());
            write_text(",");
            write_key("seconds");
            write_decimal(list[m].amount);
            write_text("}");
        }
        write_text("]");
    }
    write_text(",");
    write_key("last_hour");
    write_text("[");
    for (size_t m = 0; m < history->last_hour_players.size(); m++) {
        if (m > 0)
            write_text(",");
        write_json_string(history->last_hour_players[m].c_str());
    }
    write_text("]}");
}

static bool write_server_json(sqlite3 *db, const ServerHistory *history, long now)
{
    write_text("{");
    write_key("server");
    write_json_string(history->listed->server);
    write_text(",");
    bool written = write_last_sample(db, history);
    write_text(",");
    write_key("last_answered");
    write_time_or_null(history->last_answered);
    write_text(",");
    write_key("down_since");
    write_time_or_null(history->down_since);
    write_text(",");
    write_last_known(history);
    for (int span = 0; span < SPAN_COUNT; span++) {
        write_text(",");
        write_key(SPAN_KEYS[span]);
        write_figures(history, (Span)span, now);
    }
    write_text(",");
    write_record(history);
    write_text(",");
    write_games(history);
    write_text(",");
    write_map_shares(history);
    write_text(",");
    write_players(history);
    write_text("}");
    return written;
}

// The alerts whose command failed and that wait for a run: how many, and
// the line of the last failure.
static bool write_alerts_failing(sqlite3 *db)
{
    sqlite3_stmt *read = prepare_cached(db, "SELECT count(*), (SELECT last_error FROM events WHERE "
                                     "failed_at IS NOT NULL ORDER BY failed_at DESC, id DESC "
                                     "LIMIT 1) FROM events WHERE failed_at IS NOT NULL");
    if (read == nullptr)
        return false;
    const bool found = sqlite3_step(read) == SQLITE_ROW;
    write_key("alerts_failing");
    write_decimal(found ? (long)sqlite3_column_int64(read, 0) : 0);
    write_text(",");
    write_key("alerts_last_error");
    write_json_string(found ? (const char *)sqlite3_column_text(read, 1) : nullptr);
    release_cached(read);
    return found;
}

bool write_history_json(sqlite3 *db, const std::vector<ServerHistory> &histories, long now)
{
    bool complete = true;
    write_text("{");
    write_key("generated");
    write_decimal(now);
    write_text(",");
    complete = write_alerts_failing(db);
    write_text(",");
    write_key("servers");
    write_text("[");
    for (size_t k = 0; k < histories.size(); k++) {
        if (k > 0)
            write_text(",");
        complete = write_server_json(db, &histories[k], now) && complete;
    }
    write_text("]}\n");
    return complete;
}
