// Faults from outside, end to end on loopback: the real vantrel binary, run
// as a web server runs it, against a stand-in game server that misbehaves,
// and with query texts that no form sends. Each run must still end with the
// page it would write for a well-behaved server, within the one second.
#include "support/case_name.h"
#include "support/pages.h"
#include "support/private_network.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

const std::string SCENARIOS = SCENARIOS_DIRECTORY;
const char *const LOOPBACK = "address=127.0.0.1&port={PORT}";
const std::vector<std::string> PICTURES = {"mapname/bloodgulch.gif", "gametype/CTF.gif"};

struct FaultCase {
    const char *name;
    std::vector<std::string> standin_arguments;   // besides the team game's scenario
    const char *scenario_lines;    // added to the team game's scenario
    std::string query;             // {PORT} is the stand-in's port
    bool megabyte_query;           // query is put after a megabyte of ampersands and equals signs
    const char *expected_page;     // tests/pages/<name>.html; closed-port: the receive sentence
    double at_least_seconds;
    double at_most_seconds;
    const char *windows_page = nullptr;   // the Windows build's page where it differs
};

void PrintTo(const FaultCase &c, std::ostream *out)
{
    *out << c.name;
}

const FaultCase FAULT_CASES[] = {
    // Datagrams from other senders arrive every 10 ms for 600 ms before the
    // answer; none of them (a reply naming the server "foreign") is shown.
    {"flood-from-another-port", {"--foreign", "60", "--foreign-delay", "10"}, "", LOOPBACK, false,
     "team-game", 0.5, 1.5},
    {"flood-from-another-address",
     {"--foreign", "60", "--foreign-delay", "10", "--foreign-bind", "127.0.0.2"}, "", LOOPBACK,
     false, "team-game", 0.5, 1.5},
    // One datagram from the server's own port on another loopback address
    // comes before the answer: only the answer counts.
    {"from-the-server-port-on-another-address",
     {"--foreign", "1", "--foreign-bind", "127.0.0.2", "--foreign-from-server-port"}, "",
     LOOPBACK, false, "team-game", 0, 1},
    // One foreign datagram late in the second, then silence: the run still
    // ends one second after the query.
    {"foreign-late-then-silence", {"--silent", "--delay", "800", "--foreign", "1"}, "", LOOPBACK,
     false, "closed-port", 0.9, 1.5},
    // A flood for longer than the wait and no answer: the second still ends it.
    {"flood-from-another-address-no-answer",
     {"--silent", "--foreign", "400", "--foreign-delay", "5", "--foreign-bind", "127.0.0.2"}, "",
     LOOPBACK, false, "closed-port", 0.9, 1.5},
    // The first 2048 bytes are decoded: the padding after the teams is cut
    // with no terminator, so nothing of it is stored. Winsock fails a
    // receive into a smaller buffer (WSAEMSGSIZE): the receive sentence.
    {"reply-over-2048-bytes", {}, "pad 3000\n", LOOPBACK, false, "team-game", 0, 1,
     "closed-port"},
    // The same length from the server but with another query's id: no reply
    // on either build (Winsock's failed receive ends the wait only for a
    // head that carries our id), so the second runs out.
    {"oversized-with-another-id", {"--reply-id", "7a756b14"}, "pad 3000\n", LOOPBACK, false,
     "closed-port", 0.9, 1.5},
    // A datagram longer than the buffer from another port comes first: it is
    // dropped like any stranger's (Winsock fails its receive), and the
    // answer after it is the reply.
    {"oversized-from-another-port", {"--foreign", "1", "--foreign-size", "3000"}, "", LOOPBACK,
     false, "team-game", 0, 1},
    {"server-answers-twice", {"--answers", "2"}, "", LOOPBACK, false, "team-game", 0, 1},
    {"query-of-ampersands-and-equals", {}, "",
     "&=&==&&=address&address=127.0.0.1&=&port={PORT}&&==&refresh=&=port&==", false, "team-game",
     0, 1},
    {"megabyte-query", {}, "", LOOPBACK, true, "team-game", 0, 1},
    // The dotted quad ends at the tab, so the query still goes to 127.0.0.1;
    // the address cell reads the text as windows-1252 (it is no UTF-8) and
    // leaves out the control bytes but the tab.
    {"query-bytes-above-127-and-control-bytes", {}, "",
     "address=127.0.0.1\t\x01\x1f\x7f\xc3\xa9\xff&port={PORT}", false, "raw-bytes-address", 0, 1},
};

