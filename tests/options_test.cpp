// The admin's command line: read only without a web server, never under
// one; and --check of the site's list against stand-ins.
#include "support/case_name.h"
#include "support/pages.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const std::string STANDIN_SCENARIOS = STANDIN_SCENARIOS_DIRECTORY;

// Runs vantrel with arguments, as an admin's shell does (no
// GATEWAY_INTERFACE) or as a web server does; environment is added.
RunResult run_with_arguments(const std::vector<std::string> &arguments, bool web_server,
                             std::vector<std::string> environment = {})
{
    RunOptions options;
    options.environment = {"PATH=/usr/bin:/bin"};
    if (web_server)
        options.environment.push_back("GATEWAY_INTERFACE=CGI/1.1");
    for (const char *passed : {"WINEDEBUG", "WINEDLLOVERRIDES", "HOME", "TMPDIR", "WINEPREFIX",
                               "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char *value = getenv(passed);
        if (value != nullptr)
            options.environment.push_back(std::string(passed) + "=" + value);
    }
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
    {"version", {"--version"}, false, 0, STDOUT_ONLY, "vantrel 1.0.0 (v1.0 "},
    {"short-version", {"-V"}, false, 0, STDOUT_ONLY, "vantrel 1.0.0 (v1.0 "},
    {"unknown", {"--frobnicate"}, false, 2, STDERR_ONLY, "usage: vantrel "},
    {"two-options", {"--help", "--version"}, false, 2, STDERR_ONLY, "usage: vantrel "},
    {"word", {"address"}, false, 2, STDERR_ONLY, "usage: vantrel "},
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
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Options, testing::ValuesIn(OPTION_CASES),
                         NamedAfterCase());

TEST(VersionOption, NamesTheBuildAndItsList)
{
    RunResult run = run_with_arguments({"--version"}, false);
    EXPECT_NE(std::string::npos,
              run.out.find(testing_windows_build() ? "), Windows build\n" : "), POSIX build\n"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("\nbuilt-in list: ")) << run.out;
}

class CheckOption : public testing::Test {
  protected:
    void TearDown() override
    {
        for (Standin &standin : standins)
            stop_standin(standin);
    }
    std::string start(const std::vector<std::string> &arguments)
    {
        standins.push_back(start_standin(arguments));
        return "127.0.0.1:" + std::to_string(standins.back().port);
    }
    std::vector<Standin> standins;
};

TEST_F(CheckOption, AllAnswered)
{
    const std::string team = start({"--scenario", STANDIN_SCENARIOS + "/team-game.txt"});
    const std::string slayer = start({"--scenario", STANDIN_SCENARIOS + "/free-for-all.txt"});
    RunResult run = run_with_arguments({"--check"}, false, {"VANTREL_SERVERS=" + team + "," + slayer});
    EXPECT_EQ(0, run.exit_status) << run.out << run.err;
    EXPECT_EQ(team + "  Vantrel Test Server  map bloodgulch  players 6/16\n" + slayer +
                  "  Vantrel Slayer Pit  map hangemhigh  players 3/8\n",
              run.out);
    EXPECT_EQ("", run.err);
}

TEST_F(CheckOption, SomeSilent)
{
    const std::string team = start({"--scenario", STANDIN_SCENARIOS + "/team-game.txt"});
    const std::string silent =
        start({"--scenario", STANDIN_SCENARIOS + "/team-game.txt", "--silent"});
    RunResult run = run_with_arguments({"--check"}, false, {"VANTREL_SERVERS=" + team + " " + silent});
    EXPECT_EQ(1, run.exit_status) << run.out;
    const std::string sentence = testing_windows_build()
                                     ? "A timeout occurred while waiting to recieve data from the server."
                                     : "The socket was unable to successfuly receive data from the server.";
    EXPECT_EQ(team + "  Vantrel Test Server  map bloodgulch  players 6/16\n" + silent + "  " +
                  sentence + "\n",
              run.out);
}

TEST_F(CheckOption, NoneAnswered)
{
    const std::string silent =
        start({"--scenario", STANDIN_SCENARIOS + "/team-game.txt", "--silent"});
    RunResult run = run_with_arguments({"--check"}, false, {"VANTREL_SERVERS=" + silent});
    EXPECT_EQ(2, run.exit_status) << run.out;
}

// A list that cannot be read names its first bad entry, and asks nobody.
TEST_F(CheckOption, MalformedListNamesItsEntry)
{
    const std::string team = start({"--scenario", STANDIN_SCENARIOS + "/team-game.txt"});
    RunResult run = run_with_arguments({"--check"}, false,
                                       {"VANTREL_SERVERS=" + team + ", game:99999 other:"});
    EXPECT_EQ(2, run.exit_status);
    EXPECT_EQ("vantrel: this site's list of game servers cannot be read: entry 2, "
              "\"game:99999\", is not HOST or HOST:PORT (a port from 1 to 65535)\n",
              run.out);
    EXPECT_EQ("queries 0 exact 0 other 0\n", stop_standin(standins.back()));
    standins.pop_back();
}

TEST_F(CheckOption, NoListToCheck)
{
    for (const char *list : {"*", ""}) {
        RunResult run = run_with_arguments({"--check"}, false,
                                           {std::string("VANTREL_SERVERS=") + list});
        EXPECT_EQ(2, run.exit_status) << list;
        EXPECT_EQ(0u, run.out.find("vantrel: this site")) << run.out;
    }
}

} // namespace
