// record/history_shared.cpp -- what the history's reader and its writers
// (the pictures, the page, history.json) share: the spans, the statements
// prepared once a run, and the texts that more than one file shows.
#include "page/page.h"
#include "record/history_data.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

const char *const SPAN_KEYS[SPAN_COUNT] = {"24h", "7d", "30d", "365d"};
const long SPAN_SECONDS[SPAN_COUNT] = {DAY_SECONDS, 7 * DAY_SECONDS, 30 * DAY_SECONDS,
                                       365 * DAY_SECONDS};
const long BIN_SECONDS[SPAN_COUNT] = {SLOT_SECONDS, HOUR_SECONDS, HOUR_SECONDS, DAY_SECONDS};

long covered_seconds(const ServerHistory *history, Span span, long now)
{
    // The span's bins begin at a slot's, hour's or day's start: it has
    // lasted this long up to now and the minute that the last sample
    // stands for. It is covered whole when no minute of it lacks a sample.
    long elapsed = now + SAMPLE_SECONDS - history->bins_start[span];
    if (elapsed > SPAN_SECONDS[span] || history->id == 0)
        elapsed = SPAN_SECONDS[span];
    const long covered = history->figures[span].samples * SAMPLE_SECONDS;
    return covered > elapsed - SAMPLE_SECONDS ? SPAN_SECONDS[span] : covered;
}

const char *shown_name(const ServerHistory *history)
{
    return history->last_name_known && !history->last_name.empty() ? history->last_name.c_str()
                                                                    : history->listed->server;
}

long column_count(sqlite3_stmt *statement, int column)
{
    return sqlite3_column_type(statement, column) == SQLITE_NULL
               ? -1 : (long)sqlite3_column_int64(statement, column);
}

// The statements of one run's files, each prepared once for all servers:
// a statement is known by its SQL text's address, as each comes from one
// place.
struct CachedStatement {
    const char *sql;
    sqlite3_stmt *statement;
};
static CachedStatement statement_cache[16];
static int cached_statements = 0;

// The statement of sql, ready for new values; null when it cannot be made.
sqlite3_stmt *prepare_cached(sqlite3 *db, const char *sql)
{
    for (int k = 0; k < cached_statements; k++)
        if (statement_cache[k].sql == sql) {
            sqlite3_reset(statement_cache[k].statement);
            sqlite3_clear_bindings(statement_cache[k].statement);
            return statement_cache[k].statement;
        }
    sqlite3_stmt *statement = nullptr;
    if (cached_statements == (int)(sizeof statement_cache / sizeof statement_cache[0]) ||
        sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    statement_cache[cached_statements++] = CachedStatement{sql, statement};
    return statement;
}

// Done with a statement for now: it keeps no read open.
void release_cached(sqlite3_stmt *statement)
{
    sqlite3_reset(statement);
}

void finalize_cached(void)
{
    for (int k = 0; k < cached_statements; k++)
        sqlite3_finalize(statement_cache[k].statement);
    cached_statements = 0;
}

// ---- the texts that the files share ----

void write_duration(long seconds)
{
    const long minutes = seconds / 60;
    if (minutes < 60) {
        write_decimal(minutes);
        write_text(" min");
    } else if (minutes < 48 * 60) {
        write_decimal(minutes / 60);
        write_text(" h");
        if (minutes % 60 != 0) {
            write_text(" ");
            write_decimal(minutes % 60);
            write_text(" min");
        }
    } else {
        write_decimal(minutes / (24 * 60));
        write_text(" days");
    }
}

static void write_time_format(long time, const char *format)
{
    const time_t moment = (time_t)time;
    struct tm parts;
    char text[48];
    localtime_r(&moment, &parts);
    strftime(text, sizeof text, format, &parts);
    // A day of the month without its leading zero or space.
    char *day = strstr(text, "@");
    if (day != nullptr) {
        char digits[4];
        snprintf(digits, sizeof digits, "%d", parts.tm_mday);
        std::string joined = std::string(text, (size_t)(day - text)) + digits + (day + 1);
        write_text(joined.c_str());
        return;
    }
    write_text(text);
}

void write_moment(long time, long now)
{
    write_time_format(time, now - time < DAY_SECONDS ? "%H:%M" : "@ %b %H:%M");
}

void write_date_time(long time)
{
    write_time_format(time, "%a @ %b %Y %H:%M");
}

void write_date(long time)
{
    write_time_format(time, "%a @ %b %Y");
}

// The share of samples answered as a whole percent, rounded down: 100 only
// when every sample was answered.
static long percent_up(const SpanFigures *figures)
{
    return figures->samples > 0 ? figures->answered * 100 / figures->samples : 0;
}

static const char *const SPAN_WHOLE[SPAN_COUNT] = {"24 hours", "7 days", "30 days", "365 days"};

void write_span_caption(const ServerHistory *history, Span span, long now, bool down_caption)
{
    if (down_caption && history->down_since != 0) {
        write_text("down since ");
        write_moment(history->down_since, now);
        if (history->last_name_known && !history->last_name.empty()) {
            write_text(", last seen as ");
            write_escaped(history->last_name.c_str());
        }
        return;
    }
    const SpanFigures *figures = &history->figures[span];
    if (figures->samples == 0) {
        write_text("nothing recorded");
        return;
    }
    write_text("peak ");
    write_decimal(figures->peak < 0 ? 0 : figures->peak);
    write_text(", up ");
    write_decimal(percent_up(figures));
    write_text("% of ");
    const long covered = covered_seconds(history, span, now);
    if (covered >= SPAN_SECONDS[span]) {
        write_text(SPAN_WHOLE[span]);
        return;
    }
    write_duration(covered);
    write_text(" recorded");
}
