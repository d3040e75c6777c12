// record/history.cpp -- the pictures and the JSON of the site's history.
// Outside text (a server's name, its maps and game types) goes through the
// page's own writers: the text rule with XML escaping in the pictures, with
// JSON escaping in history.json, as format=json writes it.
#include "record/history.h"

#include "page/page.h"
#include "record/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

const char HISTORY_FOLDER_NAME[] = "history";
const char HISTORY_JSON_NAME[] = "history.json";

static const long DAY_SECONDS = 24 * HOUR_SECONDS;
static const long WEEK_HOURS = 7 * 24;

// The picture's size and its plot: the top line holds the small text.
static const double PICTURE_WIDTH = 300;
static const double PLOT_TOP = 16;
static const double PLOT_BOTTOM = 56;

// A slot of the last day (see record/store.h).
struct SlotPoint {
    long slot;
    long samples;
    long answered;
    long most;          // -1 without an answer
    long total;
    long max_players;   // -1 unknown
};

struct HourPoint {
    long hour;
    long samples;
    long answered;
    long least;
    long most;
    long total;
    long max_players;
};

// Peak, mean and share up over a span of time.
struct Summary {
    long samples;
    long answered;
    long peak;
    long total;
};

// Everything the files show of one server.
struct ServerHistory {
    const Sample *listed;
    long long id;           // 0: nothing recorded
    long last_answered;     // 0: never
    long down_since;        // 0: answering
    std::vector<SlotPoint> day;
    std::vector<HourPoint> week;
    Summary spans[3];       // 24 hours, 7 days, 30 days
};

static const char *const SPAN_NAMES[3] = {"24h", "7d", "30d"};
static const long SPAN_SECONDS[3] = {DAY_SECONDS, 7 * DAY_SECONDS, 30 * DAY_SECONDS};

static long column_count(sqlite3_stmt *statement, int column)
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
static sqlite3_stmt *prepare(sqlite3 *db, const char *sql)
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
static void release(sqlite3_stmt *statement)
{
    sqlite3_reset(statement);
}

static void finalize_cached(void)
{
    for (int k = 0; k < cached_statements; k++)
        sqlite3_finalize(statement_cache[k].statement);
    cached_statements = 0;
}

static bool load_state(sqlite3 *db, ServerHistory *history)
{
    sqlite3_stmt *read = prepare(db, "SELECT id, last_answered, failures, down_since "
                                     "FROM servers WHERE server = ?1");
    if (read == nullptr)
        return false;
    sqlite3_bind_text(read, 1, history->listed->server, -1, SQLITE_STATIC);
    history->id = 0;
    history->last_answered = 0;
    history->down_since = 0;
    const int step = sqlite3_step(read);
    if (step == SQLITE_ROW) {
        history->id = sqlite3_column_int64(read, 0);
        history->last_answered = (long)sqlite3_column_int64(read, 1);
        if (sqlite3_column_int64(read, 2) > 0)
            history->down_since = (long)sqlite3_column_int64(read, 3);
    }
    release(read);
    return step == SQLITE_ROW || step == SQLITE_DONE;
}

// The day's picture has a column per slot: the current slot and the
// DAY_COLUMNS - 1 before it.
static const int DAY_COLUMNS = (int)(DAY_SECONDS / SLOT_SECONDS);

static long first_day_slot(long now)
{
    return now / SLOT_SECONDS - (DAY_COLUMNS - 1);
}

static bool load_day(sqlite3 *db, ServerHistory *history, long now)
{
    sqlite3_stmt *read = prepare(db, "SELECT slot, samples, answered, most, total, max_players "
                                     "FROM slots WHERE server_id = ?1 AND slot >= ?2 AND slot <= ?3 "
                                     "ORDER BY slot");
    if (read == nullptr)
        return false;
    sqlite3_bind_int64(read, 1, history->id);
    sqlite3_bind_int64(read, 2, first_day_slot(now));
    sqlite3_bind_int64(read, 3, now / SLOT_SECONDS);
    int step;
    while ((step = sqlite3_step(read)) == SQLITE_ROW)
        history->day.push_back(SlotPoint{(long)sqlite3_column_int64(read, 0), column_count(read, 1),
                                         column_count(read, 2), column_count(read, 3),
                                         column_count(read, 4), column_count(read, 5)});
    release(read);
    return step == SQLITE_DONE;
}

