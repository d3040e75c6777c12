// Alerts: the command of VANTREL_NOTIFY, run when a server that answered
// goes down (after VANTREL_NOTIFY_AFTER failed samples in a row) and when
// it comes back; every event sent once, whatever the command does.
#include "record_support.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <regex>
#include <sstream>
#include <thread>

namespace {

// Appends its argument count and the facts, one line per event, to LOG.
const char LOGGING_COMMAND[] =
    "#!/bin/sh\n"
    "echo \"$# $VANTREL_EVENT|$VANTREL_SERVER|$VANTREL_NAME|$VANTREL_MAP|$VANTREL_PLAYERS|"
    "$VANTREL_REASON|$VANTREL_SINCE\" >> \"$1\"\n";

class Alerts : public RecorderTest {
  protected:
    void SetUp() override
    {
        RecorderTest::SetUp();
        server = start("team-game.txt");
        port = standins.back().port;
        up = true;
        log = state_dir + "/alerts.log";
        command = script("log.sh", LOGGING_COMMAND) + " " + log;
    }

    // Writes an executable script into the state folder; its path.
    std::string script(const std::string &name, const std::string &text)
    {
        const std::string path = state_dir + "/" + name;
        write_file(path, text);
        chmod(path.c_str(), 0755);
        return path;
    }

    // The server answers (or, stopped, is refused) from now on.
    void set_up(bool answering, const std::string &scenario = "team-game.txt")
    {
        if (answering == up)
            return;
        if (answering)
            start(scenario, port);
        else
            stop_all();
        up = answering;
    }

    // One run at now with the server answering or not.
    RunResult sample(long now, bool answering, const std::vector<std::string> &extra = {})
    {
        set_up(answering);
        std::vector<std::string> settings = {"VANTREL_NOTIFY=" + command};
        settings.insert(settings.end(), extra.begin(), extra.end());
        return record(now, server, settings);
    }

