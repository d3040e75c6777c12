// vantrel-record: one run, the database it keeps, and what it does when it
// cannot run. The real recorder, the real SQLite, stand-ins on loopback.
#include "record_support.h"
#include "support/pages.h"

#include "build_settings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {


bool exists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::string read_file_if_any(const std::string &path)
{
    return exists(path) ? read_file(path) : "";
}

TEST(RecorderCommandLine, HelpVersionAndWebServer)
{
    RunOptions options;
    options.environment = {"PATH=/usr/bin:/bin"};
    RunResult help = run_program({RECORDER_BINARY, "--help"}, options);
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out.rfind("usage: vantrel-record [--version | --help]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("VANTREL_NOW"), std::string::npos);

    RunResult version = run_program({RECORDER_BINARY, "--version"}, options);
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out.rfind("vantrel-record " VANTREL_VERSION " (", 0), 0u) << version.out;

    // A failed write is no success.
    for (const char *option : {"--help", "--version"}) {
        RunResult full = run_program({"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh",
                                      RECORDER_BINARY, option}, options);
        EXPECT_EQ(full.exit_status, 2) << option;
        EXPECT_EQ(full.err, "vantrel-record: the output could not be written\n") << option;
    }

    for (const char *wrong : {"--check", "-x", "extra"}) {
        RunResult refused = run_program({RECORDER_BINARY, wrong}, options);
        EXPECT_EQ(refused.exit_status, 2) << wrong;
        EXPECT_EQ(refused.err.rfind("usage: vantrel-record", 0), 0u) << wrong;
        EXPECT_EQ(refused.out, "");
    }

    // Under a web server it does nothing at all, whatever it is given.
    options.environment.push_back("GATEWAY_INTERFACE=CGI/1.1");
    for (const char *argument : {"", "--help"}) {
        std::vector<std::string> argv = {RECORDER_BINARY};
        if (argument[0] != '\0')
            argv.push_back(argument);
        RunResult refused = run_program(argv, options);
        EXPECT_EQ(refused.exit_status, 2);
        EXPECT_TRUE(is_one_line(refused.err)) << refused.err;
        EXPECT_NE(refused.err.find("GATEWAY_INTERFACE"), std::string::npos);
        EXPECT_EQ(refused.out, "");
    }
}

TEST_F(RecorderTest, ListsThatCannotBeRecorded)
{
    std::string too_long;
    for (int k = 1; k <= 257; k++)
        too_long += "127.0.0.1:" + std::to_string(k) + " ";
    struct Case {
        const char *list;      // null: VANTREL_SERVERS unset
        const char *says;
    } cases[] = {
        {too_long.c_str(), "has 257 entries, more than the 256 that one run records: list at most 256"},
        {nullptr, "no list of game servers"},
        {"*", "no list of game servers"},
        {"", "is empty"},
        {" , ", "is empty"},
        {"127.0.0.1:2302 host:99999", "entry 2, \"host:99999\""},
    };
    for (const Case &c : cases) {
        RunOptions options;
        options.environment = environment(DAY_START, c.list != nullptr ? c.list : "", {});
        if (c.list == nullptr)
            options.environment.pop_back();
        RunResult run = run_program({RECORDER_BINARY}, options);
        EXPECT_EQ(run.exit_status, 2) << c.says;
        EXPECT_TRUE(is_one_line(run.err)) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_FALSE(exists(database())) << "no database for a run that cannot be made";
}

TEST_F(RecorderTest, SettingsThatCannotBeRead)
{
    for (std::string setting : {"VANTREL_NOW=yesterday", "VANTREL_NOW=-5",
                                       "VANTREL_NOTIFY_AFTER=0", "VANTREL_NOTIFY_AFTER=3x",
                                       "VANTREL_NOTIFY_REPEAT=0", "VANTREL_NOTIFY_REPEAT=soon"}) {
        RunOptions options;
        options.environment = environment(DAY_START, "127.0.0.1:2302", {setting});
        if (setting.rfind("VANTREL_NOW=", 0) == 0)
            options.environment.erase(options.environment.begin() + 2);
        RunResult run = run_program({RECORDER_BINARY}, options);
        EXPECT_EQ(run.exit_status, 2) << setting;
        EXPECT_TRUE(is_one_line(run.err)) << run.err;
        EXPECT_NE(run.err.find(setting.substr(0, setting.find('='))), std::string::npos) << run.err;
    }
    RunOptions options;
    options.environment = environment(DAY_START, "127.0.0.1:2302", {});
    options.environment[1] = "VANTREL_STATE_DIR=" + state_dir + "/none";
    RunResult run = run_program({RECORDER_BINARY}, options);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "vantrel-record: the state folder " + state_dir + "/none does not exist: "
                       "make it, owned by the user that runs vantrel-record, or set "
                       "VANTREL_STATE_DIR\n");
}

