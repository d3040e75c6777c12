// record/history.cpp -- the files of the site's history: each server's
// history read back once per run, then its pictures and page, and
// history.json. Outside text (a server's name, its maps, game types and
// players) goes through the page's own writers: the text rule with XML
// escaping in the pictures and pages, with JSON escaping in history.json,
// as format=json writes it.
#include "record/history.h"

#include "page/page.h"
#include "record/files.h"
#include "record/history_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

const char HISTORY_FOLDER_NAME[] = "history";
const char HISTORY_JSON_NAME[] = "history.json";

static const Bin EMPTY_BIN = {0, 0, -1, -1, 0, -1};

// A text column into text; false (and text empty) when it is null.
static bool column_text(sqlite3_stmt *statement, int column, std::string *text)
{
    const unsigned char *value = sqlite3_column_text(statement, column);
    *text = value != nullptr ? (const char *)value : "";
    return value != nullptr;
}

// ---- reading ----

static bool load_state(sqlite3 *db, ServerHistory *history)
{
    sqlite3_stmt *read = prepare_cached(db, "SELECT id, last_answered, failures, down_since, last_name,"
                                     " last_map, last_game_type, last_players, last_max_players,"
                                     " record_players, record_time, record_map"
                                     " FROM servers WHERE server = ?1");
    if (read == nullptr)
        return false;
    sqlite3_bind_text(read, 1, history->listed->server, -1, SQLITE_STATIC);
    const int step = sqlite3_step(read);
    if (step == SQLITE_ROW) {
        history->id = sqlite3_column_int64(read, 0);
        history->last_answered = (long)sqlite3_column_int64(read, 1);
        if (sqlite3_column_int64(read, 2) > 0)
            history->down_since = (long)sqlite3_column_int64(read, 3);
        history->last_name_known = column_text(read, 4, &history->last_name);
        history->last_map_known = column_text(read, 5, &history->last_map);
        history->last_game_type_known = column_text(read, 6, &history->last_game_type);
        history->last_players = column_count(read, 7);
        history->last_max_players = column_count(read, 8);
        history->record_players = column_count(read, 9);
        history->record_time = column_count(read, 10);
        history->record_map_known = column_text(read, 11, &history->record_map);
    }
    release_cached(read);
    return step == SQLITE_ROW || step == SQLITE_DONE;
}

// Reads rows of (start, samples, answered, least, most, total,
// max_players) into the bins of span, which begin at start.
static bool load_bins(sqlite3_stmt *read, ServerHistory *history, Span span, long first,
                      long unit)
{
    std::vector<Bin> &bins = history->bins[span];
    bins.assign((size_t)(SPAN_SECONDS[span] / BIN_SECONDS[span]), EMPTY_BIN);
    int step;
    while ((step = sqlite3_step(read)) == SQLITE_ROW) {
        const long at = (long)sqlite3_column_int64(read, 0);
        const long index = (at - first) * unit / BIN_SECONDS[span];
        if (index < 0 || index >= (long)bins.size())
            continue;
        bins[(size_t)index] = Bin{column_count(read, 1), column_count(read, 2),
                                  column_count(read, 3), column_count(read, 4),
                                  column_count(read, 5), column_count(read, 6)};
    }
    release_cached(read);
    return step == SQLITE_DONE;
}

static long hour_of(long time)
{
    return time - time % HOUR_SECONDS;
}

static long day_of(long time)
{
    return time - time % DAY_SECONDS;
}

