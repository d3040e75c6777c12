// standin/standin_test.cpp -- tests of the stand-in game server: scenario
// errors, the exact bytes of a built reply, the sample scenarios against a
// real server's reply, and the program itself on loopback.
#include "standin/scenario.h"
#include "tests/support/case_name.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A byte string from a literal that may hold NUL bytes.
template <size_t N>
std::string bytes(const char (&literal)[N])
{
    // N counts the terminating NUL that the compiler adds, so N - 1 drops just that one. A NUL
    // written out at the end of the literal stays.
    return std::string(literal, N - 1);
}

std::string query_bytes()
{
    // The explicit size is needed because the third byte is NUL; building from the pointer alone
    // would stop after FE FD.
    return std::string(STATUS_QUERY_BYTES, STATUS_QUERY_SIZE);
}

// The files that write_temp_file wrote, removed when the test process ends,
// so that no run leaves them in the system's temporary folder.
struct TempFiles {
    std::vector<std::string> paths;
    ~TempFiles()
    {
        // A name written twice in one process is listed twice. The second removal then fails,
        // which does no harm as the result is ignored.
        for (const std::string &path : paths)
            std::remove(path.c_str());
    }
};
// At namespace scope its destructor runs at normal process exit, after the tests, so a file
// outlives the test that wrote it.
TempFiles temp_files;

// ctest runs each case in a process of its own and several at once, so the
// file is named after the process: two cases that write "reply.hex" must
// not truncate each other's file while a stand-in reads it.
std::string write_temp_file(const std::string &name, const std::string &contents)
{
    std::string path = ::testing::TempDir() + "standin_" + std::to_string(getpid()) +
                       "_" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a program is started on its path.
    std::ofstream(path, std::ios::binary) << contents;
    temp_files.paths.push_back(path);
    return path;
}

/* =========================== Scenario errors ============================ */

struct ErrorCase {
    const char *name;
    const char *text;       // scenario file contents
    const char *expected;   // the whole message
};

// Each text fails on its last line, and the message is compared whole. In ShortHexEscape the digit
// after \x4 is missing, so the '|' is taken as the second digit and fails; the message quotes the
// four characters from the backslash, "\x4|". MalformedNumber has two letters O after the 3.
const ErrorCase ERROR_CASES[] = {
    // comments and blank lines still count as lines
    {"UnknownDirective", "# a comment\n\nplyer A|1|2|3\n",
     "t.txt:3: unknown directive 'plyer'"},
    {"BadEscape", "player A\\q|1|2|3\n", "t.txt:1: bad escape '\\q'"},
    {"BadEscapeInKey", "server host\\name x\n", "t.txt:1: bad escape '\\n'"},
    {"EscapeAtEnd", "server hostname A\\\n",
     "t.txt:1: bad escape '\\' at end of line"},
    {"ShortHexEscape", "team R\\x4|1\n",
     "t.txt:1: bad escape '\\x4|': \\x needs two hex digits"},
    {"NulEscape", "server hostname \\x00\n",
     "t.txt:1: bad escape '\\x00': NUL ends a string; use truncate or a raw file"},
    {"MalformedNumber", "truncate 3OO\n", "t.txt:1: malformed number '3OO'"},
    {"NegativeNumber", "pad -5\n", "t.txt:1: malformed number '-5'"},
    {"MissingNumber", "truncate\n", "t.txt:1: malformed number ''"},
    {"TwoNumbers", "pad 10 20\n", "t.txt:1: malformed number '10 20'"},
    // more than one datagram can carry
    {"PadTooLarge", "pad 70000\n", "t.txt:1: number 70000 is larger than 65507"},
    {"ServerWithoutKey", "server\n", "t.txt:1: server needs a key"},
    {"NoTeamsWithValue", "no_teams yes\n", "t.txt:1: no_teams takes no value"},
};

// gtest finds this through the argument's type and uses it to show the parameter. Without it a
// failure would print the raw bytes of the struct, so it has to stay in the namespace of
// ErrorCase.
void PrintTo(const ErrorCase &row, std::ostream *out)
{
    *out << row.name;
}

