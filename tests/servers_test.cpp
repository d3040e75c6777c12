// The site's list of game servers: which requests it lets through, what
// they are then sent to, and which lists cannot be read.
#include "list/servers.h"
#include "request/params.h"
#include "support/case_name.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const LOCAL = "<local name>";
const char *const PASSES = "";
const char *const NOT_LISTED = SERVER_NOT_LISTED_MESSAGE;
const char *const UNREADABLE = SERVER_LIST_UNREADABLE_MESSAGE;

struct ListCase {
    const char *name;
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
    {"no list, any server", nullptr, "address=192.0.2.7&port=9", PASSES, "192.0.2.7", "9"},
    {"no list, no query text", nullptr, nullptr, PASSES, LOCAL, "2302"},
    // A list of exactly "*": any server, on purpose.
    {"star list, any server", "*", "address=192.0.2.7&port=9", PASSES, "192.0.2.7", "9"},
    {"star list, no query text", "*", nullptr, PASSES, LOCAL, "2302"},
    // White space, commas and comments around the one star do not matter;
    // a star beside other entries, or inside one, makes the list unreadable.
    {"star among separators", " ,\n* ,", "address=192.0.2.7", PASSES, "192.0.2.7", "2302"},
    {"star and a comment", "# any server\n*  # on purpose", "address=192.0.2.7&port=9", PASSES,
     "192.0.2.7", "9"},
    {"star before an entry", "*,game", "address=game", UNREADABLE, "game", ""},
    {"star after an entry", "game *", "address=game", UNREADABLE, "game", ""},
    {"two stars", "* *", "address=game", UNREADABLE, "game", ""},
    {"star inside an entry", "game*:2302", "address=game*", UNREADABLE, "game*", ""},
    {"star as the port", "game:*", "address=game", UNREADABLE, "game", ""},
    // A comment runs from # to the line's end, also right after an entry.
    {"comment lines", "# the site's servers\ngame:2303 # the main one\n# other:1\n",
     "address=other&port=1", NOT_LISTED, "other", "1"},
    {"entry before a comment", "game:2303# main\nother", "address=game", PASSES, "game",
     "2303"},
    {"entry after a comment line", "# game:2303\nother:1", "address=other", PASSES, "other",
     "1"},
    {"only comments", "# nothing yet\n#\n", "address=game", NOT_LISTED, "game", ""},
    // One entry.
    {"listed host and port",
     "127.0.0.1:2303", "address=127.0.0.1&port=2303", PASSES, "127.0.0.1", "2303"},
    {"listed host, no port", "127.0.0.1:2303", "address=127.0.0.1", PASSES, "127.0.0.1", "2303"},
    {"listed host, empty port",
     "127.0.0.1:2303", "address=127.0.0.1&port=", PASSES, "127.0.0.1", "2303"},
    {"listed host, other port",
     "127.0.0.1:2303", "address=127.0.0.1&port=2302", NOT_LISTED, "127.0.0.1", "2302"},
    {"other host, listed port",
     "127.0.0.1:2303", "address=192.0.2.7&port=2303", NOT_LISTED, "192.0.2.7", "2303"},
    {"entry without port, default port",
     "127.0.0.1", "address=127.0.0.1&port=2302", PASSES, "127.0.0.1", "2302"},
    {"entry without port, no port", "127.0.0.1", "address=127.0.0.1", PASSES, "127.0.0.1", "2302"},
    {"entry without port, other port",
     "127.0.0.1", "address=127.0.0.1&port=2303", NOT_LISTED, "127.0.0.1", "2303"},
    // Ports are compared digit for digit.
    {"port with a leading zero",
     "127.0.0.1", "address=127.0.0.1&port=02302", NOT_LISTED, "127.0.0.1", "02302"},
    {"entry port with a leading zero",
     "127.0.0.1:02302", "address=127.0.0.1&port=2302", NOT_LISTED, "127.0.0.1", "2302"},
    {"both ports with a leading zero",
     "127.0.0.1:02302", "address=127.0.0.1&port=02302", PASSES, "127.0.0.1", "02302"},
    {"port with a tail",
     "127.0.0.1:2302", "address=127.0.0.1&port=2302x", NOT_LISTED, "127.0.0.1", "2302x"},
    // Several entries of one host: without a port the first one counts.
    {"first of several entries",
     "game:2302 game:2303,game:2304", "address=game", PASSES, "game", "2302"},
    {"third of several entries",
     "game:2302 game:2303,game:2304", "address=game&port=2304", PASSES, "game", "2304"},
    {"port of none of several entries",
     "game:2302 game:2303,game:2304", "address=game&port=2305", NOT_LISTED, "game", "2305"},
    {"first entry of the host", "other:1 game:2303 game", "address=game", PASSES, "game", "2303"},
    {"entry without port after one with",
     "other:1 game:2303 game", "address=game&port=2302", PASSES, "game", "2302"},
    // A request's ASCII letters compare without case; its own spelling is
    // what gets sent. The list spells a host as no other: in lower case.
    {"request in capitals",
     "gamebox.example:2303", "address=GAMEBOX.Example&port=2303", PASSES, "GAMEBOX.Example",
     "2303"},
    {"entry in capitals", "GameBox.Example:2303", "address=gamebox.example", UNREADABLE,
     "gamebox.example", ""},
    {"entry LOCALHOST", "LOCALHOST", "address=localhost", UNREADABLE, "localhost", ""},
    {"entry of non-ASCII letters", "\xc3\xa9t\xc3\xa9", "address=\xc3\xa9t\xc3\xa9", UNREADABLE,
     "\xc3\xa9t\xc3\xa9", ""},
    {"entry after a byte-order mark", "\xef\xbb\xbflocalhost", "address=localhost", UNREADABLE,
     "localhost", ""},
    {"names and addresses of every form", "game-1.example 10.0.0.255 0.0.0.0 a.b-c.d9",
     "address=a.b-c.d9", PASSES, "a.b-c.d9", "2302"},
    // Other spellings of a listed address are other hosts.
    {"short form of a dotted quad", "127.0.0.1:2302", "address=127.1", NOT_LISTED, "127.1", ""},
    {"dotted quad as a number",
     "127.0.0.1:2302", "address=2130706433", NOT_LISTED, "2130706433", ""},
    {"dotted quad in hex", "127.0.0.1:2302", "address=0x7f000001", NOT_LISTED, "0x7f000001", ""},
    {"dotted quad in octal", "127.0.0.1:2302", "address=0177.0.0.1", NOT_LISTED, "0177.0.0.1", ""},
    {"dotted quad with a leading zero",
     "127.0.0.1:2302", "address=127.0.0.01", NOT_LISTED, "127.0.0.01", ""},
    {"name for a listed dotted quad",
     "127.0.0.1:2302", "address=localhost", NOT_LISTED, "localhost", ""},
    {"dotted quad for a listed name",
     "localhost:2302", "address=127.0.0.1&port=2302", NOT_LISTED, "127.0.0.1", "2302"},
    {"name with a trailing dot",
     "localhost:2302", "address=localhost.", NOT_LISTED, "localhost.", ""},
    {"dot as a percent escape",
     "localhost:2302", "address=localhost%2E", NOT_LISTED, "localhost%2E", ""},
    {"name after a space", "localhost:2302", "address= localhost", NOT_LISTED, " localhost", ""},
    {"name with the port in it",
     "localhost:2302", "address=localhost:2302", NOT_LISTED, "localhost:2302", ""},
    {"longer dotted quad", "127.0.0.1", "address=127.0.0.10", NOT_LISTED, "127.0.0.10", ""},
    {"shorter dotted quad", "127.0.0.10", "address=127.0.0.1", NOT_LISTED, "127.0.0.1", ""},
    // A request without an address gets the first entry, host and port.
    {"no address, first entry", "game:2303 other", nullptr, PASSES, "game", "2303"},
    {"empty address, first entry", "game:2303 other", "address=&refresh=5", PASSES, "game", "2303"},
    {"empty query, first entry without port", "other game:2303", "", PASSES, "other", "2302"},
    {"no address, port of the first entry", "game:2303 other", "port=9", PASSES, "game", "2303"},
    // Separators: white space and commas, any number of them.
    {"separators of every kind", " \t,a,\n,b\r\v\fc ,, ", "address=c", PASSES, "c", "2302"},
    {"comma inside the address", "a,b", "address=a,b", NOT_LISTED, "a,b", ""},
    // Set but empty: no server at all.
    {"empty list", "", "address=game", NOT_LISTED, "game", ""},
    {"empty list, no query text", "", nullptr, NOT_LISTED, "", ""},
    {"list of separators only", " ,\t\n, ", "port=2303", NOT_LISTED, "", "2303"},
    // The longest host and the port range's ends are entries like others.
    {"longest host", LONGEST_HOST, "address=" LONGEST_HOST, PASSES, LONGEST_HOST, "2302"},
    {"ends of the port range",
     "game:1 game:65535", "address=game&port=65535", PASSES, "game", "65535"},
    // Any malformed entry refuses every request, even one that is listed.
    {"entry without host", ":2302", "address=game", UNREADABLE, "game", ""},
    {"entry with empty port", "game:", "address=game", UNREADABLE, "game", ""},
    {"entry port 0", "game:0", "address=game", UNREADABLE, "game", ""},
    {"entry port of zeros", "game:00000", "address=game", UNREADABLE, "game", ""},
    {"entry port 65536", "game:65536", "address=game", UNREADABLE, "game", ""},
    {"entry port 99999", "game:99999", "address=game", UNREADABLE, "game", ""},
    {"entry port of 6 digits", "game:123456", "address=game", UNREADABLE, "game", ""},
    {"entry port with a letter", "game:23a", "address=game", UNREADABLE, "game", ""},
    {"entry port with a plus sign", "game:+23", "address=game", UNREADABLE, "game", ""},
    {"entry port negative", "game:-1", "address=game", UNREADABLE, "game", ""},
    {"entry with two ports", "game:2302:2303", "address=game", UNREADABLE, "game", ""},
    {"IPv6 entry", "[::1]:2302", "address=game", UNREADABLE, "game", ""},
    {"entry with an ampersand", "game&x:2302", "address=game", UNREADABLE, "game", ""},
    {"entry with an underscore", "game_x", "address=game", UNREADABLE, "game", ""},
    {"entry label empty", "game..example", "address=game", UNREADABLE, "game", ""},
    {"entry ending with a dot", "game.", "address=game", UNREADABLE, "game", ""},
    {"entry label starting with -", "-game", "address=game", UNREADABLE, "game", ""},
    {"entry label ending with -", "game-.example", "address=game", UNREADABLE, "game", ""},
    {"entry short dotted quad", "127.1", "address=game", UNREADABLE, "game", ""},
    {"entry address as a number", "2130706433", "address=game", UNREADABLE, "game", ""},
    {"entry dotted quad with a leading zero", "127.0.0.01", "address=game", UNREADABLE, "game", ""},
    {"entry dotted quad past 255", "127.0.0.256", "address=game", UNREADABLE, "game", ""},
    {"entry of five numbers", "1.2.3.4.5", "address=game", UNREADABLE, "game", ""},
    {"entry host of 65 characters", TOO_LONG_HOST, "address=game", UNREADABLE, "game", ""},
    {"malformed entry after a listed one",
     "game:2302 game:x", "address=game&port=2302", UNREADABLE, "game", "2302"},
    {"malformed entry, no query text", "game bad:", nullptr, UNREADABLE, "", ""},
};

