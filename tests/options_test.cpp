// The admin's command line: read only without a web server, never under
// one; and --check of the site's list against stand-ins.
#include "build_settings.h"
#include "support/case_name.h"
#include "support/pages.h"
#include "support/private_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

const std::string STANDIN_SCENARIOS = STANDIN_SCENARIOS_DIRECTORY;
const std::string SCENARIOS = SCENARIOS_DIRECTORY;

// Runs vantrel with arguments, as an admin's shell does (no
// GATEWAY_INTERFACE) or as a web server does; environment is added.
RunResult run_with_arguments(const std::vector<std::string> &arguments, bool web_server,
                             std::vector<std::string> environment = {})
{
    RunOptions options;
    options.environment = {"PATH=/usr/bin:/bin"};
    if (web_server)
        options.environment.push_back("GATEWAY_INTERFACE=CGI/1.1");
    for (const std::string &passed : runner_environment(true))
        options.environment.push_back(passed);
    options.environment.insert(options.environment.end(), environment.begin(),
                               environment.end());
    std::vector<std::string> command = vantrel_command(vantrel_binary());
    command.insert(command.end(), arguments.begin(), arguments.end());
    RunResult run = run_vantrel_command(command, options);
    // The Windows build's console writes carriage returns.
    for (std::string *text : {&run.out, &run.err})
        for (size_t at = text->find("\r\n"); at != std::string::npos; at = text->find("\r\n", at))
            text->erase(at, 1);
    return run;
}

enum Stream { STDOUT_ONLY, STDERR_ONLY, PAGE };

struct OptionCase {
    const char *name;
    std::vector<std::string> arguments;
    bool web_server;
    int exit_status;
    Stream output;
    const char *begins_with;   // what the output it has begins with
};

void PrintTo(const OptionCase &c, std::ostream *out)
{
    *out << c.name;
}

const OptionCase OPTION_CASES[] = {
    {"help", {"--help"}, false, 0, STDOUT_ONLY, "usage: vantrel "},
    {"short-help", {"-h"}, false, 0, STDOUT_ONLY, "usage: vantrel "},
    {"version", {"--version"}, false, 0, STDOUT_ONLY, "vantrel " VANTREL_VERSION " (v1.0 "},
    {"short-version", {"-V"}, false, 0, STDOUT_ONLY, "vantrel " VANTREL_VERSION " (v1.0 "},
    // A bad command line names what is wrong before the short usage; a
    // plugin's (with --check) on standard output, for the monitoring system.
    {"unknown", {"--frobnicate"}, false, 3, STDERR_ONLY,
     "vantrel: unknown option: '--frobnicate'\nusage: vantrel "},
    {"two-options", {"--help", "--version"}, false, 3, STDERR_ONLY,
     "vantrel: --help and --version stand alone\nusage: vantrel "},
    {"help-in-a-check", {"--check", "-h"}, false, 3, STDOUT_ONLY,
     "VANTREL UNKNOWN: --help and --version stand alone\nusage: vantrel "},
    {"word", {"address"}, false, 3, STDERR_ONLY, "vantrel: unexpected argument: 'address'\nusage: "},
    {"check-option-alone", {"-w", "5"}, false, 3, STDERR_ONLY,
     "vantrel: the options of a check need --check\nusage: "},
    {"unknown-in-a-check", {"--check", "--frobnicate=1"}, false, 3, STDOUT_ONLY,
     "VANTREL UNKNOWN: unknown option: '--frobnicate=1'\nusage: vantrel "},
    {"unknown-in-a-bundle", {"--check", "-vx"}, false, 3, STDOUT_ONLY,
     "VANTREL UNKNOWN: unknown option: '-x'\nusage: vantrel "},
    // Under a web server the arguments are a visitor's words: ignored.
    {"help-under-web-server", {"--help"}, true, 0, PAGE, "Content-type: text/html\n\n"},
    {"check-under-web-server", {"--check"}, true, 0, PAGE, "Content-type: text/html\n\n"},
    {"unknown-under-web-server", {"--frobnicate"}, true, 0, PAGE, "Content-type: text/html\n\n"},
    // No arguments and no web server: the page, as always.
    {"none", {}, false, 0, PAGE, "Content-type: text/html\n\n"},
};