// Adds nothing to the gtest base; it exists to tie the TEST_P below to the table given in
// INSTANTIATE_TEST_SUITE_P.
class ScenarioErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScenarioErrorTest, NamesFileLineAndProblem)
{
    std::istringstream input(GetParam().text);
    Scenario scenario = empty_scenario();
    std::string error;
    EXPECT_FALSE(parse_scenario(input, "t.txt", &scenario, &error));
    EXPECT_EQ(error, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ScenarioErrorTest, ::testing::ValuesIn(ERROR_CASES),
                         [](const ::testing::TestParamInfo<ErrorCase> &row) {
                             // Used as part of the test's name, so each row needs a different name
                             // made of letters, digits and underscores.
                             return std::string(row.param.name);
                         });

TEST(ScenarioFile, MissingFileIsNamed)
{
    Scenario scenario = empty_scenario();
    std::string error;
    // Goes through the file reader, as the table above uses string streams and never reaches
    // open_failure. The message has no line number because no line was read.
    EXPECT_FALSE(read_scenario_file("/nonexistent/s.txt", &scenario, &error));
    EXPECT_EQ(error, "/nonexistent/s.txt: cannot open: No such file or directory");
}

/* ============================ Reply layout ============================== */

struct LayoutCase {
    const char *name;
    const char *text;          // scenario file contents
    std::string request_id;
    std::string expected;      // the whole reply
};

// The expected literals are broken up where an escape would otherwise swallow the next characters:
// "\0" followed by 5 would be one octal escape, and \x13 followed by "ab" one long hex escape. In
// TruncateAfterTheServerSection the cut at 10 is 5 bytes of type and id, 4 of "k" and "v" with
// their NULs, and the NUL that ends the section.
const LayoutCase LAYOUT_CASES[] = {
    {"FullReply",
     "server hostname A b  \n"          // the value keeps its inner and trailing spaces
     "server password\n"                // an empty value
     "  # an indented comment\r\n"
     "player P\\|Q|5|40|0\r\n"          // an escaped bar and a CRLF line end
     "player \\xE9&<>\"\\\\|-1|999|1\n"  // a high byte, page specials, a backslash
     "team Red|2\n"
     "team Blue|1\n",
     standard_request_id(),
     bytes("\0zuk\x13"
           "hostname\0A b  \0password\0\0"
           "\0"
           "\0\x02" "player_\0score_\0ping_\0team_\0\0"
           "P|Q\0" "5\0" "40\0" "0\0"
           "\xE9&<>\"\\\0" "-1\0" "999\0" "1\0"
           "\0\x02" "team_t\0score_t\0\0"
           "Red\0" "2\0" "Blue\0" "1\0")},
    {"NoTeamsOtherFields",
     "server k v\n"
     "player_fields name_ frags_\n"
     "player X|1\n"
     "player Y|2|3\n"   // any number of values
     "no_teams\n",
     "ABCD",
     bytes("\0ABCD" "k\0v\0" "\0"
           "\0\x02" "name_\0frags_\0\0"
           "X\0" "1\0" "Y\0" "2\0" "3\0")},
    {"NoPlayersNoTeams",
     "server k v\n",
     standard_request_id(),
     bytes("\0zuk\x13" "k\0v\0" "\0"
           "\0\0" "player_\0score_\0ping_\0team_\0\0"
           "\0\0" "team_t\0score_t\0\0")},
    {"TruncateThenPad",
     "server abc def\n"
     "truncate 7\n"
     "pad 10\n",
     standard_request_id(),
     bytes("\0zuk\x13" "ab" "xxx")},
    {"TruncateAfterTheServerSection",
     "server k v\n"
     "no_teams\n"
     "truncate 10\n",
     standard_request_id(),
     bytes("\0zuk\x13" "k\0v\0" "\0")},
};

void PrintTo(const LayoutCase &row, std::ostream *out)
{
    *out << row.name;
}

// A fixture of its own, since a gtest parameter table belongs to one fixture class and its row
// type.
class ReplyLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ReplyLayoutTest, BytesAreExact)
{
    std::istringstream input(GetParam().text);
    Scenario scenario = empty_scenario();
    std::string error;
    // Stops here on a parse error, since comparing the bytes of a half-read scenario would only
    // hide the message.
    ASSERT_TRUE(parse_scenario(input, "t.txt", &scenario, &error)) << error;
    EXPECT_EQ(build_reply(scenario, GetParam().request_id), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ReplyLayoutTest, ::testing::ValuesIn(LAYOUT_CASES),
                         [](const ::testing::TestParamInfo<LayoutCase> &row) {
                             return std::string(row.param.name);
                         });

TEST(ReplyLayout, PlayerCountAbove255)
{
    Scenario scenario = empty_scenario();
    // 300 needs both count bytes: 1 * 256 + 44, which is 01 2C. A writer that kept only the low
    // byte would pass the small tables above but not this.
    scenario.players.assign(300, {"p"});
    std::string reply = build_reply(scenario, "ABCD");
    // With no server pairs the count starts at offset 6: one type byte, four id bytes and the NUL
    // that ends the empty server section.
    EXPECT_EQ(reply.substr(6, 2), bytes("\x01\x2C"));
}

/* ========================= Hexadecimal replies ========================== */

TEST(HexReply, ReadsWordsOfAnyEvenLength)
{
    // Covers leading and trailing spaces, a blank line, both letter cases and a word of two bytes:
    // 0a0B becomes 0A 0B.
    std::istringstream input("00 4f 52\n  0a0B  \n\nff\n");
    std::string decoded;
    std::string error;
    ASSERT_TRUE(parse_hex(input, "r.hex", &decoded, &error)) << error;
    EXPECT_EQ(decoded, bytes("\x00\x4f\x52\x0a\x0b\xff"));
}

TEST(HexReply, BadWordsAreNamed)
{
    // The first word has only hex digits but an odd number of them; the second has an even length
    // but a 'g'. Both conditions share one message.
    const char *bad[][2] = {
        {"00 41\n4\n", "r.hex:2: '4' is not an even number of hex digits"},
        {"00 4g\n", "r.hex:1: '4g' is not an even number of hex digits"},
    };
    for (const auto &row : bad) {
        std::istringstream input(row[0]);
        std::string decoded;
        std::string error;
        EXPECT_FALSE(parse_hex(input, "r.hex", &decoded, &error)) << row[0];
        EXPECT_EQ(error, row[1]);
    }
}

/* ================== Sample scenarios and a real reply ==================== */

// The sections of a reply, read by its counts the way a game server writes
// them. complete is false when the bytes do not end where the counts say.
struct ReplyShape {
    // The lists are filled as the bytes are read, so after an early stop they hold what was found
    // up to that point.
    std::vector<std::string> keys;
    std::vector<std::string> player_fields;
    int player_count = 0;
    std::vector<std::string> team_fields;
    int team_count = 0;
    bool complete = false;
};

bool take_string(const std::string &reply, size_t *at, std::string *text)
{
    // Starting past the end is allowed: find then reports npos. On failure *at and *text stay as
    // they were.
    size_t zero = reply.find('\0', *at);
    if (zero == std::string::npos)
        return false;
    *text = reply.substr(*at, zero - *at);
    *at = zero + 1;
    return true;
}

bool take_count(const std::string &reply, size_t *at, int *count)
{
    // The casts below matter because char may be signed: a byte such as FF would otherwise count
    // as -1 and not 255.
    if (*at + 2 > reply.size())
        return false;
    *count = static_cast<unsigned char>(reply[*at]) * 256 +
             static_cast<unsigned char>(reply[*at + 1]);
    *at += 2;
    return true;
}

// Reads names up to the empty one that ends the list.
bool take_names(const std::string &reply, size_t *at, std::vector<std::string> *names)
{
    std::string name;
    // For the bytes "a_", NUL, "b_", NUL, NUL this collects two names and leaves *at just after
    // the last NUL, where the values begin.
    while (take_string(reply, at, &name) && !name.empty())
        names->push_back(name);
    return name.empty();
}

bool skip_values(const std::string &reply, size_t *at, size_t count)
{
    std::string value;
    // The values are read only to move *at forward. A count of zero succeeds without reading.
    for (size_t i = 0; i < count; i++)
        if (!take_string(reply, at, &value))
            return false;
    return true;
}

ReplyShape shape_of(const std::string &reply)
{
    ReplyShape shape;
    // Skips the type byte and the four id bytes; neither is checked here.
    size_t at = 5;
    std::string key;
    std::string value;
    while (take_string(reply, &at, &key) && !key.empty()) {
        shape.keys.push_back(key);
        // A key without a terminated value ends the reading, and complete is still false.
        if (!take_string(reply, &at, &value))
            return shape;
    }
    // The order is the layout of the reply, and || stops at the first part that fails. Values have
    // no count of their own: their number is entries times field names, so 3 players with 4 fields
    // means 12 strings.
    if (!take_count(reply, &at, &shape.player_count) ||
        !take_names(reply, &at, &shape.player_fields) ||
        !skip_values(reply, &at, shape.player_count * shape.player_fields.size()) ||
        !take_count(reply, &at, &shape.team_count) ||
        !take_names(reply, &at, &shape.team_fields) ||
        !skip_values(reply, &at, shape.team_count * shape.team_fields.size()))
        return shape;
    // Bytes left over also make a reply incomplete. So does a missing team section, which means a
    // no_teams scenario never gets a complete shape.
    shape.complete = at == reply.size();
    return shape;
}

Scenario read_sample(const std::string &name)
{
    Scenario scenario = empty_scenario();
    std::string error;
    // EXPECT and not ASSERT, because gtest's fatal checks return without a value and cannot be
    // used in a function that returns one. After a failure the caller gets whatever was read.
    EXPECT_TRUE(read_scenario_file(std::string(SCENARIO_DIR) + "/" + name,
                                   &scenario, &error)) << error;
    return scenario;
}

// Compared as a vector, so the order of the keys counts too, not just their presence.
const std::vector<std::string> REAL_KEYS = {
    "hostname", "gamever", "hostport", "maxplayers", "password", "mapname",
    "dedicated", "gamemode", "game_classic", "numplayers", "gametype",
    "teamplay", "gamevariant", "fraglimit", "player_flags", "game_flags"};

class SampleScenarioTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SampleScenarioTest, LooksLikeARealServer)
{
    Scenario scenario = read_sample(GetParam());
    std::vector<std::string> keys;
    for (const auto &pair : scenario.server_pairs)
        keys.push_back(pair.first);
    EXPECT_EQ(keys, REAL_KEYS);
    // Fatal, because the next line indexes the pairs. The 16 is the length of REAL_KEYS.
    ASSERT_EQ(scenario.server_pairs.size(), 16u);
    // Index 9 is "numplayers" in REAL_KEYS: the number the sample states must agree with its
    // player lines.
    EXPECT_EQ(scenario.server_pairs[9].second, std::to_string(scenario.players.size()));
    // Four values match the four default player field names. A longer or shorter entry would shift
    // all that follows, since shape_of steps over values by count.
    for (const auto &player : scenario.players)
        EXPECT_EQ(player.size(), 4u) << player[0];