static long hour_of(long time)
{
    return time - time % HOUR_SECONDS;
}

static bool load_week(sqlite3 *db, ServerHistory *history, long now)
{
    sqlite3_stmt *read = prepare(db, "SELECT hour, samples, answered, least, most, total, "
                                     "max_players FROM hours WHERE server_id = ?1 "
                                     "AND hour > ?2 AND hour <= ?3 ORDER BY hour");
    if (read == nullptr)
        return false;
    sqlite3_bind_int64(read, 1, history->id);
    sqlite3_bind_int64(read, 2, hour_of(now) - WEEK_HOURS * HOUR_SECONDS);
    sqlite3_bind_int64(read, 3, now);
    int step;
    while ((step = sqlite3_step(read)) == SQLITE_ROW) {
        HourPoint point;
        point.hour = (long)sqlite3_column_int64(read, 0);
        point.samples = column_count(read, 1);
        point.answered = column_count(read, 2);
        point.least = column_count(read, 3);
        point.most = column_count(read, 4);
        point.total = column_count(read, 5);
        point.max_players = column_count(read, 6);
        history->week.push_back(point);
    }
    release(read);
    return step == SQLITE_DONE;
}

// The last 24 hours from the slots; 7 and 30 days from the hourly rows.
static bool load_spans(sqlite3 *db, ServerHistory *history, long now)
{
    Summary *day = &history->spans[0];
    *day = Summary{0, 0, -1, 0};
    for (const SlotPoint &point : history->day) {
        day->samples += point.samples;
        day->answered += point.answered;
        day->total += point.total;
        if (point.most > day->peak)
            day->peak = point.most;
    }
    Summary *week = &history->spans[1];
    *week = Summary{0, 0, -1, 0};
    for (const HourPoint &point : history->week) {
        week->samples += point.samples;
        week->answered += point.answered;
        week->total += point.total;
        if (point.most > week->peak)
            week->peak = point.most;
    }
    sqlite3_stmt *read = prepare(db, "SELECT coalesce(sum(samples), 0), coalesce(sum(answered), 0),"
                                     " coalesce(max(most), -1), coalesce(sum(total), 0) FROM hours"
                                     " WHERE server_id = ?1 AND hour > ?2 AND hour <= ?3");
    if (read == nullptr)
        return false;
    sqlite3_bind_int64(read, 1, history->id);
    sqlite3_bind_int64(read, 2, hour_of(now) - SPAN_SECONDS[2]);
    sqlite3_bind_int64(read, 3, now);
    const bool loaded = sqlite3_step(read) == SQLITE_ROW;
    history->spans[2] = Summary{(long)sqlite3_column_int64(read, 0),
                                (long)sqlite3_column_int64(read, 1),
                                (long)sqlite3_column_int64(read, 2),
                                (long)sqlite3_column_int64(read, 3)};
    release(read);
    return loaded;
}

static bool load_history(sqlite3 *db, ServerHistory *history, long now)
{
    if (!load_state(db, history))
        return false;
    if (history->id == 0) {
        std::fill(std::begin(history->spans), std::end(history->spans), Summary{0, 0, -1, 0});
        return true;
    }
    return load_day(db, history, now) && load_week(db, history, now) &&
           load_spans(db, history, now);
}

// ---- writing ----

static void write_number(double number, const char *format)
{
    char text[32];
    snprintf(text, sizeof text, format, number);
    write_text(text);
}

// The share of samples answered as a whole percent, rounded down: 100 only
// when every sample was answered.
static long percent_up(const Summary *span)
{
    return span->samples > 0 ? span->answered * 100 / span->samples : 0;
}

static void write_clock_time(long time)
{
    const time_t moment = (time_t)time;
    struct tm parts;
    char text[8];
    localtime_r(&moment, &parts);
    strftime(text, sizeof text, "%H:%M", &parts);
    write_text(text);
}

// The small text of a picture, also the overview's alt text: the peak and
// the share of time up, or since when the server has not answered.
static void write_caption(const ServerHistory *history, const Summary *span, const char *period)
{
    if (history->down_since != 0) {
        write_text("down since ");
        write_clock_time(history->down_since);
        return;
    }
    write_text("peak ");
    write_decimal(span->peak < 0 ? 0 : span->peak);
    write_text(", up ");
    write_decimal(percent_up(span));
    write_text("% of ");
    write_text(period);
}

