// The page frame's rules that whole pages do not isolate: the writing of
// outside text, the title by presence of the server-name reference, the
// refresh line.
#include "page/page.h"
#include "support/page_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct EscapeCase {
    const char *raw;
    const char *written;
};

void expect_written(const EscapeCase &c)
{
    CapturedPage out;
    write_escaped(c.raw);
    EXPECT_EQ(c.written, out.text()) << "raw: " << testing::PrintToString(std::string(c.raw));
}

TEST(WriteEscaped, ReplacesExactlyFourCharacters)
{
    const EscapeCase cases[] = {
        {"", ""},
        {"plain text ~'`;=%20", "plain text ~'`;=%20"},
        {"&", "&amp;"},
        {"<b>\"x\" & 'y'</b>", "&lt;b&gt;&quot;x&quot; &amp; 'y'&lt;/b&gt;"},
        {"&amp;", "&amp;amp;"},                  // escaped again, never decoded
        {"\xc3\xa9<", "\xc3\xa9&lt;"},            // markup in either reading
        {"\xe9>\"", "\xc3\xa9&gt;&quot;"},
    };
    for (const EscapeCase &c : cases)
        expect_written(c);
}

// Well-formed UTF-8 (shortest forms, no surrogates, nothing above U+10FFFF)
// keeps its characters; anything else is windows-1252 throughout.
TEST(WriteEscaped, KeepsWellFormedUtf8AndReadsAnythingElseAsWindows1252)
{
    const EscapeCase cases[] = {
        {"Ren\xc3\xa9", "Ren\xc3\xa9"},                          // 2 bytes
        {"\xe2\x82\xac 5 \xe2\x80\x94", "\xe2\x82\xac 5 \xe2\x80\x94"},   // 3 bytes
        {"\xf0\x9f\x8e\xae", "\xf0\x9f\x8e\xae"},                // 4 bytes
        {"\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf",   // edges of each form
         "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
        {"\xed\x9f\xbf\xee\x80\x80", "\xed\x9f\xbf\xee\x80\x80"},   // beside the surrogates
        // A lone E9 is not UTF-8: the whole text is windows-1252, so the
        // well-formed e-acute before it is read byte by byte too.
        {"Ren\xe9", "Ren\xc3\xa9"},
        {"\xc3\xa9 Ren\xe9", "\xc3\x83\xc2\xa9 Ren\xc3\xa9"},
        // Overlong forms of '/', of U+07FF and of U+FFFF; a surrogate; above
        // U+10FFFF; a lead byte with no continuation; a stray continuation.
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},
        {"\xc1\xbf", "\xc3\x81\xc2\xbf"},
        {"\xe0\x9f\xbf", "\xc3\xa0\xc5\xb8\xc2\xbf"},
        {"\xf0\x8f\xbf\xbf", "\xc3\xb0\xc2\x8f\xc2\xbf\xc2\xbf"},
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac"},
        {"\xf5\x80\x80\x80", "\xc3\xb5\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"},
        {"x\xc3", "x\xc3\x83"},
        {"\xe2\x82", "\xc3\xa2\xe2\x80\x9a"},
        {"\x80x", "\xe2\x82\xacx"},
        {"\xff\xfe\xa0\xbf", "\xc3\xbf\xc3\xbe\xc2\xa0\xc2\xbf"},
        // Real servers' names.
        {"\xd1" "E\xbbMcC\xe1" "f", "\xc3\x91" "E\xc2\xbbMcC\xc3\xa1" "f"},
        {"\xab\xabR\xb7O", "\xc2\xab\xc2\xabR\xc2\xb7O"},
    };
    for (const EscapeCase &c : cases)
        expect_written(c);
}

// Bytes 0x80 to 0x9F by the WHATWG windows-1252 table, its five undefined
// bytes as the C1 controls of the same number.
TEST(WriteEscaped, ReadsTheWindows1252RangeByTheWhatwgTable)
{
    const char *const characters[32] = {
        "\u20ac", "\u0081", "\u201a", "\u0192", "\u201e", "\u2026", "\u2020", "\u2021",
        "\u02c6", "\u2030", "\u0160", "\u2039", "\u0152", "\u008d", "\u017d", "\u008f",
        "\u0090", "\u2018", "\u2019", "\u201c", "\u201d", "\u2022", "\u2013", "\u2014",
        "\u02dc", "\u2122", "\u0161", "\u203a", "\u0153", "\u009d", "\u017e", "\u0178",
    };
    std::string all, expected;
    for (int byte = 0x80; byte <= 0x9f; byte++) {
        const std::string one(1, (char)byte);
        all += one;
        expected += characters[byte - 0x80];
        expect_written({one.c_str(), characters[byte - 0x80]});
    }
    expect_written({all.c_str(), expected.c_str()});
}