void PrintTo(const ListCase &c, std::ostream *out)
{
    *out << c.name << ": VANTREL_SERVERS=" << (c.servers == nullptr ? "(unset)" : c.servers)
         << " QUERY_STRING=" << (c.query == nullptr ? "(unset)" : c.query);
}

SiteList list_of(const char *text)
{
    SiteList list;
    site_list_of_text(text, "VANTREL_SERVERS", &list);
    return list;
}

class ServerList : public testing::TestWithParam<ListCase> {};

TEST_P(ServerList, LetsThroughOnlyWhatItLists)
{
    const ListCase &c = GetParam();
    ServerStatus status;
    clear_status(&status);
    Request request;
    const SiteList list = list_of(c.servers);
    std::string message = read_request(c.query, &list, &status, &request);

    EXPECT_EQ(c.message, message);
    EXPECT_EQ(c.address == LOCAL ? shown_host_name() : c.address, status.address);
    EXPECT_EQ(std::string(c.port), status.port);
    for (const char *reference : status.info)
        EXPECT_EQ(nullptr, reference);
}

INSTANTIATE_TEST_SUITE_P(Lists, ServerList, testing::ValuesIn(LIST_CASES), NamedAfterCase());

// A refused request's page reloads like any other error page.
TEST(ServerListRefusal, KeepsTheRefresh)
{
    ServerStatus status;
    clear_status(&status);
    Request request;
    const SiteList list = list_of("game:2302");
    std::string message = read_request("address=other&refresh=30", &list, &status, &request);
    EXPECT_EQ(NOT_LISTED, message);
    EXPECT_EQ(30, request.refresh);
}