static double scale_top(long most_players, long peak)
{
    long top = most_players > peak ? most_players : peak;
    return top > 0 ? (double)top : 1;
}

static double plot_y(long players, double top)
{
    double share = players / top;
    if (share > 1)
        share = 1;
    return PLOT_BOTTOM - share * (PLOT_BOTTOM - PLOT_TOP);
}

static void write_picture_head(const ServerHistory *history, const char *title_tail,
                               const Summary *span, const char *period, double top)
{
    write_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"60\" "
               "viewBox=\"0 0 300 60\" font-family=\"Verdana, Arial, sans-serif\" "
               "font-size=\"10\">\n<title>");
    const char *name = history->listed->name;
    write_escaped(name != nullptr && name[0] != '\0' ? name : history->listed->server);
    write_text(title_tail);
    write_text("</title>\n<desc>");
    write_caption(history, span, period);
    write_text("</desc>\n"
               "<rect width=\"300\" height=\"60\" fill=\"#f4f7fb\"/>\n"
               "<line x1=\"0\" y1=\"16\" x2=\"300\" y2=\"16\" stroke=\"#9aaabb\" "
               "stroke-width=\"0.5\" stroke-dasharray=\"3 2\"/>\n"
               "<line x1=\"0\" y1=\"56.5\" x2=\"300\" y2=\"56.5\" stroke=\"#c8d0da\" "
               "stroke-width=\"1\"/>\n<text x=\"3\" y=\"11\" fill=\"");
    write_text(history->down_since != 0 ? "#b22222" : "#223344");
    write_text("\">");
    write_caption(history, span, period);
    write_text("</text>\n<text x=\"297\" y=\"11\" fill=\"#667788\" text-anchor=\"end\">max ");
    write_decimal((long)top);
    write_text("</text>\n");
}

// A path of steps: PathState gathers one line's pieces.
struct PathState {
    std::string d;
    bool open = false;
    double y = 0;
};

// A coordinate with one decimal, written without printf's floating point:
// the pictures hold hundreds of them.
static void put_coordinate(std::string *out, double value)
{
    long tenths = (long)(value * 10 + (value < 0 ? -0.5 : 0.5));
    if (tenths < 0) {
        *out += '-';
        tenths = -tenths;
    }
    *out += std::to_string(tenths / 10);
    *out += '.';
    *out += (char)('0' + tenths % 10);
}

static void path_add(PathState *path, double x, double y)
{
    if (!path->open) {
        path->d += 'M';
        put_coordinate(&path->d, x);
        path->d += ',';
        put_coordinate(&path->d, y);
    } else if (y != path->y) {
        path->d += 'H';
        put_coordinate(&path->d, x);
        path->d += 'V';
        put_coordinate(&path->d, y);
    }
    path->open = true;
    path->y = y;
}

static void path_close(PathState *path, double x)
{
    if (!path->open)
        return;
    path->d += 'H';
    put_coordinate(&path->d, x);
    path->open = false;
}

static void write_path(const PathState *path, const char *style)
{
    if (path->d.empty())
        return;
    write_text("<path fill=\"none\" ");
    write_text(style);
    write_text(" d=\"");
    write_text(path->d.c_str());
    write_text("\"/>\n");
}

static const char PLAYERS_STYLE[] = "stroke=\"#1f5fa8\" stroke-width=\"1.5\"";
static const char DOWN_STYLE[] = "stroke=\"#cc3333\" stroke-width=\"3\"";
static const double DOWN_MARK_Y = 58.5;

static void write_day_picture(const ServerHistory *history, long now)
{
    const long most = std::accumulate(history->day.begin(), history->day.end(), 0L,
        [](long so_far, const SlotPoint &point) { return std::max(so_far, point.max_players); });
    const double top = scale_top(most, history->spans[0].peak);
    write_picture_head(history, ": players over the last 24 hours", &history->spans[0],
                       "24 hours", top);

    // A column per slot: the line goes through the slots with an answer, at
    // their most players, the red mark under the slots with a failed sample;
    // a slot without samples is a gap in both.
    struct DayColumn {
        bool up;
        bool down;
        long players;
    } columns[DAY_COLUMNS] = {};
    const long first = first_day_slot(now);
    for (const SlotPoint &point : history->day) {
        const long column = point.slot - first;
        if (column < 0 || column >= DAY_COLUMNS)
            continue;
        columns[column].up = point.answered > 0;
        columns[column].down = point.answered < point.samples;
        columns[column].players = point.most;
    }
    PathState line;
    PathState down;
    const double per_column = PICTURE_WIDTH / DAY_COLUMNS;
    for (int column = 0; column < DAY_COLUMNS; column++) {
        const DayColumn *at = &columns[column];
        const bool last = column + 1 == DAY_COLUMNS;
        if (at->up) {
            path_add(&line, column * per_column, plot_y(at->players, top));
            if (last || !columns[column + 1].up)
                path_close(&line, (column + 1) * per_column);
        }
        if (at->down) {
            path_add(&down, column * per_column, DOWN_MARK_Y);
            if (last || !columns[column + 1].down)
                path_close(&down, (column + 1) * per_column);
        }
    }
    write_path(&line, PLAYERS_STYLE);
    write_path(&down, DOWN_STYLE);
    write_text("</svg>\n");
}