// Why a case cannot run under Wine, or null.
const char *not_under_wine(const FaultCase &c)
{
    if (c.megabyte_query)
        return "the query is put in place by a library preloaded into a Linux process";
    for (char byte : c.query)
        if ((unsigned char)byte < 0x20 || (unsigned char)byte >= 0x7f)
            return "Wine re-encodes the environment";
    return nullptr;
}

// About a megabyte of near misses for the three names, none of them whole.
std::string megabyte_of_near_misses()
{
    const std::string piece = "&=&addres=por&=refres=&&==";
    std::string text;
    while (text.size() < (1 << 20))
        text += piece;
    return text;
}

// The environment of a run with library preloaded. The library comes
// before the sanitizer's run time, which the sanitizer would otherwise
// refuse.
std::vector<std::string> preloading(const char *library)
{
    const char *asan_options = getenv("ASAN_OPTIONS");
    return {std::string("LD_PRELOAD=") + library,
            "ASAN_OPTIONS=" + std::string(asan_options != nullptr ? asan_options : "") +
                ":verify_asan_link_order=0"};
}

class Fault : public CgiRunTest<FaultCase> {};

TEST_P(Fault, StillGivesThePageInTime)
{
    const FaultCase &c = GetParam();
    const char *wine_reason = not_under_wine(c);
    if (wine_reason != nullptr && (testing_windows_build() || getenv("VANTREL_RUNNER") != nullptr))
        GTEST_SKIP() << wine_reason;

    const std::string scenario = directory + "/scenario.txt";
    write_file(scenario, read_file(SCENARIOS + "/team-game.txt") + c.scenario_lines);
    std::vector<std::string> arguments = {"--scenario", scenario};
    arguments.insert(arguments.end(), c.standin_arguments.begin(), c.standin_arguments.end());
    standin = start_standin(arguments);

    std::string query = with_port(c.query, standin.port);
    RunOptions options;
    if (c.megabyte_query) {
        const std::string query_file = directory + "/query.txt";
        write_file(query_file, megabyte_of_near_misses() + "&" + query);
        options.environment = preloading(QUERY_PRELOAD);
        options.environment.push_back("VANTREL_QUERY_FILE=" + query_file);
        query = "address=127.0.0.1&port=9";   // what the library replaces
    }
    make_pictures(directory, PICTURES);

    RunResult run = run_vantrel(query.c_str(), directory, options);
    EXPECT_EQ(0, run.exit_status) << "signal " << run.signal;
    EXPECT_EQ("", run.err);
    keep_actual_page(c.expected_page, run.out, standin.port);
    // closed-port is the receive sentence's page; the Windows build words a
    // run-out wait as a time-out.
    const bool windows_differs = testing_windows_build() && c.windows_page != nullptr;
    std::string expected =
        windows_differs ? expected_page(c.windows_page, standin.port, false)
                        : expected_page(c.expected_page, standin.port,
                                        std::string(c.expected_page) == "closed-port");
    EXPECT_TRUE(expected == run.out) << first_difference(expected, run.out);
    EXPECT_GE(run.seconds, c.at_least_seconds);
    EXPECT_LT(run.seconds, c.at_most_seconds);
    EXPECT_EQ("queries 1 exact 1 other 0\n", stop_standin(standin));
}

INSTANTIATE_TEST_SUITE_P(Faults, Fault, testing::ValuesIn(FAULT_CASES),
                         NamedAfterCase());

// The exchange's own rules, end to end. Only an answer to our query is the
// reply; a query never goes to this network, multicast or broadcast, and one
// that cannot be sent gives the send sentence; and a name lookup that takes
// longer than a second counts as a name that does not resolve. (The bytes
// that the exchange takes and the proof that a refused query is never sent
// are exchange_test.cpp's.)
struct ExchangeRuleCase {
    const char *name;
    std::vector<std::string> standin_arguments;
    const char *address;         // the request's address
    const char *port;            // the request's port; null: the stand-in's
    const char *expected_page;   // closed-port: the receive sentence
    const char *standin_report;
    double at_least_seconds;
    double at_most_seconds;
};