class Options : public testing::TestWithParam<OptionCase> {};

TEST_P(Options, DoWhatTheySay)
{
    const OptionCase &c = GetParam();
    // A page run asks a server; a closed port on loopback keeps it short.
    RunResult run = run_with_arguments(
        c.arguments, c.web_server,
        {"QUERY_STRING=address=127.0.0.1&port=" + std::to_string(closed_udp_port())});
    EXPECT_EQ(c.exit_status, run.exit_status) << run.err;
    const std::string &shown = c.output == STDERR_ONLY ? run.err : run.out;
    EXPECT_EQ(0u, shown.find(c.begins_with)) << shown;
    EXPECT_EQ("", c.output == STDERR_ONLY ? run.out : run.err);
    if (c.output == PAGE)
        return;
    // Help and usage fit a terminal; a bad option's usage is short and says
    // where the whole help is.
    for (size_t at = 0, end; at < shown.size(); at = end + 1) {
        end = shown.find('\n', at);
        EXPECT_LE(end - at, 80u) << shown.substr(at, end - at);
    }
    if (c.exit_status == 3) {
        EXPECT_LE(std::count(shown.begin(), shown.end(), '\n'), 6) << shown;
        EXPECT_NE(std::string::npos, shown.find("vantrel --help")) << shown;
    }
}

// A write that fails (here: a full device) is no success.
TEST(CommandLineOutput, FailedWriteExitsNonZero)
{
    for (const char *option : {"--help", "--version"}) {
        std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};
        for (const std::string &word : vantrel_command(vantrel_binary()))
            command.push_back(word);
        command.push_back(option);
        RunOptions options;
        options.environment = {"PATH=/usr/bin:/bin"};
        for (const std::string &passed : runner_environment(true))
            options.environment.push_back(passed);
        RunResult run = run_program(command, options);
        EXPECT_NE(0, run.exit_status) << option;
        EXPECT_NE(std::string::npos, run.err.find("vantrel: the output could not be written"))
            << option << ": " << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Options, testing::ValuesIn(OPTION_CASES),
                         NamedAfterCase());

TEST(VersionOption, NamesTheBuildAndItsList)
{
    RunResult run = run_with_arguments({"--version"}, false);
    EXPECT_NE(std::string::npos,
              run.out.find(testing_windows_build() ? "), Windows build\n" : "), POSIX build\n"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("\nlist file: ")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("\nbuilt-in list: ")) << run.out;
}


// --- --check, the monitoring plugin ------------------------------------

// Stand-ins for the whole suite: a team game of six players out of 16, an
// empty server, a silent one, one that answers after 1.5 s, one after 2.5 s,
// one whose count is no number, and a port where nothing listens.
class Check : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        const std::string team = STANDIN_SCENARIOS + "/team-game.txt";
        const std::string empty = STANDIN_SCENARIOS + "/empty.txt";
        for (std::vector<std::string> arguments :
             {std::vector<std::string>{"--scenario", team},
              {"--scenario", empty},
              {"--scenario", team, "--silent"},
              {"--scenario", team, "--delay", "1500"},
              {"--scenario", team, "--delay", "2500"},
              {"--scenario", SCENARIOS + "/count-text.txt"}}) {
            arguments.insert(arguments.end(), {"--lifetime", "120"});
            standins().push_back(start_standin(arguments));
        }
        closed_port() = closed_udp_port();
    }
    static void TearDownTestSuite()
    {
        for (Standin &standin : standins())
            stop_standin(standin);
        standins().clear();
    }
    static std::vector<Standin> &standins()
    {
        static std::vector<Standin> started;
        return started;
    }
    static int &closed_port()
    {
        static int port;
        return port;
    }

    // TEAM, EMPTY, SILENT, SLOW, LATE, ODD and CLOSED in text become the
    // stand-ins' HOST:PORT; TEAM_PORT and CLOSED_PORT their ports alone; REFUSED the
    // word for a closed port (Wine's sockets never report the ICMP port
    // unreachable, so under Wine the wait runs out).
    static std::string with_servers(std::string text)
    {
        const std::vector<std::pair<std::string, std::string>> names = {
            {"TEAM_PORT", std::to_string(standins()[0].port)},
            {"CLOSED_PORT", std::to_string(closed_port())},
            {"TEAM", "127.0.0.1:" + std::to_string(standins()[0].port)},
            {"EMPTY", "127.0.0.1:" + std::to_string(standins()[1].port)},
            {"SILENT", "127.0.0.1:" + std::to_string(standins()[2].port)},
            {"SLOW", "127.0.0.1:" + std::to_string(standins()[3].port)},
            {"LATE", "127.0.0.1:" + std::to_string(standins()[4].port)},
            {"ODD", "127.0.0.1:" + std::to_string(standins()[5].port)},
            {"CLOSED", "127.0.0.1:" + std::to_string(closed_port())},
            {"REFUSED", testing_windows_build() ? "time-out" : "refused"},
        };
        for (const auto &name : names)
            for (size_t at = text.find(name.first); at != std::string::npos;
                 at = text.find(name.first, at))
                text.replace(at, name.first.size(), name.second);
        return text;
    }
};

