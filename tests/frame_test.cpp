// The page frame's rules that whole pages do not isolate: the title by
// presence of the server-name reference, the refresh line.
#include "page/page.h"
#include "support/page_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Returns the text between the title tags still escaped, so expectations must spell out entities
// such as &lt;. Both tags must be in head, because the results of find are used unchecked.
std::string title_of(const std::string &head)
{
    const std::string open = "<title>", close = "</title>";
    size_t start = head.find(open) + open.size();
    return head.substr(start, head.find(close) - start);
}

TEST(WritePageHead, TitleFollowsPresenceOfTheServerName)
{
    ServerStatus status;
    clear_status(&status);
    const std::string fixed = "Halo Ingame Carnage Report for ";
    {
        // The capture has to exist before the write, and its block ends it before the next one
        // starts, so each title comes from a single call.
        CapturedPage out;
        write_page_head(&status, 0);
        EXPECT_EQ(fixed, title_of(out.text())) << "cleared record";
    }
    snprintf(status.address, sizeof status.address, "10.0.0.1");
    {
        CapturedPage out;
        write_page_head(&status, 0);
        EXPECT_EQ(fixed + "10.0.0.1", title_of(out.text()));
    }
    char empty_name[] = "";
    status.info[INFO_SERVER_NAME] = empty_name;
    {
        CapturedPage out;
        write_page_head(&status, 0);
        EXPECT_EQ(fixed, title_of(out.text())) << "present but empty name";
    }
    char name[] = "Tom's <Box> & \"Co\"";
    status.info[INFO_SERVER_NAME] = name;
    {
        CapturedPage out;
        write_page_head(&status, 0);
        EXPECT_EQ(fixed + "Tom's &lt;Box&gt; &amp; &quot;Co&quot;", title_of(out.text()));
    }
}

TEST(WritePageHead, RefreshLineOnlyWhenNotZero)
{
    ServerStatus status;
    clear_status(&status);
    const std::string content_type =
        "    <meta http-equiv=\"content-type\" content=\"text/html;charset=UTF-8\"/>\n";
    // Negative values must give a line too. The last value is written as a subtraction because
    // 2147483648 does not fit a 32-bit long.
    for (long refresh : {0L, 30L, -5L, 2147483647L, -2147483647L - 1}) {
        CapturedPage out;
        write_page_head(&status, refresh);
        std::string head = out.text();
        // The text starts right after the content-type line, so a find result of 0 means the
        // expected line comes next, not merely somewhere later.
        std::string after = head.substr(head.find(content_type) + content_type.size());
        if (refresh == 0)
            EXPECT_EQ(0u, after.find("    <meta name=\"author\"")) << refresh;
        else
            EXPECT_EQ(0u, after.find("    <meta http-equiv=\"refresh\" content=\"" +
                                     std::to_string(refresh) + "\"/>\n"))
                << refresh;
    }
}

} // namespace