    std::vector<std::string> log_lines() const
    {
        std::vector<std::string> lines;
        std::istringstream text(read_file_if_any(log));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    static std::string read_file_if_any(const std::string &path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? read_file(path) : "";
    }

    std::string pending() const
    {
        return query_value(database(), "SELECT count(*) FROM events");
    }

    std::string server;
    int port = 0;
    bool up = true;
    std::string log;
    std::string command;
};

std::string utc(long seconds)
{
    char text[32];
    const time_t moment = seconds;
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", gmtime(&moment));
    return text;
}

// A day of samples, one each ten minutes, with an hour's outage: exactly
// one down and one up, with the facts of the server and since when.
TEST_F(Alerts, OneOutageInADayGivesOneDownAndOneUp)
{
    const long outage_start = DAY_START + 60 * 600;
    for (int k = 0; k < 144; k++) {
        const long now = DAY_START + k * 600;
        const bool answering = now < outage_start || now >= outage_start + 3600;
        RunResult run = sample(now, answering);
        ASSERT_EQ(run.exit_status, answering ? 0 : 1) << k << run.err;
        ASSERT_EQ(run.err, "") << k;
    }
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string facts = server + "|Vantrel Test Server|bloodgulch|6|";
    EXPECT_EQ(lines[0].rfind("1 down|" + facts, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("|" + utc(outage_start)), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].substr(lines[0].find(facts) + facts.size(), 1), "|")
        << "a down event says why: " << lines[0];
    EXPECT_EQ(lines[1], "1 up|" + facts + "|" + utc(outage_start));
    EXPECT_EQ(pending(), "0");
}

// The debounce: which samples (A answered, F failed) call for which events.
TEST_F(Alerts, DebounceRules)
{
    struct Case {
        const char *samples;
        int after;          // VANTREL_NOTIFY_AFTER; 0 for the default
        const char *events; // the events' kinds, at the sample that called for each
    } cases[] = {
        {"FFFFF", 0, ""},                 // never answered before
        {"AFF", 0, ""},
        {"AFFF", 0, "down@3"},
        {"AFFFFFA", 0, "down@3 up@6"},
        {"AFFAFFA", 0, ""},               // never 3 in a row
        {"AFA", 1, "down@1 up@2"},
        {"AFFFAFFFFA", 0, "down@3 up@4 down@7 up@9"},
        {"AFFFFA", 5, ""},
        {"FFFAFFF", 0, "down@6"},
    };
    for (const Case &c : cases) {
        remove_tree(state_dir);
        mkdir(state_dir.c_str(), 0700);
        command = script("log.sh", LOGGING_COMMAND) + " " + log;
        std::string events;
        for (int k = 0; c.samples[k] != '\0'; k++) {
            std::vector<std::string> extra;
            if (c.after != 0)
                extra.push_back("VANTREL_NOTIFY_AFTER=" + std::to_string(c.after));
            const size_t before = log_lines().size();
            ASSERT_NE(sample(DAY_START + k * 60, c.samples[k] == 'A', extra).exit_status, 2);
            for (size_t line = before; line < log_lines().size(); line++) {
                const std::string entry = log_lines()[line];
                events += (events.empty() ? "" : " ") + entry.substr(2, entry.find('|') - 2) +
                          "@" + std::to_string(k);
            }
        }
        EXPECT_EQ(events, c.events) << c.samples << " after " << c.after;
    }
}

// Commands that fail, cannot be run or hang printing without end: each is
// logged, its event waits, and the next good run sends it exactly once.
TEST_F(Alerts, FailingCommandsKeepTheEventForTheNextRun)
{
    ASSERT_EQ(sample(DAY_START, true).exit_status, 0);
    struct Case {
        std::string command;
        std::string says;
    } cases[] = {
        {script("refuses.sh", "#!/bin/sh\necho 'the webhook said no' >&2\nexit 3\n"),
         "ended with status 3 on the down event of " + server + "; it is tried again on the "
         "next run\nvantrel-record:   the webhook said no\n"},
        {state_dir + "/missing.sh", "vantrel-record: the alert command " + state_dir +
                                    "/missing.sh (VANTREL_NOTIFY) cannot be run: No such file or "
                                    "directory; the alerts wait for the next run\n"},
        {"/usr/bin/yes", "was stopped after 10 seconds"},
    };
    long now = DAY_START;
    const std::string good = command;
    for (const Case &c : cases) {
        command = c.command;
        RunResult run;
        for (int k = 0; k < 3; k++)
            run = sample(now += 60, false);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.command << ": " << run.err;
        EXPECT_LT(run.seconds, 14) << c.command;
        EXPECT_LT(run.err.size(), 4000u) << "the output is cut";
        EXPECT_EQ(pending(), "1") << c.command;

        command = good;
        run = sample(now += 60, false);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(pending(), "0");
        // Written before this run sent it, history.json counts the failure.
        const auto json = nlohmann::json::parse(read_file(state_dir + "/history/history.json"));
        EXPECT_EQ(json["alerts_failing"], 1) << c.command;
        EXPECT_EQ(json["alerts_last_error"].get<std::string>().rfind(
                      "the alert command " + c.command.substr(0, c.command.find(' ')), 0), 0u)
            << json["alerts_last_error"];
        ASSERT_EQ(log_lines().size(), 1u) << c.command;
        EXPECT_EQ(log_lines()[0].rfind("1 down|", 0), 0u);
        sample(now += 60, false);
        EXPECT_EQ(log_lines().size(), 1u) << "never sent twice";

        ASSERT_EQ(sample(now += 60, true).exit_status, 0);
        ASSERT_EQ(log_lines().size(), 2u);
        remove(log.c_str());
    }

    // A command that prints a great deal and succeeds is not held up.
    command = script("chatty.sh", "#!/bin/sh\nyes 'much to say' | head -c 5000000\n"
                                  "echo \"$VANTREL_EVENT\" >> \"$1\"\n") + " " + log;
    for (int k = 0; k < 3; k++)
        sample(now += 60, false);
    EXPECT_EQ(read_file_if_any(log), "down\n");
    EXPECT_EQ(pending(), "0");
}

// Two runs at once, each finding the waiting event: it is sent once.
TEST_F(Alerts, TwoRunsAtOnceSendAnEventOnce)
{
    ASSERT_EQ(sample(DAY_START, true).exit_status, 0);
    const std::string good = command;
    command = state_dir + "/missing.sh";
    for (int k = 1; k <= 3; k++)
        sample(DAY_START + k * 60, false);
    ASSERT_EQ(pending(), "1");
    command = script("slow.sh", "#!/bin/sh\nsleep 1\necho \"$VANTREL_EVENT\" >> \"$1\"\n") + " " + log;
    std::vector<std::thread> runs;
    for (int k = 0; k < 4; k++)
        runs.emplace_back([&, k] { record(DAY_START + 300 + k, server, {"VANTREL_NOTIFY=" + command}); });
    for (std::thread &run : runs)
        run.join();
    EXPECT_EQ(read_file_if_any(log), "down\n");
    EXPECT_EQ(pending(), "0");
}

// Outside text reaches the command as the text rule makes it, without
// controls; nothing of it on the command line.
TEST_F(Alerts, FactsAreRuledTextInTheEnvironmentOnly)
{
    stop_all();
    standins.push_back(start_standin({"--scenario",
                                      std::string(SCENARIOS_DIRECTORY) + "/history-breaker.txt",
                                      "--port", std::to_string(port), "--lifetime", "60"}));
    ASSERT_EQ(sample(DAY_START, true).exit_status, 0);
    for (int k = 1; k <= 3; k++)
        sample(DAY_START + k * 60, false);
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0].substr(0, log_lines()[0].rfind('|')),
              "1 down|" + server + "|]]></title><script>x()</script><!-- \"q\" \\ "
              "\xe2\x80\xa8 &amp;|</desc>\"},{\"map\":\"x|4|refused");
}