    ReplyShape shape = shape_of(build_reply(scenario, standard_request_id()));
    EXPECT_TRUE(shape.complete);
    // The count decoded from the two reply bytes has to match the entries that went in.
    EXPECT_EQ(shape.player_count, static_cast<int>(scenario.players.size()));
}

INSTANTIATE_TEST_SUITE_P(Files, SampleScenarioTest,
                         ::testing::Values("team-game.txt", "free-for-all.txt", "empty.txt"),
                         [](const ::testing::TestParamInfo<std::string> &row) {
                             // The file names contain '-' and '.', which gtest does not accept in
                             // a test name, so they go through case_name.
                             return case_name(row.param);
                         });

TEST(SampleScenario, TeamGameHasTheShapeOfARealReply)
{
    std::string path = std::string(FIXTURE_DIR) + "/real/derived_gameq_halo_1_combined.hex";
    // The fixture is optional: where it cannot be read the test is skipped and does not fail.
    if (access(path.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no fixture at " << path;
    std::string real;
    std::string error;
    ASSERT_TRUE(read_hex_file(path, &real, &error)) << error;

    ReplyShape real_shape = shape_of(real);
    ReplyShape our_shape = shape_of(build_reply(read_sample("team-game.txt"),
                                                standard_request_id()));
    // Both must be complete before the lists are compared, as a reading that stopped early leaves
    // them partly filled.
    ASSERT_TRUE(real_shape.complete);
    ASSERT_TRUE(our_shape.complete);
    // Only the structure is compared: keys, field names and the number of teams. Values and the
    // number of players may differ between the two replies.
    EXPECT_EQ(our_shape.keys, real_shape.keys);
    EXPECT_EQ(our_shape.player_fields, real_shape.player_fields);
    EXPECT_EQ(our_shape.team_fields, real_shape.team_fields);
    EXPECT_EQ(our_shape.team_count, real_shape.team_count);
}

/* ========================= The program on loopback ======================= */

// The program itself, both of its output streams on pipes.
Process start_program(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {STANDIN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.environment = {"PATH=/usr/bin:/bin"};
    return launch(argv, options, true);
}

// Reads the "listening 127.0.0.1 PORT" line; returns the port, 0 on failure.
int read_port(const Process &child)
{
    std::string line = read_output(child.out_fd, true, 3000);
    const std::string prefix = "listening 127.0.0.1 ";
    // Compares only the start of the line. A shorter line or an error text differs as well and
    // gives 0, which the tests refuse with ASSERT_GT.
    if (line.compare(0, prefix.size(), prefix) != 0)
        return 0;
    return atoi(line.c_str() + prefix.size());
}

// The tests own the socket and close sock themselves; the struct has no destructor.
struct Client {
    int sock;
    sockaddr_in server;
};

Client open_client(int port)
{
    Client client;
    // The socket is deliberately left unconnected. A connected UDP socket would accept datagrams
    // from the server's address only, and the foreign ones these tests wait for would be dropped
    // by the system.
    client.sock = socket(AF_INET, SOCK_DGRAM, 0);
    client.server = sockaddr_in{};
    client.server.sin_family = AF_INET;
    // Port and address go into the structure in network byte order; receive turns the sender's
    // port back with ntohs so that the tests can compare it with the printed one.
    client.server.sin_port = htons(static_cast<uint16_t>(port));
    client.server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return client;
}

void send_to_server(const Client &client, const std::string &datagram)
{
    // The result is not examined. A datagram that was not sent shows up as a receive that times
    // out.
    sendto(client.sock, datagram.data(), datagram.size(), 0,
           reinterpret_cast<const sockaddr *>(&client.server), sizeof client.server);
}

// Receives one datagram within timeout_ms; *from_port gets its sender's
// port (and *from_address its address, when asked). Returns false when
// none came.
bool receive(const Client &client, int timeout_ms, std::string *datagram, int *from_port,
             std::string *from_address = nullptr)
{
    pollfd readable = {client.sock, POLLIN, 0};
    // poll returns 0 on timeout and -1 on error; both count as "none came". Without it recvfrom
    // would block for good when the server stays silent.
    if (poll(&readable, 1, timeout_ms) <= 0)
        return false;
    // Larger than DATAGRAM_CAPACITY, 65507, so recvfrom never cuts a datagram short and the tests
    // compare all of its bytes.
    char buffer[65536];
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    ssize_t got = recvfrom(client.sock, buffer, sizeof buffer, 0,
                           reinterpret_cast<sockaddr *>(&sender), &length);
    // Zero is not a failure for UDP: it is an empty datagram, and the caller gets an empty string.
    if (got < 0)
        return false;
    datagram->assign(buffer, static_cast<size_t>(got));
    *from_port = ntohs(sender.sin_port);
    if (from_address != nullptr) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
        *from_address = text;
    }
    return true;
}

TEST(Standin, AnswersTheQueryAndReportsTheCounts)
{
    std::string scenario_path = std::string(SCENARIO_DIR) + "/team-game.txt";
    Process child = start_program({"--scenario", scenario_path, "--max-queries", "1",
                                 "--lifetime", "5"});
    ASSERT_GT(child.pid, 0);
    int port = read_port(child);
    ASSERT_GT(port, 0);

    Client client = open_client(port);
    // Sent first to show that it neither gets a reply nor uses up the one query of --max-queries:
    // the program must still be there for the query that follows.
    send_to_server(client, "hello");   // counted, not answered
    send_to_server(client, query_bytes());
    std::string reply;
    int from_port = 0;
    ASSERT_TRUE(receive(client, 2000, &reply, &from_port));
    EXPECT_EQ(from_port, port);
    // The expected bytes come from the same scenario file and build_reply in this process, so the
    // program must send them unaltered.
    EXPECT_EQ(reply, build_reply(read_sample("team-game.txt"), standard_request_id()));

    EXPECT_EQ(wait_for_process(child, 3), 0);
    // Both datagrams count as queries; one matches the status query exactly and "hello" is the
    // other.
    EXPECT_EQ(read_output(child.out_fd, true, 1000), "queries 2 exact 1 other 1");
    close(client.sock);
    close_pipes(child);
}

TEST(Standin, SilentServerSendsOnlyForeignDatagramsAndStopsOnSigterm)
{
    Process child = start_program({"--scenario", std::string(SCENARIO_DIR) + "/empty.txt",
                                 "--silent", "--foreign", "2", "--lifetime", "5"});
    ASSERT_GT(child.pid, 0);
    int port = read_port(child);
    ASSERT_GT(port, 0);

    Client client = open_client(port);
    // The literal is split because \x00 would otherwise take ABCD as further hex digits. The id
    // differs from the standard one and one FF is missing, so the final line is expected to count
    // it as neither exact nor other.
    send_to_server(client, bytes("\xFE\xFD\x00" "ABCD" "\xFF\xFF"));   // another client's query
    for (int i = 0; i < 2; i++) {
        std::string datagram;
        int from_port = 0;
        ASSERT_TRUE(receive(client, 2000, &datagram, &from_port)) << i;
        // The foreign datagrams carry the id of the query just sent, so here the sender's port is
        // what tells them from a real reply.
        EXPECT_NE(from_port, port);
        EXPECT_EQ(datagram.substr(0, 5), bytes("\0ABCD"));
        EXPECT_NE(datagram.find("foreign"), std::string::npos);
    }
    std::string late;
    int late_port = 0;
    // A third datagram within 300 ms would be either one foreign datagram too many or the reply
    // that --silent should hold back.
    EXPECT_FALSE(receive(client, 300, &late, &late_port));

    // Started without --max-queries, so the test has to end the program itself. An exit status of
    // 0 and the printed counts show an orderly stop.
    EXPECT_EQ(stop_process(child, 3), 0);
    EXPECT_EQ(read_output(child.out_fd, true, 1000), "queries 1 exact 0 other 0");
    close(client.sock);
    close_pipes(child);
}

// A datagram from the right port of another host: the foreign socket on
// 127.0.0.2 at the server's own port, then the real reply from 127.0.0.1.
TEST(Standin, ForeignDatagramFromTheServerPortOfAnotherAddress)
{
    Process child = start_program({"--scenario", std::string(SCENARIO_DIR) + "/empty.txt",
                                 "--foreign", "1", "--foreign-bind", "127.0.0.2",
                                 "--foreign-from-server-port", "--max-queries", "1",
                                 "--lifetime", "5"});
    ASSERT_GT(child.pid, 0);
    int port = read_port(child);
    ASSERT_GT(port, 0);

    Client client = open_client(port);
    send_to_server(client, query_bytes());
    // The order is part of the test: the foreign datagram has to arrive before the reply. A client
    // that takes the first datagram from the right port would be misled.
    const char *const expected_senders[] = {"127.0.0.2", "127.0.0.1"};
    for (const char *expected_sender : expected_senders) {
        std::string datagram, from_address;
        int from_port = 0;
        ASSERT_TRUE(receive(client, 2000, &datagram, &from_port, &from_address))
            << expected_sender;
        EXPECT_EQ(from_address, expected_sender);
        // The port is the same for both senders, so only the address tells them apart.
        EXPECT_EQ(from_port, port) << expected_sender;
        EXPECT_EQ(datagram.find("foreign") != std::string::npos,
                  std::string(expected_sender) == "127.0.0.2");
    }
    EXPECT_EQ(wait_for_process(child, 3), 0);
    close(client.sock);
    close_pipes(child);
}

TEST(Standin, ReplaysHexBytesWithTheQuerysIdAfterTheDelay)
{
    // Two lines of hex, decoded as a type byte 00, a four-byte id and then "hi" with its NUL. Only
    // the id is expected to change in the replay.
    std::string hex_path = write_temp_file("reply.hex", "00 43 4f 52 59\n68 69 00\n");
    Process child = start_program({"--hex", hex_path, "--answers", "2", "--delay", "200",
                                 "--max-queries", "1", "--lifetime", "5"});
    ASSERT_GT(child.pid, 0);
    int port = read_port(child);
    ASSERT_GT(port, 0);

    Client client = open_client(port);
    // Read before the query goes out, so the measured span includes the whole delay. A later
    // reading could come out just under 200 ms.
    auto sent = std::chrono::steady_clock::now();
    send_to_server(client, query_bytes());
    // One query has to bring two identical datagrams, as --answers asks.
    for (int i = 0; i < 2; i++) {
        std::string reply;
        int from_port = 0;
        ASSERT_TRUE(receive(client, 2000, &reply, &from_port)) << i;
        EXPECT_EQ(reply, bytes("\0zuk\x13hi\0"));   // the stored id CORY is replaced
    }
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(200));
    EXPECT_EQ(wait_for_process(child, 3), 0);
    close(client.sock);
    close_pipes(child);
}

// What is not a game server's answer to the query: an echo, another
// request id, another first byte; and stale answers before the reply.
TEST(Standin, PlaysRepliesThatDoNotAnswerTheQuery)
{
    const std::string hex_path = write_temp_file("reply.hex", "00 43 4f 52 59\n68 69 00\n");
    const std::string query = query_bytes();
    struct Row {
        std::vector<std::string> arguments;
        std::vector<std::string> datagrams;   // in the order they arrive
    };
    // Each row changes one thing. --reply-id is given in mixed case and ends in 00, so a NUL
    // inside the id must survive. With --stale the two early datagrams carry 85 8A 94 EC, which is
    // the query's id 7A 75 6B 13 with every bit inverted, and the proper reply comes last.
    const std::vector<Row> rows = {
        {{"--echo"}, {query}},
        {{"--hex", hex_path, "--reply-id", "01fe7A00"}, {bytes("\0\x01\xfe\x7a\0hi\0")}},
        {{"--hex", hex_path, "--reply-type", "01"}, {bytes("\x01zuk\x13hi\0")}},
        {{"--hex", hex_path, "--stale", "2"},
         {bytes("\0\x85\x8a\x94\xechi\0"), bytes("\0\x85\x8a\x94\xechi\0"),
          bytes("\0zuk\x13hi\0")}},
    };
    // Every row gets a new program and a new socket, so a late datagram from one row cannot be
    // taken for an answer in the next.
    for (const Row &row : rows) {
        std::vector<std::string> arguments = row.arguments;
        arguments.insert(arguments.end(), {"--max-queries", "1", "--lifetime", "5"});
        Process child = start_program(arguments);
        ASSERT_GT(child.pid, 0);
        int port = read_port(child);
        ASSERT_GT(port, 0);

        Client client = open_client(port);
        send_to_server(client, query);
        for (const std::string &expected : row.datagrams) {
            std::string datagram;
            int from_port = 0;
            ASSERT_TRUE(receive(client, 2000, &datagram, &from_port)) << row.arguments[0];
            EXPECT_EQ(from_port, port);
            EXPECT_EQ(datagram, expected) << row.arguments[0];
        }
        std::string late;
        int late_port = 0;
        // Nothing may follow the listed datagrams, so a row also fixes how many are sent.
        EXPECT_FALSE(receive(client, 100, &late, &late_port)) << row.arguments[0];
        EXPECT_EQ(wait_for_process(child, 3), 0);
        close(client.sock);
        close_pipes(child);
    }
}

TEST(Standin, PrintReplyWritesTheBuiltBytes)
{
    std::string scenario_path = std::string(SCENARIO_DIR) + "/free-for-all.txt";
    Process child = start_program({"--scenario", scenario_path, "--print-reply"});
    ASSERT_GT(child.pid, 0);
    // Read before waiting for the exit: a program blocked on a full pipe could not end. No
    // "listening" line is expected here, since the whole output must equal the reply.
    std::string printed = read_output(child.out_fd, false, 3000);
    EXPECT_EQ(wait_for_process(child, 3), 0);
    EXPECT_EQ(printed, build_reply(read_sample("free-for-all.txt"), standard_request_id()));
    close_pipes(child);
}

TEST(Standin, RefusesBadInputWithStatus2)
{
    std::string good = std::string(SCENARIO_DIR) + "/empty.txt";
    std::string bad = write_temp_file("bad.txt", "server hostname x\nplyer A\n");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--scenario", good, "--bind", "192.0.2.1"},
         "halo-standin: bad value '192.0.2.1' for --bind (only 127.0.0.0/8 is allowed)"},
        {{"--scenario", good, "--foreign-bind", "0.0.0.0"},
         "halo-standin: bad value '0.0.0.0' for --foreign-bind (only 127.0.0.0/8 is allowed)"},
        {{"--scenario", bad}, "halo-standin: " + bad + ":2: unknown directive 'plyer'"},
        {{"--scenario", good, "--port", "70000"}, "halo-standin: bad value '70000' for --port"},
        {{"--silent"}, "halo-standin: give one of --scenario, --raw, --hex and --echo"},
        {{"--scenario", good, "--foreign", "1", "--foreign-from-server-port"},
         "halo-standin: --foreign-from-server-port needs a --foreign-bind address other than "
         "the server's"},
        {{"--echo", "--scenario", good},
         "halo-standin: give only one of --scenario, --raw, --hex and --echo"},
        {{"--echo", "--reply-id", "7a756b"}, "halo-standin: bad value '7a756b' for --reply-id"},
        {{"--echo", "--reply-type", "0"}, "halo-standin: bad value '0' for --reply-type"},
        {{"--raw", "/nonexistent/r.bin"},
         "halo-standin: /nonexistent/r.bin: cannot open: No such file or directory"},
    };
    for (const auto &row : cases) {
        Process child = start_program(row.first);
        ASSERT_GT(child.pid, 0);
        std::string printed = read_output(child.out_fd, false, 3000);
        std::string complaint = read_output(child.err_fd, true, 3000);
        EXPECT_EQ(wait_for_process(child, 3), 2) << row.second;
        // Nothing on standard output means that the program refused before it announced a port.
        EXPECT_EQ(printed, "") << row.second;
        EXPECT_EQ(complaint, row.second);
        close_pipes(child);
    }
}

}  // namespace