// A round trip is checked within a generous range of what it should be:
// each "_rtt=N.NNNNNNs" (and -v's "round trip N.NNNNNN s") becomes
// "_rtt=~0s" when under half a second (a reply on loopback), "_rtt=~1.5s"
// from 1.4 to 2.4 s (the stand-in that waits 1.5 s), "_rtt=~2.5s" from 2.4
// to 3.4 s (the one that waits 2.5 s), and stays as it is otherwise, to
// show in the comparison.
std::string with_round_trips_named(std::string text)
{
    for (const char *before : {"_rtt=", "round trip "}) {
        const size_t skip = strlen(before);
        for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at)) {
            at += skip;
            const size_t end = text.find_first_not_of("0123456789.", at);
            if (end == std::string::npos || end == at)
                continue;
            const double seconds = std::stod(text.substr(at, end - at));
            const char *named = seconds < 0.5                    ? "~0"
                                : seconds >= 1.4 && seconds < 2.4 ? "~1.5"
                                : seconds >= 2.4 && seconds < 3.4 ? "~2.5"
                                                                  : nullptr;
            if (named != nullptr)
                text.replace(at, end - at, named);
        }
    }
    return text;
}

std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

struct CheckCase {
    const char *name;
    const char *list;                 // VANTREL_SERVERS; null: unset
    std::vector<std::string> options;  // after --check
    int exit_status;
    const char *first_line;
};

void PrintTo(const CheckCase &c, std::ostream *out)
{
    *out << c.name;
}

