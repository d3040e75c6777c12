// What a server's history shows: its pictures at each scale (outages,
// gaps, the newest slot), uptime over the time recorded, the history page
// whole, the players' time and its bound, and the overview's reading of a
// picture's caption.
#include "record_support.h"
#include "support/pages.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

namespace {

using nlohmann::json;

// A month and a day into 2027, at 10:00 UTC: the pictures' spans all lie
// after the start of the year.
const long NOW = DAY_START + 40 * 86400 + 10 * 3600;

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string element_text(const std::string &svg, const std::string &element)
{
    const size_t start = svg.find("<" + element + ">");
    const size_t end = svg.find("</" + element + ">");
    if (start == std::string::npos || end == std::string::npos)
        return "(no " + element + ")";
    return svg.substr(start + element.size() + 2, end - start - element.size() - 2);
}

// The rectangles of a picture's path of the given fill: left edge and width.
std::vector<std::pair<long, long>> marks(const std::string &svg, const std::string &fill)
{
    std::vector<std::pair<long, long>> found;
    const std::string start = "<path fill=\"" + fill + "\" d=\"";
    const size_t at = svg.find(start);
    if (at == std::string::npos)
        return found;
    const std::string d = svg.substr(at + start.size(), svg.find('"', at + start.size()) - at - start.size());
    static const std::regex RECTANGLE("M(-?[0-9]+),-?[0-9]+h([0-9]+)v");
    for (std::sregex_iterator it(d.begin(), d.end(), RECTANGLE), end; it != end; ++it)
        found.emplace_back(std::stol((*it)[1]), std::stol((*it)[2]));
    return found;
}

bool covers(const std::vector<std::pair<long, long>> &rectangles, long x)
{
    for (const auto &rectangle : rectangles)
        if (rectangle.first <= x && x < rectangle.first + rectangle.second && rectangle.second >= 1)
            return true;
    return false;
}

std::string xml_problems(const std::string &path)
{
    RunOptions options;
    options.environment = {"PATH=/usr/bin:/bin"};
    RunResult run = run_program({"xmllint", "--noout", path}, options);
    return run.exit_status == 0 ? "" : run.err;
}

// Where two JSON values differ in shape: their members by name, arrays by
// their first elements, scalars by type (null stands for any); empty when
// alike.
std::string shape_difference(const json &a, const json &b, const std::string &where)
{
    if (a.is_null() || b.is_null())
        return "";
    if (a.type() != b.type() && !(a.is_number() && b.is_number()))
        return where + ": " + a.type_name() + " and " + b.type_name();
    if (a.is_object()) {
        for (const auto &member : a.items())
            if (!b.contains(member.key()))
                return where + "." + member.key() + " only in the first";
        for (const auto &member : b.items()) {
            if (!a.contains(member.key()))
                return where + "." + member.key() + " only in the second";
            const std::string inner = shape_difference(a[member.key()], member.value(),
                                                       where + "." + member.key());
            if (!inner.empty())
                return inner;
        }
    }
    if (a.is_array() && !a.empty() && !b.empty())
        return shape_difference(a[0], b[0], where + "[0]");
    return "";
}

class HistoryPage : public RecorderTest {
  protected:
    std::string history(const std::string &name) const { return state_dir + "/history/" + name; }
    // Runs SQL on the database, as the recorder's own runs would have left it.
    void seed(const std::string &sql) const
    {
        RunOptions options;
        options.environment = {"PATH=/usr/bin:/bin"};
        RunResult run = run_program({"sqlite3", database(), sql}, options);
        ASSERT_EQ(run.exit_status, 0) << run.err;
    }
    RunResult record_utc(long now, const std::string &list,
                         std::vector<std::string> extra = {}) const
    {
        extra.push_back("TZ=UTC");
        return record(now, list, extra);
    }
    // A stand-in whose reply lists these players, on port when given.
    std::string start_with_players(const std::vector<std::string> &players, int port = 0)
    {
        std::string text = "server hostname Player Yard\nserver mapname putput\nserver gametype Slayer\n"
                           "server maxplayers 16\nserver numplayers " +
                           std::to_string(players.size()) + "\nno_teams\n";
        for (const std::string &player : players)
            text += "player " + player + "|0|50|0\n";
        const std::string file = state_dir + "/players-" + std::to_string(scenario_files++) + ".txt";
        write_file(file, text);
        std::vector<std::string> arguments = {"--scenario", file, "--lifetime", "60"};
        if (port != 0) {
            arguments.push_back("--port");
            arguments.push_back(std::to_string(port));
        }
        standins.push_back(start_standin(arguments));
        return "127.0.0.1:" + std::to_string(standins.back().port);
    }
    int scenario_files = 0;
};

// Each picture marks a span with a failed sample at its own scale (a slot
// where one of five failed, an hour of the week and of the month, a day of
// the year), draws the newest slot, and shows where nothing was recorded
// as a grey band apart from the red.
TEST_F(HistoryPage, EachPictureMarksAnOutageAtItsScale)
{
    const std::string server = start("team-game.txt");
    const std::string name = "127.0.0.1-" + std::to_string(standins.back().port);
    ASSERT_EQ(record_utc(NOW - 3600, server).exit_status, 0);
    const long hour = NOW - 3600 - 3 * 86400;             // three days ago, one sample failed
    const long day = NOW - NOW % 86400 - 200 * 86400;     // a day of the year, one sample failed
    seed("INSERT INTO slots VALUES (1, " + std::to_string(NOW / 288 - 10) + ", 5, 4, 6, 24, 16);"
         "INSERT INTO hours VALUES (1, " + std::to_string(hour) + ", 60, 59, 0, 6, 300, 16);"
         "INSERT INTO days VALUES (1, " + std::to_string(day) + ", 1440, 1439, 0, 6, 7000, 16);");
    ASSERT_EQ(record_utc(NOW, server).exit_status, 0);

    struct Case {
        const char *file;
        long width;
        long count;      // bins
        long marked;     // the bin with the failed sample
    } cases[] = {
        {".svg", 300, 300, 289},
        {"-24h.svg", 600, 300, 289},
        {"-7d.svg", 600, 168, 167 - 3 * 24 - 1},
        {"-30d.svg", 600, 720, 719 - 3 * 24 - 1},
        {"-365d.svg", 600, 365, 364 - 200},
    };
    for (const Case &c : cases) {
        const std::string svg = read_file(history(name + c.file));
        const auto red = marks(svg, "#cc3333");
        const long x = (c.marked * c.width + c.count / 2) / c.count;
        EXPECT_TRUE(covers(red, x)) << c.file << " has no mark at " << x << ": " << svg;
        EXPECT_EQ(red.size(), 1u) << c.file << ": only the failed sample is marked";
        const auto grey = marks(svg, "#dde2e8");
        EXPECT_FALSE(covers(grey, x)) << c.file << ": the marked bin was recorded";
        EXPECT_TRUE(covers(grey, 0)) << c.file << ": nothing was recorded at its start";
        EXPECT_EQ(xml_problems(history(name + c.file)), "") << c.file;
    }
    // The newest slot, where the last sample lies, is drawn to the edge.
    for (const char *file : {".svg", "-24h.svg"}) {
        const std::string svg = read_file(history(name + file));
        const size_t line = svg.find("stroke=\"#1f5fa8\"");
        ASSERT_NE(line, std::string::npos) << file << ": " << svg;
        const size_t end = svg.find("\"/>", line);
        EXPECT_EQ(svg.substr(end - 4, 4), std::string(file[1] == 's' ? "H300" : "H600"))
            << file << ": " << svg.substr(line, end - line);
    }
}

// The day's line over slots that all answered is one stroke, only
// horizontal and vertical runs on whole pixels with a whole width, so that
// it is neither dotted nor blurred at 1x and 2x.
TEST_F(HistoryPage, TheDaysLineIsOneCrispStroke)
{
    const std::string server = start("team-game.txt");
    const std::string name = "127.0.0.1-" + std::to_string(standins.back().port);
    std::string slots;
    for (long slot = NOW / 288 - 120; slot < NOW / 288 - 1; slot++)
        slots += "INSERT INTO slots VALUES (1, " + std::to_string(slot) + ", 5, 5, " +
                 (slot % 2 == 0 ? "4, 20" : "6, 30") + ", 16);";
    ASSERT_EQ(record_utc(NOW - 288, server).exit_status, 0);
    seed(slots);
    ASSERT_EQ(record_utc(NOW, server).exit_status, 0);
    for (const char *file : {".svg", "-24h.svg"}) {
        const std::string svg = read_file(history(name + file));
        const size_t line = svg.find("stroke=\"#1f5fa8\"");
        ASSERT_NE(line, std::string::npos) << file << ": " << svg;
        const size_t end = svg.find("/>", line);
        const std::string path = svg.substr(line, end - line);
        std::smatch width;
        ASSERT_TRUE(std::regex_search(path, width, std::regex("stroke-width=\"([^\"]*)\"")))
            << path;
        EXPECT_TRUE(std::regex_match(width[1].str(), std::regex("[1-9][0-9]*"))) << file << ": " << path;
        std::smatch d;
        ASSERT_TRUE(std::regex_search(path, d, std::regex(" d=\"([^\"]*)\""))) << path;
        EXPECT_TRUE(std::regex_match(d[1].str(), std::regex("M[0-9]+,[0-9]+([HV][0-9]+)+")))
            << file << ": the line is one stroke of whole-pixel runs: " << d[1].str();
    }
}

// Uptime counts the samples' time only: a minute each, up to the span.
TEST_F(HistoryPage, UptimeIsOverTheTimeRecorded)
{
    const std::string server = start("team-game.txt");
    const std::string name = "127.0.0.1-" + std::to_string(standins.back().port);
    struct Case {
        const char *what;
        std::string slots;   // rows before the run's own sample
        const char *day;     // the 24-hour picture's caption
        double share_up;
        long covered;
    };
    std::string full_day;
    for (long slot = NOW / 288 - 299; slot < NOW / 288; slot++)
        full_day += "INSERT INTO slots VALUES (1, " + std::to_string(slot) + ", 5, 5, 6, 30, 16);";
    std::string gap;
    for (long slot = NOW / 288 - 140; slot < NOW / 288 - 136; slot++)
        gap += "INSERT INTO slots VALUES (1, " + std::to_string(slot) + ", 1, 1, 6, 6, 16);";
    const Case cases[] = {
        {"one sample", "", "peak 6, up 100% of 1 min recorded", 1.0, 60},
        {"five samples, ten hours apart", gap, "peak 6, up 100% of 5 min recorded", 1.0, 300},
        {"12 minutes, 7 down", "INSERT INTO slots VALUES (1, " + std::to_string(NOW / 288 - 2) +
                                   ", 11, 4, 6, 24, 16);",
         "peak 6, up 41% of 12 min recorded", 0.417, 720},
        {"a whole day", full_day, "peak 6, up 100% of 24 hours", 1.0, 86400},
    };
    const std::string first_state = state_dir;
    for (const Case &c : cases) {
        state_dir = make_temp_directory();
        // The server's row first, then what earlier runs left, then the run.
        ASSERT_EQ(record_utc(NOW - 86400 * 3, server).exit_status, 0);
        seed("DELETE FROM slots; DELETE FROM hours; DELETE FROM days; DELETE FROM samples;" +
             c.slots);
        ASSERT_EQ(record_utc(NOW, server).exit_status, 0);
        EXPECT_EQ(element_text(read_file(history(name + ".svg")), "desc"), c.day) << c.what;
        const json day = json::parse(read_file(history("history.json")))["servers"][0]["24h"];
        EXPECT_EQ(day["share_up"], c.share_up) << c.what;
        EXPECT_EQ(day["covered_seconds"], c.covered) << c.what;
        remove_tree(state_dir);
    }
    state_dir = first_state;
    // The week's picture after a single run: the time recorded, not 7 days.
    ASSERT_EQ(record_utc(NOW, server).exit_status, 0);
    EXPECT_EQ(element_text(read_file(history(name + "-7d.svg")), "desc"),
              "peak 6, up 100% of 1 min recorded");
}

// The history page of a server recorded for a few minutes, with a change
// of game, players who stay and leave, an hour later and then an outage,
// compared whole with tests/history-pages/recorded.html.
TEST_F(HistoryPage, TheWholePageOfARecordedServer)
{
    std::string server = start("team-game.txt");
    const int port = standins.back().port;
    const std::string name = "127.0.0.1-" + std::to_string(port);
    for (int minute = 0; minute < 4; minute++)
        ASSERT_EQ(record_utc(NOW + minute * 60, server).exit_status, 0);
    stop_all();
    start("free-for-all.txt", port);
    ASSERT_EQ(record_utc(NOW + 240, server).exit_status, 0);
    ASSERT_EQ(record_utc(NOW + 3600, server).exit_status, 0);
    stop_all();
    start("free-for-all.txt", port, {"--silent"});
    ASSERT_EQ(record_utc(NOW + 3660, server).exit_status, 1);

    const std::string page = read_file(history(name + ".html"));
    EXPECT_EQ(xml_problems(history(name + ".html")), "");
    struct stat info;
    ASSERT_EQ(stat(history(name + ".html").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    const std::string tokens = replaced(page, std::to_string(port), "{PORT}");
    const std::string expected_path = std::string(PROJECT_DIRECTORY) + "/tests/history-pages/recorded.html";
    if (getenv("VANTREL_UPDATE_PAGES") != nullptr)
        write_file(expected_path, tokens);
    EXPECT_EQ(tokens, read_file(expected_path)) << first_difference(read_file(expected_path), tokens);

    const json entry = json::parse(read_file(history("history.json")))["servers"][0];
    EXPECT_EQ(entry["last_known"]["name"], "Vantrel Slayer Pit");
    EXPECT_EQ(entry["down_since"], NOW + 3660);
    EXPECT_EQ(entry["record"], json::parse("{\"players\":6,\"time\":" + std::to_string(NOW) +
                                           ",\"map\":\"bloodgulch\"}"));
    EXPECT_EQ(entry["maps"]["7d"], json::parse("[{\"map\":\"bloodgulch\",\"share\":0.667},"
                                               "{\"map\":\"hangemhigh\",\"share\":0.333}]"));
    // The example of docs/history.md has the shape of a real run's file.
    const std::string docs = read_file(std::string(PROJECT_DIRECTORY) + "/docs/history.md");
    const size_t example = docs.find("```json\n{\"generated\"");
    ASSERT_NE(example, std::string::npos);
    const size_t begin = example + strlen("```json\n");
    const json documented = json::parse(docs.substr(begin, docs.find("```", begin) - begin));
    EXPECT_EQ(shape_difference(documented, json::parse(read_file(history("history.json"))), ""), "");
    EXPECT_EQ(entry["players"]["7d"][0], json::parse("{\"name\":\"\\\"Quiet\\\" Bill\",\"seconds\":240}"));
}

// Text built to break the page comes out as the text rule makes it: the
// page stays well-formed (tests/history-pages/breaker.html is validated as
// XHTML 1.1 by the xhtml suite).
TEST_F(HistoryPage, OutsideTextCannotBreakThePage)
{
    std::vector<std::string> arguments = {"--scenario",
                                          std::string(SCENARIOS_DIRECTORY) + "/history-breaker.txt",
                                          "--lifetime", "60"};
    standins.push_back(start_standin(arguments));
    const int port = standins.back().port;
    const std::string server = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(record_utc(NOW, server).exit_status, 0);
    ASSERT_EQ(record_utc(NOW + 3600, server).exit_status, 0);
    const std::string path = history("127.0.0.1-" + std::to_string(port) + ".html");
    EXPECT_EQ(xml_problems(path), "");
    const std::string tokens = replaced(read_file(path), std::to_string(port), "{PORT}");
    EXPECT_EQ(tokens.find("<script"), std::string::npos);
    const std::string expected_path = std::string(PROJECT_DIRECTORY) + "/tests/history-pages/breaker.html";
    if (getenv("VANTREL_UPDATE_PAGES") != nullptr)
        write_file(expected_path, tokens);
    EXPECT_EQ(tokens, read_file(expected_path)) << first_difference(read_file(expected_path), tokens);
}

// A player's session goes on while the name is in every sample, and ends
// with a sample that lacks it or failed; a name with another case or
// padding is another name.
TEST_F(HistoryPage, PlayersSessions)
{
    std::string server = start_with_players({"Kestrel", "Moss"});
    const int port = standins.back().port;
    ASSERT_EQ(record_utc(NOW, server).exit_status, 0);
    ASSERT_EQ(record_utc(NOW + 60, server).exit_status, 0);
    stop_all();
    start_with_players({"Kestrel", "moss", "Moss "}, port);
    ASSERT_EQ(record_utc(NOW + 120, server).exit_status, 0);
    stop_all();
    start("free-for-all.txt", port, {"--silent"});
    ASSERT_EQ(record_utc(NOW + 180, server).exit_status, 1);
    stop_all();
    start_with_players({"Kestrel"}, port);
    ASSERT_EQ(record_utc(NOW + 240, server).exit_status, 0);
    const auto sessions = query_rows(database(), "SELECT name, first_seen - " + std::to_string(NOW) +
                                     ", last_seen - " + std::to_string(NOW) +
                                     " FROM player_sessions ORDER BY id");
    EXPECT_EQ(sessions, (std::vector<std::vector<std::string>>{
                            {"Kestrel", "0", "120"}, {"Moss", "0", "60"}, {"moss", "120", "120"},
                            {"Moss ", "120", "120"}, {"Kestrel", "240", "240"}}));

    // An hour on, the lists are counted again.
    ASSERT_EQ(record_utc(NOW + 3600 + 240, server).exit_status, 0);
    const json players = json::parse(read_file(history("history.json")))["servers"][0]["players"];
    EXPECT_EQ(players["30d"], json::parse(
        "[{\"name\":\"Kestrel\",\"seconds\":300},{\"name\":\"Moss\",\"seconds\":120},"
        "{\"name\":\"Moss \",\"seconds\":60},{\"name\":\"moss\",\"seconds\":60}]"));
    EXPECT_EQ(players["7d"], players["30d"]);
    EXPECT_EQ(players["last_hour"], json::parse("[\"Kestrel\"]"));

    // Turned off: nothing kept, what was kept deleted, none shown.
    ASSERT_EQ(record_utc(NOW + 3600 + 300, server, {"VANTREL_RECORD_PLAYERS=0"}).exit_status, 0);
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM player_sessions"), "0");
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM player_tops"), "0");
    EXPECT_EQ(json::parse(read_file(history("history.json")))["servers"][0]["players"], nullptr);
    const std::string page = read_file(history("127.0.0.1-" + std::to_string(port) + ".html"));
    EXPECT_EQ(page.find("Kestrel"), std::string::npos);
    RunResult wrong = record_utc(NOW + 3600 + 360, server, {"VANTREL_RECORD_PLAYERS=no"});
    EXPECT_EQ(wrong.exit_status, 2);
    EXPECT_TRUE(is_one_line(wrong.err)) << wrong.err;
    EXPECT_NE(wrong.err.find("VANTREL_RECORD_PLAYERS"), std::string::npos) << wrong.err;
}

// A server whose 16 names change with every sample, each name long, cannot
// grow the database by more than the day's bound of new sessions.
TEST_F(HistoryPage, PlayersOfAHostileServerAreBounded)
{
    std::string server = start_with_players({"x"});
    const int port = standins.back().port;
    ASSERT_EQ(record_utc(NOW, server).exit_status, 0);
    const auto file_bytes = [&] {
        return std::stol(query_value(database(), "SELECT page_count * page_size FROM "
                                                 "pragma_page_count, pragma_page_size"));
    };
    seed("PRAGMA wal_checkpoint(TRUNCATE)");
    const long before = file_bytes();
    const int runs = 70;   // 16 new names a run: past the bound of 1000 a day
    for (int run = 1; run <= runs; run++) {
        stop_all();
        std::vector<std::string> names;
        for (int k = 0; k < 16; k++)
            names.push_back(std::to_string(run) + std::string(90, (char)('a' + k)));
        start_with_players(names, port);
        ASSERT_EQ(record_utc(NOW + run * 60, server).exit_status, 0);
    }
    seed("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM player_sessions"), "1000");
    EXPECT_EQ(query_value(database(), "SELECT max(length(name)) FROM player_sessions"), "64");
    // Each session within 256 bytes of the file, with its two indexes.
    const long grown = file_bytes() - before;
    EXPECT_LE(grown, 1000 * 256) << grown << " bytes";
    printf("players of a hostile server: %ld bytes for 1000 sessions\n", grown);
    // The next day takes new sessions again.
    stop_all();
    start_with_players({"tomorrow"}, port);
    ASSERT_EQ(record_utc(NOW + 86400, server).exit_status, 0);
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM player_sessions WHERE name = 'tomorrow'"),
              "1");
}

// A history folder that cannot be written: one line, exit 2, and the
// samples kept.
TEST_F(HistoryPage, HistoryFolderThatCannotBeWritten)
{
    const std::string server = start("team-game.txt");
    ASSERT_EQ(record_utc(NOW, server).exit_status, 0);
    RunResult run;
    if (geteuid() == 0) {
        std::string why;
        if (!mount_namespaces(&why))
            GTEST_SKIP() << "root cannot be kept from writing: " << why;
        run = in_private_mounts(
            "mount --bind \"$STATE/history\" \"$STATE/history\" && "
            "mount -o remount,bind,ro \"$STATE/history\" || exit 90\n"
            "VANTREL_NOW=" + std::to_string(NOW + 60) + " \"$RECORDER\"",
            environment(0, server, {"STATE=" + state_dir}));
    } else {
        chmod((state_dir + "/history").c_str(), 0500);
        run = record_utc(NOW + 60, server);
        chmod((state_dir + "/history").c_str(), 0755);
    }
    EXPECT_EQ(run.exit_status, 2) << run.err;
    EXPECT_TRUE(is_one_line(run.err)) << run.err;
    EXPECT_NE(run.err.find(state_dir + "/history/"), std::string::npos) << run.err;
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM samples"), "2");
}

// The overview takes a picture's caption only when its desc is closed and
// holds what the recorder writes; a down server goes by the name that the
// caption says it was last seen as, in its row and its picture's alt. Each
// file ends with its desc, as a picture cut short would.
TEST_F(HistoryPage, TheOverviewReadsOnlyAWholeCaption)
{
    const int port = closed_udp_port();
    const std::string server = "127.0.0.1:" + std::to_string(port);
    const std::string site = make_temp_directory();
    mkdir((site + "/history").c_str(), 0755);
    struct Case {
        const char *desc;
        const char *link;    // the row's link text
        const char *alt;     // after "Players of "
        const char *note;    // after the row's sentence
    } cases[] = {
        {"<desc>down since 10:04, last seen as A &amp; &lt;B&gt;</desc>", "A &amp; &lt;B&gt;",
         "A &amp; &lt;B&gt; over the last 24 hours: down since 10:04, last seen as A &amp; &lt;B&gt;",
         " Down since 10:04."},
        {"<desc>down since 10:04</desc>", "127.0.0.1",
         "127.0.0.1 over the last 24 hours: down since 10:04", " Down since 10:04."},
        {"<desc>down since 10:04, last seen as A", "127.0.0.1", "127.0.0.1 over the last 24 hours", ""},
        {"<desc>peak 3, up 50% of 24 hours", "127.0.0.1", "127.0.0.1 over the last 24 hours", ""},
        {"<desc>down since 10:04, last seen as A &#60;B</desc>", "127.0.0.1",
         "127.0.0.1 over the last 24 hours", ""},
        {"<desc>down since 10:04, last seen as <b>A</b></desc>", "127.0.0.1",
         "127.0.0.1 over the last 24 hours", ""},
    };
    RunOptions options;
    options.environment = {"VANTREL_SERVERS=" + server};
    for (const Case &c : cases) {
        write_file(site + "/history/127.0.0.1-" + std::to_string(port) + ".svg",
                   std::string("<svg xmlns=\"http://www.w3.org/2000/svg\">") + c.desc);
        const std::string page = run_vantrel("view=all", site, options).out;
        EXPECT_NE(page.find(std::string("\">") + c.link + "</a></td>"), std::string::npos)
            << c.desc << "\n" << page;
        EXPECT_NE(page.find(std::string("alt=\"Players of ") + c.alt + "\""), std::string::npos)
            << c.desc << "\n" << page;
        EXPECT_NE(page.find(std::string("the server.") + c.note + "</td>"), std::string::npos)
            << c.desc << "\n" << page;
    }
    remove_tree(site);
}

}  // namespace