// XML 1.0 allows no C0 control but tab, line feed and carriage return, and
// neither U+FFFE nor U+FFFF; they are left out, in either reading.
TEST(WriteEscaped, LeavesOutWhatXmlDoesNotAllow)
{
    std::string controls, kept;
    for (int byte = 1; byte < 0x20; byte++)
        controls += (char)byte;
    const EscapeCase cases[] = {
        {controls.c_str(), "\t\n\r"},
        {"\x01\x01\x01!", "!"},
        {"a\x7f" "b", "a\x7f" "b"},                               // DEL is allowed
        {"\xef\xbf\xbe\xef\xbf\xbf|\xef\xbf\xbd", "|\xef\xbf\xbd"},   // U+FFFE, U+FFFF go
        {"\x1b[1m\xe9\x0b", "[1m\xc3\xa9"},                       // windows-1252 too
        {"Tab\tBell\x07<\x0c>", "Tab\tBell&lt;&gt;"},
    };
    for (const EscapeCase &c : cases)
        expect_written(c);
}

// A text longer than the routine's buffer comes out whole.
TEST(WriteEscaped, WritesLongTextsWhole)
{
    std::string raw, expected;
    for (int k = 0; k < 700; k++) {
        raw += "\xe9&\x01";
        expected += "\xc3\xa9&amp;";
    }
    expect_written({raw.c_str(), expected.c_str()});
}

// The routine writes through a buffer of 512 bytes. A run of kept bytes
// longer than that, between markup at both ends, comes out whole; and so
// does a quote whose entity begins at any byte near the buffer's end.
TEST(WriteEscaped, WritesTextsLongerThanItsBufferWhole)
{
    const std::string long_run(1200, 'x');
    for (size_t quote_at = 500; quote_at <= 512; quote_at++) {
        const std::string before(quote_at - 4, 'k');   // after the 4 bytes of "&lt;"
        const std::string raw = "<" + before + "\"" + long_run + "&";
        const std::string expected = "&lt;" + before + "&quot;" + long_run + "&amp;";
        CapturedPage out;
        write_escaped(raw.c_str());
        EXPECT_TRUE(expected == out.text()) << "quote at byte " << quote_at;
    }
}

std::string title_of(const std::string &head)
{
    const std::string open = "<title>", close = "</title>";
    size_t start = head.find(open) + open.size();
    return head.substr(start, head.find(close) - start);
}

// A line for a terminal (vantrel --check): the same reading of the text,
// markup as it is, and no control character a terminal would obey, C0, DEL
// or C1, in either reading.
TEST(WritePlainText, LeavesOutEveryControlCharacter)
{
    const EscapeCase cases[] = {
        {"<b>&\"x\"</b>", "<b>&\"x\"</b>"},
        {"a\tb\nc\rd\x1b[31me\x7f", "abcd[31me"},
        {"Ren\xc3\xa9 \xc2\x9b" "2J \xc2\x80\xc2\x9f\xc2\xa0.", "Ren\xc3\xa9 2J \xc2\xa0."},
        {"Ren\xe9 \x81\x8d\x8f\x90\x9d\x80", "Ren\xc3\xa9 \xe2\x82\xac"},
    };
    for (const EscapeCase &c : cases) {
        CapturedPage out;
        write_plain_text(c.raw);
        EXPECT_EQ(c.written, out.text()) << "raw: " << testing::PrintToString(std::string(c.raw));
    }
}

TEST(WritePageHead, TitleFollowsPresenceOfTheServerName)
{
    ServerStatus status;
    clear_status(&status);
    const std::string fixed = "Halo Ingame Carnage Report for ";
    {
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
    for (long refresh : {0L, 30L, -5L, 2147483647L, -2147483647L - 1}) {
        CapturedPage out;
        write_page_head(&status, refresh);
        std::string head = out.text();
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
