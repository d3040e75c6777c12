// The status exchange against the stand-in game server on loopback.
#include "query/query.h"
#include "request/answer.h"
#include "standin/scenario.h"
#include "support/page_capture.h"
#include "support/case_name.h"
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
    int reply_length = 0;
    std::string reply;
    double seconds = 0;
    std::string report;   // what the stand-in counted
};

Exchange exchange_with(const std::vector<std::string> &standin_arguments,
                       const char *port_text = nullptr)
{
    Standin standin = start_standin(standin_arguments);
    ServerStatus status;
    clear_status(&status);
    strcpy(status.address, "127.0.0.1");
    snprintf(status.port, sizeof status.port, "%s",
             port_text != nullptr ? port_text : std::to_string(standin.port).c_str());

    char reply[REPLY_CAPACITY];
    Exchange result;
    result.reply_length = REPLY_CAPACITY;
    socket_handle sock = open_udp_socket();
    auto start = std::chrono::steady_clock::now();
    result.message = query_server(sock, &status, reply, &result.reply_length);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close_socket(sock);
    if (result.message.empty())
        result.reply.assign(reply, (size_t)result.reply_length);
    result.report = stop_standin(standin);
    return result;
}

std::vector<std::string> team_game(std::vector<std::string> more = {})
{
    more.insert(more.begin(), {"--scenario", SCENARIOS + "/team-game.txt"});
    return more;
}

// The bytes that the stand-in sends for the team game.
std::string team_game_reply()
{
    Scenario scenario = empty_scenario();
    std::string error;
    if (!read_scenario_file(SCENARIOS + "/team-game.txt", &scenario, &error))
        throw std::runtime_error(error);
    return build_reply(scenario, standard_request_id());
}

// The page that a run writes for the exchange's outcome.
std::string page_of(const Exchange &e)
{
    ServerStatus status;
    clear_status(&status);
    strcpy(status.address, "127.0.0.1");
    strcpy(status.port, "2302");
    std::vector<char> reply(e.reply.begin(), e.reply.end());
    if (e.message.empty())
        parse_status_reply(reply.data(), e.reply_length, &status);
    const Request request = {0, false, false};
    CapturedPage out;
    write_server_answer(&status, &request, e.message.c_str());
    return out.text();
}

// The team game's reply reached the page, and nothing of the foreign one
// (whose server, map and game type are all called "foreign").
void expect_team_game_page(const Exchange &e)
{
    std::string page = page_of(e);
    for (const char *shown : {"<title>Halo Ingame Carnage Report for Blood Gulch CTF</title>",
                              "<td>bloodgulch</td>", "<td class=\"red\">Kestrel</td>",
                              "<td class=\"blue\">Sabretooth</td>", "./mapname/Unknown.gif"})
        EXPECT_NE(std::string::npos, page.find(shown)) << shown;
    EXPECT_EQ(std::string::npos, page.find("foreign"));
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

TEST(QueryServer, SilentServerGivesTheReceiveSentenceOnce)
{
    Exchange e = exchange_with(team_game({"--silent"}));
    EXPECT_EQ(RECEIVE_FAILED_MESSAGE, e.message);
    EXPECT_EQ(-1, e.reply_length);
    EXPECT_GE(e.seconds, 0.9);
    EXPECT_LT(e.seconds, 3.0);
    EXPECT_EQ("queries 1 exact 1 other 0\n", e.report) << "the query is never sent again";
}

// A foreign datagram comes first, a well-formed reply to our query.
struct ForeignCase {
    const char *name;
    std::vector<std::string> standin_arguments;   // besides the team game's scenario
};

void PrintTo(const ForeignCase &c, std::ostream *out)
{
    *out << c.name;
}

const ForeignCase FOREIGN_CASES[] = {
    {"from another port", {"--foreign", "1"}},
    {"from another address", {"--foreign", "1", "--foreign-bind", "127.0.0.2"}},
    {"from the server port of another address",
     {"--foreign", "1", "--foreign-bind", "127.0.0.2", "--foreign-from-server-port"}},
};

class ForeignDatagram : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignDatagram, IsDroppedAndTheReplyTaken)
{
    Exchange e = exchange_with(team_game(GetParam().standin_arguments));
    EXPECT_EQ("", e.message);
    EXPECT_EQ(team_game_reply(), e.reply);
    expect_team_game_page(e);
    EXPECT_EQ("queries 1 exact 1 other 0\n", e.report);
}

INSTANTIATE_TEST_SUITE_P(Senders, ForeignDatagram, testing::ValuesIn(FOREIGN_CASES),
                         NamedAfterCase());