// The list file: its text as a list, and every file that cannot be read
// making the list unreadable, without blocking on a FIFO.
TEST(ListFile, ReadsEntriesAndCommentsAndRefusesWhatIsNoSmallFile)
{
    const std::string directory = make_temp_directory();
    const std::string comment_line = "# " + std::string(77, '-') + "\n";   // 80 bytes
    std::string at_the_limit;
    while (at_the_limit.size() + comment_line.size() <= (size_t)LIST_FILE_LIMIT - 15)
        at_the_limit += comment_line;
    at_the_limit += "game:2303";
    at_the_limit += std::string((size_t)LIST_FILE_LIMIT - at_the_limit.size(), '\n');
    write_file(directory + "/servers", "# the site's servers\ngame:2303  # main\nother\n");
    write_file(directory + "/at-the-limit", at_the_limit);
    write_file(directory + "/too-large", at_the_limit + "\n");
    write_file(directory + "/malformed", "game:2303\nother:\n");
    write_file(directory + "/marked", "\xef\xbb\xbfgame:2303\n");
    write_file(directory + "/with-nul", std::string("game:2303\0other", 15));
    write_file(directory + "/star", "# any server\n*\n");
    write_file(directory + "/unreadable", "game:2303\n");
    chmod((directory + "/unreadable").c_str(), 0);
    ASSERT_EQ(0, mkfifo((directory + "/fifo").c_str(), 0600));
    ASSERT_EQ(0, mkdir((directory + "/folder").c_str(), 0700));

    const struct {
        std::string path;
        ListMeaning meaning;
        ListFault fault;
        int entries;
    } cases[] = {
        {directory + "/servers", LIST_SERVERS, LIST_FAULT_NONE, 2},
        {directory + "/at-the-limit", LIST_SERVERS, LIST_FAULT_NONE, 1},
        {directory + "/star", LIST_ANY_SERVER, LIST_FAULT_NONE, 0},
        {directory + "/too-large", LIST_UNREADABLE, LIST_FAULT_TOO_LARGE, 0},
        {directory + "/malformed", LIST_UNREADABLE, LIST_FAULT_ENTRY, 0},
        {directory + "/marked", LIST_UNREADABLE, LIST_FAULT_ENTRY, 0},
        {directory + "/with-nul", LIST_UNREADABLE, LIST_FAULT_NUL, 0},
        {directory + "/missing", LIST_UNREADABLE, LIST_FAULT_FILE_MISSING, 0},
        {directory + "/unreadable", LIST_UNREADABLE, LIST_FAULT_FILE_MISSING, 0},
        {directory + "/fifo", LIST_UNREADABLE, LIST_FAULT_NOT_A_FILE, 0},
        {directory + "/folder", LIST_UNREADABLE, LIST_FAULT_NOT_A_FILE, 0},
        {"/dev/null", LIST_UNREADABLE, LIST_FAULT_NOT_A_FILE, 0},
        {"/dev/zero", LIST_UNREADABLE, LIST_FAULT_NOT_A_FILE, 0},
    };
    for (const auto &c : cases) {
        if (c.path == directory + "/unreadable" && geteuid() == 0)
            continue;   // root reads it anyway
        SiteList list;
        read_list_file(c.path.c_str(), &list);
        EXPECT_EQ(c.meaning, list.meaning) << c.path;
        EXPECT_EQ(c.fault, list.problem.fault) << c.path;
        EXPECT_EQ(c.entries, list.entry_count) << c.path;
        EXPECT_EQ(c.path, list.source);
    }
    // The refusal names the entry, its bytes that do not show as \xHH.
    SiteList list;
    read_list_file((directory + "/marked").c_str(), &list);
    char why[512];
    describe_list_problem(&list, why, sizeof why);
    EXPECT_STREQ("entry 1, \"\\xEF\\xBB\\xBFgame:2303\", is not HOST or HOST:PORT (HOST a "
                 "lower-case host name or a dotted address, PORT from 1 to 65535)",
                 why);
    read_list_file((directory + "/servers").c_str(), &list);
    ListedServer servers[BATCH_CAPACITY];
    ASSERT_EQ(2, read_list_entries(&list, 0, servers, BATCH_CAPACITY));
    EXPECT_STREQ("game", servers[0].address);
    EXPECT_STREQ("2303", servers[0].port);
    EXPECT_STREQ("other", servers[1].address);
    EXPECT_STREQ("2302", servers[1].port);
    ServerStatus status;
    clear_status(&status);
    snprintf(status.address, sizeof status.address, "game");
    EXPECT_EQ(PASSES, std::string(hold_to_server_list(&status, &list)));
    remove_tree(directory);
}

