// The status exchange against the stand-in game server on loopback: what
// only the exchange itself shows (the received bytes and their count, the
// proof that a refused destination is sent nothing). How a run's page
// answers each kind of server is tested end to end, in fault_test.cpp.
#include "query/query.h"
#include "standin/scenario.h"
#include "support/case_name.h"
#include "support/private_network.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const std::string SCENARIOS = SCENARIOS_DIRECTORY;

struct Exchange {
    std::string message;
    QueryFailure failure = QUERY_ANSWERED;
    long round_trip_us = 0;
    int reply_length = 0;
    std::string reply;
    double seconds = 0;
    int local_port = -1;   // the socket's own port afterwards; 0: it never sent
    std::string report;    // what the stand-in counted
};

// One exchange with a stand-in started with standin_arguments, asked as host
// and port_text (null: the stand-in's port).
Exchange exchange_with(const std::vector<std::string> &standin_arguments,
                       const char *port_text = nullptr, const char *host = "127.0.0.1")
{
    Standin standin = start_standin(standin_arguments);
    ServerAnswer answer;
    clear_status(&answer.status);
    snprintf(answer.status.address, sizeof answer.status.address, "%s", host);
    snprintf(answer.status.port, sizeof answer.status.port, "%s",
             port_text != nullptr ? port_text : std::to_string(standin.port).c_str());

    Exchange result;
    socket_handle sock = open_udp_socket();
    auto start = std::chrono::steady_clock::now();
    query_servers(sock, &answer, 1);
    result.message = answer.message;
    result.failure = answer.failure;
    result.round_trip_us = answer.round_trip_us;
    result.reply_length = answer.reply_length;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct sockaddr_in local = {};
    socklen_t local_length = sizeof local;
    if (getsockname(sock, (struct sockaddr *)&local, &local_length) == 0)
        result.local_port = ntohs(local.sin_port);
    close_socket(sock);
    if (result.message.empty())
        result.reply.assign(answer.reply, (size_t)result.reply_length);
    result.report = stop_standin(standin);
    return result;
}

std::vector<std::string> team_game(std::vector<std::string> more = {})
{
    more.insert(more.begin(), {"--scenario", SCENARIOS + "/team-game.txt"});
    return more;
}

// The bytes that the stand-in sends for a scenario of SCENARIOS.
std::string reply_of_scenario(const std::string &name)
{
    Scenario scenario = empty_scenario();
    std::string error;
    if (!read_scenario_file(SCENARIOS + "/" + name, &scenario, &error))
        throw std::runtime_error(error);
    return build_reply(scenario, standard_request_id());
}

std::string team_game_reply()
{
    return reply_of_scenario("team-game.txt");
}

TEST(QueryServer, ReceivesTheReplyAfterOneExactQuery)
{
    Exchange e = exchange_with(team_game());
    EXPECT_EQ("", e.message);
    EXPECT_EQ(team_game_reply(), e.reply);
    EXPECT_EQ((int)e.reply.size(), e.reply_length);
    EXPECT_EQ("queries 1 exact 1 other 0\n", e.report);
}

TEST(QueryServer, ReplyOfTheHeadAloneIsASuccess)
{
    Exchange e = exchange_with({"--hex", SCENARIOS + "/head-only.hex"});
    EXPECT_EQ("", e.message);
    EXPECT_EQ(std::string("\0zuk\x13", 5), e.reply);
}

TEST(QueryServer, OversizedDatagramIsCutToTheCapacity)
{
    std::string directory = make_temp_directory();
    std::string scenario = directory + "/oversized.txt";
    write_file(scenario, read_file(SCENARIOS + "/team-game.txt") + "pad 3000\n");
    Exchange e = exchange_with({"--scenario", scenario});
    remove_tree(directory);
    // Linux hands over the first 2048 bytes; no byte lands past the buffer.
    EXPECT_EQ("", e.message);
    EXPECT_EQ(REPLY_CAPACITY, e.reply_length);
}

// The port text counts modulo 65536: a port below 34464 is also reached as
// itself plus 65536.
TEST(QueryServer, PortTextIsTakenModulo65536)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        int port = 20000 + (int)((getpid() * 7 + attempt * 1013) % 14000);
        Exchange e;
        try {
            e = exchange_with(team_game({"--port", std::to_string(port)}),
                              std::to_string(port + 65536).c_str());
        } catch (const std::exception &) {
            continue;   // the port was taken
        }
        EXPECT_EQ("", e.message) << port + 65536;
        return;
    }
    FAIL() << "no free port below 34464";
}

