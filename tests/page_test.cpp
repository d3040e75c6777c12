// Whole pages: the real vantrel binary, run as a web server runs it, against
// the stand-in game server on loopback, compared byte for byte with the
// expected pages in tests/pages/.
#include "support/case_name.h"
#include "support/pages.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

const std::string SCENARIOS = SCENARIOS_DIRECTORY;
const std::string REAL = std::string(SHARED_FIXTURES) + "/real/";

enum Server { NO_SERVER, CLOSED_PORT, STANDIN };

struct PageCase {
    const char *name;                 // also the expected page's file name
    Server server;
    std::vector<std::string> standin_arguments;
    const char *query;                // {PORT} is the server's port; null: no QUERY_STRING
    std::vector<std::string> pictures;   // files made in the working directory
    int exit_status;
    bool socket_fails;                // no AF_INET socket can be created
    bool times_out;                   // the Windows build reports a time-out here
    bool network_start_fails;         // Windows only: the test build whose start-up is refused
    const char *needs_file;           // skip when this file is missing
};

void PrintTo(const PageCase &c, std::ostream *out)
{
    *out << c.name;
}

const std::vector<std::string> STOCK_PICTURES = {
    "mapname/Unknown.gif", "gametype/Unknown.gif", "mapname/bloodgulch.gif",
    "gametype/CTF.gif",    "gametype/Slayer.gif",  "mapname/putput.gif"};

std::vector<std::string> scenario(const std::string &file)
{
    return {"--scenario", SCENARIOS + "/" + file};
}

std::vector<std::string> with_stock(std::vector<std::string> more)
{
    more.insert(more.begin(), STOCK_PICTURES.begin(), STOCK_PICTURES.end());
    return more;
}

const char *const LOOPBACK = "address=127.0.0.1&port={PORT}";

const PageCase PAGE_CASES[] = {
    // The frame alone: failures before and during the exchange (those of
    // sending, fault_test.cpp's, in a private network).
    {"closed-port", CLOSED_PORT, {}, LOOPBACK, {}, 0, false, true, false, nullptr},
    {"silent-server-refresh", STANDIN, {"--silent", "--hex", SCENARIOS + "/empty.hex"},
     "refresh=30&address=127.0.0.1&port={PORT}", {}, 0, false, true, false, nullptr},
    {"socket-fails-local-host", NO_SERVER, {}, "refresh=30", {}, 1, true, false, false, nullptr},
    {"socket-fails-escaped-address", NO_SERVER, {}, "address=\"<Tom's>\"%20box&refresh=-5", {},
     1, true, false, false, nullptr},
    // The Windows build's network library does not start: the request is
    // never read, and the page ends after the ERROR line.
    {"network-start-fails", NO_SERVER, {}, "refresh=30&address=127.0.0.1&port=2302", {}, 1,
     false, false, true, nullptr},
    // Reports.
    // A reply of its head alone (type byte and request id): every value absent.
    {"empty-reply", STANDIN, {"--hex", SCENARIOS + "/head-only.hex"}, LOOPBACK,
     STOCK_PICTURES, 0, false, false, false, nullptr},
    {"team-game", STANDIN, scenario("team-game.txt"), LOOPBACK, STOCK_PICTURES, 0, false, false,
     false, nullptr},
    {"extra-server-keys", STANDIN, scenario("extra-server-keys.txt"), LOOPBACK, STOCK_PICTURES,
     0, false, false, false, nullptr},
    {"free-for-all", STANDIN, scenario("free-for-all.txt"), "port={PORT}&address=127.0.0.1",
     STOCK_PICTURES, 0, false, false, false, nullptr},
    {"no-players", STANDIN, scenario("no-players.txt"), LOOPBACK, STOCK_PICTURES, 0, false, false,
     false, nullptr},
    {"count-text", STANDIN, scenario("count-text.txt"), LOOPBACK, STOCK_PICTURES, 0, false, false,
     false, nullptr},
    {"negative-count", STANDIN, scenario("negative-count.txt"), LOOPBACK, STOCK_PICTURES, 0, false,
     false, false, nullptr},
    {"more-counted", STANDIN, scenario("more-counted.txt"), LOOPBACK, STOCK_PICTURES, 0, false,
     false, false, nullptr},
    {"cut-in-teams", STANDIN, scenario("cut-in-teams.txt"), LOOPBACK, STOCK_PICTURES, 0, false,
     false, false, nullptr},
    {"markup", STANDIN, scenario("markup.txt"), LOOPBACK,
     with_stock({"mapname/<map&\"x\">.gif"}), 0, false, false, false, nullptr},
    {"no-pictures", STANDIN, scenario("team-game.txt"), LOOPBACK, {}, 0, false, false, false,
     nullptr},
    // The picture-name rule is tested in report_test.cpp; these pages show
    // each build's file test: pictures found (team-game), missing
    // (no-pictures), and a FIFO and a folder under the pictures' names, of
    // which neither counts and the FIFO does not hold up the run.
    {"fifo-and-folder-pictures", STANDIN, scenario("team-game.txt"), LOOPBACK,
     {"fifo:mapname/bloodgulch.gif", "gametype/CTF.gif/", "mapname/Unknown.gif",
      "gametype/Unknown.gif"},
     0, false, false, false, nullptr},
    // Control bytes and bytes above 127 from the server (from the query: the
    // fault tests).
    {"raw-bytes", STANDIN, scenario("raw-bytes.txt"), LOOPBACK, STOCK_PICTURES, 0, false, false,
     false, nullptr},
    // Replies of real servers, joined into the one datagram that our query gets.
    {"real-capture-1", STANDIN, {"--hex", REAL + "derived_gameq_halo_1_combined.hex"}, LOOPBACK,
     STOCK_PICTURES, 0, false, false, false, "derived_gameq_halo_1_combined.hex"},
    {"real-capture-2", STANDIN, {"--hex", REAL + "derived_gameq_halo_2_combined.hex"}, LOOPBACK,
     with_stock({"mapname/putput.gif", "gametype/Oddball.gif"}), 0, false, false, false,
     "derived_gameq_halo_2_combined.hex"},
};