TEST_F(RecorderTest, OneSamplePerServerInAVantrelDatabase)
{
    const std::string team = start("team-game.txt");
    const std::string silent = start("free-for-all.txt", 0, {"--silent"});
    const std::string refused = "127.0.0.1:" + std::to_string(closed_udp_port());
    const std::string list = team + " " + silent + " " + refused;

    RunResult run = record(DAY_START + 30, list);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(query_value(database(), "PRAGMA journal_mode"), "wal");
    EXPECT_GE(std::stoi(query_value(database(), "PRAGMA user_version")), 3);
    EXPECT_EQ(query_value(database(), "PRAGMA application_id"), std::to_string(0x56524543));

    const auto samples = query_rows(database(),
        "SELECT server, time, answered, reason, round_trip_us BETWEEN 1 AND 999999, name, map, "
        "game_type, players, max_players FROM samples JOIN servers ON servers.id = server_id "
        "ORDER BY samples.rowid");
    const std::vector<std::vector<std::string>> expected = {
        {team, std::to_string(DAY_START + 30), "1", "", "1",
         "\x01\x01\x01\x01\x01\x01\x01\x01Vantrel Test Server", "bloodgulch", "CTF", "6", "16"},
        {silent, std::to_string(DAY_START + 30), "0", "time-out", "NULL", "NULL", "NULL", "NULL",
         "NULL", "NULL"},
        {refused, std::to_string(DAY_START + 30), "0", "refused", "NULL", "NULL", "NULL", "NULL",
         "NULL", "NULL"},
    };
    EXPECT_EQ(samples, expected);

    // All answered: 0; a second run adds its own samples.
    EXPECT_EQ(record(DAY_START + 90, team).exit_status, 0);
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM samples"), "4");
}

// Every entry of a list longer than one exchange's 32 is recorded, the
// silent ones among them.
TEST_F(RecorderTest, FortyEntriesAreAllRecorded)
{
    std::string list;
    for (int k = 0; k < 40; k++) {
        const std::vector<std::string> silent = {"--silent"};
        list += (k > 0 ? " " : "") + start("team-game.txt", 0, k % 4 == 3 ? silent
                                                                            : std::vector<std::string>{});
    }
    RunResult run = record(DAY_START, list);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(query_value(database(), "SELECT count(*) || ' ' || sum(answered) FROM samples"), "40 30");
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM servers WHERE last_name IS NOT NULL"),
              "30");
    const std::string json = read_file(state_dir + "/history/history.json");
    size_t servers = 0;
    for (size_t at = 0; (at = json.find("{\"server\":", at)) != std::string::npos; at++)
        servers++;
    EXPECT_EQ(servers, 40u) << "history.json shows every entry";
}

