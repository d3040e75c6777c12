// The site's list of game servers: which requests it lets through, what
// they are then sent to, and which lists cannot be read.
#include "request/params.h"
#include "request/servers.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const char *const LOCAL = "<local name>";
const char *const PASSES = "";
const char *const NOT_LISTED = SERVER_NOT_LISTED_MESSAGE;
const char *const UNREADABLE = SERVER_LIST_UNREADABLE_MESSAGE;

struct ListCase {
    const char *servers;   // VANTREL_SERVERS; null: unset
    const char *query;     // QUERY_STRING; null: unset
    const char *message;   // what the request's page says; PASSES when it is sent
    const char *address;   // where it is sent, or what a refusal's title shows:
    const char *port;      // the request's own, empty where it names none
};

#define LONGEST_HOST "aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffff1234"   // 64
#define TOO_LONG_HOST LONGEST_HOST "5"

const ListCase LIST_CASES[] = {
    // No list: any server, as the request names it.
    {nullptr, "address=192.0.2.7&port=9", PASSES, "192.0.2.7", "9"},
    {nullptr, nullptr, PASSES, LOCAL, "2302"},
    // A list of exactly "*": any server, on purpose.
    {"*", "address=192.0.2.7&port=9", PASSES, "192.0.2.7", "9"},
    {"*", nullptr, PASSES, LOCAL, "2302"},
    {"* ", "address=192.0.2.7", NOT_LISTED, "192.0.2.7", ""},
    {"*,game", "address=game", PASSES, "game", "2302"},
    // One entry.
    {"127.0.0.1:2303", "address=127.0.0.1&port=2303", PASSES, "127.0.0.1", "2303"},
    {"127.0.0.1:2303", "address=127.0.0.1", PASSES, "127.0.0.1", "2303"},
    {"127.0.0.1:2303", "address=127.0.0.1&port=", PASSES, "127.0.0.1", "2303"},
    {"127.0.0.1:2303", "address=127.0.0.1&port=2302", NOT_LISTED, "127.0.0.1", "2302"},
    {"127.0.0.1:2303", "address=192.0.2.7&port=2303", NOT_LISTED, "192.0.2.7", "2303"},
    {"127.0.0.1", "address=127.0.0.1&port=2302", PASSES, "127.0.0.1", "2302"},
    {"127.0.0.1", "address=127.0.0.1", PASSES, "127.0.0.1", "2302"},
    {"127.0.0.1", "address=127.0.0.1&port=2303", NOT_LISTED, "127.0.0.1", "2303"},
    // Ports are compared digit for digit.
    {"127.0.0.1", "address=127.0.0.1&port=02302", NOT_LISTED, "127.0.0.1", "02302"},
    {"127.0.0.1:02302", "address=127.0.0.1&port=2302", NOT_LISTED, "127.0.0.1", "2302"},
    {"127.0.0.1:02302", "address=127.0.0.1&port=02302", PASSES, "127.0.0.1", "02302"},
    {"127.0.0.1:2302", "address=127.0.0.1&port=2302x", NOT_LISTED, "127.0.0.1", "2302x"},
    // Several entries of one host: without a port the first one counts.
    {"game:2302 game:2303,game:2304", "address=game", PASSES, "game", "2302"},
    {"game:2302 game:2303,game:2304", "address=game&port=2304", PASSES, "game", "2304"},
    {"game:2302 game:2303,game:2304", "address=game&port=2305", NOT_LISTED, "game", "2305"},
    {"other:1 game:2303 game", "address=game", PASSES, "game", "2303"},
    {"other:1 game:2303 game", "address=game&port=2302", PASSES, "game", "2302"},
    // ASCII letters of the host compare without case; the request's own
    // spelling is what gets sent.
    {"GameBox.Example:2303", "address=gamebox.example", PASSES, "gamebox.example", "2303"},
    {"gamebox.example:2303", "address=GAMEBOX.Example&port=2303", PASSES, "GAMEBOX.Example",
     "2303"},
    {"\xc3\xa9t\xc3\xa9", "address=\xc3\x89T\xc3\x89", NOT_LISTED, "\xc3\x89T\xc3\x89", ""},
    // Other spellings of a listed address are other hosts.
    {"127.0.0.1:2302", "address=127.1", NOT_LISTED, "127.1", ""},
    {"127.0.0.1:2302", "address=2130706433", NOT_LISTED, "2130706433", ""},
    {"127.0.0.1:2302", "address=0x7f000001", NOT_LISTED, "0x7f000001", ""},
    {"127.0.0.1:2302", "address=0177.0.0.1", NOT_LISTED, "0177.0.0.1", ""},
    {"127.0.0.1:2302", "address=127.0.0.01", NOT_LISTED, "127.0.0.01", ""},
    {"127.0.0.1:2302", "address=localhost", NOT_LISTED, "localhost", ""},
    {"localhost:2302", "address=127.0.0.1&port=2302", NOT_LISTED, "127.0.0.1", "2302"},
    {"localhost:2302", "address=localhost.", NOT_LISTED, "localhost.", ""},
    {"localhost:2302", "address=localhost%2E", NOT_LISTED, "localhost%2E", ""},
    {"localhost:2302", "address= localhost", NOT_LISTED, " localhost", ""},
    {"localhost:2302", "address=localhost:2302", NOT_LISTED, "localhost:2302", ""},
    {"127.0.0.1", "address=127.0.0.10", NOT_LISTED, "127.0.0.10", ""},
    {"127.0.0.10", "address=127.0.0.1", NOT_LISTED, "127.0.0.1", ""},
    // A request without an address gets the first entry, host and port.
    {"game:2303 other", nullptr, PASSES, "game", "2303"},
    {"game:2303 other", "address=&refresh=5", PASSES, "game", "2303"},
    {"other game:2303", "", PASSES, "other", "2302"},
    {"game:2303 other", "port=9", PASSES, "game", "2303"},
    // Separators: white space and commas, any number of them.
    {" \t,a,\n,b\r\v\fc ,, ", "address=c", PASSES, "c", "2302"},
    {"a,b", "address=a,b", NOT_LISTED, "a,b", ""},
    // Set but empty: no server at all.
    {"", "address=game", NOT_LISTED, "game", ""},
    {"", nullptr, NOT_LISTED, "", ""},
    {" ,\t\n, ", "port=2303", NOT_LISTED, "", "2303"},
    // The longest host and the port range's ends are entries like others.
    {LONGEST_HOST, "address=" LONGEST_HOST, PASSES, LONGEST_HOST, "2302"},
    {"game:1 game:65535", "address=game&port=65535", PASSES, "game", "65535"},
    // Any malformed entry refuses every request, even one that is listed.
    {":2302", "address=game", UNREADABLE, "game", ""},
    {"game:", "address=game", UNREADABLE, "game", ""},
    {"game:0", "address=game", UNREADABLE, "game", ""},
    {"game:00000", "address=game", UNREADABLE, "game", ""},
    {"game:65536", "address=game", UNREADABLE, "game", ""},
    {"game:99999", "address=game", UNREADABLE, "game", ""},
    {"game:123456", "address=game", UNREADABLE, "game", ""},
    {"game:23a", "address=game", UNREADABLE, "game", ""},
    {"game:+23", "address=game", UNREADABLE, "game", ""},
    {"game:-1", "address=game", UNREADABLE, "game", ""},
    {"game:2302:2303", "address=game", UNREADABLE, "game", ""},
    {"[::1]:2302", "address=game", UNREADABLE, "game", ""},
    {"game&x:2302", "address=game", UNREADABLE, "game", ""},
    {TOO_LONG_HOST, "address=game", UNREADABLE, "game", ""},
    {"game:2302 game:x", "address=game&port=2302", UNREADABLE, "game", "2302"},
    {"game bad:", nullptr, UNREADABLE, "", ""},
};