// Logs the event's id, its reminder's number and its kind.
const char ID_COMMAND[] =
    "#!/bin/sh\necho \"$VANTREL_EVENT_ID $VANTREL_REPEAT $VANTREL_EVENT\" >> \"$1\"\n";

// While a server stays down, VANTREL_NOTIFY_REPEAT sends its down again
// each so many minutes, counted; its up ends the reminders.
TEST_F(Alerts, RemindersWhileAServerStaysDown)
{
    command = script("id.sh", ID_COMMAND) + " " + log;
    const std::vector<std::string> every_5 = {"VANTREL_NOTIFY_REPEAT=5"};
    ASSERT_EQ(sample(DAY_START, true, every_5).exit_status, 0);
    for (int k = 1; k <= 13; k++)
        ASSERT_EQ(sample(DAY_START + k * 60, false, every_5).exit_status, 1) << k;
    ASSERT_EQ(sample(DAY_START + 14 * 60, true, every_5).exit_status, 0);
    const std::string since = "/" + server + "/" + std::to_string(DAY_START + 60);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"down" + since + " 0 down",
                                                     "down" + since + "/1 1 down",
                                                     "down" + since + "/2 2 down",
                                                     "up" + since + " 0 up"}));
}

// Waits up to ten seconds for the file at path to exist.
bool wait_for_file(const std::string &path)
{
    for (int k = 0; k < 1000; k++) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && info.st_size > 0)
            return true;
        usleep(10000);
    }
    return false;
}

// A run killed while its alert's command runs leaves the alert to the next
// run, which sends it again with the same id: at least once, never lost.
TEST_F(Alerts, TheAlertOfAKilledRunIsSentAgainWithItsId)
{
    ASSERT_EQ(sample(DAY_START, true).exit_status, 0);
    command = script("id.sh", ID_COMMAND) + " " + log;
    sample(DAY_START + 60, false);
    sample(DAY_START + 120, false);
    const std::string hanging = script("hangs.sh", "#!/bin/sh\necho $$ > \"$1.pid\"\n"
                                                   "echo \"$VANTREL_EVENT_ID\" >> \"$1\"\n"
                                                   "exec sleep 60\n") + " " + log;
    RunOptions options;
    options.environment = environment(DAY_START + 180, server, {"VANTREL_NOTIFY=" + hanging});
    Process run = launch({RECORDER_BINARY}, options);
    ASSERT_TRUE(wait_for_file(log)) << "the command never ran";
    kill(run.pid, SIGKILL);
    wait_for_process(run, 5);
    close_pipes(run);
    // Killed, the recorder could not end its command.
    kill(-std::stoi(read_file(log + ".pid")), SIGKILL);

    const std::string id = "down/" + server + "/" + std::to_string(DAY_START + 60);
    ASSERT_EQ(log_lines(), std::vector<std::string>{id});
    EXPECT_EQ(pending(), "1");
    EXPECT_EQ(sample(DAY_START + 240, false).err, "");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{id, id + " 0 down"}));
    sample(DAY_START + 300, false);
    EXPECT_EQ(log_lines().size(), 2u) << "sent once it succeeded";
    EXPECT_EQ(pending(), "0");
}

bool process_exists(pid_t pid)
{
    return kill(pid, 0) == 0 || errno != ESRCH;
}

