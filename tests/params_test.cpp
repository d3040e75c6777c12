// The request parameters: substring search, no URL decoding, caps and
// defaults, for the query texts that decide what a request means.
#include "platform/platform.h"
#include "request/params.h"
#include "support/case_name.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The site without a list: any server may be asked.
const SiteList &no_list()
{
    // The list is built once, on the first call, and the same object is handed out for the rest of
    // the run, so callers may pass its address to read_request.
    static SiteList list = [] {
        SiteList none;
        site_list_of_text(nullptr, "the built-in list", &none);
        return none;
    }();
    return list;
}

// A marker for rows that expect this machine's own name, which is known only at run time and so
// cannot be written into the table.
const char *const LOCAL = "<local name>";

// One query text with what read_request must make of it. The port is expected as text, because
// "abc" is kept as it stands, while refresh is expected as the converted number.
struct RequestCase {
    const char *name;
    const char *query;   // null: no QUERY_STRING at all
    const char *address;
    const char *port;
    long refresh;
};

// Six runs of ten letters and four digits make 64 characters. It is a macro so that it joins with
// the string literals beside it in the rows.
#define ADDRESS_64 "aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffff1234"

// The refresh rows depend on cutting before converting: "00000000030" has 11 characters, its first
// ten are "0000000003", and the result is 3, not 30. "9999999999" has ten, so it is not cut but
// held to 2147483647. Conversion is decimal and stops at the first character that does not fit:
// "010" gives 10 and "0x1F" gives 0.
const RequestCase REQUEST_CASES[] = {
    {"no query text", nullptr, LOCAL, "2302", 0},
    {"empty query text", "", LOCAL, "2302", 0},
    {"address alone", "address=192.0.2.7", "192.0.2.7", "2302", 0},
    {"all three in another order", "refresh=30&port=2303&address=192.0.2.7", "192.0.2.7",
     "2303", 30},
    {"all three empty", "address=&port=&refresh=", LOCAL, "2302", 0},
    {"ampersands only", "&&&", LOCAL, "2302", 0},
    {"address twice", "address=a&address=b", "a", "2302", 0},
    // The search is case-sensitive, counts the end of a longer name and
    // finds a name inside another value.
    {"capital A", "Address=gamebox", LOCAL, "2302", 0},
    {"port at the end of xport", "xport=9", LOCAL, "9", 0},
    {"port inside report", "report=9&port=2303", LOCAL, "9", 0},
    {"port inside the address", "address=port=7", "port=7", "7", 0},
    {"semicolon inside the address", "address=gamebox;port=2303", "gamebox;port=2303", "2303",
     0},
    // Not URL-decoded.
    {"plus and percent escape kept", "address=my+box%20one", "my+box%20one", "2302", 0},
    {"equals sign inside the address", "address=a=b&port=2303", "a=b", "2303", 0},
    {"ampersand at the end", "address=abc&", "abc", "2302", 0},
    {"port not a number", "port=abc", LOCAL, "abc", 0},
    {"port of 5 digits", "port=12345", LOCAL, "12345", 0},
    // Cut to 5 characters.
    {"port of 6 digits", "port=123456", LOCAL, "12345", 0},
    {"port of 7 digits", "port=1234567", LOCAL, "12345", 0},
    {"refresh not a number", "refresh=abc", LOCAL, "2302", 0},
    {"negative refresh", "refresh=-5", LOCAL, "2302", -5},
    {"refresh with a plus sign", "refresh=+7", LOCAL, "2302", 7},
    {"refresh with a tail", "refresh=12abc", LOCAL, "2302", 12},
    {"refresh with a leading zero", "refresh=010", LOCAL, "2302", 10},
    {"refresh in hex", "refresh=0x1F", LOCAL, "2302", 0},
    {"refresh after a percent escape", "refresh=%2030", LOCAL, "2302", 0},
    {"refresh after two percent escapes", "refresh=%20%2030", LOCAL, "2302", 0},
    {"refresh after white space", "refresh= \t30", LOCAL, "2302", 30},
    {"refresh twice", "refresh=5&refresh=9", LOCAL, "2302", 5},
    {"refresh of 10 digits", "refresh=1234567890", LOCAL, "2302", 1234567890},
    // Cut to 10 characters before converting, and held to 32 bits.
    {"refresh of 11 digits", "refresh=12345678901", LOCAL, "2302", 1234567890},
    {"refresh of 12 digits", "refresh=123456789012", LOCAL, "2302", 1234567890},
    {"refresh of 11 digits with leading zeros", "refresh=00000000030", LOCAL, "2302", 3},
    {"refresh of minus 9 digits", "refresh=-999999999", LOCAL, "2302", -999999999},
    {"refresh above 32 bits", "refresh=9999999999", LOCAL, "2302", 2147483647},
    // 64 characters are kept whole, 65 and 66 are cut to 64.
    {"address of 64 characters", "address=" ADDRESS_64, ADDRESS_64, "2302", 0},
    {"address of 65 characters", "address=" ADDRESS_64 "5&port=1", ADDRESS_64, "1", 0},
    {"address of 66 characters", "address=" ADDRESS_64 "56", ADDRESS_64, "2302", 0},
};

