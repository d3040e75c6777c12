// Whole pages under the site's list of game servers (VANTREL_SERVERS): the
// real vantrel binary, run as a web server runs it with the list in its
// environment, against the stand-in game server on loopback.
#include "support/case_name.h"
#include "support/pages.h"

#include <gtest/gtest.h>

namespace {

const std::string SCENARIOS = SCENARIOS_DIRECTORY;

struct ListPageCase {
    const char *name;
    const char *servers;         // VANTREL_SERVERS; {PORT} is the stand-in's port
    const char *query;           // {PORT} likewise; null: no QUERY_STRING
    bool socket_fails;           // no AF_INET socket can be created, no stand-in runs
    const char *expected_page;   // tests/pages/<expected_page>.html
    const char *standin_report;  // what the stand-in counted
};

void PrintTo(const ListPageCase &c, std::ostream *out)
{
    *out << c.name;
}

const char *const NO_QUERY = "queries 0 exact 0 other 0\n";
const char *const ONE_QUERY = "queries 1 exact 1 other 0\n";

const ListPageCase LIST_PAGE_CASES[] = {
    // Listed: the report, with the host and port that the list supplies.
    {"first-entry-for-no-address", "127.0.0.1:{PORT} localhost:2302", nullptr, false,
     "team-game", ONE_QUERY},
    {"port-from-the-list", "localhost:1,127.0.0.1:{PORT}", "address=127.0.0.1", false,
     "team-game", ONE_QUERY},
    // Refused: the server, though listening, is never sent a byte, and the
    // refusal needs no socket.
    {"other-spelling-refused", "127.0.0.1:{PORT}", "address=127.1&port={PORT}&refresh=30", false,
     "server-not-listed", NO_QUERY},
    {"refused-without-a-socket", "127.0.0.1:{PORT}", "address=127.1&port={PORT}&refresh=30",
     true, "server-not-listed", nullptr},
    {"unreadable-list", "127.0.0.1:{PORT}, game:", "address=127.0.0.1&port={PORT}", false,
     "server-list-unreadable", NO_QUERY},
    // A refusal without an address names no host in its title, the web
    // host's own least of all.
    {"empty-list-without-address", "", nullptr, false, "server-not-listed-no-address", NO_QUERY},
    {"unreadable-list-without-address", "127.0.0.1:{PORT}, game:", "refresh=30", false,
     "server-list-unreadable-no-address", NO_QUERY},
};

class ListPage : public CgiRunTest<ListPageCase> {};

TEST_P(ListPage, MatchesTheExpectedPage)
{
    const ListPageCase &c = GetParam();
    if (c.socket_fails && !can_refuse_sockets())
        GTEST_SKIP() << "no Wine prefix whose server refuses sockets "
                        "(VANTREL_SOCKETLESS_WINEPREFIX)";
    int port = 2302;
    if (!c.socket_fails) {
        standin = start_standin({"--scenario", SCENARIOS + "/team-game.txt"});
        port = standin.port;
    }
    make_pictures(directory, {"mapname/bloodgulch.gif", "gametype/CTF.gif"});

    RunOptions options;
    options.refuse_inet_sockets = c.socket_fails;
    options.environment = {"VANTREL_SERVERS=" + with_port(c.servers, port)};
    std::string query = c.query != nullptr ? with_port(c.query, port) : "";
    RunResult run = run_vantrel(c.query != nullptr ? query.c_str() : nullptr, directory, options);

    EXPECT_EQ(0, run.exit_status) << "signal " << run.signal;
    EXPECT_EQ("", run.err);
    keep_actual_page(c.expected_page, run.out, port);
    std::string expected = expected_page(c.expected_page, port);
    EXPECT_TRUE(expected == run.out) << first_difference(expected, run.out);
    if (c.standin_report != nullptr) {
        EXPECT_EQ(c.standin_report, stop_standin(standin));
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, ListPage, testing::ValuesIn(LIST_PAGE_CASES),
                         NamedAfterCase());

} // namespace