// When the command ends, or is stopped, everything it started ends with
// it: its children, one that left its process group (setsid) and one whose
// parent ended first (a daemon's double fork).
TEST_F(Alerts, EverythingTheCommandStartedEnds)
{
    const std::string starts =
        "#!/bin/sh\n"
        "sleep 300 & echo $! >> \"$1\"\n"
        "setsid sleep 300 & echo $! >> \"$1\"\n"
        "sh -c 'setsid sleep 300 & echo $! >> \"$1\"' sh \"$1\"\n";
    struct Case {
        const char *what;
        const char *end;
    } cases[] = {
        {"a command that exits", "exit 0\n"},
        {"a command that is stopped", "exec sleep 60\n"},
    };
    for (const Case &c : cases) {
        remove_tree(state_dir);
        mkdir(state_dir.c_str(), 0700);
        command = script("starts.sh", starts + c.end) + " " + log;
        long now = DAY_START;
        ASSERT_NE(sample(now, true).exit_status, 2);
        for (int k = 0; k < 3; k++)
            sample(now += 60, false);
        const std::vector<std::string> pids = log_lines();
        ASSERT_EQ(pids.size(), 3u) << c.what;
        for (const std::string &pid : pids) {
            EXPECT_FALSE(process_exists(std::stoi(pid))) << c.what << ": " << pid << " outlived it";
            kill(std::stoi(pid), SIGKILL);
        }
    }
}

// Two runs overlap: the second stores the server's up while the first
// still sends its down. The up waits for the down, and each goes once.
TEST_F(Alerts, OverlappingRunsSendAServersAlertsInOrder)
{
    ASSERT_EQ(sample(DAY_START, true).exit_status, 0);
    command = script("slow.sh", "#!/bin/sh\necho \"$VANTREL_EVENT\" >> \"$1.started\"\n"
                                "sleep 2\necho \"$VANTREL_EVENT\" >> \"$1\"\n") + " " + log;
    sample(DAY_START + 60, false);
    sample(DAY_START + 120, false);
    RunResult first;
    std::thread down([&] { first = record(DAY_START + 180, server, {"VANTREL_NOTIFY=" + command}); });
    ASSERT_TRUE(wait_for_file(log + ".started"));
    RunResult second = sample(DAY_START + 240, true);
    down.join();
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(read_file_if_any(log), "down\nup\n");
    EXPECT_EQ(pending(), "0");
}

// One run's alerts together get 30 seconds; what is left waits for the
// next run, with a line saying so.
TEST_F(Alerts, OneRunsAlertsTogetherAreBounded)
{
    std::string list = server;
    for (int k = 0; k < 3; k++)
        list += " " + start("team-game.txt");
    command = script("slow.sh", "#!/bin/sh\nsleep 8\necho \"$VANTREL_SERVER\" >> \"$1\"\n") + " " + log;
    const std::vector<std::string> settings = {"VANTREL_NOTIFY=" + command, "VANTREL_NOTIFY_AFTER=1"};
    ASSERT_EQ(record(DAY_START, list, settings).exit_status, 0);
    stop_all();
    RunOptions options;
    options.environment = environment(DAY_START + 60, list, settings);
    options.time_limit_seconds = 60;
    RunResult run = run_program({RECORDER_BINARY}, options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_LT(run.seconds, 40);
    EXPECT_EQ(log_lines().size(), 3u);
    EXPECT_EQ(pending(), "1");
    // The fourth gets what is left of the 30 seconds: 6, less what the
    // first three took beyond their 8 seconds each on a busy machine.
    EXPECT_TRUE(std::regex_search(run.err, std::regex("slow\\.sh was stopped after [1-6] seconds")))
        << run.err;
    EXPECT_NE(run.err.find("vantrel-record: 1 alert waits for the next run: this run's alerts "
                           "had their 30 seconds\n"), std::string::npos) << run.err;
}

// An alert that could not be sent for a week is of no more use: it goes,
// with a line saying so.
TEST_F(Alerts, AnAlertThatCannotBeSentForAWeekGoes)
{
    ASSERT_EQ(sample(DAY_START, true).exit_status, 0);
    command = state_dir + "/missing.sh";
    for (int k = 1; k <= 3; k++)
        sample(DAY_START + k * 60, false);
    ASSERT_EQ(pending(), "1");
    RunResult run = sample(DAY_START + 6 * 86400, false);
    EXPECT_EQ(pending(), "1") << "six days on it still waits";
    run = sample(DAY_START + 8 * 86400, false);
    EXPECT_EQ(run.err, "vantrel-record: 1 alert that could not be sent for 7 days is dropped\n");
    EXPECT_EQ(pending(), "0");
}

}  // namespace