// The day's picture has a column per slot: the current slot and the ones
// before it; the hours' and days' pictures likewise.
static bool load_all_bins(sqlite3 *db, ServerHistory *history, long now)
{
    sqlite3_stmt *slots = prepare_cached(db, "SELECT slot, samples, answered, NULL, most, total,"
                                      " max_players FROM slots"
                                      " WHERE server_id = ?1 AND slot >= ?2 AND slot <= ?3");
    sqlite3_stmt *hours = prepare_cached(db, "SELECT hour, samples, answered, least, most, total,"
                                      " max_players FROM hours"
                                      " WHERE server_id = ?1 AND hour >= ?2 AND hour <= ?3");
    sqlite3_stmt *days = prepare_cached(db, "SELECT day, samples, answered, least, most, total,"
                                     " max_players FROM days"
                                     " WHERE server_id = ?1 AND day >= ?2 AND day <= ?3");
    if (slots == nullptr || hours == nullptr || days == nullptr)
        return false;
    const long first_slot = now / SLOT_SECONDS - (DAY_SECONDS / SLOT_SECONDS - 1);
    sqlite3_bind_int64(slots, 1, history->id);
    sqlite3_bind_int64(slots, 2, first_slot);
    sqlite3_bind_int64(slots, 3, now / SLOT_SECONDS);
    const long first_hour = hour_of(now) - (SPAN_SECONDS[SPAN_MONTH] - HOUR_SECONDS);
    sqlite3_bind_int64(hours, 1, history->id);
    sqlite3_bind_int64(hours, 2, first_hour);
    sqlite3_bind_int64(hours, 3, now);
    const long first_day = day_of(now) - (SPAN_SECONDS[SPAN_YEAR] - DAY_SECONDS);
    sqlite3_bind_int64(days, 1, history->id);
    sqlite3_bind_int64(days, 2, first_day);
    sqlite3_bind_int64(days, 3, now);
    if (!load_bins(slots, history, SPAN_DAY, first_slot, SLOT_SECONDS) ||
        !load_bins(hours, history, SPAN_MONTH, first_hour, 1) ||
        !load_bins(days, history, SPAN_YEAR, first_day, 1))
        return false;
    history->bins_start[SPAN_DAY] = first_slot * SLOT_SECONDS;
    history->bins_start[SPAN_MONTH] = first_hour;
    history->bins_start[SPAN_YEAR] = first_day;
    // The week is the month's last 168 hours.
    const std::vector<Bin> &month = history->bins[SPAN_MONTH];
    const size_t week_bins = (size_t)(SPAN_SECONDS[SPAN_WEEK] / HOUR_SECONDS);
    history->bins[SPAN_WEEK].assign(month.end() - (long)week_bins, month.end());
    history->bins_start[SPAN_WEEK] = hour_of(now) - (SPAN_SECONDS[SPAN_WEEK] - HOUR_SECONDS);
    for (int span = 0; span < SPAN_COUNT; span++) {
        SpanFigures *figures = &history->figures[span];
        *figures = SpanFigures{0, 0, -1, 0};
        for (const Bin &bin : history->bins[span]) {
            figures->samples += bin.samples;
            figures->answered += bin.answered;
            figures->total += bin.total;
            figures->peak = std::max(figures->peak, bin.most);
        }
    }
    for (size_t k = 0; k < history->bins[SPAN_YEAR].size() && history->first_recorded == 0; k++)
        if (history->bins[SPAN_YEAR][k].samples > 0)
            history->first_recorded = history->bins_start[SPAN_YEAR] + (long)k * DAY_SECONDS;
    return true;
}

// The clock zone's offset from UTC at time, in seconds.
static long zone_offset(long time)
{
    const time_t moment = (time_t)time;
    struct tm parts;
    localtime_r(&moment, &parts);
    return parts.tm_gmtoff;
}

// The hour of the week with the most players on average over the month's
// hours, in the clock's zone (at now's offset).
static void find_busiest_hour(ServerHistory *history, long now)
{
    long answered[7 * 24] = {};
    long total[7 * 24] = {};
    const long offset = zone_offset(now);
    const std::vector<Bin> &month = history->bins[SPAN_MONTH];
    for (size_t k = 0; k < month.size(); k++) {
        if (month[k].answered <= 0)
            continue;
        const long local = history->bins_start[SPAN_MONTH] + (long)k * HOUR_SECONDS + offset;
        // 1970-01-01 was a Thursday: weekday 4.
        const long day = (local >= 0 ? local : local - DAY_SECONDS + 1) / DAY_SECONDS;
        const long weekday = ((day + 4) % 7 + 7) % 7;
        const long hour = ((local % DAY_SECONDS + DAY_SECONDS) % DAY_SECONDS) / HOUR_SECONDS;
        answered[weekday * 24 + hour] += month[k].answered;
        total[weekday * 24 + hour] += month[k].total;
    }
    history->busiest_weekday = -1;
    history->busiest_hour = -1;
    history->busiest_mean = 0;
    for (int k = 0; k < 7 * 24; k++) {
        if (answered[k] == 0)
            continue;
        const double mean = (double)total[k] / answered[k];
        if (history->busiest_weekday < 0 || mean > history->busiest_mean) {
            history->busiest_weekday = k / 24;
            history->busiest_hour = k % 24;
            history->busiest_mean = mean;
        }
    }
}

static bool load_games(sqlite3 *db, ServerHistory *history)
{
    sqlite3_stmt *read = prepare_cached(db, "SELECT map, game_type, started, coalesce(last_seen, started),"
                                     " peak FROM games WHERE server_id = ?1"
                                     " ORDER BY id DESC LIMIT ?2");
    if (read == nullptr)
        return false;
    sqlite3_bind_int64(read, 1, history->id);
    sqlite3_bind_int(read, 2, GAMES_KEPT);
    int step;
    while ((step = sqlite3_step(read)) == SQLITE_ROW) {
        GameRow game;
        game.map_known = column_text(read, 0, &game.map);
        game.game_type_known = column_text(read, 1, &game.game_type);
        game.started = (long)sqlite3_column_int64(read, 2);
        game.last_seen = (long)sqlite3_column_int64(read, 3);
        game.peak = (long)sqlite3_column_int64(read, 4);
        history->games.push_back(game);
    }
    release_cached(read);
    return step == SQLITE_DONE;
}

// The maps' and players' lists hold at most this many entries.
static const int LIST_LONGEST = 10;
static const int LAST_HOUR_LONGEST = 50;