// A server listed twice is one server: one sample a minute, or its time
// recorded would run ahead of the clock.
TEST_F(RecorderTest, AServerListedTwiceIsRecordedOnce)
{
    const std::string team = start("team-game.txt");
    const std::string silent = start("team-game.txt", 0, {"--silent"});
    const std::string list = team + " " + silent + " " + team + " " + silent;
    EXPECT_EQ(record(DAY_START, list).exit_status, 1);
    EXPECT_EQ(record(DAY_START + 60, list).exit_status, 1);
    EXPECT_EQ(query_value(database(), "SELECT count(*) || ' ' || sum(answered) FROM samples"), "4 2");
    const std::string json = read_file(state_dir + "/history/history.json");
    EXPECT_EQ(json.find("{\"server\":\"" + team + "\""),
              json.rfind("{\"server\":\"" + team + "\""));
    std::string name = team;
    name[name.find(':')] = '-';
    const std::string picture = read_file(state_dir + "/history/" + name + ".svg");
    EXPECT_NE(picture.find("<desc>peak 6, up 100% of 2 min recorded</desc>"), std::string::npos)
        << picture;
}

TEST_F(RecorderTest, TwoRunsAtOnceLoseNothing)
{
    const std::string list = start("team-game.txt") + " " + start("free-for-all.txt");
    ASSERT_EQ(record(DAY_START, list).exit_status, 0);   // the file exists

    const int runs = 6;
    std::vector<RunResult> results(runs);
    std::vector<std::thread> threads;
    for (int k = 0; k < runs; k++)
        threads.emplace_back([&, k] { results[k] = record(DAY_START + 60 + k, list); });
    for (std::thread &thread : threads)
        thread.join();
    for (const RunResult &result : results)
        EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM samples"), std::to_string(2 * (runs + 1)));
    EXPECT_EQ(query_value(database(), "SELECT sum(samples) FROM hours"), std::to_string(2 * (runs + 1)));
    EXPECT_EQ(query_value(database(), "PRAGMA integrity_check"), "ok");
}