// googletest finds this by argument type, so it has to stay in the namespace of RequestCase. A
// null query is spelled out because a null char pointer must not be streamed.
void PrintTo(const RequestCase &c, std::ostream *out)
{
    *out << c.name << ": " << (c.query == nullptr ? "(no QUERY_STRING)" : c.query);
}

class RequestTable : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestTable, FillsTargetAndReturnsRefresh)
{
    const RequestCase &c = GetParam();
    ServerStatus status;
    clear_status(&status);
    Request request;
    EXPECT_STREQ("", read_request(c.query, &no_list(), &status, &request));
    const long refresh = request.refresh;

    // LOCAL is recognised by its pointer, not by its characters, so a row has to use the constant
    // itself.
    std::string address = c.address == LOCAL ? shown_host_name() : c.address;
    EXPECT_EQ(address, status.address);
    EXPECT_EQ(std::string(c.port), status.port);
    EXPECT_EQ(c.refresh, refresh);
    // Reading a request fills only the target: the info references stay null as clear_status left
    // them.
    for (const char *reference : status.info)
        EXPECT_EQ(nullptr, reference);
}

// The rows' names contain spaces, which googletest does not accept in test names, hence the name
// generator. Names made from the rows must also be unique.
INSTANTIATE_TEST_SUITE_P(QueryTexts, RequestTable, testing::ValuesIn(REQUEST_CASES),
                         NamedAfterCase());

// The copy stops inside its buffer and leaves the bytes around it alone.
TEST(CopyParamValue, StaysInsideItsBuffer)
{
    // A field of 6 bytes, room for five characters and the terminator, with one guard byte on each
    // side.
    char guarded[1 + 6 + 1];
    for (const char *query : {"port=1234567", "port=12345", "port=1", "port="}) {
        memset(guarded, '#', sizeof guarded);
        // A failed copy ends the test here, since the buffer would hold no terminator for the
        // string comparison below.
        ASSERT_TRUE(copy_param_value(query, "port=", guarded + 1, 6)) << query;
        EXPECT_EQ('#', guarded[0]) << query;
        EXPECT_EQ('#', guarded[7]) << query;
        // Skips the five characters of "port=" and keeps at most five of the value: "1234567" must
        // arrive as "12345", and an empty value as an empty string.
        EXPECT_EQ(std::string(query + 5).substr(0, 5), guarded + 1) << query;
    }
    memset(guarded, '#', sizeof guarded);
    EXPECT_FALSE(copy_param_value("address=x", "port=", guarded + 1, 6));
    // When the name is not found nothing is written, not even a terminator, so all eight bytes are
    // compared by length.
    EXPECT_EQ(std::string(sizeof guarded, '#'), std::string(guarded, sizeof guarded));
}

TEST(CopyParamValue, FullAddressLeavesPortUntouched)
{
    ServerStatus status;
    clear_status(&status);
    Request request;
    // The address value has 69 characters, five more than are kept.
    read_request("port=77&address=" ADDRESS_64 "56789", &no_list(), &status, &request);
    EXPECT_EQ(64u, strlen(status.address));
    EXPECT_STREQ("77", status.port);
}

// However long the host's name, the address field ends inside its bytes.
TEST(LocalHostName, AlwaysTerminatedWithinTheField)
{
    // Only three of the four bytes are offered, so the last one shows a write past the given size.
    char name[4];
    memset(name, '#', sizeof name);
    local_host_name(name, 3);
    // The search is limited to the three bytes offered, so a missing terminator fails the test
    // instead of causing a read past the array.
    EXPECT_NE(nullptr, memchr(name, '\0', 3));
    EXPECT_EQ('#', name[3]);
}

} // namespace