const CheckCase CHECK_CASES[] = {
    {"all-up", "TEAM EMPTY", {}, 0,
     "VANTREL OK: 2 of 2 up, 6 players | TEAM_players=6;;;0;16 TEAM_rtt=~0s;;;0 "
     "EMPTY_players=0;;;0;16 EMPTY_rtt=~0s;;;0"},
    {"down-named-first", "TEAM SILENT CLOSED", {}, 2,
     "VANTREL CRITICAL: 2 of 3 down: SILENT (time-out) and 1 more | "
     "TEAM_players=6;;;0;16 TEAM_rtt=~0s;;;0 SILENT_players=U;;;0; SILENT_rtt=U;;;0 "
     "CLOSED_players=U;;;0; CLOSED_rtt=U;;;0"},
    {"empty-warns", "TEAM EMPTY", {"-w", "1:"}, 1,
     "VANTREL WARNING: 1 of 2 warning: EMPTY (0 players) | TEAM_players=6;1:;;0;16 "
     "TEAM_rtt=~0s;;;0 EMPTY_players=0;1:;;0;16 EMPTY_rtt=~0s;;;0"},
    {"worst-state-wins", "EMPTY TEAM", {"-w", "1:", "-c", "~:5"}, 2,
     "VANTREL CRITICAL: 1 of 2 critical, 1 warning | EMPTY_players=0;1:;~:5;0;16 EMPTY_rtt=~0s;;;0 TEAM_players=6;1:;~:5;0;16 "
     "TEAM_rtt=~0s;;;0"},
    // -c is tested before -w: six players raise both alerts.
    {"critical-before-warning", "TEAM", {"-w", "3", "-c", "5"}, 2,
     "VANTREL CRITICAL: 1 of 1 critical: TEAM (6 players) | TEAM_players=6;3;5;0;16 "
     "TEAM_rtt=~0s;;;0"},
    // The worst state wins: CRITICAL, then WARNING, then UNKNOWN, then OK.
    {"down-beats-unknown", "ODD SILENT", {"-w", "1:"}, 2,
     "VANTREL CRITICAL: 1 of 2 down, 1 unknown | "
     "ODD_players=U;1:;;0;16 ODD_rtt=~0s;;;0 SILENT_players=U;1:;;0; SILENT_rtt=U;;;0"},
    {"warning-beats-unknown", "ODD EMPTY", {"-w", "1:"}, 1,
     "VANTREL WARNING: 1 of 2 warning, 1 unknown | ODD_players=U;1:;;0;16 ODD_rtt=~0s;;;0 "
     "EMPTY_players=0;1:;;0;16 EMPTY_rtt=~0s;;;0"},
    {"unknown-beats-ok", "TEAM ODD", {"-w", "1:"}, 3,
     "VANTREL UNKNOWN: 1 of 2 unknown: ODD (players unknown) | TEAM_players=6;1:;;0;16 "
     "TEAM_rtt=~0s;;;0 ODD_players=U;1:;;0;16 ODD_rtt=~0s;;;0"},
    {"names-fit", "EMPTY", {"-w", "1:", "-c", "~:5"}, 1,
     "VANTREL WARNING: 1 of 1 warning: EMPTY (0 players) | EMPTY_players=0;1:;~:5;0;16 "
     "EMPTY_rtt=~0s;;;0"},
    {"one-server-inside-range", nullptr, {"-H", "127.0.0.1", "-p", "TEAM_PORT", "-c", "@6:6"}, 2,
     "VANTREL CRITICAL: 1 of 1 critical: TEAM (6 players) | TEAM_players=6;;@6:6;0;16 "
     "TEAM_rtt=~0s;;;0"},
    {"within-both-ranges", nullptr, {"-H", "127.0.0.1", "-p", "TEAM_PORT", "-w", "10", "-c", "0:16"}, 0,
     "VANTREL OK: 1 of 1 up, 6 players | TEAM_players=6;10;0:16;0;16 TEAM_rtt=~0s;;;0"},
    {"above-warning", nullptr, {"-H", "127.0.0.1", "-p", "TEAM_PORT", "-w", "~:5"}, 1,
     "VANTREL WARNING: 1 of 1 warning: TEAM (6 players) | TEAM_players=6;~:5;;0;16 "
     "TEAM_rtt=~0s;;;0"},
    {"below-a-start", nullptr, {"-H127.0.0.1", "-pTEAM_PORT", "-w10:20"}, 1,
     "VANTREL WARNING: 1 of 1 warning: TEAM (6 players) | TEAM_players=6;10:20;;0;16 "
     "TEAM_rtt=~0s;;;0"},
    // Long options, = or a separate value, bundled flags, and -- at the end.
    {"long-options", nullptr,
     {"--hostname=127.0.0.1", "--port", "TEAM_PORT", "--critical=@6:6", "--warning", "10"}, 2,
     "VANTREL CRITICAL: 1 of 1 critical: TEAM (6 players) | TEAM_players=6;10;@6:6;0;16 "
     "TEAM_rtt=~0s;;;0"},
    {"bundled-flags", nullptr, {"-vvH127.0.0.1", "-pTEAM_PORT", "--verbose", "--"}, 0,
     "VANTREL OK: 1 of 1 up, 6 players | TEAM_players=6;;;0;16 TEAM_rtt=~0s;;;0"},
    {"decimal-range", nullptr, {"-H", "127.0.0.1", "-p", "TEAM_PORT", "-w", "5.5:6.5"}, 0,
     "VANTREL OK: 1 of 1 up, 6 players | TEAM_players=6;5.5:6.5;;0;16 TEAM_rtt=~0s;;;0"},
    // The list does not bind -H: the admin names any server.
    {"host-not-listed", "EMPTY", {"-H", "127.0.0.1", "-p", "CLOSED_PORT"}, 2,
     "VANTREL CRITICAL: 1 of 1 down: CLOSED (REFUSED) | CLOSED_players=U;;;0; "
     "CLOSED_rtt=U;;;0"},
    // -t is the deadline of the whole check; a round trip runs from the
    // first query, however often the server was asked again.
    {"slow-within-timeout", "SLOW", {"-t", "2"}, 0,
     "VANTREL OK: 1 of 1 up, 6 players | SLOW_players=6;;;0;16 SLOW_rtt=~1.5s;;;0"},
    {"late-timed-from-first-query", "LATE", {"--timeout=4"}, 0,
     "VANTREL OK: 1 of 1 up, 6 players | LATE_players=6;;;0;16 LATE_rtt=~2.5s;;;0"},
    {"slow-past-timeout", "SLOW", {}, 2,
     "VANTREL CRITICAL: 1 of 1 down: SLOW (time-out) | SLOW_players=U;;;0; SLOW_rtt=U;;;0"},

    // A check that cannot be made is UNKNOWN, and says why.
    {"bad-range", "TEAM", {"-w", "5:1"}, 3,
     "VANTREL UNKNOWN: -w takes a range (10, 10:, ~:10, 10:20, @10:20): '5:1'"},
    {"range-not-a-number", "TEAM", {"-c", "ten"}, 3,
     "VANTREL UNKNOWN: -c takes a range (10, 10:, ~:10, 10:20, @10:20): 'ten'"},
    {"timeout-too-long", "TEAM", {"-t", "11"}, 3,
     "VANTREL UNKNOWN: -t takes a number of seconds from 1 to 10: '11'"},
    {"timeout-zero", "TEAM", {"-t", "0"}, 3,
     "VANTREL UNKNOWN: -t takes a number of seconds from 1 to 10: '0'"},
    {"port-out-of-range", nullptr, {"-H", "game", "-p", "65536"}, 3,
     "VANTREL UNKNOWN: -p takes a port from 1 to 65535: '65536'"},
    {"port-without-host", "TEAM", {"-p", "2302"}, 3, "VANTREL UNKNOWN: -p needs -H"},
    {"not-a-host-name", nullptr, {"-H", "a|b"}, 3,
     "VANTREL UNKNOWN: -H takes a host name of 1 to 64 characters: 'a\xC2\xA6" "b'"},
    {"value-missing", "TEAM", {"-w"}, 3, "VANTREL UNKNOWN: -w needs a value"},
    {"long-value-missing", "TEAM", {"--critical"}, 3, "VANTREL UNKNOWN: --critical needs a value"},
    {"long-value-refused", "TEAM", {"--timeout=0"}, 3,
     "VANTREL UNKNOWN: --timeout takes a number of seconds from 1 to 10: '0'"},
    {"flag-with-a-value", "TEAM", {"--verbose=2"}, 3,
     "VANTREL UNKNOWN: --verbose takes no value: '--verbose=2'"},
    {"argument-after-double-dash", "TEAM", {"--", "-v"}, 3,
     "VANTREL UNKNOWN: unexpected argument: '-v'"},
    {"unknown-option", "TEAM", {"-x"}, 3, "VANTREL UNKNOWN: unknown option: '-x'"},
    {"any-server-list", "*", {}, 3,
     "VANTREL UNKNOWN: no list of game servers to check (name one with -H)"},
    {"no-list", nullptr, {}, 3,
     "VANTREL UNKNOWN: no list of game servers to check (name one with -H)"},
    {"empty-list", " , ", {}, 3, "VANTREL UNKNOWN: this site's list of game servers is empty"},
    {"unreadable-list", "TEAM, game:99999", {}, 3,
     "VANTREL UNKNOWN: this site's list of game servers cannot be read"},
};

