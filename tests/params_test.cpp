// The request parameters: substring search, no URL decoding, caps and
// defaults, for the query texts that decide what a request means.
#include "platform/platform.h"
#include "request/params.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *const LOCAL = "<local name>";

struct RequestCase {
    const char *query;   // null: no QUERY_STRING at all
    const char *address;
    const char *port;
    long refresh;
};

const RequestCase REQUEST_CASES[] = {
    {nullptr, LOCAL, "2302", 0},
    {"", LOCAL, "2302", 0},
    {"address=192.0.2.7", "192.0.2.7", "2302", 0},
    {"refresh=30&port=2303&address=192.0.2.7", "192.0.2.7", "2303", 30},
    {"address=&port=&refresh=", LOCAL, "2302", 0},
    {"&&&", LOCAL, "2302", 0},
    {"address=a&address=b", "a", "2302", 0},
    {"Address=gamebox", LOCAL, "2302", 0},            // the search is case-sensitive
    {"xport=9", LOCAL, "9", 0},                       // the end of a longer name counts
    {"report=9&port=2303", LOCAL, "9", 0},
    {"address=port=7", "port=7", "7", 0},             // found inside another value
    {"address=gamebox;port=2303", "gamebox;port=2303", "2303", 0},
    {"address=my+box%20one", "my+box%20one", "2302", 0},   // not URL-decoded
    {"address=a=b&port=2303", "a=b", "2303", 0},
    {"address=abc&", "abc", "2302", 0},
    {"port=abc", LOCAL, "abc", 0},
    {"port=12345", LOCAL, "12345", 0},
    {"port=123456", LOCAL, "12345", 0},               // cut to 5 characters
    {"refresh=abc", LOCAL, "2302", 0},
    {"refresh=-5", LOCAL, "2302", -5},
    {"refresh=+7", LOCAL, "2302", 7},
    {"refresh=12abc", LOCAL, "2302", 12},
    {"refresh=010", LOCAL, "2302", 10},
    {"refresh=0x1F", LOCAL, "2302", 0},
    {"refresh=%2030", LOCAL, "2302", 0},
    {"refresh=5&refresh=9", LOCAL, "2302", 5},
    {"refresh=1234567890", LOCAL, "2302", 1234567890},
    {"refresh=12345678901", LOCAL, "2302", 1234567890},   // cut to 10 before converting
    {"refresh=00000000030", LOCAL, "2302", 3},
    {"refresh=-999999999", LOCAL, "2302", -999999999},
    {"refresh=9999999999", LOCAL, "2302", 2147483647},    // held to 32 bits
    {"refresh=%20%2030", LOCAL, "2302", 0},
    {"refresh= \t30", LOCAL, "2302", 30},
    // 64 characters are kept whole, 65 and 66 are cut to 64.
    {"address=aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffff1234",
     "aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffff1234", "2302", 0},
    {"address=aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffff12345&port=1",
     "aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffff1234", "1", 0},
    {"address=aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffff123456",
     "aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffff1234", "2302", 0},
    {"port=1234567", LOCAL, "12345", 0},
    {"refresh=123456789012", LOCAL, "2302", 1234567890},
};

void PrintTo(const RequestCase &c, std::ostream *out)
{
    *out << (c.query == nullptr ? "(no QUERY_STRING)" : c.query);
}

class RequestTable : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestTable, FillsTargetAndReturnsRefresh)
{
    const RequestCase &c = GetParam();
    ServerStatus status;
    clear_status(&status);
    Request request;
    EXPECT_STREQ("", read_request(c.query, nullptr, &status, &request));
    const long refresh = request.refresh;

    std::string address = c.address == LOCAL ? shown_host_name() : c.address;
    EXPECT_EQ(address, status.address);
    EXPECT_EQ(std::string(c.port), status.port);
    EXPECT_EQ(c.refresh, refresh);
    for (const char *reference : status.info)
        EXPECT_EQ(nullptr, reference);
}

std::string case_name(const testing::TestParamInfo<RequestCase> &info)
{
    return "Case" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(QueryTexts, RequestTable, testing::ValuesIn(REQUEST_CASES),
                         case_name);

// The copy stops inside its buffer and leaves the bytes around it alone.
TEST(CopyParamValue, StaysInsideItsBuffer)
{
    char guarded[1 + 6 + 1];
    for (const char *query : {"port=1234567", "port=12345", "port=1", "port="}) {
        memset(guarded, '#', sizeof guarded);
        ASSERT_TRUE(copy_param_value(query, "port=", guarded + 1, 6)) << query;
        EXPECT_EQ('#', guarded[0]) << query;
        EXPECT_EQ('#', guarded[7]) << query;
        EXPECT_EQ(std::string(query + 5).substr(0, 5), guarded + 1) << query;
    }
    memset(guarded, '#', sizeof guarded);
    EXPECT_FALSE(copy_param_value("address=x", "port=", guarded + 1, 6));
    EXPECT_EQ(std::string(sizeof guarded, '#'), std::string(guarded, sizeof guarded));
}

TEST(CopyParamValue, FullAddressLeavesPortUntouched)
{
    ServerStatus status;
    clear_status(&status);
    Request request;
    read_request("port=77&address=aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffff123456789",
                 nullptr, &status, &request);
    EXPECT_EQ(64u, strlen(status.address));
    EXPECT_STREQ("77", status.port);
}

// However long the host's name, the address field ends inside its bytes.
TEST(LocalHostName, AlwaysTerminatedWithinTheField)
{
    char name[4];
    memset(name, '#', sizeof name);
    local_host_name(name, 3);
    EXPECT_NE(nullptr, memchr(name, '\0', 3));
    EXPECT_EQ('#', name[3]);
}

} // namespace
