// The status exchange against the stand-in game server on loopback.
#include "query/query.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>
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

TEST(QueryServer, ReceivesTheReplyAfterOneExactQuery)
{
    Exchange e = exchange_with(team_game());
    EXPECT_EQ("", e.message);
    EXPECT_GT(e.reply_length, 100);
    EXPECT_EQ(0, e.reply.compare(0, 5, std::string("\0zuk\x13", 5)));
    EXPECT_EQ("queries 1 exact 1 other 0\n", e.report);
}

TEST(QueryServer, EmptyDatagramIsASuccess)
{
    Exchange e = exchange_with({"--hex", SCENARIOS + "/empty.hex"});
    EXPECT_EQ("", e.message);
    EXPECT_EQ(0, e.reply_length);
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

TEST(QueryServer, ForeignDatagramIsDroppedAndTheReplyTaken)
{
    Exchange e = exchange_with(team_game({"--foreign", "1"}));
    EXPECT_EQ("", e.message);
    EXPECT_EQ(0, e.reply.compare(0, 5, std::string("\0zuk\x13", 5)));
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

TEST(ResolveServerAddress, DottedQuadsAndNames)
{
    EXPECT_EQ(htonl(0x7F000001), resolve_server_address("127.0.0.1"));
    EXPECT_EQ(htonl(0x7F000001), resolve_server_address("localhost"));
    EXPECT_EQ(INADDR_NONE, resolve_server_address("255.255.255.255"));
}

} // namespace