class CheckTable : public Check, public testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTable, GivesStateAndFirstLine)
{
    const CheckCase &c = GetParam();
    std::vector<std::string> arguments = {"--check"};
    for (const std::string &option : c.options)
        arguments.push_back(with_servers(option));
    std::vector<std::string> environment;
    if (c.list != nullptr)
        environment.push_back("VANTREL_SERVERS=" + with_servers(c.list));
    RunResult run = run_with_arguments(arguments, false, environment);
    EXPECT_EQ(c.exit_status, run.exit_status) << run.out << run.err;
    const std::string line = first_line(run.out);
    EXPECT_EQ(with_servers(c.first_line), with_round_trips_named(line));
    EXPECT_LT(line.find('|') == std::string::npos ? line.size() : line.find('|'), 80u) << line;
}

INSTANTIATE_TEST_SUITE_P(States, CheckTable, testing::ValuesIn(CHECK_CASES), NamedAfterCase());

// After the first line, one line per server in list order, as cron has
// always read them; -v ends each with the state and why.
TEST_F(Check, OneLinePerServer)
{
    RunResult run = run_with_arguments({"--check"}, false,
                                       {with_servers("VANTREL_SERVERS=TEAM SILENT EMPTY")});
    const std::string sentence = testing_windows_build()
                                     ? "A timeout occurred while waiting to recieve data from the server."
                                     : "The socket was unable to successfuly receive data from the server.";
    EXPECT_EQ(with_servers("TEAM  Vantrel Test Server  map bloodgulch  players 6/16\n"
                           "SILENT  " + sentence + "\n"
                           "EMPTY  Vantrel Empty Server  map beavercreek  players 0/16\n"),
              run.out.substr(run.out.find('\n') + 1));

}