// VANTREL_SERVERS when set (even empty), else the file the build names,
// else the built-in list.
TEST(SiteList, SourcesInTheirOrder)
{
    const std::string directory = make_temp_directory();
    const std::string file = directory + "/servers";
    write_file(file, "file:1\n");
    const struct {
        const char *name;
        const char *environment;
        std::string file;
        const char *builtin;
        ListMeaning meaning;
        const char *first;   // the first entry's host, or null
    } cases[] = {
        {"environment first", "env:1", file, "builtin:1", LIST_SERVERS, "env"},
        {"empty environment", "", file, "builtin:1", LIST_EMPTY, nullptr},
        {"then the file", nullptr, file, "builtin:1", LIST_SERVERS, "file"},
        {"a missing file is no fallback", nullptr, directory + "/missing", "builtin:1",
         LIST_UNREADABLE, nullptr},
        {"then the built-in list", nullptr, "", "builtin:1", LIST_SERVERS, "builtin"},
        {"no list at all", nullptr, "", "", LIST_ANY_SERVER, nullptr},
    };
    for (const auto &c : cases) {
        SiteList list;
        read_site_list_from(c.environment, c.file.c_str(), c.builtin, &list);
        EXPECT_EQ(c.meaning, list.meaning) << c.name;
        ListedServer first[1];
        const int count = read_list_entries(&list, 0, first, 1);
        EXPECT_EQ(c.first != nullptr ? 1 : 0, count) << c.name;
        if (c.first != nullptr && count == 1) {
            EXPECT_STREQ(c.first, first[0].address) << c.name;
        }
    }
    remove_tree(directory);
}

// Entries from any place in the list, for programs that ask the list in
// batches of BATCH_CAPACITY.
TEST(SiteList, EntriesFromAnyPlace)
{
    std::string text;
    for (int k = 1; k <= 40; k++)
        text += "host" + std::to_string(k) + ":" + std::to_string(k) + "\n";
    const SiteList list = list_of(text.c_str());
    EXPECT_EQ(40, list.entry_count);
    ListedServer servers[BATCH_CAPACITY];
    EXPECT_EQ(BATCH_CAPACITY, read_list_entries(&list, 0, servers, BATCH_CAPACITY));
    ASSERT_EQ(8, read_list_entries(&list, BATCH_CAPACITY, servers, BATCH_CAPACITY));
    EXPECT_STREQ("host33", servers[0].address);
    EXPECT_STREQ("40", servers[7].port);
    EXPECT_EQ(0, read_list_entries(&list, 40, servers, BATCH_CAPACITY));
}

} // namespace