class WholePage : public CgiRunTest<PageCase> {};

TEST_P(WholePage, MatchesTheExpectedPage)
{
    const PageCase &c = GetParam();
    if (c.network_start_fails && !testing_windows_build())
        GTEST_SKIP() << "only the Windows build starts a network library";
    if (c.socket_fails && !can_refuse_sockets())
        GTEST_SKIP() << "no Wine prefix whose server refuses sockets "
                        "(VANTREL_SOCKETLESS_WINEPREFIX)";
    if (c.needs_file != nullptr && !std::ifstream(REAL + c.needs_file))
        GTEST_SKIP() << REAL << c.needs_file << " not found (shared fixtures absent)";

    int port = 0;
    if (c.server == CLOSED_PORT)
        port = closed_udp_port();
    if (c.server == STANDIN) {
        standin = start_standin(c.standin_arguments);
        port = standin.port;
    }
    make_pictures(directory, c.pictures);

    RunOptions options;
    options.refuse_inet_sockets = c.socket_fails;
    std::string query = c.query != nullptr ? with_port(c.query, port) : "";
    std::string binary = c.network_start_fails ? network_fails_binary() : vantrel_binary();
    RunResult run = run_vantrel(c.query != nullptr ? query.c_str() : nullptr, directory, options,
                                binary);

    EXPECT_EQ(c.exit_status, run.exit_status) << "signal " << run.signal;
    EXPECT_EQ("", run.err);
    if (c.times_out && testing_windows_build()) {
        // The one second of the receive time-out, plus Wine's start.
        EXPECT_GE(run.seconds, 0.9);
        EXPECT_LT(run.seconds, 3.0);
    }
    keep_actual_page(c.name, run.out, port);
    std::string expected = expected_page(c.name, port, c.times_out);
    EXPECT_TRUE(expected == run.out) << first_difference(expected, run.out);

    if (c.server == STANDIN) {
        EXPECT_EQ("queries 1 exact 1 other 0\n", stop_standin(standin));
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, WholePage, testing::ValuesIn(PAGE_CASES),
                         NamedAfterCase());

// A web server that has closed the pipe: the run still ends as it would
// have, quietly, with a report and with a failure alike.
TEST(ClosedOutput, RunEndsWithItsNormalStatus)
{
    for (bool socket_fails : {false, true}) {
        if (socket_fails && !can_refuse_sockets())
            continue;
        std::string directory = make_temp_directory();
        Standin standin = start_standin(scenario("team-game.txt"));
        RunOptions options;
        options.close_stdout_early = true;
        options.refuse_inet_sockets = socket_fails;
        std::string query = with_port(LOOPBACK, standin.port);
        RunResult run = run_vantrel(query.c_str(), directory, options);
        stop_standin(standin);
        remove_tree(directory);
        EXPECT_EQ(0, run.signal) << socket_fails;
        EXPECT_EQ(socket_fails ? 1 : 0, run.exit_status);
        EXPECT_EQ("", run.err) << socket_fails;
    }
}

} // namespace