static bool load_named(sqlite3_stmt *read, std::vector<NamedShare> *list)
{
    int step;
    while ((step = sqlite3_step(read)) == SQLITE_ROW) {
        NamedShare entry;
        column_text(read, 0, &entry.name);
        entry.amount = (long)sqlite3_column_int64(read, 1);
        list->push_back(entry);
    }
    release_cached(read);
    return step == SQLITE_DONE;
}

static const long LIST_SPAN_DAYS[2] = {7, 30};

static bool load_lists(sqlite3 *db, ServerHistory *history, long now)
{
    // A map's samples over the span's days, and all maps' together as the
    // whole that its share is of: the first row is that whole.
    sqlite3_stmt *maps = prepare_cached(db, "SELECT NULL, coalesce(sum(samples), 0) FROM map_time"
                                     " WHERE server_id = ?1 AND day > ?2"
                                     " UNION ALL SELECT * FROM (SELECT map, sum(samples) AS s"
                                     " FROM map_time WHERE server_id = ?1 AND day > ?2"
                                     " GROUP BY map ORDER BY s DESC, map LIMIT ?3)");
    sqlite3_stmt *tops = prepare_cached(db, "SELECT name, seconds FROM player_tops"
                                     " WHERE server_id = ?1 AND span = ?2 ORDER BY rank");
    sqlite3_stmt *recent = prepare_cached(db, "SELECT DISTINCT name FROM player_sessions"
                                       " WHERE server_id = ?1 AND last_seen > ?2"
                                       " ORDER BY name LIMIT ?3");
    if (maps == nullptr || tops == nullptr || recent == nullptr)
        return false;
    for (int k = 0; k < 2; k++) {
        sqlite3_reset(maps);
        sqlite3_bind_int64(maps, 1, history->id);
        sqlite3_bind_int64(maps, 2, day_of(now) - LIST_SPAN_DAYS[k] * DAY_SECONDS);
        sqlite3_bind_int(maps, 3, LIST_LONGEST);
        sqlite3_reset(tops);
        sqlite3_bind_int64(tops, 1, history->id);
        sqlite3_bind_int64(tops, 2, LIST_SPAN_DAYS[k]);
        if (!load_named(maps, &history->maps[k]) || !load_named(tops, &history->top_players[k]))
            return false;
    }
    sqlite3_bind_int64(recent, 1, history->id);
    sqlite3_bind_int64(recent, 2, now - HOUR_SECONDS);
    sqlite3_bind_int(recent, 3, LAST_HOUR_LONGEST);
    int step;
    while ((step = sqlite3_step(recent)) == SQLITE_ROW) {
        std::string name;
        column_text(recent, 0, &name);
        history->last_hour_players.push_back(name);
    }
    release_cached(recent);
    return step == SQLITE_DONE;
}

static bool load_history(sqlite3 *db, ServerHistory *history, long now)
{
    history->id = 0;
    history->last_answered = 0;
    history->down_since = 0;
    history->first_recorded = 0;
    history->last_name_known = history->last_map_known = history->last_game_type_known = false;
    history->record_map_known = false;
    history->last_players = history->last_max_players = -1;
    history->record_players = -1;
    history->record_time = 0;
    history->busiest_weekday = history->busiest_hour = -1;
    history->busiest_mean = 0;
    if (!load_state(db, history))
        return false;
    if (history->id == 0) {
        for (int span = 0; span < SPAN_COUNT; span++)
            history->figures[span] = SpanFigures{0, 0, -1, 0};
        return true;
    }
    if (!load_all_bins(db, history, now))
        return false;
    find_busiest_hour(history, now);
    return load_games(db, history) && load_lists(db, history, now);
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

// The page's pictures after the overview's: HOST-PORT-24h.svg and so on.
static const char *const SPAN_FILE_TAILS[SPAN_COUNT] = {"-24h.svg", "-7d.svg", "-30d.svg",
                                                        "-365d.svg"};

static bool write_server_files(const std::string &folder, const std::string &name,
                               const ServerHistory *history, long now)
{
    bool written = write_whole_file(folder, name + ".svg", [&] {
        write_overview_picture(history, now);
        return true;
    });
    for (int span = 0; span < SPAN_COUNT && written; span++)
        written = write_whole_file(folder, name + SPAN_FILE_TAILS[span], [&] {
            write_span_picture(history, (Span)span, now);
            return true;
        });
    return written && write_whole_file(folder, name + ".html", [&] {
               write_history_page(history, name, now);
               return true;
           });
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
    // A folder that takes no file is said once: the first file that
    // cannot be written ends the writing.
    bool written = loaded;
    for (int k = 0; k < count && written; k++) {
        std::string name;
        if (histories[k].id != 0 && picture_name(&samples[k], &name))
            written = write_server_files(folder, name, &histories[k], now);
    }
    if (written)
        written = write_whole_file(folder, HISTORY_JSON_NAME,
                                   [&] { return write_history_json(db, histories, now); });
    close(history_folder);
    history_folder = -1;
    finalize_cached();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (!loaded)
        fprintf(stderr, "vantrel-record: the history cannot be read back: %s\n", sqlite3_errmsg(db));
    return written;
}