// Each -v shows more, up to three; the first line stays as it is. -v ends
// each server's line with its state and why, -vv adds what was sent and
// what came back (a silent server asked again after a second), -vvv what
// was checked, how and by which build.
TEST_F(Check, EachVerboseShowsMore)
{
    const std::string sentence = testing_windows_build()
                                     ? "A timeout occurred while waiting to recieve data from the server."
                                     : "The socket was unable to successfuly receive data from the server.";
    std::vector<std::string> outputs;
    for (const char *verbosity : {"", "-v", "-vv", "-vvv", "-vvvv"}) {
        std::vector<std::string> arguments = {"--check", "-t", "2", "-w", "1:"};
        if (verbosity[0] != '\0')
            arguments.push_back(verbosity);
        RunResult run = run_with_arguments(arguments, false,
                                           {with_servers("VANTREL_SERVERS=SILENT EMPTY TEAM")});
        EXPECT_EQ(2, run.exit_status) << run.out << run.err;
        outputs.push_back(with_round_trips_named(run.out));
    }
    for (size_t level = 1; level < outputs.size(); level++)
        EXPECT_EQ(first_line(outputs[0]), first_line(outputs[level])) << level;

    const std::string lines = outputs[1].substr(outputs[1].find('\n') + 1);
    EXPECT_EQ(with_servers("SILENT  " + sentence + "  -- CRITICAL, time-out\n"
                           "EMPTY  Vantrel Empty Server  map beavercreek  players 0/16  -- WARNING, "
                           "0 players against -w 1:, round trip ~0 s\n"
                           "TEAM  Vantrel Test Server  map bloodgulch  players 6/16  -- OK, round trip ~0 s\n"),
              with_round_trips_named(lines));

    const std::string more = outputs[2].substr(outputs[2].find('\n') + 1);
    EXPECT_EQ(with_servers("SILENT  " + sentence + "  -- CRITICAL, time-out\n"
                           "    2 queries to SILENT; no reply (time-out)\n"
                           "EMPTY  Vantrel Empty Server  map beavercreek  players 0/16  -- WARNING, "
                           "0 players against -w 1:, round trip ~0 s\n"
                           "    1 query to EMPTY; a reply of 334 bytes\n"
                           "TEAM  Vantrel Test Server  map bloodgulch  players 6/16  -- OK, round trip ~0 s\n"
                           "    1 query to TEAM; a reply of 452 bytes\n"),
              with_round_trips_named(more));

    const std::string most = outputs[3].substr(outputs[2].size());
    EXPECT_EQ(0u, most.find("checked 3 servers of VANTREL_SERVERS, all at once, deadline 2 s; "
                            "-w 1:, -c none\nvantrel "))
        << outputs[3];
    EXPECT_EQ(outputs[3], outputs[4]) << "more than three -v show no more";
}

