// The files each recorder run writes into STATE_DIR/history/: the
// pictures of 24 hours and 7 days and history.json.
#include "record_support.h"
#include "support/pages.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/stat.h>

namespace {

using nlohmann::json;

std::vector<std::string> folder_names(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.' || (entry->d_name[1] != '\0' && entry->d_name[1] != '.'))
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// xmllint's verdict on the file: empty when it is well-formed XML.
std::string xml_problems(const std::string &path)
{
    RunOptions options;
    options.environment = {"PATH=/usr/bin:/bin"};
    RunResult run = run_program({"xmllint", "--noout", path}, options);
    return run.exit_status == 0 ? "" : run.err + " (exit " + std::to_string(run.exit_status) + ")";
}

std::string picture_text(const std::string &svg, const std::string &element)
{
    const size_t start = svg.find("<" + element + ">");
    const size_t end = svg.find("</" + element + ">");
    if (start == std::string::npos || end == std::string::npos)
        return "(no " + element + ")";
    return svg.substr(start + element.size() + 2, end - start - element.size() - 2);
}

class HistoryFiles : public RecorderTest {
  protected:
    std::string history(const std::string &name) const { return state_dir + "/history/" + name; }
};

// A day of one server: team game, then free-for-all on the same port, then
// silence; the files say what happened and nothing else lies in the folder.
TEST_F(HistoryFiles, PicturesAndJsonOfTheRecordedDay)
{
    std::string server = start("team-game.txt");
    const int port = standins.back().port;
    const std::string name = "127.0.0.1-" + std::to_string(port);
    const long t = DAY_START + 10 * 3600;
    for (int minute = 0; minute < 3; minute++)
        ASSERT_EQ(record(t + minute * 60, server).exit_status, 0);
    stop_all();
    start("free-for-all.txt", port);
    ASSERT_EQ(record(t + 180, server).exit_status, 0);

    EXPECT_EQ(folder_names(state_dir + "/history"),
              (std::vector<std::string>{name + "-24h.svg", name + "-30d.svg", name + "-365d.svg",
                                        name + "-7d.svg", name + ".html", name + ".svg",
                                        "history.json"}));
    for (const std::string &picture : folder_names(state_dir + "/history")) {
        if (picture == "history.json")
            continue;
        EXPECT_EQ(xml_problems(history(picture)), "") << picture;
        struct stat info;
        ASSERT_EQ(stat(history(picture).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u) << "readable by the web server";
    }
    const std::string day = read_file(history(name + ".svg"));
    EXPECT_NE(day.find("width=\"300\" height=\"60\""), std::string::npos);
    EXPECT_EQ(picture_text(day, "title"), "Vantrel Slayer Pit: players over the last 24 hours");
    EXPECT_EQ(picture_text(day, "desc"), "peak 6, up 100% of 4 min recorded");
    EXPECT_EQ(picture_text(read_file(history(name + "-7d.svg")), "desc"),
              "peak 6, up 100% of 4 min recorded");

    json file = json::parse(read_file(history("history.json")));
    EXPECT_EQ(file["generated"], t + 180);
    ASSERT_EQ(file["servers"].size(), 1u);
    const json &entry = file["servers"][0];
    EXPECT_EQ(entry["server"], server);
    json last = entry["last_sample"];
    EXPECT_TRUE(last["round_trip_us"].is_number_integer() && last["round_trip_us"] > 0 &&
                last["round_trip_us"] < 1000000) << last;
    last.erase("round_trip_us");
    EXPECT_EQ(last, json::parse(
        "{\"time\":" + std::to_string(t + 180) + ",\"answered\":true,\"reason\":\"\","
        "\"name\":\"Vantrel Slayer Pit\",\"map\":\"hangemhigh\","
        "\"game_type\":\"Slayer\",\"players\":3,\"max_players\":8}"));
    EXPECT_EQ(entry["last_answered"], t + 180);
    EXPECT_EQ(entry["down_since"], nullptr);
    EXPECT_EQ(entry["24h"], json::parse("{\"peak\":6,\"mean\":5.25,\"share_up\":1.0,"
                                        "\"covered_seconds\":240}"));
    EXPECT_EQ(entry["30d"], entry["24h"]);
    EXPECT_EQ(entry["365d"], entry["24h"]);
    EXPECT_EQ(entry["games"], json::parse(
        "[{\"map\":\"hangemhigh\",\"game_type\":\"Slayer\",\"started\":" + std::to_string(t + 180) +
        ",\"last_seen\":" + std::to_string(t + 180) + ",\"length_seconds\":60,\"peak\":3},"
        "{\"map\":\"bloodgulch\",\"game_type\":\"CTF\",\"started\":" + std::to_string(t) +
        ",\"last_seen\":" + std::to_string(t + 120) + ",\"length_seconds\":180,\"peak\":6}]"));

    // Down: the picture says since when (the clock's zone; UTC here), the
    // JSON keeps the last answer.
    stop_all();
    EXPECT_EQ(record(t + 240, server).exit_status, 1);
    EXPECT_EQ(record(t + 300, server).exit_status, 1);
    EXPECT_EQ(picture_text(read_file(history(name + ".svg")), "desc"),
              "down since 10:04, last seen as Vantrel Slayer Pit");
    EXPECT_EQ(picture_text(read_file(history(name + ".svg")), "title"),
              "Vantrel Slayer Pit: players over the last 24 hours");
    file = json::parse(read_file(history("history.json")));
    EXPECT_EQ(file["servers"][0]["down_since"], t + 240);
    EXPECT_EQ(file["servers"][0]["last_answered"], t + 180);
    EXPECT_EQ(file["servers"][0]["last_known"]["name"], "Vantrel Slayer Pit");
    EXPECT_EQ(file["servers"][0]["24h"]["share_up"], 0.667);
    EXPECT_NE(read_file(history(name + ".svg")).find("fill=\"#cc3333\""), std::string::npos)
        << "the outage is marked";
}

// Text from a server built to break out of the picture or the JSON comes
// out as the page's text rule makes it, escaped for each.
TEST_F(HistoryFiles, OutsideTextCannotBreakThem)
{
    std::vector<std::string> arguments = {"--scenario",
                                          std::string(SCENARIOS_DIRECTORY) + "/history-breaker.txt",
                                          "--lifetime", "60"};
    standins.push_back(start_standin(arguments));
    const std::string server = "127.0.0.1:" + std::to_string(standins.back().port);
    const std::string name = "127.0.0.1-" + std::to_string(standins.back().port);
    ASSERT_EQ(record(DAY_START, server).exit_status, 0);
    ASSERT_EQ(record(DAY_START + 60, server).exit_status, 0);

    for (const std::string &picture : {name + ".svg", name + "-7d.svg", name + "-365d.svg"}) {
        const std::string svg = read_file(history(picture));
        EXPECT_EQ(xml_problems(history(picture)), "") << svg;
        EXPECT_EQ(svg.find("<script"), std::string::npos);
        EXPECT_EQ(picture_text(svg, "title").rfind(
            "]]&gt;&lt;/title&gt;&lt;script&gt;x()&lt;/script&gt;&lt;!-- &quot;q&quot; \\ "
            "\n\x7f\xe2\x80\xa8 &amp;amp;: players over the last ", 0), 0u) << svg;
    }
    const std::string text = read_file(history("history.json"));
    json file = json::parse(text);   // throws, failing the test, when broken
    const json &last = file["servers"][0]["last_sample"];
    EXPECT_EQ(last["name"], "]]></title><script>x()</script><!-- \"q\" \\ \n\x7f\xe2\x80\xa8 &amp;");
    EXPECT_EQ(last["map"], "</desc>\"},{\"map\":\"x");
    EXPECT_EQ(last["game_type"], "\xc3\xa9t\xc3\xa9</svg>");
    EXPECT_EQ(file["servers"][0]["games"][0]["map"], last["map"]);
    EXPECT_EQ(text.find("</"), std::string::npos) << "escaped as format=json escapes it";
}

// A history folder that cannot be written is said; the samples are kept.
TEST_F(HistoryFiles, FolderThatCannotBeWritten)
{
    const std::string server = start("team-game.txt");
    write_file(state_dir + "/history", "not a folder");
    RunResult run = record(DAY_START, server);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.err.find(state_dir + "/history"), std::string::npos) << run.err;
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM samples"), "1");
}

}  // namespace

namespace {

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The overview shows each listed server's picture that the recorder wrote,
// reached through the program folder's history link, with its caption as
// alt text; a server without a picture keeps its row as it was.
TEST_F(HistoryFiles, TheOverviewShowsThePictures)
{
    const std::string team = start("team-game.txt");
    const std::string silent = start("free-for-all.txt", 0, {"--silent"});
    const int team_port = standins[0].port;
    const int silent_port = standins[1].port;
    ASSERT_EQ(record(DAY_START, team + " " + silent).exit_status, 1);
    ASSERT_EQ(record(DAY_START + 60, team + " " + silent).exit_status, 1);

    const std::string site = make_temp_directory();
    ASSERT_EQ(symlink((state_dir + "/history").c_str(), (site + "/history").c_str()), 0);
    const std::string unrecorded = "127.0.0.1:" + std::to_string(closed_udp_port());
    RunOptions options;
    options.environment = {"VANTREL_SERVERS=" + team + " " + silent + " " + unrecorded};
    RunResult page = run_vantrel("view=all", site, options);
    remove_tree(site);
    EXPECT_EQ(page.exit_status, 0);
    std::string tokens = replaced(page.out, std::to_string(team_port), "{PORT1}");
    tokens = replaced(tokens, std::to_string(silent_port), "{PORT2}");
    tokens = replaced(tokens, unrecorded.substr(10), "{PORT3}");
    const std::string expected_path = std::string(PAGES_DIRECTORY) + "/overview-history.html";
    keep_actual_page("overview-history", tokens, 0);
    EXPECT_EQ(tokens, read_file(expected_path)) << first_difference(read_file(expected_path), tokens);
}

}  // namespace
