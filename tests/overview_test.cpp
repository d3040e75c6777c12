// The overview (view=all): every server of the site's list on one page,
// asked at once. The real vantrel binary, run as a web server runs it.
#include "support/case_name.h"
#include "support/pages.h"
#include "support/private_network.h"
#include "support/private_site.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

const std::string STANDIN_SCENARIOS = STANDIN_SCENARIOS_DIRECTORY;

// The page with bare line feeds: the Windows build writes CR LF.
std::string with_line_feeds(std::string text)
{
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

// The overview of SITE_LIST, asked in a private network.
class PrivateNetworkOverview : public PrivateNetworkSite {};

// Three that answer, one silent, one refused destination and one name
// that never resolves: every row in list order, each with its values or
// its sentence, one query for each stand-in.
TEST_F(PrivateNetworkOverview, ShowsEveryListedServerInListOrder)
{
    RunResult page = run_within(ENDS_AT_ITS_OWN_WAIT_SECONDS, "view=all&refresh=30");
    EXPECT_EQ(0, page.exit_status) << "signal " << page.signal << " " << page.err;
    keep_actual_page("overview", page.out, 0);
    std::string expected = expected_page("overview", 0);
    EXPECT_TRUE(expected == page.out) << first_difference(expected, page.out);
    // The name that never resolves and the silent server end together, one
    // second after the start.
    EXPECT_LT(program_seconds(), ENDS_AT_ITS_OWN_WAIT_SECONDS);
    for (int port : {2302, 2303, 2304, 2305}) {
        const std::string report = read_file(directory + "/standin-" + std::to_string(port) +
                                             ".out");
        EXPECT_NE(std::string::npos, report.find("queries 1 exact 1 other 0")) << port << report;
    }
}

// Twenty names that never resolve listed first, then twelve entries of a
// name that does: every lookup runs at once, so the twelve are sent at once
// and answer, and the page still ends one second after the start.
TEST_F(PrivateNetworkOverview, SlowNamesListedFirstSpoilNoRowAfterThem)
{
    RunResult json = run_within(ENDS_AT_ITS_OWN_WAIT_SECONDS, "view=all&format=json",
                                slow_names_listed_first());
    ASSERT_EQ(0, json.exit_status) << json.err;
    const nlohmann::json rows =
        nlohmann::json::parse(json.out.substr(json.out.find("\n\n") + 2)).at("servers");
    ASSERT_EQ(32u, rows.size());
    for (size_t k = 0; k < 32; k++)
        EXPECT_EQ(k >= 20, rows[k].at("ok")) << k << " " << rows[k].dump();
    EXPECT_LT(program_seconds(), ENDS_AT_ITS_OWN_WAIT_SECONDS);
}

TEST_F(PrivateNetworkOverview, JsonOfTheSameServers)
{
    RunResult json = run("view=all&format=json");
    ASSERT_EQ(0, json.exit_status) << json.err;
    const RunResult &run = json;

    const std::string header = "Content-type: application/json; charset=utf-8\n\n";
    ASSERT_EQ(header, run.out.substr(0, header.size()));
    nlohmann::json answer = nlohmann::json::parse(run.out.substr(header.size()));
    const nlohmann::json &servers = answer.at("servers");
    ASSERT_EQ(6u, servers.size());
    const char *const addresses[] = {"127.0.0.1", "localhost", "127.0.0.1",
                                     "127.0.0.1", "0.0.0.0",   "slow.example"};
    for (size_t k = 0; k < 6; k++) {
        EXPECT_EQ(addresses[k], servers[k].at("address")) << k;
        EXPECT_EQ(std::to_string(2302 + k), servers[k].at("port")) << k;
        EXPECT_EQ(k < 3, servers[k].at("ok")) << k;
    }
    EXPECT_EQ("Vantrel Test Server", servers[0].at("server").at("hostname"));
    EXPECT_EQ("Vantrel Slayer Pit", servers[1].at("server").at("hostname"));
    EXPECT_EQ("<b>Bold</b> & \"Quoted\" 'Tom's'", servers[2].at("server").at("hostname"));
    EXPECT_EQ("The socket was unable to successfuly receive data from the server.",
              servers[3].at("error"));
    EXPECT_EQ("The socket was unable to successfully send data to the server.",
              servers[4].at("error"));
    EXPECT_EQ(servers[4].at("error"), servers[5].at("error"));
    // Why, in a word: the silent server's wait ran out, nothing was sent to
    // the refused destination, and the name was never found.
    EXPECT_EQ("time-out", servers[3].at("reason"));
    EXPECT_EQ("send failed", servers[4].at("reason"));
    EXPECT_EQ("name not found", servers[5].at("reason"));
    EXPECT_FALSE(servers[0].contains("reason"));
}

// Why a query to a closed port failed. Wine's sockets never report the
// ICMP port unreachable that a closed port answers with, so under Wine the
// wait runs out.
const char *refused_word()
{
    return testing_windows_build() ? "time-out" : "refused";
}

// A single server's JSON: its report, its failure, and a refusal, each one
// JSON text under the JSON header.
TEST(JsonOfOneServer, ReportFailureAndRefusal)
{
    std::string directory = make_temp_directory();
    Standin standin = start_standin({"--scenario", STANDIN_SCENARIOS + "/team-game.txt"});
    const std::string port = std::to_string(standin.port);
    const std::string closed = std::to_string(closed_udp_port());
    RunOptions listed;
    listed.environment = {"VANTREL_SERVERS=127.0.0.1:" + port + " 127.0.0.1:" + closed};
    RunResult report = run_vantrel(("address=127.0.0.1&port=" + port + "&format=json").c_str(),
                                   directory, listed);
    RunResult failure = run_vantrel(("format=json&address=127.0.0.1&port=" + closed).c_str(),
                                    directory, listed);
    RunResult refusal = run_vantrel("address=127.1&format=json", directory, listed);
    RunOptions unreadable;
    unreadable.environment = {"VANTREL_SERVERS=127.0.0.1:" + port + " game:"};
    RunResult unreadable_refusal =
        run_vantrel(("address=127.0.0.1&port=" + port + "&format=json").c_str(), directory,
                    unreadable);
    remove_tree(directory);
    EXPECT_EQ("queries 1 exact 1 other 0\n", stop_standin(standin));

    // Only the refusals tell a cache not to keep them.
    const std::string header = "Content-type: application/json; charset=utf-8\n\n";
    const std::string refusal_header =
        "Content-type: application/json; charset=utf-8\nCache-Control: no-store\n\n";
    for (RunResult *run : {&report, &failure, &refusal, &unreadable_refusal}) {
        run->out = with_line_feeds(run->out);
        EXPECT_EQ(0, run->exit_status);
        const bool refused = run == &refusal || run == &unreadable_refusal;
        EXPECT_EQ(0u, run->out.find(refused ? refusal_header : header)) << run->out;
        EXPECT_EQ('\n', run->out.back());
    }
    EXPECT_EQ(nlohmann::json({{"address", "127.0.0.1"}, {"port", port}, {"ok", false},
                              {"error", "This site's list of game servers cannot be read."},
                              {"reason", nullptr}}),
              nlohmann::json::parse(unreadable_refusal.out.substr(refusal_header.size())));
    const nlohmann::json served = nlohmann::json::parse(report.out.substr(header.size()));
    EXPECT_EQ(true, served.at("ok"));
    EXPECT_EQ(port, served.at("port"));
    EXPECT_EQ("Vantrel Test Server", served.at("server").at("hostname"));
    EXPECT_EQ(6u, served.at("players").size());
    EXPECT_EQ("Red", served.at("teams")[0].at("name"));

    const std::string silence = testing_windows_build()
        ? "A timeout occurred while waiting to recieve data from the server."
        : "The socket was unable to successfuly receive data from the server.";
    EXPECT_EQ(nlohmann::json({{"address", "127.0.0.1"}, {"port", closed}, {"ok", false},
                              {"error", silence}, {"reason", refused_word()}}),
              nlohmann::json::parse(failure.out.substr(header.size())));
    EXPECT_EQ(nlohmann::json({{"address", "127.1"}, {"port", ""}, {"ok", false},
                              {"error", "This game server is not on this site's list."},
                              {"reason", nullptr}}),
              nlohmann::json::parse(refusal.out.substr(refusal_header.size())));
    EXPECT_LT(0.0, served.at("round_trip_seconds").get<double>());
    EXPECT_GT(1.0, served.at("round_trip_seconds").get<double>());
}

// format=metrics for one server and for the overview, as a web server runs
// vantrel; a refused request gets what it would get with format=json. The
// metrics end their lines with bare line feeds on both builds (Prometheus
// reads no carriage return), while the Windows build's page and JSON keep
// CR LF.
TEST(MetricsRun, OneServerAndOverview)
{
    std::string directory = make_temp_directory();
    Standin standin = start_standin({"--scenario", STANDIN_SCENARIOS + "/team-game.txt"});
    const std::string server = "127.0.0.1:" + std::to_string(standin.port);
    const std::string closed = "127.0.0.1:" + std::to_string(closed_udp_port());
    RunOptions listed;
    listed.environment = {"VANTREL_SERVERS=" + server + " " + closed};
    const std::string asked = "address=127.0.0.1&port=" + std::to_string(standin.port);
    RunResult one = run_vantrel((asked + "&format=metrics").c_str(), directory, listed);
    RunResult all = run_vantrel("view=all&format=metrics", directory, listed);
    RunResult page = run_vantrel(asked.c_str(), directory, listed);
    RunResult refused = run_vantrel("address=127.1&format=metrics", directory, listed);
    RunResult refused_json = run_vantrel("address=127.1&format=json", directory, listed);
    remove_tree(directory);
    EXPECT_EQ("queries 3 exact 3 other 0\n", stop_standin(standin));

    for (const RunResult *metrics : {&one, &all})
        EXPECT_EQ(std::string::npos, metrics->out.find('\r')) << metrics->out;
    const std::string build_line_end = testing_windows_build() ? "\r\n" : "\n";
    EXPECT_EQ(0u, page.out.find("Content-type: text/html" + build_line_end + build_line_end))
        << page.out;
    EXPECT_NE(std::string::npos, page.out.find("</html>" + build_line_end)) << page.out;
    EXPECT_NE(std::string::npos, refused_json.out.find("}" + build_line_end)) << refused_json.out;

    const std::string header = "Content-type: text/plain; version=0.0.4; charset=utf-8\n\n";
    for (RunResult *run : {&one, &all, &refused, &refused_json}) {
        run->out = with_line_feeds(run->out);
        EXPECT_EQ(0, run->exit_status);
    }
    for (RunResult *run : {&one, &all}) {
        EXPECT_EQ(0u, run->out.find(header)) << run->out;
        EXPECT_NE(std::string::npos, run->out.find("\nvantrel_up{server=\"" + server + "\"} 1\n"));
        EXPECT_NE(std::string::npos,
                  run->out.find("\nvantrel_players{server=\"" + server + "\"} 6\n"));
        EXPECT_NE(std::string::npos,
                  run->out.find("\nvantrel_query_duration_seconds{server=\"" + server + "\"} 0."));
    }
    EXPECT_NE(std::string::npos, all.out.find("\nvantrel_up{server=\"" + closed + "\"} 0\n"));
    EXPECT_EQ(std::string::npos, one.out.find(closed));
    EXPECT_EQ(refused_json.out, refused.out);
}

// More than 32 entries: the first 32, each asked once.
TEST(Overview, ShowsTheFirst32Entries)
{
    std::string directory = make_temp_directory();
    Standin standin = start_standin({"--scenario", STANDIN_SCENARIOS + "/free-for-all.txt"});
    std::string servers;
    for (int k = 0; k < 40; k++)
        servers += (k == 0 ? "" : " ") + std::string("127.0.0.1:") + std::to_string(standin.port);
    RunOptions options;
    options.environment = {"VANTREL_SERVERS=" + servers};
    RunResult run = run_vantrel("view=all&format=json", directory, options);
    run.out = with_line_feeds(run.out);
    remove_tree(directory);
    const std::string report = stop_standin(standin);

    ASSERT_EQ(0, run.exit_status) << run.err;
    nlohmann::json answer = nlohmann::json::parse(run.out.substr(run.out.find("\n\n") + 2));
    ASSERT_EQ(32u, answer.at("servers").size());
    for (const nlohmann::json &server : answer.at("servers"))
        EXPECT_EQ(true, server.at("ok"));
    EXPECT_EQ("queries 32 exact 32 other 0\n", report);
}

// A FIFO or a folder where a row's picture of the last 24 hours would be
// is no picture: the page is the one without a recorder, and a FIFO that
// no one writes does not hold it back.
TEST(Overview, AHistoryPictureThatIsNoFileGivesTheRowWithoutOne)
{
    const std::string plain = make_temp_directory(), odd = make_temp_directory();
    Standin standin = start_standin({"--scenario", STANDIN_SCENARIOS + "/team-game.txt"});
    const std::string port = std::to_string(standin.port);
    const std::string closed = std::to_string(closed_udp_port());
    make_pictures(odd, {"fifo:history/127.0.0.1-" + port + ".svg",
                        "history/127.0.0.1-" + closed + ".svg/"});
    RunOptions options;
    options.environment = {"VANTREL_SERVERS=127.0.0.1:" + port + " 127.0.0.1:" + closed};
    options.time_limit_seconds = 10;
    RunResult without = run_vantrel("view=all", plain, options);
    RunResult with_odd_files = run_vantrel("view=all", odd, options);
    remove_tree(plain);
    remove_tree(odd);
    EXPECT_EQ("queries 2 exact 2 other 0\n", stop_standin(standin));

    ASSERT_EQ(0, without.exit_status) << without.err;
    EXPECT_EQ(std::string::npos, without.out.find("<img")) << without.out;
    EXPECT_EQ(0, with_odd_files.exit_status) << "signal " << with_odd_files.signal;
    EXPECT_TRUE(without.out == with_odd_files.out)
        << first_difference(without.out, with_odd_files.out);
}

// Without a socket every listed server gets the socket's sentence, and the
// run ends with status 1 as a single page's does.
TEST(Overview, WithoutASocketEveryRowSaysSo)
{
    if (!can_refuse_sockets())
        GTEST_SKIP() << "no Wine prefix whose server refuses sockets "
                        "(VANTREL_SOCKETLESS_WINEPREFIX)";
    std::string directory = make_temp_directory();
    RunOptions options;
    options.refuse_inet_sockets = true;
    options.environment = {"VANTREL_SERVERS=127.0.0.1:2302 game:2303"};
    RunResult run = run_vantrel("view=all&format=json", directory, options);
    remove_tree(directory);
    run.out = with_line_feeds(run.out);

    EXPECT_EQ(1, run.exit_status);
    nlohmann::json answer = nlohmann::json::parse(run.out.substr(run.out.find("\n\n") + 2));
    ASSERT_EQ(2u, answer.at("servers").size());
    for (const nlohmann::json &server : answer.at("servers"))
        EXPECT_EQ("The socket was unable to be created.", server.at("error"));
}

// Requests that the overview does not answer: the error page with its
// sentence, and nothing sent.
struct RefusedCase {
    const char *name;
    const char *servers;   // VANTREL_SERVERS ({PORT}: the stand-in's); null: unset
    const char *query;
    const char *sentence;
};

void PrintTo(const RefusedCase &c, std::ostream *out)
{
    *out << c.name;
}

const char *const NOT_ANSWERED = "This request is not one that this site answers.";
const char *const NO_LIST = "This site has no list of game servers to show.";

const RefusedCase REFUSED_CASES[] = {
    {"no-list", nullptr, "view=all", NO_LIST},
    {"no-list-json", nullptr, "view=all&format=json", NO_LIST},
    {"any-server-list", "*", "view=all", NO_LIST},
    {"empty-list", "", "view=all", NO_LIST},
    {"other-view", "127.0.0.1:{PORT}", "view=some", NOT_ANSWERED},
    {"longer-view", "127.0.0.1:{PORT}", "view=allx", NOT_ANSWERED},
    {"empty-view", "127.0.0.1:{PORT}", "view=&address=127.0.0.1&port={PORT}", NOT_ANSWERED},
    {"other-format", "127.0.0.1:{PORT}", "address=127.0.0.1&port={PORT}&format=xml",
     NOT_ANSWERED},
    {"longer-format", "127.0.0.1:{PORT}", "format=jsonp", NOT_ANSWERED},
    {"overview-with-address", "127.0.0.1:{PORT}", "address=127.0.0.1&view=all", NOT_ANSWERED},
    {"overview-with-port", "127.0.0.1:{PORT}", "view=all&port={PORT}", NOT_ANSWERED},
    {"overview-with-empty-address", "127.0.0.1:{PORT}", "view=all&address=", NOT_ANSWERED},
    {"json-overview-with-port", "127.0.0.1:{PORT}", "view=all&format=json&port={PORT}",
     NOT_ANSWERED},
    {"no-list-metrics", nullptr, "view=all&format=metrics", NO_LIST},
    {"longer-metrics", "127.0.0.1:{PORT}", "format=metricsx", NOT_ANSWERED},
    {"metrics-overview-with-port", "127.0.0.1:{PORT}", "view=all&format=metrics&port={PORT}",
     NOT_ANSWERED},
};

class RefusedOverview : public CgiRunTest<RefusedCase> {};

TEST_P(RefusedOverview, GivesTheErrorPageAndSendsNothing)
{
    const RefusedCase &c = GetParam();
    standin = start_standin({"--scenario", STANDIN_SCENARIOS + "/team-game.txt"});
    RunOptions options;
    if (c.servers != nullptr)
        options.environment = {"VANTREL_SERVERS=" + with_port(c.servers, standin.port)};
    const std::string query = with_port(c.query, standin.port);
    RunResult run = run_vantrel(query.c_str(), directory, options);
    run.out = with_line_feeds(run.out);

    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(0u, run.out.find("Content-type: text/html\nCache-Control: no-store\n\n"))
        << run.out.substr(0, 60);
    EXPECT_NE(std::string::npos,
              run.out.find(std::string("<span class=\"ltblue\">ERROR:</span> ") + c.sentence +
                           "\n"))
        << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("<table>"));
    EXPECT_EQ("queries 0 exact 0 other 0\n", stop_standin(standin));
}

INSTANTIATE_TEST_SUITE_P(Requests, RefusedOverview, testing::ValuesIn(REFUSED_CASES),
                         NamedAfterCase());

} // namespace