// Every entry is checked, up to 256, all at once: one deadline for the whole
// list (asked in batches one after another, 256 would take 8 s),
// every reply taken however many come at once (read while the rest are
// sent, they never fill the socket's buffer); the first line stays short
// however many servers it names. A longer list is refused.
TEST_F(Check, WholeListAtOnceAndShortFirstLine)
{
    // Eight stand-ins whose replies of 2000 bytes would fill the socket's
    // buffer long before the last query went out.
    const std::string folder = make_temp_directory();
    write_file(folder + "/long.txt", read_file(STANDIN_SCENARIOS + "/team-game.txt") + "pad 2000\n");
    std::vector<Standin> answering;
    for (int k = 0; k < 8; k++)
        answering.push_back(start_standin({"--scenario", folder + "/long.txt", "--lifetime", "30"}));
    std::string list;
    for (int k = 0; k < 256; k++)
        list += k % 4 == 3 ? with_servers("SILENT ")
                           : "127.0.0.1:" + std::to_string(answering[k % 8].port) + " ";
    RunResult run = run_with_arguments({"--check"}, false, {"VANTREL_SERVERS=" + list});
    for (Standin &standin : answering)
        stop_standin(standin);
    remove_tree(folder);
    EXPECT_EQ(2, run.exit_status);
    EXPECT_LT(run.seconds, 3.0);
    const std::string line = first_line(run.out);
    ASSERT_NE(std::string::npos, line.find(" | ")) << line;
    const std::string summary = line.substr(0, line.find(" | "));
    EXPECT_LT(summary.size() + 2, 80u) << summary;
    EXPECT_EQ(0u, summary.find(with_servers("VANTREL CRITICAL: 64 of 256 down: SILENT (time-out)")))
        << summary;
    EXPECT_EQ(" more", summary.substr(summary.size() - 5)) << summary;
    EXPECT_EQ(256, (int)std::count(run.out.begin(), run.out.end(), '\n') - 1) << run.out;
    EXPECT_EQ(512, (int)(std::count(line.begin(), line.end(), '=')));
    EXPECT_EQ(192, (int)std::count(run.out.begin(), run.out.end(), '/')) << run.out;

    RunResult longer = run_with_arguments({"--check"}, false,
                                          {"VANTREL_SERVERS=" + list + with_servers("TEAM")});
    EXPECT_EQ(3, longer.exit_status);
    EXPECT_EQ("VANTREL UNKNOWN: the list holds more than 256 servers; check them in parts with -H\n",
              longer.out);
}

// A reply of the head alone, and outside text with controls, give lines;
// a server's '|' never reaches them, where it would start performance data.
TEST_F(Check, OutsideTextGoesThroughTheTextRule)
{
    const std::string head = make_temp_directory();
    {
        std::ofstream raw(head + "/head.bin", std::ios::binary);
        raw.write("\0zuk\x13", 5);
        std::ofstream markup(head + "/controls.txt");
        markup << "server hostname Bad\x1b[31mName\x07 | x=1\nserver gamever 1\nserver hostport 2302\n"
                  "server maxplayers 16\nserver password 0\nserver mapname map\x0d\x9d" "2J\n"
                  "server dedicated 1\nserver gamemode openplaying\nserver game_classic 0\n"
                  "server numplayers 1\n";
    }
    Standin head_only = start_standin({"--raw", head + "/head.bin", "--lifetime", "30"});
    Standin controls = start_standin({"--scenario", head + "/controls.txt", "--lifetime", "30"});
    const std::string head_server = "127.0.0.1:" + std::to_string(head_only.port);
    const std::string control_server = "127.0.0.1:" + std::to_string(controls.port);
    RunResult run = run_with_arguments({"--check", "-w", "1:"}, false,
                                       {"VANTREL_SERVERS=" + head_server + " " + control_server});
    stop_standin(head_only);
    stop_standin(controls);
    remove_tree(head);
    EXPECT_EQ(3, run.exit_status) << run.out << run.err;
    EXPECT_EQ("VANTREL UNKNOWN: 1 of 2 unknown: " + head_server + " (players unknown) | " +
                  head_server + "_players=U;1:;;0; " + head_server + "_rtt=~0s;;;0 " +
                  control_server + "_players=1;1:;;0;16 " + control_server + "_rtt=~0s;;;0",
              with_round_trips_named(first_line(run.out)));
    EXPECT_EQ(head_server + "    map   players /\n" + control_server +
                  "  Bad[31mName \xC2\xA6 x=1  map map2J  players 1/16\n",
              run.out.substr(run.out.find('\n') + 1));
}