// A reply whose request id is another query's comes first: the reply that
// answers ours is taken, byte for byte, and the stale one is not.
TEST(QueryServerTakesTheAnswer, ReplyAfterAStaleAnswerIsTaken)
{
    Exchange e = exchange_with(team_game({"--stale", "1"}));
    EXPECT_EQ("", e.message);
    EXPECT_EQ(team_game_reply(), e.reply);
    EXPECT_EQ((int)e.reply.size(), e.reply_length);
}

// Why each kind of exchange ended, how long it took, and its round trip.
TEST(QueryServerTellsWhy, EachOutcomeHasItsFailureAndItsTime)
{
    const std::string closed = std::to_string(closed_udp_port());
    const struct {
        const char *name;
        std::vector<std::string> standin_arguments;
        const char *port;   // null: the stand-in's
        const char *address;
        QueryFailure failure;
        double at_least_seconds, at_most_seconds;
    } cases[] = {
        {"answered", team_game(), nullptr, "127.0.0.1", QUERY_ANSWERED, 0, 0.5},
        {"silent", team_game({"--silent"}), nullptr, "127.0.0.1", QUERY_TIMED_OUT, 0.9, 1.5},
        // Strangers' datagrams do not make the server's reply a wrong one.
        {"silent among strangers",
         team_game({"--silent", "--foreign", "20", "--foreign-delay", "10"}), nullptr,
         "127.0.0.1", QUERY_TIMED_OUT, 0.9, 1.5},
        {"wrong request id", team_game({"--reply-id", "7a756b14"}), nullptr, "127.0.0.1",
         QUERY_NOT_A_REPLY, 0.9, 1.5},
        {"echo", {"--echo"}, nullptr, "127.0.0.1", QUERY_NOT_A_REPLY, 0.9, 1.5},
        // ICMP port unreachable: not waited for.
        {"closed port", team_game(), closed.c_str(), "127.0.0.1", QUERY_REFUSED, 0, 0.5},
        {"refused destination", team_game(), nullptr, "224.0.0.1", QUERY_SEND_FAILED, 0, 0.5},
    };
    for (const auto &c : cases) {
        Exchange e = exchange_with(c.standin_arguments, c.port, c.address);
        EXPECT_EQ(c.failure, e.failure) << c.name;
        EXPECT_GE(e.seconds, c.at_least_seconds) << c.name;
        EXPECT_LE(e.seconds, c.at_most_seconds) << c.name;
        if (c.failure == QUERY_ANSWERED) {
            EXPECT_GE(e.round_trip_us, 0) << c.name;
            EXPECT_LT(e.round_trip_us, (long)(e.seconds * 1e6) + 1) << c.name;
        } else {
            EXPECT_EQ(-1, e.round_trip_us) << c.name;
            EXPECT_EQ(-1, e.reply_length) << c.name;
        }
    }
}

// A batch of several servers, each a stand-in (or a given port) on
// loopback, asked at once from one socket.
struct BatchRun {
    std::vector<ServerAnswer> answers;
    std::vector<std::string> reports;   // what each stand-in counted
    double seconds = 0;
};

struct BatchEntry {
    int standin;        // index into the stand-ins, or -1: port is used
    const char *port;   // with standin -1
};

BatchRun ask_batch(const std::vector<std::vector<std::string>> &standins,
                   const std::vector<BatchEntry> &entries)
{
    std::vector<Standin> started;
    for (const auto &arguments : standins)
        started.push_back(start_standin(arguments));
    BatchRun run;
    run.answers.resize(entries.size());
    for (size_t k = 0; k < entries.size(); k++) {
        ServerStatus &status = run.answers[k].status;
        clear_status(&status);
        snprintf(status.address, sizeof status.address, "127.0.0.1");
        const std::string port = entries[k].standin >= 0
                                     ? std::to_string(started[entries[k].standin].port)
                                     : entries[k].port;
        snprintf(status.port, sizeof status.port, "%s", port.c_str());
    }
    socket_handle sock = open_udp_socket();
    auto start = std::chrono::steady_clock::now();
    query_servers(sock, run.answers.data(), (int)run.answers.size());
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close_socket(sock);
    for (Standin &standin : started)
        run.reports.push_back(stop_standin(standin));
    return run;
}

std::string reply_of(const ServerAnswer &answer)
{
    return answer.reply_length < 0 ? "" : std::string(answer.reply, (size_t)answer.reply_length);
}