// One foreign datagram at 0.8 s and then silence: the wait still ends one
// second after the query, not one second after the foreign datagram.
TEST(QueryServer, ForeignDatagramLateInTheSecondDoesNotLengthenTheWait)
{
    Exchange e = exchange_with(team_game({"--silent", "--delay", "800", "--foreign", "1"}));
    EXPECT_EQ(RECEIVE_FAILED_MESSAGE, e.message);
    EXPECT_EQ(-1, e.reply_length);
    EXPECT_GE(e.seconds, 0.9);
    EXPECT_LT(e.seconds, 1.4);
}

TEST(QueryServer, ForeignFloodStillEndsWithinTheSecond)
{
    // A datagram every 5 ms for longer than the wait, and no answer.
    Exchange e = exchange_with(
        team_game({"--silent", "--foreign", "400", "--foreign-delay", "5"}));
    EXPECT_EQ(RECEIVE_FAILED_MESSAGE, e.message);
    EXPECT_EQ(-1, e.reply_length);
    EXPECT_LT(e.seconds, 1.5);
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

// Only an answer to our query is the reply: from the server's address and
// port, and beginning with the type byte 0 and our request id. Anything else
// from the server is dropped, and the second runs out.
struct NotAnAnswer {
    const char *name;
    std::vector<std::string> standin_arguments;
};

void PrintTo(const NotAnAnswer &c, std::ostream *out)
{
    *out << c.name;
}

const NotAnAnswer NOT_ANSWERS[] = {
    {"echo of the query", {"--echo"}},
    {"another request id", team_game({"--reply-id", "7a756b14"})},
    {"first byte not 0", team_game({"--reply-type", "01"})},
    {"empty datagram", {"--hex", SCENARIOS + "/empty.hex"}},
    {"type byte and three bytes of the id", {"--hex", SCENARIOS + "/four-bytes.hex"}},
};

class QueryServerTakesOnlyAnAnswer : public testing::TestWithParam<NotAnAnswer> {};

TEST_P(QueryServerTakesOnlyAnAnswer, OtherDatagramsFromTheServerAreDropped)
{
    const NotAnAnswer &c = GetParam();
    Exchange e = exchange_with(c.standin_arguments);
    EXPECT_EQ(RECEIVE_FAILED_MESSAGE, e.message);
    EXPECT_EQ(-1, e.reply_length);
    EXPECT_GE(e.seconds, 0.9);
    EXPECT_LT(e.seconds, 1.5);
    EXPECT_EQ("queries 1 exact 1 other 0\n", e.report);
}

INSTANTIATE_TEST_SUITE_P(FromTheServer, QueryServerTakesOnlyAnAnswer,
                         testing::ValuesIn(NOT_ANSWERS), NamedAfterCase());

TEST(QueryServerTakesTheAnswer, ReplyAfterAStaleAnswerIsTaken)
{
    Exchange e = exchange_with(team_game({"--stale", "1"}));
    EXPECT_EQ("", e.message);
    EXPECT_EQ(0, e.reply.compare(0, 5, std::string("\0zuk\x13", 5)));
    EXPECT_GT(e.reply_length, 100);
}

// Never this network, multicast, reserved or broadcast: the send sentence at
// once, and the socket never sends (an unbound socket gets a port of its own
// with its first send, even one that the system refuses).
TEST(QueryServerRefusesDestination, NothingIsSentAndTheSendSentenceComesAtOnce)
{
    for (const char *address : {"0", "0.0.0.0", "0.1.2.3", "224.0.0.1", "239.255.255.250",
                                "240.0.0.1", "255.255.255.255"}) {
        Standin standin = start_standin(team_game());
        ServerStatus status;
        clear_status(&status);
        strcpy(status.address, address);
        snprintf(status.port, sizeof status.port, "%d", standin.port);
        char reply[REPLY_CAPACITY];
        int reply_length = REPLY_CAPACITY;
        socket_handle sock = open_udp_socket();
        auto start = std::chrono::steady_clock::now();
        std::string message = query_server(sock, &status, reply, &reply_length);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        struct sockaddr_in local = {};
        socklen_t local_length = sizeof local;
        ASSERT_EQ(0, getsockname(sock, (struct sockaddr *)&local, &local_length));
        close_socket(sock);

        EXPECT_EQ(SEND_FAILED_MESSAGE, message) << address;
        EXPECT_EQ(REPLY_CAPACITY, reply_length) << address;
        EXPECT_LT(seconds, 0.5) << address;
        EXPECT_EQ(0, ntohs(local.sin_port)) << address << ": the socket has sent";
        // 0 and 0.0.0.0 would reach the stand-in on this host.
        EXPECT_EQ("queries 0 exact 0 other 0\n", stop_standin(standin)) << address;
    }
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

TEST(ResolveServerAddress, DottedQuadsAndNames)
{
    EXPECT_EQ(htonl(0x7F000001), resolve_server_address("127.0.0.1"));
    EXPECT_EQ(htonl(0x7F000001), resolve_server_address("localhost"));
    EXPECT_EQ(INADDR_NONE, resolve_server_address("255.255.255.255"));
}

} // namespace