// The site's list in a private network (see support/private_site.h).
class PrivateNetworkCheck : public PrivateNetworkSite {};

// Twenty names that never resolve listed first, then twelve entries of a
// name that does: every lookup runs at once, so the twelve are sent at once
// and answer, each on its line, and the check ends one second after the
// start.
TEST_F(PrivateNetworkCheck, SlowNamesListedFirstSpoilNoLineAfterThem)
{
    RunResult run = run_within(ENDS_AT_ITS_OWN_WAIT_SECONDS, SiteRun{nullptr, {"--check"}},
                               slow_names_listed_first());
    EXPECT_EQ(2, run.exit_status) << run.out << run.err;
    EXPECT_EQ(0u, run.out.find("VANTREL CRITICAL: 20 of 32 down | ")) << run.out;
    std::vector<std::string> lines;
    for (size_t at = run.out.find('\n') + 1; at < run.out.size(); at = run.out.find('\n', at) + 1)
        lines.push_back(run.out.substr(at, run.out.find('\n', at) - at));
    ASSERT_EQ(32u, lines.size()) << run.out;
    for (size_t k = 0; k < 20; k++)
        EXPECT_EQ("slow" + std::to_string(k + 1) + ".example:2302  The socket was unable to "
                  "successfully send data to the server.",
                  lines[k]);
    const char *const answering[] = {"Vantrel Test Server", "Vantrel Slayer Pit", "<b>Bold</b>"};
    for (size_t k = 20; k < 32; k++) {
        const std::string server = "localhost:" + std::to_string(2302 + (k - 20) % 3);
        EXPECT_EQ(0u, lines[k].find(server + "  " + answering[(k - 20) % 3])) << lines[k];
    }
    EXPECT_LT(program_seconds(), ENDS_AT_ITS_OWN_WAIT_SECONDS);
}

// Two hundred names that never resolve listed first, then the stand-ins
// by a name that does: the lookups given up on hold no room of the good
// ones, which answer, and the check ends at its deadline.
TEST_F(PrivateNetworkCheck, ManyNamesThatNeverResolveHoldNoRoomOfTheGoodOnes)
{
    std::string servers;
    for (int k = 1; k <= 200; k++)
        servers += "never" + std::to_string(k) + ".example:2302 ";
    for (int k = 0; k < 6; k++)
        servers += "localhost:" + std::to_string(2302 + k % 3) + " ";
    RunResult run = run_within(ENDS_AT_ITS_OWN_WAIT_SECONDS, SiteRun{nullptr, {"--check"}}, servers);
    EXPECT_EQ(2, run.exit_status) << run.out << run.err;
    EXPECT_EQ(0u, run.out.find("VANTREL CRITICAL: 200 of 206 down | ")) << run.out;
    const std::string lines = run.out.substr(run.out.find("\nlocalhost:") + 1);
    EXPECT_EQ(6, (int)std::count(lines.begin(), lines.end(), '\n')) << lines;
    EXPECT_EQ(std::string::npos, lines.find("The socket")) << lines;
    EXPECT_LT(program_seconds(), ENDS_AT_ITS_OWN_WAIT_SECONDS);
}

} // namespace
