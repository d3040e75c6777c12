// record/history_page.cpp -- a server's history page, HOST-PORT.html: an
// XHTML 1.1 page (to be served as application/xhtml+xml, as XHTML 1.1
// asks) in the report page's colours, with no script: what the
// server was last seen as, its pictures, uptime, record, games, maps and
// players. Outside text goes through the text rule and XML escaping.
#include "page/page.h"
#include "record/history_data.h"

#include <ctime>
#include <string>

static const char PAGE_HEAD[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\"\n"
    "    \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\n"
    "<head>\n"
    "    <meta http-equiv=\"content-type\" content=\"application/xhtml+xml;charset=UTF-8\"/>\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
    "    <meta name=\"robots\" content=\"nofollow,noindex\"/>\n"
    "    <title>";

static const char PAGE_STYLE[] =
    "</title>\n"
    "    <style type=\"text/css\">\n"
    "        .all {\n"
    "            font-family: \"Lucida Console\", Verdana, Sans-Serif;\n"
    "            font-size: 12pt;\n"
    "            color: white;\n"
    "            background-color: black;\n"
    "            text-align: left;\n"
    "            margin: 0;\n"
    "        }\n"
    "        .title {\n"
    "            font-size: 20pt;\n"
    "            font-weight: bold;\n"
    "            color: #3399FF;\n"
    "            text-align: center;\n"
    "            margin: 8pt;\n"
    "            overflow-wrap: anywhere;\n"
    "        }\n"
    "        .info { background-color: #000033; padding: 0 8pt; }\n"
    "        h2 { color: #66CCFF; font-size: 14pt; margin: 16pt 0 6pt 0; }\n"
    "        th { color: #66CCFF; font-weight: bold; text-align: left; }\n"
    "        td, th { padding: 2pt 16pt 2pt 0; vertical-align: top; }\n"
    "        td { overflow-wrap: anywhere; }\n"
    "        caption { color: #66CCFF; text-align: left; font-weight: bold; }\n"
    "        table { margin-bottom: 12pt; border-collapse: collapse; }\n"
    "        a { color: #66CCFF; }\n"
    "        .down { color: #FF8080; }\n"
    "        .infotext { font-size: 8pt; text-align: center; }\n"
    "        hr { color: #006699; }\n"
    "        img { border: thin solid #006699; max-width: 100%; height: auto; }\n"
    "        @media (max-width: 600px) {\n"
    "            .all { font-size: 10pt; }\n"
    "            td, th { padding-right: 8pt; }\n"
    "        }\n"
    "    </style>\n"
    "</head>\n"
    "<body class=\"all\">\n";

static const char *const SPAN_LABELS[SPAN_COUNT] = {"Last 24 hours", "Last 7 days", "Last 30 days",
                                                    "Last 365 days"};
static const char *const SPAN_WHOLE[SPAN_COUNT] = {"24 hours", "7 days", "30 days", "365 days"};
static const char *const SPAN_FILE_TAILS[SPAN_COUNT] = {"-24h.svg", "-7d.svg", "-30d.svg",
                                                        "-365d.svg"};
static const char *const WEEKDAYS[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
                                        "Friday", "Saturday"};

static void write_known(const std::string &text, bool known)
{
    write_escaped(known ? text.c_str() : "");
}

// A share as a percent with one decimal, rounded down.
static void write_percent(long part, long whole)
{
    const long tenths = whole > 0 ? part * 1000 / whole : 0;
    write_decimal(tenths / 10);
    write_text(".");
    write_decimal(tenths % 10);
    write_text("%");
}

static void write_two_digits(long number)
{
    write_text(number < 10 ? "0" : "");
    write_decimal(number);
}

// The server's own page and the overview, beside this folder.
static void write_links(const ServerHistory *history)
{
    const std::string server = history->listed->server;
    const size_t colon = server.rfind(':');
    write_text("        <p><a href=\"../vantrel?address=");
    write_escaped(server.substr(0, colon).c_str());
    write_text("&amp;port=");
    write_escaped(server.substr(colon + 1).c_str());
    write_text("\">");
    write_escaped(shown_name(history));
    write_text(" now</a> | <a href=\"../vantrel?view=all\">All servers</a></p>\n");
}

static void write_fact(const char *label, const char *value)
{
    write_text("            <tr><th scope=\"row\">");
    write_text(label);
    write_text("</th><td>");
    write_escaped(value);
    write_text("</td></tr>\n");
}

static void write_facts(const ServerHistory *history, long now)
{
    write_text("        <table>\n            <caption>The server</caption>\n");
    write_fact("Name", shown_name(history));
    write_fact("Address", history->listed->server);
    write_fact("Map", history->last_map_known ? history->last_map.c_str() : "");
    write_fact("Game Type", history->last_game_type_known ? history->last_game_type.c_str() : "");
    write_text("            <tr><th scope=\"row\">Players</th><td>");
    if (history->last_players >= 0) {
        write_decimal(history->last_players);
        write_text(" / ");
        if (history->last_max_players >= 0)
            write_decimal(history->last_max_players);
    }
    write_text("</td></tr>\n            <tr><th scope=\"row\">Now</th><td");
    if (history->down_since != 0) {
        write_text(" class=\"down\">down since ");
        write_date_time(history->down_since);
        if (history->last_answered != 0) {
            write_text(", last seen as ");
            write_escaped(shown_name(history));
            write_text(" at ");
            write_moment(history->last_answered, now);
        }
    } else {
        write_text(">answering");
    }
    write_text("</td></tr>\n");
    if (history->first_recorded != 0) {
        write_text("            <tr><th scope=\"row\">Recorded since</th><td>");
        write_date(history->first_recorded);
        write_text("</td></tr>\n");
    }
    write_text("        </table>\n");
}

static void write_pictures(const ServerHistory *history, const std::string &name, long now)
{
    write_text("        <h2>Players</h2>\n"
               "        <p>The line is the players (the most of each few minutes over a day, the "
               "mean of each hour or day beyond), the light band the range of each hour or day, "
               "the dashed line the most the server takes. A red mark under the line: at least "
               "one sample there found the server down. Grey: nothing was recorded.</p>\n");
    for (int span = 0; span < SPAN_COUNT; span++) {
        write_text("        <p><img src=\"");
        write_escaped(name.c_str());
        write_text(SPAN_FILE_TAILS[span]);
        write_text("\" alt=\"");
        write_text(SPAN_LABELS[span]);
        write_text(" of ");
        write_escaped(shown_name(history));
        write_text(": ");
        write_span_caption(history, (Span)span, now, false);
        write_text("\" width=\"600\" height=\"150\"/></p>\n");
    }
}

static void write_uptime(const ServerHistory *history, long now)
{
    write_text("        <h2>Uptime</h2>\n        <table>\n"
               "            <caption>The share of samples answered in each span</caption>\n"
               "            <tr><th scope=\"col\">Span</th><th scope=\"col\">Up</th>"
               "<th scope=\"col\">Time recorded</th></tr>\n");
    for (int span = 0; span < SPAN_COUNT; span++) {
        const SpanFigures *figures = &history->figures[span];
        write_text("            <tr><th scope=\"row\">");
        write_text(SPAN_LABELS[span]);
        write_text("</th><td>");
        if (figures->samples > 0)
            write_percent(figures->answered, figures->samples);
        write_text("</td><td>");
        const long covered = covered_seconds(history, (Span)span, now);
        if (covered >= SPAN_SECONDS[span]) {
            write_text(SPAN_WHOLE[span]);
        } else if (figures->samples > 0) {
            write_duration(covered);
            write_text(" recorded");
            if (history->first_recorded >= history->bins_start[span])
                write_text(", since recording began");
        } else {
            write_text("nothing recorded");
        }
        write_text("</td></tr>\n");
    }
    write_text("        </table>\n");
}

static void write_record(const ServerHistory *history)
{
    write_text("        <h2>Record</h2>\n        <p>Most players at once: ");
    if (history->record_players < 0) {
        write_text("none recorded yet.</p>\n");
    } else {
        write_decimal(history->record_players);
        if (history->record_time > 0) {
            write_text(", ");
            write_date_time(history->record_time);
        }
        if (history->record_map_known && !history->record_map.empty()) {
            write_text(", on ");
            write_escaped(history->record_map.c_str());
        }
        write_text(".</p>\n");
    }
    write_text("        <p>Busiest hour of the week over the last 30 days: ");
    if (history->busiest_weekday < 0) {
        write_text("none recorded yet.</p>\n");
        return;
    }
    write_text(WEEKDAYS[history->busiest_weekday]);
    write_text("s ");
    write_two_digits(history->busiest_hour);
    write_text(":00 to ");
    write_two_digits((history->busiest_hour + 1) % 24);
    write_text(":00, ");
    char mean[32];
    snprintf(mean, sizeof mean, "%.1f", history->busiest_mean);
    write_text(mean);
    write_text(" players on average.</p>\n");
}

static void write_games(const ServerHistory *history, long now)
{
    write_text("        <h2>Last games</h2>\n");
    if (history->games.empty()) {
        write_text("        <p>No game recorded yet.</p>\n");
        return;
    }
    write_text("        <table>\n            <caption>The last games, newest first</caption>\n"
               "            <tr><th scope=\"col\">Map</th><th scope=\"col\">Game Type</th>"
               "<th scope=\"col\">Started</th><th scope=\"col\">Length</th>"
               "<th scope=\"col\">Peak</th></tr>\n");
    for (const GameRow &game : history->games) {
        write_text("            <tr><td>");
        write_known(game.map, game.map_known);
        write_text("</td><td>");
        write_known(game.game_type, game.game_type_known);
        write_text("</td><td>");
        write_moment(game.started, now);
        write_text("</td><td>");
        write_duration(game.last_seen - game.started + SAMPLE_SECONDS);
        write_text("</td><td>");
        write_decimal(game.peak);
        write_text("</td></tr>\n");
    }
    write_text("        </table>\n");
}

// A map's share in a list (entry 0 is the whole), or nothing.
static void write_map_share(const std::vector<NamedShare> &list, const std::string &map)
{
    for (size_t k = 1; k < list.size(); k++)
        if (list[k].name == map) {
            write_percent(list[k].amount, list[0].amount);
            return;
        }
}

static void write_maps(const ServerHistory *history)
{
    write_text("        <h2>Maps played</h2>\n");
    const std::vector<NamedShare> &month = history->maps[1];
    if (month.size() < 2) {
        write_text("        <p>No map recorded yet.</p>\n");
        return;
    }
    write_text("        <table>\n            <caption>Each map's share of the time played"
               "</caption>\n            <tr><th scope=\"col\">Map</th>"
               "<th scope=\"col\">Last 7 days</th><th scope=\"col\">Last 30 days</th></tr>\n");
    for (size_t k = 1; k < month.size(); k++) {
        write_text("            <tr><td>");
        write_escaped(month[k].name.c_str());
        write_text("</td><td>");
        write_map_share(history->maps[0], month[k].name);
        write_text("</td><td>");
        write_map_share(month, month[k].name);
        write_text("</td></tr>\n");
    }
    write_text("        </table>\n");
}

static void write_top_players(const std::vector<NamedShare> &list, const char *caption)
{
    write_text("        <table>\n            <caption>");
    write_text(caption);
    write_text("</caption>\n            <tr><th scope=\"col\">Player</th>"
               "<th scope=\"col\">Time</th></tr>\n");
    for (const NamedShare &player : list) {
        write_text("            <tr><td>");
        write_escaped(player.name.c_str());
        write_text("</td><td>");
        write_duration(player.amount);
        write_text("</td></tr>\n");
    }
    write_text("        </table>\n");
}

static void write_players(const ServerHistory *history)
{
    write_text("        <h2>Players' time</h2>\n");
    if (!player_sessions_kept()) {
        write_text("        <p>This site keeps no players' time.</p>\n");
        return;
    }
    if (history->top_players[1].empty() && history->last_hour_players.empty()) {
        write_text("        <p>No player recorded yet.</p>\n");
        return;
    }
    write_top_players(history->top_players[0], "The most time over the last 7 days");
    write_top_players(history->top_players[1], "The most time over the last 30 days");
    write_text("        <p>Seen in the last hour: ");
    if (history->last_hour_players.empty())
        write_text("nobody");
    for (size_t k = 0; k < history->last_hour_players.size(); k++) {
        if (k > 0)
            write_text(", ");
        write_escaped(history->last_hour_players[k].c_str());
    }
    write_text(".</p>\n");
}

// The clock zone's offset at time: "+01:00", or nothing for UTC itself.
static void write_zone_offset(long time)
{
    const time_t moment = (time_t)time;
    struct tm parts;
    localtime_r(&moment, &parts);
    const long offset = parts.tm_gmtoff;
    if (offset == 0)
        return;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    write_text(offset < 0 ? "-" : "+");
    write_two_digits(minutes / 60);
    write_text(":");
    write_two_digits(minutes % 60);
}

void write_history_page(const ServerHistory *history, const std::string &name, long now)
{
    write_text(PAGE_HEAD);
    write_text("History of ");
    write_escaped(shown_name(history));
    write_text(PAGE_STYLE);
    write_text("    <h1 class=\"title\">");
    write_escaped(shown_name(history));
    write_text("</h1>\n    <div class=\"info\">\n        <hr/>\n");
    write_links(history);
    write_facts(history, now);
    write_pictures(history, name, now);
    write_uptime(history, now);
    write_record(history);
    write_games(history, now);
    write_maps(history);
    write_players(history);
    write_text("        <p>Times are the site's local time (UTC");
    write_zone_offset(now);
    write_text(").</p>\n");
    write_page_foot();
}