static void write_week_picture(const ServerHistory *history, long now)
{
    const long start = hour_of(now) - (WEEK_HOURS - 1) * HOUR_SECONDS;
    const long most = std::accumulate(history->week.begin(), history->week.end(), 0L,
        [](long so_far, const HourPoint &point) { return std::max(so_far, point.max_players); });
    const double top = scale_top(most, history->spans[1].peak);
    write_picture_head(history, ": players over the last 7 days", &history->spans[1], "7 days", top);

    // The hour's range of players as a light band, its mean as the line.
    const double per_hour = PICTURE_WIDTH / WEEK_HOURS;
    std::string band;
    PathState mean;
    PathState down;
    for (size_t k = 0; k < history->week.size(); k++) {
        const HourPoint &point = history->week[k];
        const double x = (double)(point.hour - start) / HOUR_SECONDS * per_hour;
        const bool next_close = k + 1 < history->week.size() &&
                                history->week[k + 1].hour == point.hour + HOUR_SECONDS;
        const bool answered = point.answered > 0;
        const bool continues = next_close && (history->week[k + 1].answered > 0) == answered;
        if (answered) {
            band += 'M';
            put_coordinate(&band, x);
            band += ',';
            put_coordinate(&band, plot_y(point.most, top));
            band += 'H';
            put_coordinate(&band, x + per_hour);
            band += 'V';
            put_coordinate(&band, plot_y(point.least, top));
            band += 'H';
            put_coordinate(&band, x);
            band += 'Z';
            path_add(&mean, x, plot_y((long)((double)point.total / point.answered + 0.5), top));
            if (!continues)
                path_close(&mean, x + per_hour);
        } else {
            path_add(&down, x, DOWN_MARK_Y);
            if (!continues)
                path_close(&down, x + per_hour);
        }
    }
    if (!band.empty()) {
        write_text("<path fill=\"#bcd2ea\" stroke=\"none\" d=\"");
        write_text(band.c_str());
        write_text("\"/>\n");
    }
    write_path(&mean, PLAYERS_STYLE);
    write_path(&down, DOWN_STYLE);
    write_text("</svg>\n");
}

// ---- history.json ----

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

static void write_summary(const Summary *span)
{
    write_text("{");
    write_key("peak");
    write_count_or_null(span->answered > 0 ? span->peak : -1);
    write_text(",");
    write_key("mean");
    if (span->answered > 0)
        write_number((double)span->total / span->answered, "%.2f");
    else
        write_text("null");
    write_text(",");
    write_key("share_up");
    if (span->samples > 0)
        write_number((double)span->answered / span->samples, "%.3f");
    else
        write_text("null");
    write_text("}");
}

static bool write_last_sample(sqlite3 *db, const ServerHistory *history)
{
    sqlite3_stmt *read = prepare(db, "SELECT time, answered, reason, round_trip_us, name, map,"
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
    release(read);
    return step == SQLITE_ROW || step == SQLITE_DONE;
}

static bool write_games(sqlite3 *db, const ServerHistory *history)
{
    sqlite3_stmt *read = prepare(db, "SELECT map, game_type, started, peak FROM games "
                                     "WHERE server_id = ?1 ORDER BY id DESC LIMIT ?2");
    if (read == nullptr)
        return false;
    sqlite3_bind_int64(read, 1, history->id);
    sqlite3_bind_int(read, 2, GAMES_KEPT);
    write_key("games");
    write_text("[");
    int step;
    for (int k = 0; (step = sqlite3_step(read)) == SQLITE_ROW; k++) {
        write_text(k > 0 ? ",{" : "{");
        write_key("map");
        write_json_string((const char *)sqlite3_column_text(read, 0));
        write_text(",");
        write_key("game_type");
        write_json_string((const char *)sqlite3_column_text(read, 1));
        write_text(",");
        write_key("started");
        write_decimal((long)sqlite3_column_int64(read, 2));
        write_text(",");
        write_key("peak");
        write_decimal((long)sqlite3_column_int64(read, 3));
        write_text("}");
    }
    write_text("]");
    release(read);
    return step == SQLITE_DONE;
}

static bool write_server_json(sqlite3 *db, const ServerHistory *history)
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
    for (int span = 0; span < 3; span++) {
        write_text(",");
        write_key(SPAN_NAMES[span]);
        write_summary(&history->spans[span]);
    }
    write_text(",");
    written = write_games(db, history) && written;
    write_text("}");
    return written;
}