void PrintTo(const ExchangeRuleCase &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<std::string> team_game_and(std::vector<std::string> more)
{
    more.insert(more.begin(), {"--scenario", SCENARIOS + "/team-game.txt"});
    return more;
}

const char *const ONE_QUERY = "queries 1 exact 1 other 0\n";
const char *const NO_QUERY = "queries 0 exact 0 other 0\n";

const ExchangeRuleCase EXCHANGE_RULE_CASES[] = {
    // Datagrams from the server that do not answer the query: the second runs out.
    {"echo-service", {"--echo"}, "127.0.0.1", nullptr, "closed-port", ONE_QUERY, 0.9, 1.5},
    {"wrong-request-id", team_game_and({"--reply-id", "7a756b14"}), "127.0.0.1", nullptr,
     "closed-port", ONE_QUERY, 0.9, 1.5},
    {"wrong-first-byte", team_game_and({"--reply-type", "01"}), "127.0.0.1", nullptr,
     "closed-port", ONE_QUERY, 0.9, 1.5},
    {"empty-datagram", {"--hex", SCENARIOS + "/empty.hex"}, "127.0.0.1", nullptr, "closed-port",
     ONE_QUERY, 0.9, 1.5},
    {"type-byte-and-three-bytes-of-the-id", {"--hex", SCENARIOS + "/four-bytes.hex"},
     "127.0.0.1", nullptr, "closed-port", ONE_QUERY, 0.9, 1.5},
    // Refused destinations: nothing is sent (0 and 0.0.0.0 would reach the
    // stand-in on this host), and the send sentence comes at once.
    {"this-host-as-0", team_game_and({}), "0", nullptr, "send-fails", NO_QUERY, 0, 0.5},
    {"this-network", team_game_and({}), "0.0.0.0", nullptr, "send-fails", NO_QUERY, 0, 0.5},
    {"multicast", team_game_and({}), "224.0.0.1", nullptr, "send-fails", NO_QUERY, 0, 0.5},
    {"broadcast", team_game_and({}), "255.255.255.255", nullptr, "send-fails", NO_QUERY, 0, 0.5},
    // The system refuses to send to port 0.
    {"port-0-on-loopback", team_game_and({}), "127.0.0.1", "0", "send-fails", NO_QUERY, 0, 0.5},
};

// Wine's start comes on top of the run's own time.
double start_allowance()
{
    return testing_windows_build() ? 1.5 : 0;
}

// send-fails.diff is the page for 255.255.255.255; other addresses change
// only its title.
std::string expected_rule_page(const std::string &name, const std::string &address, int port)
{
    std::string page = expected_page(name, port, name == "closed-port");
    const std::string title = "Report for 255.255.255.255</title>";
    size_t at = page.find(title);
    if (name == "send-fails" && at != std::string::npos)
        page.replace(at, title.size(), "Report for " + address + "</title>");
    return page;
}

// Whether address lies outside 127.0.0.0/8, where a query must not go when
// the refusal breaks.
bool leaves_loopback(const std::string &address)
{
    return address.compare(0, 4, "127.") != 0;
}

void expect_rule_page(const ExchangeRuleCase &c, const std::string &directory)
{
    Standin standin = start_standin(c.standin_arguments);
    make_pictures(directory, PICTURES);
    std::string query = std::string("address=") + c.address + "&port=" +
                        (c.port != nullptr ? c.port : std::to_string(standin.port));

    RunResult run = run_vantrel(query.c_str(), directory);
    const std::string report = stop_standin(standin);
    EXPECT_EQ(0, run.exit_status) << "signal " << run.signal;
    EXPECT_EQ("", run.err);
    std::string expected = expected_rule_page(c.expected_page, c.address, standin.port);
    EXPECT_TRUE(expected == run.out) << first_difference(expected, run.out);
    EXPECT_GE(run.seconds, c.at_least_seconds);
    EXPECT_LT(run.seconds, c.at_most_seconds + start_allowance());
    EXPECT_EQ(c.standin_report, report);
}

class ExchangeRule : public CgiRunTest<ExchangeRuleCase> {};

// A run that may send outside loopback runs in a private network, with its
// stand-in.
TEST_P(ExchangeRule, GivesItsPage)
{
    const ExchangeRuleCase &c = GetParam();
    if (!leaves_loopback(c.address)) {
        expect_rule_page(c, directory);
        return;
    }
    REQUIRE_PRIVATE_NETWORK();
    in_private_network([&] { expect_rule_page(c, directory); });
}

INSTANTIATE_TEST_SUITE_P(Exchange, ExchangeRule, testing::ValuesIn(EXCHANGE_RULE_CASES),
                         NamedAfterCase());

// The same faults and rules for a one-entry overview: the list names the
// one server, and its row (read from the JSON) says what the single page
// says, in the same time. The same exchange serves both.
const char *const RECEIVE_SENTENCE =
    "The socket was unable to successfuly receive data from the server.";
const char *const TIMEOUT_SENTENCE =
    "A timeout occurred while waiting to recieve data from the server.";
const char *const SEND_SENTENCE = "The socket was unable to successfully send data to the server.";

struct OverviewRowCase {
    std::string name;
    std::vector<std::string> standin_arguments;
    bool team_game;               // a fault's: the team game with scenario_lines added
    std::string scenario_lines;
    std::string entry;        // the list's entry; {PORT} is the stand-in's
    std::string row;          // what the row's JSON holds
    std::string report;       // what the stand-in counted
    double at_least_seconds, at_most_seconds;
};

void PrintTo(const OverviewRowCase &c, std::ostream *out)
{
    *out << c.name;
}

std::string row_of(const std::string &page)
{
    if (page == "team-game")
        return "\"server\":{\"hostname\":\"Blood Gulch CTF\"";
    if (page == "send-fails")
        return std::string("\"error\":\"") + SEND_SENTENCE + "\"";
    return std::string("\"error\":\"") + RECEIVE_SENTENCE + "\"";
}

// Every case of both tables that a list can name: the query of a fault is
// the plain one, and a list holds no port 0.
std::vector<OverviewRowCase> overview_row_cases()
{
    std::vector<OverviewRowCase> cases;
    for (const FaultCase &c : FAULT_CASES) {
        if (c.query != LOOPBACK || c.megabyte_query)
            continue;
        cases.push_back({c.name, c.standin_arguments, true, c.scenario_lines, "127.0.0.1:{PORT}",
                         row_of(testing_windows_build() && c.windows_page != nullptr
                                    ? c.windows_page
                                    : c.expected_page),
                         ONE_QUERY, c.at_least_seconds, c.at_most_seconds});
    }
    for (const ExchangeRuleCase &c : EXCHANGE_RULE_CASES) {
        // "0" is a request's spelling of this host, which no list takes (an
        // entry's address is a dotted one of four numbers).
        if (c.port != nullptr || std::string(c.address) == "0")
            continue;
        cases.push_back({c.name, c.standin_arguments, false, "", std::string(c.address) + ":{PORT}",
                         row_of(c.expected_page), c.standin_report, c.at_least_seconds,
                         c.at_most_seconds});
    }
    return cases;
}

// The stand-in's arguments for a row: a fault's stand-in plays the team
// game with its own lines added, written into directory.
std::vector<std::string> row_standin_arguments(const OverviewRowCase &c,
                                               const std::string &directory)
{
    std::vector<std::string> arguments = c.standin_arguments;
    if (c.team_game) {
        const std::string scenario = directory + "/scenario.txt";
        write_file(scenario, read_file(SCENARIOS + "/team-game.txt") + c.scenario_lines);
        arguments.insert(arguments.begin(), {"--scenario", scenario});
    }
    return arguments;
}

class OneEntryOverview : public CgiRunTest<OverviewRowCase> {};

TEST_P(OneEntryOverview, RowSaysWhatTheSinglePageSays)
{
    const OverviewRowCase &c = GetParam();
    const std::vector<std::string> arguments = row_standin_arguments(c, directory);
    auto run_it = [&] {
        standin = start_standin(arguments);
        RunOptions options;
        options.environment = {"VANTREL_SERVERS=" + with_port(c.entry, standin.port)};
        RunResult run = run_vantrel("view=all&format=json", directory, options);
        const std::string report = stop_standin(standin);
        standin = Standin();
        EXPECT_EQ(0, run.exit_status) << "signal " << run.signal;
        std::string row = c.row;
        if (testing_windows_build() && row.find(RECEIVE_SENTENCE) != std::string::npos &&
            c.at_least_seconds > 0.5)
            row.replace(row.find(RECEIVE_SENTENCE), strlen(RECEIVE_SENTENCE), TIMEOUT_SENTENCE);
        EXPECT_NE(std::string::npos, run.out.find(row)) << run.out;
        EXPECT_GE(run.seconds, c.at_least_seconds);
        EXPECT_LT(run.seconds, c.at_most_seconds + start_allowance());
        EXPECT_EQ(c.report, report);
    };
    if (!leaves_loopback(c.entry)) {
        run_it();
        return;
    }
    REQUIRE_PRIVATE_NETWORK();
    in_private_network(run_it);
}

INSTANTIATE_TEST_SUITE_P(Exchange, OneEntryOverview, testing::ValuesIn(overview_row_cases()),
                         NamedAfterCase());

// A port that answers that nothing listens (ICMP port unreachable) is not
// waited for, on the single page and in an overview; the page reads as for
// a silent server. Wine never reports the ICMP error, so there it waits out
// the second.
TEST(ClosedPort, IsNotWaitedFor)
{
    const std::string directory = make_temp_directory();
    const std::string closed = std::to_string(closed_udp_port());
    RunOptions listed;
    listed.environment = {"VANTREL_SERVERS=127.0.0.1:" + closed + " 127.0.0.1:" + closed};
    RunResult page = run_vantrel(("address=127.0.0.1&port=" + closed).c_str(), directory);
    RunResult overview = run_vantrel("view=all&format=json", directory, listed);
    remove_tree(directory);
    const std::string expected = expected_page("closed-port", std::stoi(closed), true);
    EXPECT_TRUE(expected == page.out) << first_difference(expected, page.out);
    const std::string sentence = testing_windows_build() ? TIMEOUT_SENTENCE : RECEIVE_SENTENCE;
    const std::string row = std::string("\"ok\":false,\"error\":\"") + sentence + "\",";
    const size_t first = overview.out.find(row);
    EXPECT_NE(std::string::npos, first) << overview.out;
    EXPECT_NE(std::string::npos, overview.out.find(row, first + 1)) << overview.out;
    if (testing_windows_build())
        return;
    EXPECT_LT(page.seconds, 0.5);
    EXPECT_LT(overview.seconds, 0.5);
}


// The same faults and rules for --check of a one-entry list: the state,
// why, the server's line with what its page says, in the same time, with
// the same queries sent.
std::string without_carriage_returns(std::string text)
{
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

// Why the check says the server is down, for a row of the tables: the
// exchange's rules are datagrams that do not answer (or a destination that
// is refused); a fault that ends with the receive sentence may also be a
// wait that ran out.
bool is_rows_reason(const OverviewRowCase &c, const std::string &reason)
{
    if (c.row.find(SEND_SENTENCE) != std::string::npos)
        return reason == "send failed";
    if (!c.team_game)
        return reason == "not a game server's reply";
    return reason == "time-out" || reason == "not a game server's reply";
}

void expect_check_line(const OverviewRowCase &c, const std::vector<std::string> &arguments)
{
    Standin standin = start_standin(arguments);
    const std::string server = with_port(c.entry, standin.port);
    RunOptions options;
    options.environment = {"PATH=/usr/bin:/bin", "VANTREL_SERVERS=" + server};
    for (const std::string &passed : runner_environment(true))
        options.environment.push_back(passed);
    std::vector<std::string> command = vantrel_command(vantrel_binary());
    command.push_back("--check");
    RunResult run = run_vantrel_command(command, options);
    const std::string report = stop_standin(standin);
    const std::string out = without_carriage_returns(run.out);
    const std::string first = out.substr(0, out.find('\n'));
    const std::string line = out.substr(first.size() + 1);

    if (c.row.find("\"server\":") != std::string::npos) {
        EXPECT_EQ(0, run.exit_status) << out;
        EXPECT_EQ(0u, first.find("VANTREL OK: 1 of 1 up, ")) << first;
        EXPECT_EQ(0u, line.find(server + "  Blood Gulch CTF  map ")) << line;
    } else {
        EXPECT_EQ(2, run.exit_status) << out << run.err;
        const std::string down = "VANTREL CRITICAL: 1 of 1 down: " + server + " (";
        ASSERT_EQ(0u, first.find(down)) << first;
        const std::string reason = first.substr(down.size(), first.find(") | ") - down.size());
        EXPECT_TRUE(is_rows_reason(c, reason)) << reason;
        EXPECT_EQ(server + "_players=U;;;0; " + server + "_rtt=U;;;0",
                  first.substr(first.find(") | ") + 4));
        std::string sentence = c.row.substr(c.row.find(":\"") + 2);
        sentence.pop_back();
        if (testing_windows_build() && sentence == RECEIVE_SENTENCE && c.at_least_seconds > 0.5)
            sentence = TIMEOUT_SENTENCE;
        EXPECT_EQ(server + "  " + sentence + "\n", line);
    }
    EXPECT_GE(run.seconds, c.at_least_seconds);
    EXPECT_LT(run.seconds, c.at_most_seconds + start_allowance());
    EXPECT_EQ(c.report, report);
}

class OneEntryCheck : public CgiRunTest<OverviewRowCase> {};

TEST_P(OneEntryCheck, LineSaysWhatTheSinglePageSays)
{
    const OverviewRowCase &c = GetParam();
    const std::vector<std::string> arguments = row_standin_arguments(c, directory);
    if (!leaves_loopback(c.entry)) {
        expect_check_line(c, arguments);
        return;
    }
    REQUIRE_PRIVATE_NETWORK();
    in_private_network([&] { expect_check_line(c, arguments); });
}

INSTANTIATE_TEST_SUITE_P(Exchange, OneEntryCheck, testing::ValuesIn(overview_row_cases()),
                         NamedAfterCase());

// The receive time-out cannot be set: before the first receive, or again
// after a foreign datagram. The query has gone out; the page says why no
// reply is read.
struct TimeoutCase {
    const char *name;
    std::vector<std::string> standin_arguments;   // besides the team game's scenario
    int failing_setting;                          // 1: the first
};

void PrintTo(const TimeoutCase &c, std::ostream *out)
{
    *out << c.name;
}

const TimeoutCase TIMEOUT_CASES[] = {
    {"before-the-first-receive", {}, 1},
    {"after-a-foreign-datagram", {"--foreign", "1"}, 2},
};

class TimeoutNotSet : public CgiRunTest<TimeoutCase> {};

TEST_P(TimeoutNotSet, GivesTheTimeoutSentence)
{
    const TimeoutCase &c = GetParam();
    if (testing_windows_build())
        GTEST_SKIP() << "the failure is put in place by a library preloaded into a Linux process";
    standin = start_standin(team_game_and(c.standin_arguments));
    make_pictures(directory, PICTURES);
    RunOptions options;
    options.environment = preloading(TIMEOUT_PRELOAD);
    options.environment.push_back("VANTREL_FAIL_TIMEOUT_SETTING=" +
                                  std::to_string(c.failing_setting));
    std::string query = with_port(LOOPBACK, standin.port);

    RunResult run = run_vantrel(query.c_str(), directory, options);
    EXPECT_EQ(0, run.exit_status) << "signal " << run.signal;
    EXPECT_EQ("", run.err);
    keep_actual_page("timeout-not-set", run.out, standin.port);
    std::string expected = expected_page("timeout-not-set", standin.port);
    EXPECT_TRUE(expected == run.out) << first_difference(expected, run.out);
    EXPECT_LT(run.seconds, 0.5);
    EXPECT_EQ(ONE_QUERY, stop_standin(standin));
}

INSTANTIATE_TEST_SUITE_P(Exchange, TimeoutNotSet, testing::ValuesIn(TIMEOUT_CASES),
                         NamedAfterCase());

// A DNS server that never answers: without a bound of its own, glibc's
// resolver would hold the run 10 s (5 s, twice).
TEST(SlowNameLookup, CountsAsANameThatDoesNotResolve)
{
    RunOptions probe_options;
    probe_options.environment = {"PATH=/usr/bin:/bin"};
    probe_options.time_limit_seconds = 10;
    RunResult probe = run_program({"unshare", "-rnm", "true"}, probe_options);
    if (probe.exit_status != 0)
        SKIP_OUTSIDE_CI("private network namespaces are not available here (unshare -rnm: "
                        << probe.err << ")");

    std::string directory = make_temp_directory();
    RunOptions options;
    options.wrapper = {"unshare", "-rnm", WITH_SILENT_RESOLVER};
    options.time_limit_seconds = 15;
    RunResult run = run_vantrel("address=slow.example&port=2302", directory, options);
    remove_tree(directory);
    if (run.exit_status == 97)
        SKIP_OUTSIDE_CI(run.err);

    EXPECT_EQ(0, run.exit_status) << "signal " << run.signal;
    EXPECT_EQ("", run.err);
    std::string expected = expected_rule_page("send-fails", "slow.example", 2302);
    EXPECT_TRUE(expected == run.out) << first_difference(expected, run.out);
    EXPECT_GE(run.seconds, 0.9) << "the lookup is given a second";
    EXPECT_LE(run.seconds, 1.5 + start_allowance());
}

} // namespace