std::string free_for_all_reply()
{
    return reply_of_scenario("free-for-all.txt");
}

std::vector<std::string> free_for_all(std::vector<std::string> more = {})
{
    more.insert(more.begin(), {"--scenario", SCENARIOS + "/free-for-all.txt"});
    return more;
}

// A server listed twice is sent two queries and fills both rows; the batch
// ends as soon as all have answered.
TEST(QueryServers, ServerListedTwiceGetsBothRows)
{
    BatchRun run = ask_batch({team_game(), free_for_all()}, {{0, nullptr}, {1, nullptr}, {0, nullptr}});
    EXPECT_EQ("queries 2 exact 2 other 0\n", run.reports[0]);
    EXPECT_EQ(team_game_reply(), reply_of(run.answers[0]));
    EXPECT_EQ(free_for_all_reply(), reply_of(run.answers[1]));
    EXPECT_EQ(team_game_reply(), reply_of(run.answers[2]));
    for (const ServerAnswer &answer : run.answers)
        EXPECT_EQ(QUERY_ANSWERED, answer.failure);
    EXPECT_LT(run.seconds, 0.5);
}

// A second reply to one query fills no other row (not the silent server's)
// and does not end the wait for the server that answers late.
TEST(QueryServers, ServerAnsweringTwiceFillsOneRowAndEndsNoWait)
{
    BatchRun run = ask_batch({team_game({"--answers", "3"}), team_game({"--silent"}),
                              free_for_all({"--delay", "400"})},
                             {{0, nullptr}, {1, nullptr}, {2, nullptr}});
    EXPECT_EQ(team_game_reply(), reply_of(run.answers[0]));
    EXPECT_EQ(QUERY_TIMED_OUT, run.answers[1].failure);
    EXPECT_EQ(-1, run.answers[1].reply_length);
    EXPECT_EQ(QUERY_ANSWERED, run.answers[2].failure);
    EXPECT_EQ(free_for_all_reply(), reply_of(run.answers[2]));
    EXPECT_GE(run.answers[2].round_trip_us, 350000);
}

// Refused ports and refused destinations are not waited for: with only
// them beside a server that answers, the batch ends at once.
TEST(QueryServers, RefusedEntriesAreNotWaitedFor)
{
    const std::string closed = std::to_string(closed_udp_port());
    BatchRun run = ask_batch({team_game()}, {{-1, closed.c_str()}, {0, nullptr}, {-1, closed.c_str()}});
    EXPECT_EQ(QUERY_REFUSED, run.answers[0].failure);
    EXPECT_EQ(QUERY_ANSWERED, run.answers[1].failure);
    EXPECT_EQ(QUERY_REFUSED, run.answers[2].failure);
    EXPECT_LT(run.seconds, 0.5);
}

// Strangers' datagrams all through the wait, and a second longer: the
// batch still ends one second after its last send.
TEST(QueryServers, StrangersDoNotProlongTheWait)
{
    BatchRun run = ask_batch(
        {team_game({"--silent", "--foreign", "300", "--foreign-delay", "7", "--foreign-bind",
                    "127.0.0.2"}),
         team_game({"--silent", "--foreign", "300", "--foreign-delay", "7"}), team_game()},
        {{0, nullptr}, {1, nullptr}, {2, nullptr}});
    EXPECT_EQ(QUERY_TIMED_OUT, run.answers[0].failure);
    EXPECT_EQ(QUERY_TIMED_OUT, run.answers[1].failure);
    EXPECT_EQ(QUERY_ANSWERED, run.answers[2].failure);
    // The strangers send for 2.1 s; a wait that each of them moved would
    // last past 3 s.
    EXPECT_GE(run.seconds, 0.95);
    EXPECT_LT(run.seconds, 1.5);
}