void PrintTo(const ListCase &c, std::ostream *out)
{
    *out << "VANTREL_SERVERS=" << (c.servers == nullptr ? "(unset)" : c.servers)
         << " QUERY_STRING=" << (c.query == nullptr ? "(unset)" : c.query);
}

class ServerList : public testing::TestWithParam<ListCase> {};

TEST_P(ServerList, LetsThroughOnlyWhatItLists)
{
    const ListCase &c = GetParam();
    ServerStatus status;
    clear_status(&status);
    Request request;
    std::string message = read_request(c.query, c.servers, &status, &request);

    EXPECT_EQ(c.message, message);
    EXPECT_EQ(c.address == LOCAL ? shown_host_name() : c.address, status.address);
    EXPECT_EQ(std::string(c.port), status.port);
    for (const char *reference : status.info)
        EXPECT_EQ(nullptr, reference);
}

INSTANTIATE_TEST_SUITE_P(Lists, ServerList, testing::ValuesIn(LIST_CASES),
                         [](const testing::TestParamInfo<ListCase> &row) {
                             return "Case" + std::to_string(row.index);
                         });

// A refused request's page reloads like any other error page.
TEST(ServerListRefusal, KeepsTheRefresh)
{
    ServerStatus status;
    clear_status(&status);
    Request request;
    std::string message = read_request("address=other&refresh=30", "game:2302", &status, &request);
    EXPECT_EQ(NOT_LISTED, message);
    EXPECT_EQ(30, request.refresh);
}

} // namespace