// The alerts whose command failed and that wait for a run: how many, and
// the line of the last failure.
static bool write_alerts_failing(sqlite3 *db)
{
    sqlite3_stmt *read = prepare(db, "SELECT count(*), (SELECT last_error FROM events WHERE "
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
    release(read);
    return found;
}

// ---- files ----

// The history folder of this run's files, open (see record/files.h).
static int history_folder = -1;

// Writes the file at folder/name through writer: made whole in memory,
// then put into the folder when it changed. false after the line saying
// why.
template <typename Writer>
static bool write_whole_file(const std::string &folder, const std::string &name, Writer writer)
{
    char *data = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&data, &length);
    if (stream == nullptr) {
        fprintf(stderr, "vantrel-record: %s/%s cannot be written: %s\n", folder.c_str(),
                name.c_str(), strerror(errno));
        return false;
    }
    set_page_stream(stream);
    const bool complete = writer();
    set_page_stream(nullptr);
    const bool made = fclose(stream) == 0 && complete;
    if (!made)
        fprintf(stderr, "vantrel-record: %s/%s is left as it was: the history cannot be read "
                        "back\n", folder.c_str(), name.c_str());
    const bool written = made && put_file(history_folder, folder.c_str(), name.c_str(), data, length);
    free(data);
    return written;
}

// The name of a server's pictures, HOST-PORT, when its host is a plain
// name that the overview can find; false otherwise.
static bool picture_name(const Sample *sample, std::string *name)
{
    *name = sample->file_name;
    return is_plain_picture_name(name->c_str(), name->size());
}

bool write_history_files(sqlite3 *db, const char *state_dir, const Sample samples[], int count,
                         long now)
{
    const std::string folder = std::string(state_dir) + "/" + HISTORY_FOLDER_NAME;
    history_folder = open_history_folder(folder.c_str());
    if (history_folder < 0)
        return false;
    remove_leftovers(history_folder);
    // One snapshot of the database for every file.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        close(history_folder);
        return false;
    }
    std::vector<ServerHistory> histories((size_t)count);
    bool loaded = true;
    for (int k = 0; k < count && loaded; k++) {
        histories[k].listed = &samples[k];
        loaded = load_history(db, &histories[k], now);
    }
    bool written = loaded;
    for (int k = 0; k < count && loaded; k++) {
        std::string name;
        if (!picture_name(&samples[k], &name))
            continue;
        const ServerHistory *history = &histories[k];
        written = write_whole_file(folder, name + ".svg", [&] {
                      write_day_picture(history, now);
                      return true;
                  }) && written;
        written = write_whole_file(folder, name + "-7d.svg", [&] {
                      write_week_picture(history, now);
                      return true;
                  }) && written;
    }
    if (loaded)
        written = write_whole_file(folder, HISTORY_JSON_NAME, [&] {
                      bool complete = true;
                      write_text("{");
                      write_key("generated");
                      write_decimal(now);
                      write_text(",");
                      complete = write_alerts_failing(db);
                      write_text(",");
                      write_key("servers");
                      write_text("[");
                      for (int k = 0; k < count; k++) {
                          if (k > 0)
                              write_text(",");
                          complete = write_server_json(db, &histories[k]) && complete;
                      }
                      write_text("]}\n");
                      return complete;
                  }) && written;
    close(history_folder);
    history_folder = -1;
    finalize_cached();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (!loaded)
        fprintf(stderr, "vantrel-record: the history cannot be read back: %s\n", sqlite3_errmsg(db));
    return written;
}