// Whether a datagram answers our query, at each length around the five
// bytes of the type byte and the request id. The bytes after length are the
// rest of a true answer, so a check that reads past the datagram takes it.
TEST(IsReplyToQuery, NeedsTheTypeByteAndTheWholeRequestIdWithinTheLength)
{
    const std::string answer("\0zuk\x13\xff", 6);
    const struct {
        const char *name;
        std::string bytes;
        int length;
        bool answers;
    } cases[] = {
        {"empty", answer, 0, false},
        {"type byte alone", answer, 1, false},
        {"type byte and three bytes of the id", answer, 4, false},
        {"type byte and the id", answer, 5, true},
        {"type byte, the id and one byte more", answer, 6, true},
        {"type byte 1", std::string("\x01zuk\x13", 5), 5, false},
        {"last byte of the id wrong", std::string("\0zuk\x14", 5), 5, false},
        {"first byte of the id wrong", std::string("\0yuk\x13", 5), 5, false},
        {"the query itself", std::string("\xfe\xfd\0zuk\x13\xff\xff\xff", 10), 10, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.answers, is_reply_to_query(c.bytes.data(), c.length)) << c.name;
}

// Never this network, multicast, reserved or broadcast, whether the request
// names the address or a host name that resolves to it: the send sentence at
// once, and the socket never sends (an unbound socket gets a port of its own
// with its first send, even one that the system refuses). All in a private
// network, so that a refusal that breaks sends nothing off the machine.
struct RefusedHost {
    const char *name;      // in the hosts file, or null: the address itself is asked
    const char *address;   // where the name resolves to
};

const RefusedHost REFUSED_HOSTS[] = {
    {nullptr, "0"},
    {nullptr, "0.0.0.0"},
    {nullptr, "0.1.2.3"},
    {nullptr, "224.0.0.1"},
    {nullptr, "239.255.255.250"},
    {nullptr, "240.0.0.1"},
    {nullptr, "255.255.255.255"},
    {"this-network.test", "0.0.0.0"},
    {"end-of-this-network.test", "0.255.255.255"},
    {"multicast.test", "224.0.0.1"},
    {"end-of-multicast.test", "239.255.255.255"},
    {"reserved.test", "240.0.0.0"},
    {"end-of-reserved.test", "255.255.255.254"},
    {"broadcast.test", "255.255.255.255"},
};

// The hosts file of the private network: each refused name, and one name of
// the loopback address, which proves that the file is read.
std::string refused_hosts_file()
{
    std::string hosts = "127.0.0.1 localhost\n127.0.0.1 reachable.test\n";
    for (const RefusedHost &host : REFUSED_HOSTS)
        if (host.name != nullptr)
            hosts += std::string(host.address) + " " + host.name + "\n";
    return hosts;
}

Exchange query_host(const char *host)
{
    return exchange_with(team_game(), nullptr, host);
}

TEST(QueryServerRefusesDestination, NothingIsSentAndTheSendSentenceComesAtOnce)
{
    REQUIRE_PRIVATE_NETWORK();
    in_private_network(
        [] {
            Exchange reachable = query_host("reachable.test");
            EXPECT_EQ("", reachable.message) << "the hosts file is not read";
            Exchange missing = query_host("missing.test");
            EXPECT_EQ(SEND_FAILED_MESSAGE, missing.message);
            EXPECT_EQ(QUERY_NAME_NOT_FOUND, missing.failure);

            for (const RefusedHost &host : REFUSED_HOSTS) {
                const char *asked = host.name != nullptr ? host.name : host.address;
                // A send that failed, not a name that was not found: the
                // name resolved, into the refused address.
                Exchange q = query_host(asked);
                EXPECT_EQ(SEND_FAILED_MESSAGE, q.message) << asked;
                EXPECT_EQ(-1, q.reply_length) << asked;
                EXPECT_EQ(QUERY_SEND_FAILED, q.failure) << asked;
                EXPECT_LT(q.seconds, 0.5) << asked;
                EXPECT_EQ(0, q.local_port) << asked << ": the socket has sent";
                // This network's addresses would reach the stand-in on this host.
                EXPECT_EQ("queries 0 exact 0 other 0\n", q.report) << asked;
            }
        },
        refused_hosts_file());
}

TEST(QueryServerRefusesDestination, RefusedBlocksEndWhereTheyShould)
{
    const struct {
        const char *address;
        bool refused;
    } cases[] = {
        {"0.0.0.0", true},          {"0.255.255.255", true},  {"1.0.0.0", false},
        {"127.0.0.1", false},       {"223.255.255.255", false}, {"224.0.0.0", true},
        {"239.255.255.255", true},  {"240.0.0.0", true},      {"255.255.255.254", true},
        {"255.255.255.255", true},  {"10.0.0.1", false},      {"192.0.2.7", false},
    };
    for (const auto &c : cases) {
        struct in_addr address;
        ASSERT_EQ(1, inet_pton(AF_INET, c.address, &address)) << c.address;
        EXPECT_EQ(c.refused, is_refused_destination(address.s_addr)) << c.address;
    }
}

} // namespace