// Files that are not a Vantrel database of a version this recorder knows:
// each is named, refused with 2 and left byte for byte as it was.
TEST_F(RecorderTest, FilesThatAreNotOursAreLeftAlone)
{
    const std::string list = start("team-game.txt");
    ASSERT_EQ(record(DAY_START, list).exit_status, 0);
    ASSERT_EQ(record(DAY_START + 60, list).exit_status, 0);
    const std::string ours = read_file(database());

    std::string damaged = ours;
    for (size_t at = 4096; at < damaged.size(); at++)
        damaged[at] = (char)(at * 7);
    std::string newer = ours;
    newer[63] = 9;   // user_version, big-endian at offset 60
    struct Case {
        const char *what;
        std::string content;   // empty: built with sqlite3 below
        const char *says;
    } cases[] = {
        {"text", "servers 127.0.0.1:2302\n" + std::string(5000, 'x'), "is not a Vantrel database"},
        {"another program's database", "", "another program"},
        {"damaged", damaged, "is damaged"},
        {"newer", newer, "newer vantrel-record"},
    };
    for (const Case &c : cases) {
        remove_tree(state_dir);
        ASSERT_EQ(mkdir(state_dir.c_str(), 0700), 0);
        if (c.content.empty()) {
            RunOptions options;
            options.environment = {"PATH=/usr/bin:/bin"};
            ASSERT_EQ(run_program({"sqlite3", database(), "CREATE TABLE notes (text); "
                                   "INSERT INTO notes VALUES ('mine')"}, options).exit_status, 0);
        } else {
            write_file(database(), c.content);
        }
        const std::string before = read_file(database());
        RunResult run = record(DAY_START + 120, list);
        EXPECT_EQ(run.exit_status, 2) << c.what;
        EXPECT_TRUE(is_one_line(run.err)) << run.err;
        EXPECT_NE(run.err.find(database()), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(read_file(database()), before) << c.what;
    }
}

// Each table's columns as "table: name type notnull default pk; ...".
std::string schema_of(const std::string &database)
{
    std::string schema;
    for (const auto &table : query_rows(database, "SELECT name FROM sqlite_master WHERE "
                                                  "type = 'table' ORDER BY name")) {
        schema += table[0] + ":";
        for (const auto &column : query_rows(database, "SELECT name, type, \"notnull\", "
                                             "dflt_value, pk FROM pragma_table_info('" +
                                             table[0] + "')"))
            schema += " " + column[0] + " " + column[1] + " " + column[2] + " " + column[3] +
                      " " + column[4] + ";";
        schema += "\n";
    }
    return schema;
}

// A database as vantrel-record 1.0.0 left it (the second schema: two
// servers, the second down with its alert waiting) is brought up to date in
// place: the schema of a new file, nothing of it lost, its waiting alert
// sent with its own id.
TEST_F(RecorderTest, AnOlderDatabaseIsBroughtUpToDate)
{
    RunOptions options;
    options.environment = {"PATH=/usr/bin:/bin"};
    ASSERT_EQ(run_program({"sqlite3", database(), ".read " PROJECT_DIRECTORY "/tests/history-v2.sql"},
                          options).exit_status, 0);
    const std::string log = state_dir + "/alerts.log";
    write_file(state_dir + "/log.sh", "#!/bin/sh\necho \"$VANTREL_EVENT_ID $VANTREL_REPEAT "
                                      "$VANTREL_NAME\" >> \"$1\"\n");
    chmod((state_dir + "/log.sh").c_str(), 0755);
    const std::string down_server = "127.0.0.1:24102";   // the file's; nothing answers there
    RunResult run = record(DAY_START + 300, down_server,
                           {"VANTREL_NOTIFY=" + state_dir + "/log.sh " + log});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(run.err, "");

    const std::string fresh_dir = make_temp_directory();
    const std::string fresh = fresh_dir + "/history.sqlite3";
    options.environment = environment(DAY_START, down_server, {});
    options.environment[1] = "VANTREL_STATE_DIR=" + fresh_dir;
    run_program({RECORDER_BINARY}, options);
    EXPECT_EQ(query_value(database(), "PRAGMA user_version"), query_value(fresh, "PRAGMA user_version"));
    EXPECT_EQ(schema_of(database()), schema_of(fresh));
    // A fresh file runs every step too, so the comparison alone cannot see
    // a step that forgets to drop what nothing reads any more.
    const std::string schema = schema_of(fresh);
    for (const char *gone : {"\nmaps:", " maps TEXT", " claimed_until "})
        EXPECT_EQ(schema.find(gone), std::string::npos) << gone << " in\n" << schema;
    remove_tree(fresh_dir);

    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM samples"), "11");
    EXPECT_EQ(query_value(database(), "SELECT group_concat(samples || ' ' || answered || ' ' || "
                                      "total, ', ') FROM hours"), "5 5 30, 6 2 6");
    EXPECT_EQ(read_file(log), "down/" + down_server + "/1798761720 0 Vantrel Slayer Pit\n");
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM events"), "0");
    // The history pages' step: the days and each server's record from the
    // hourly rows, the games given the time they were last seen.
    EXPECT_EQ(query_value(database(), "SELECT group_concat(samples || ' ' || answered || ' ' || most, "
                                      "', ') FROM (SELECT * FROM days ORDER BY server_id)"),
              "5 5 6, 6 2 3");
    EXPECT_EQ(query_value(database(), "SELECT group_concat(record_players || ' ' || record_time, ', ') "
                                      "FROM (SELECT * FROM servers ORDER BY id)"),
              "6 1798761600, 3 1798761600");
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM games WHERE last_seen = started"), "2");
}

// One run is one transaction: when one server's sample cannot be stored,
// the run stores none and says so, and the next run records again.
TEST_F(RecorderTest, OneRunStoresAllItsSamplesOrNone)
{
    const std::string first = start("team-game.txt");
    const std::string second = start("free-for-all.txt");
    const std::string list = first + " " + second;
    ASSERT_EQ(record(DAY_START, list).exit_status, 0);
    RunOptions options;
    options.environment = {"PATH=/usr/bin:/bin"};
    ASSERT_EQ(run_program({"sqlite3", database(), "CREATE TRIGGER refuse BEFORE INSERT ON samples "
                           "WHEN NEW.server_id = 2 BEGIN SELECT RAISE(ABORT, 'refused here'); END"},
                          options).exit_status, 0);
    RunResult run = record(DAY_START + 60, list);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_TRUE(is_one_line(run.err)) << run.err;
    EXPECT_NE(run.err.find(database() + ": refused here"), std::string::npos) << run.err;
    EXPECT_EQ(query_value(database(), "SELECT count(*) || ' ' || max(time) FROM samples"),
              "2 " + std::to_string(DAY_START));
    EXPECT_EQ(query_value(database(), "SELECT sum(samples) FROM hours"), "2");

    ASSERT_EQ(run_program({"sqlite3", database(), "DROP TRIGGER refuse"}, options).exit_status, 0);
    EXPECT_EQ(record(DAY_START + 120, list).exit_status, 0);
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM samples"), "4");
}

// A game goes on while both its map and its game type stay.
TEST_F(RecorderTest, ANewMapOrGameTypeIsANewGame)
{
    const std::string scenarios = state_dir + "/scenarios";
    mkdir(scenarios.c_str(), 0700);
    const std::string base = read_file(standin_scenario("team-game.txt"));
    auto scenario = [&](const std::string &map, const std::string &type) {
        std::string text = base;
        text.replace(text.find("mapname bloodgulch"), 18, "mapname " + map);
        text.replace(text.find("gametype CTF"), 12, "gametype " + type);
        const std::string path = scenarios + "/" + map + "-" + type + ".txt";
        write_file(path, text);
        return path;
    };
    struct Case {
        const char *second_map, *second_type;
        const char *games;
    } cases[] = {
        {"bloodgulch", "CTF", "bloodgulch CTF"},
        {"bloodgulch", "Slayer", "bloodgulch CTF, bloodgulch Slayer"},
        {"wizard", "CTF", "bloodgulch CTF, wizard CTF"},
    };
    for (const Case &c : cases) {
        for (const char *suffix : {"", "-wal", "-shm"})
            remove((database() + suffix).c_str());
        int port = 0;
        for (const auto &game : {std::make_pair("bloodgulch", "CTF"),
                                 std::make_pair(c.second_map, c.second_type)}) {
            standins.push_back(start_standin({"--scenario", scenario(game.first, game.second),
                                              "--lifetime", "60", "--port", std::to_string(port)}));
            port = standins.back().port;
            ASSERT_EQ(record(DAY_START + 60 * (long)standins.size(), "127.0.0.1:" +
                             std::to_string(port)).exit_status, 0);
            stop_all();
        }
        EXPECT_EQ(query_value(database(), "SELECT group_concat(map || ' ' || game_type, ', ') "
                                          "FROM (SELECT * FROM games ORDER BY id)"), c.games);
    }
}

// Whoever may write where the recorder writes could make it write
// elsewhere: links in its place are refused, and so is a folder that
// others can write; each with one line, exit 2, and nothing written
// through the link.
TEST_F(RecorderTest, LinksAndFoldersOthersCanWriteAreRefused)
{
    const std::string list = start("team-game.txt");
    const std::string elsewhere = make_temp_directory();
    struct Case {
        const char *what;
        std::function<void()> plant;
        const char *says;
    } cases[] = {
        {"database link", [&] {
             write_file(elsewhere + "/target", "");
             ASSERT_EQ(symlink((elsewhere + "/target").c_str(), database().c_str()), 0);
         }, "history.sqlite3 is a symbolic link"},
        {"write-ahead log link", [&] {
             ASSERT_EQ(symlink((elsewhere + "/target").c_str(), (database() + "-wal").c_str()), 0);
         }, "history.sqlite3-wal is a symbolic link"},
        {"history link", [&] {
             ASSERT_EQ(symlink(elsewhere.c_str(), (state_dir + "/history").c_str()), 0);
         }, "/history is a link or not a folder"},
        {"state folder for the group", [&] { chmod(state_dir.c_str(), 0770); },
         "can be written by others than its owner (mode 0770)"},
        {"history folder for all", [&] {
             mkdir((state_dir + "/history").c_str(), 0755);
             chmod((state_dir + "/history").c_str(), 0777);
         }, "/history can be written by others than its owner (mode 0777)"},
    };
    for (const Case &c : cases) {
        remove_tree(state_dir);
        ASSERT_EQ(mkdir(state_dir.c_str(), 0700), 0);
        c.plant();
        RunResult run = record(DAY_START, list);
        EXPECT_EQ(run.exit_status, 2) << c.what;
        EXPECT_TRUE(is_one_line(run.err)) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
        EXPECT_TRUE(read_file_if_any(elsewhere + "/target").empty()) << c.what << ": written through the link";
        EXPECT_FALSE(exists(elsewhere + "/history.json")) << c.what;
        chmod(state_dir.c_str(), 0700);
    }
    remove_tree(elsewhere);
}

// The temporary files of a run killed while writing are removed by the
// next run; those of a run still writing (here: this test's number) stay.
TEST_F(RecorderTest, LeftoversOfKilledRunsAreRemoved)
{
    const std::string list = start("team-game.txt");
    ASSERT_EQ(record(DAY_START, list).exit_status, 0);
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string history = state_dir + "/history/";
    const std::string killed = history + ".history.json." + std::to_string(gone) + ".tmp";
    const std::string running = history + ".history.json." + std::to_string(getpid()) + ".tmp";
    write_file(killed, "{\"half");
    write_file(running, "{\"being written");
    ASSERT_EQ(record(DAY_START + 60, list).exit_status, 0);
    EXPECT_FALSE(exists(killed));
    EXPECT_TRUE(exists(running));
}

// Runs killed at any moment (kill -9) leave a sound database in which
// each run stored all its samples or none, and the next run leaves no
// temporary file of theirs in history/.
TEST_F(RecorderTest, KilledRunsLeaveNothingHalfDone)
{
    std::string list;
    for (int k = 0; k < 8; k++)
        list += (k > 0 ? " " : "") + start(k % 2 == 0 ? "team-game.txt" : "free-for-all.txt");
    ASSERT_EQ(record(DAY_START, list).exit_status, 0);
    for (int k = 1; k <= 20; k++) {
        RunOptions options;
        options.environment = environment(DAY_START + k * 60, list, {});
        Process run = launch({RECORDER_BINARY}, options);
        usleep((useconds_t)(k * 2500));   // 2.5 to 50 ms: asking, storing, writing
        kill(run.pid, SIGKILL);
        wait_for_process(run, 5);
        close_pipes(run);
    }
    ASSERT_EQ(record(DAY_START + 3600, list).exit_status, 0);
    EXPECT_EQ(query_value(database(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM (SELECT time FROM samples GROUP BY "
                                      "time HAVING count(*) != 8)"), "0");
    EXPECT_EQ(query_value(database(), "SELECT sum(samples) FROM hours"),
              query_value(database(), "SELECT count(*) FROM samples"));
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(state_dir + "/history"))
        if (entry.path().filename().string()[0] == '.')
            left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{});
}

// A file whose content would not change is left as it is: a run at the
// same time with the same answer, on the database as the run before found
// it, writes no picture again (history.json has the new round trip).
TEST_F(RecorderTest, UnchangedFilesAreNotWrittenAgain)
{
    const std::string list = start("team-game.txt");
    RunOptions sqlite;
    sqlite.environment = {"PATH=/usr/bin:/bin"};
    ASSERT_EQ(record(DAY_START - 30, list).exit_status, 0);
    const std::string copy = state_dir + "/before.sqlite3";
    ASSERT_EQ(run_program({"sqlite3", database(), ".backup " + copy}, sqlite).exit_status, 0);
    ASSERT_EQ(record(DAY_START + 30, list).exit_status, 0);
    const std::string history = state_dir + "/history";
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(history))
        if (entry.path().extension() == ".svg")
            names.push_back(entry.path().filename());
    ASSERT_GE(names.size(), 2u) << "the pictures";
    const timespec long_ago[2] = {{DAY_START, 0}, {DAY_START, 0}};
    for (const std::string &name : names)
        ASSERT_EQ(utimensat(AT_FDCWD, (history + "/" + name).c_str(), long_ago, 0), 0);

    ASSERT_EQ(run_program({"sqlite3", database(), ".restore " + copy}, sqlite).exit_status, 0);
    ASSERT_EQ(record(DAY_START + 30, list).exit_status, 0);
    for (const std::string &name : names) {
        struct stat info;
        ASSERT_EQ(stat((history + "/" + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, DAY_START) << name << " was written again";
    }
    // A picture whose content changes is written.
    ASSERT_EQ(utimensat(AT_FDCWD, (history + "/history.json").c_str(), long_ago, 0), 0);
    stop_all();
    ASSERT_EQ(record(DAY_START + 90, list).exit_status, 1);
    for (const std::string &name : names) {
        struct stat info;
        ASSERT_EQ(stat((history + "/" + name).c_str(), &info), 0);
        EXPECT_NE(info.st_mtime, DAY_START) << name << " shows the failed sample";
    }
}

// A full disk loses the run's samples with a clear line, corrupts nothing,
// and the next run records again once there is room.
TEST_F(RecorderTest, FullDiskLosesOnlyThatRun)
{
    std::string why;
    if (!mount_namespaces(&why))
        GTEST_SKIP() << why;
    const std::string list = start("team-game.txt");
    const std::string script =
        "set -u\n"
        "mount -t tmpfs -o size=512k,mode=0700 tmpfs \"$STATE\" || exit 90\n"
        "run() { VANTREL_NOW=$1 \"$RECORDER\" 2>&1; echo \"run $1: $?\"; }\n"
        "run 1798761600\n"
        "run 1798761660\n"
        "dd if=/dev/zero of=\"$STATE/filler\" bs=4k 2>/dev/null\n"
        "run 1798761720\n"
        "run 1798761780\n"
        "rm \"$STATE/filler\"\n"
        "run 1798761840\n"
        "sqlite3 \"$STATE/history.sqlite3\" 'PRAGMA integrity_check' "
        "'SELECT group_concat(time - 1798761600) FROM samples'\n";
    RunResult run = in_private_mounts(script, environment(0, list, {"STATE=" + state_dir}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string db = state_dir + "/history.sqlite3";
    const std::string full = "vantrel-record: " + db + " cannot be written: the disk is full; "
                             "this run's samples are lost; the next run records again once "
                             "there is room\n";
    EXPECT_EQ(run.out, "run 1798761600: 0\n"
                       "run 1798761660: 0\n"
                       + full + "run 1798761720: 2\n"
                       + full + "run 1798761780: 2\n"
                       "run 1798761840: 0\n"
                       "ok\n"
                       "0,60,240\n");
}

// A state folder that cannot be written: the run says so and stores
// nothing; the file is as it was. Root passes permissions by, so the folder
// is a read-only mount there; a user's folder loses its write permission.
TEST_F(RecorderTest, FolderWithoutWritePermission)
{
    const std::string list = start("team-game.txt");
    ASSERT_EQ(record(DAY_START, list).exit_status, 0);
    const std::string before = read_file(database());
    RunResult run;
    if (geteuid() == 0) {
        std::string why;
        if (!mount_namespaces(&why))
            GTEST_SKIP() << "root cannot be kept from writing: " << why;
        run = in_private_mounts(
            "mount --bind \"$STATE\" \"$STATE\" && mount -o remount,bind,ro \"$STATE\" || exit 90\n"
            "VANTREL_NOW=1798761660 \"$RECORDER\"",
            environment(0, list, {"STATE=" + state_dir}));
    } else {
        chmod(state_dir.c_str(), 0500);
        run = record(DAY_START + 60, list);
        chmod(state_dir.c_str(), 0700);
    }
    EXPECT_EQ(run.exit_status, 2) << run.err;
    EXPECT_TRUE(is_one_line(run.err)) << run.err;
    EXPECT_NE(run.err.find(database() + " cannot be opened or written"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(database()), before);
    EXPECT_EQ(record(DAY_START + 120, list).exit_status, 0);
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM samples"), "2");
}

// Raw samples stay 48 hours, their hourly rows 400 days; a server off the
// list keeps its history until it ages out, then goes too.
TEST_F(RecorderTest, SamplesFoldIntoHourlyRowsAt48Hours)
{
    const std::string team = start("team-game.txt");
    const int port = standins.back().port;
    const std::string other = start("free-for-all.txt");
    const std::string list = team + " " + other;
    const long hour = DAY_START + 5 * 3600;

    // The first hour: bloodgulch, then hangemhigh on the same port, then
    // a silent minute.
    ASSERT_EQ(record(hour + 60, list).exit_status, 0);
    stop_all();
    start("free-for-all.txt", port);
    const std::string other_again = start("free-for-all.txt");
    (void)other_again;
    ASSERT_EQ(record(hour + 120, team).exit_status, 0);
    stop_all();
    EXPECT_EQ(record(hour + 180, team).exit_status, 1);

    const std::string hour_row =
        "SELECT samples, answered, least, most, total, max_players FROM hours "
        "JOIN servers ON servers.id = server_id WHERE hour = " + std::to_string(hour) +
        " AND server = '" + team + "'";
    const std::vector<std::vector<std::string>> folded = {{"3", "2", "3", "6", "9", "8"}};
    EXPECT_EQ(query_rows(database(), hour_row), folded);

    // 48 hours on, the raw samples of that hour are gone and its row is as
    // it was; the server that left the list after the first run ages out
    // the same way.
    const long later = hour + 60 + 48 * 3600;
    start("team-game.txt", port);
    const std::string count_raw = "SELECT count(*) FROM samples WHERE time < " +
                                  std::to_string(hour + 3600);
    ASSERT_EQ(record(later - 1, team).exit_status, 0);
    EXPECT_EQ(query_value(database(), count_raw), "4");
    ASSERT_EQ(record(later + 121, team).exit_status, 0);
    EXPECT_EQ(query_value(database(), count_raw), "0");
    EXPECT_EQ(query_rows(database(), hour_row), folded);
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM hours JOIN servers ON id = server_id "
                                      "WHERE server = '" + other + "'"), "1");

    // The hourly rows stay for 400 days, not 400 hours.
    ASSERT_EQ(record(hour + 399L * 86400, team).exit_status, 0);
    EXPECT_EQ(query_rows(database(), hour_row), folded);

    // After 400 days the hourly rows and games of that hour go too, and
    // so does the server off the list once its day's row has gone with the
    // last hour of that day.
    ASSERT_EQ(record(hour + 400L * 86400 + 3600, team).exit_status, 0);
    EXPECT_EQ(query_rows(database(), hour_row).size(), 0u);
    ASSERT_EQ(record(hour + 401L * 86400, team).exit_status, 0);
    EXPECT_EQ(query_value(database(), "SELECT group_concat(server) FROM servers"), team);
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM hours WHERE hour < " +
                                      std::to_string(hour + 3600)), "0");
    EXPECT_EQ(query_value(database(), "SELECT count(*) FROM games WHERE started < " +
                                      std::to_string(hour + 3600)), "0");

    // No table keeps a row of the server that went, and nothing of that
    // first day is left in any table kept by day.
    const std::vector<std::vector<std::string>> tables = query_rows(database(),
        "SELECT m.name FROM sqlite_master AS m WHERE m.type = 'table' AND m.name != 'servers' "
        "AND EXISTS (SELECT 1 FROM pragma_table_info(m.name) AS c WHERE c.name = 'server_id') "
        "ORDER BY m.name");
    ASSERT_GE(tables.size(), 8u);
    for (const std::vector<std::string> &table : tables) {
        EXPECT_EQ(query_value(database(), "SELECT count(*) FROM " + table[0] +
                                          " WHERE server_id NOT IN (SELECT id FROM servers)"), "0")
            << table[0];
        const bool by_day = query_value(database(), "SELECT count(*) FROM pragma_table_info('" +
                                                    table[0] + "') WHERE name = 'day'") == "1";
        if (by_day) {
            EXPECT_EQ(query_value(database(), "SELECT count(*) FROM " + table[0] + " WHERE day < " +
                                              std::to_string(hour + 3600)), "0")
                << table[0];
        }
    }
}

}  // namespace
