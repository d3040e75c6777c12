// The text rule (docs/text.md) for outside text, in each of its forms: the
// page's XML and a JSON string in one table, a terminal's line, and texts
// longer than the writers' buffer.
#include "page/text.h"
#include "support/case_name.h"
#include "support/page_capture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace {

struct TextCase {
    const char *name;
    const char *raw;
    const char *xml;    // what write_escaped writes
    const char *json;   // what write_json_string writes
};

void PrintTo(const TextCase &c, std::ostream *out)
{
    *out << c.name;
}

// Markup in either reading; well-formed UTF-8 (shortest forms, no
// surrogates, nothing above U+10FFFF) keeps its characters and anything else
// is windows-1252 throughout, decided for the whole text; what XML does not
// allow (C0 controls but tab, line feed and carriage return, U+FFFE, U+FFFF)
// is left out before JSON's escaping.
const TextCase TEXT_CASES[] = {
    {"empty", "",
     "",
     "\"\""},
    // JSON put into a single-quoted HTML attribute cannot close it.
    {"plain", "plain text ~'`;=%20",
     "plain text ~'`;=%20",
     "\"plain text ~\\u0027`;=%20\""},
    {"ampersand", "&",
     "&amp;",
     "\"\\u0026\""},
    {"markup-and-quotes", "<b>\"x\" & 'y'</b>",
     "&lt;b&gt;&quot;x&quot; &amp; 'y'&lt;/b&gt;",
     "\"\\u003cb\\u003e\\\"x\\\" \\u0026 \\u0027y\\u0027\\u003c/b\\u003e\""},
    {"entity-escaped-again", "&amp;",
     "&amp;amp;",
     "\"\\u0026amp;\""},
    {"utf8-then-markup", "\xc3\xa9<",
     "\xc3\xa9&lt;",
     "\"\xc3\xa9\\u003c\""},
    {"windows-1252-then-markup", "\xe9>\"",
     "\xc3\xa9&gt;&quot;",
     "\"\xc3\xa9\\u003e\\\"\""},
    {"utf8-2-bytes", "Ren\xc3\xa9",
     "Ren\xc3\xa9",
     "\"Ren\xc3\xa9\""},
    {"utf8-3-bytes", "\xe2\x82\xac 5 \xe2\x80\x94",
     "\xe2\x82\xac 5 \xe2\x80\x94",
     "\"\xe2\x82\xac 5 \xe2\x80\x94\""},
    {"utf8-4-bytes", "\xf0\x9f\x8e\xae",
     "\xf0\x9f\x8e\xae",
     "\"\xf0\x9f\x8e\xae\""},
    {"utf8-edges-of-each-form", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf",
     "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf",
     "\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf\""},
    {"utf8-beside-surrogates", "\xed\x9f\xbf\xee\x80\x80",
     "\xed\x9f\xbf\xee\x80\x80",
     "\"\xed\x9f\xbf\xee\x80\x80\""},
    {"lone-e9", "Ren\xe9",
     "Ren\xc3\xa9",
     "\"Ren\xc3\xa9\""},
    {"utf8-before-lone-e9", "\xc3\xa9 Ren\xe9",
     "\xc3\x83\xc2\xa9 Ren\xc3\xa9",
     "\"\xc3\x83\xc2\xa9 Ren\xc3\xa9\""},
    {"overlong-slash", "\xc0\xaf",
     "\xc3\x80\xc2\xaf",
     "\"\xc3\x80\xc2\xaf\""},
    {"overlong-u07ff", "\xc1\xbf",
     "\xc3\x81\xc2\xbf",
     "\"\xc3\x81\xc2\xbf\""},
    {"overlong-3-bytes", "\xe0\x9f\xbf",
     "\xc3\xa0\xc5\xb8\xc2\xbf",
     "\"\xc3\xa0\xc5\xb8\xc2\xbf\""},
    {"overlong-4-bytes", "\xf0\x8f\xbf\xbf",
     "\xc3\xb0\xc2\x8f\xc2\xbf\xc2\xbf",
     "\"\xc3\xb0\xc2\x8f\xc2\xbf\xc2\xbf\""},
    {"surrogate", "\xed\xa0\x80",
     "\xc3\xad\xc2\xa0\xe2\x82\xac",
     "\"\xc3\xad\xc2\xa0\xe2\x82\xac\""},
    {"above-u10ffff", "\xf4\x90\x80\x80",
     "\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac",
     "\"\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac\""},
    {"lead-f5", "\xf5\x80\x80\x80",
     "\xc3\xb5\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac",
     "\"\xc3\xb5\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\""},
    {"lead-without-continuation", "x\xc3",
     "x\xc3\x83",
     "\"x\xc3\x83\""},
    {"cut-3-byte-form", "\xe2\x82",
     "\xc3\xa2\xe2\x80\x9a",
     "\"\xc3\xa2\xe2\x80\x9a\""},
    {"stray-continuation", "\x80x",
     "\xe2\x82\xacx",
     "\"\xe2\x82\xacx\""},
    {"ff-fe-a0-bf", "\xff\xfe\xa0\xbf",
     "\xc3\xbf\xc3\xbe\xc2\xa0\xc2\xbf",
     "\"\xc3\xbf\xc3\xbe\xc2\xa0\xc2\xbf\""},
    {"real-name-1", "\xd1" "E\xbbMcC\xe1" "f",
     "\xc3\x91" "E\xc2\xbbMcC\xc3\xa1" "f",
     "\"\xc3\x91" "E\xc2\xbbMcC\xc3\xa1" "f\""},
    {"real-name-2", "\xab\xabR\xb7O",
     "\xc2\xab\xc2\xabR\xc2\xb7O",
     "\"\xc2\xab\xc2\xabR\xc2\xb7O\""},
    {"c0-controls-left-out", "\x01\x01\x01!",
     "!",
     "\"!\""},
    {"del-kept", "a\x7f" "b",
     "a\x7f" "b",
     "\"a\x7f" "b\""},
    {"not-characters-left-out", "\xef\xbf\xbe\xef\xbf\xbf|\xef\xbf\xbd",
     "|\xef\xbf\xbd",
     "\"|\xef\xbf\xbd\""},
    {"escape-sequence", "\x1b[1m\xe9\x0b",
     "[1m\xc3\xa9",
     "\"[1m\xc3\xa9\""},
    {"tab-bell-form-feed", "Tab\x09" "Bell\x07<\x0c>",
     "Tab\x09" "Bell&lt;&gt;",
     "\"Tab\\u0009Bell\\u003c\\u003e\""},
    {"blood-gulch", "Blood Gulch",
     "Blood Gulch",
     "\"Blood Gulch\""},
    {"quote-and-backslash", "say \"hi\" \\o/",
     "say &quot;hi&quot; \\o/",
     "\"say \\\"hi\\\" \\\\o/\""},
    {"script-end", "</script>",
     "&lt;/script&gt;",
     "\"\\u003c/script\\u003e\""},
    {"kept-white-space", "a\x09" "b\x0a" "c\x0d" "d",
     "a\x09" "b\x0a" "c\x0d" "d",
     "\"a\\u0009b\\u000ac\\u000dd\""},
    {"left-out-controls", "\x01\x02Name\x1f\x7f",
     "Name\x7f",
     "\"Name\x7f\""},
    {"line-separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c",
     "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c",
     "\"a\\u2028b\\u2029c\""},
    {"other-e2-kept", "\xe2\x80\x94",
     "\xe2\x80\x94",
     "\"\xe2\x80\x94\""},
    {"windows-1252-punctuation", "Ren\xe9 \x80\x93",
     "Ren\xc3\xa9 \xe2\x82\xac\xe2\x80\x9c",
     "\"Ren\xc3\xa9 \xe2\x82\xac\xe2\x80\x9c\""},
    {"windows-1252-around-markup", "\xab<\xbb",
     "\xc2\xab&lt;\xc2\xbb",
     "\"\xc2\xab\\u003c\xc2\xbb\""},
};

class TextRule : public testing::TestWithParam<TextCase> {};

TEST_P(TextRule, WritesTheSameTextInEachForm)
{
    const TextCase &c = GetParam();
    {
        CapturedPage out;
        write_escaped(c.raw);
        EXPECT_EQ(c.xml, out.text()) << "XML";
    }
    CapturedPage out;
    write_json_string(c.raw);
    const std::string json = out.text();
    EXPECT_EQ(c.json, json) << "JSON";
    EXPECT_TRUE(nlohmann::json::accept(json)) << json;
}

INSTANTIATE_TEST_SUITE_P(Texts, TextRule, testing::ValuesIn(TEXT_CASES), NamedAfterCase());

TEST(JsonString, AbsentTextIsNull)
{
    CapturedPage out;
    write_json_string(nullptr);
    EXPECT_EQ("null", out.text());
}

void expect_written(const char *raw, const std::string &written)
{
    CapturedPage out;
    write_escaped(raw);
    EXPECT_EQ(written, out.text()) << "raw: " << testing::PrintToString(std::string(raw));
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
        expect_written(one.c_str(), characters[byte - 0x80]);
    }
    expect_written(all.c_str(), expected);
}

// A text longer than the routine's buffer comes out whole.
TEST(WriteEscaped, WritesLongTextsWhole)
{
    std::string raw, expected;
    for (int k = 0; k < 700; k++) {
        raw += "\xe9&\x01";
        expected += "\xc3\xa9&amp;";
    }
    expect_written(raw.c_str(), expected);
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

// A text longer than the writer's buffer, quotes across its edges.
TEST(JsonString, LongTextIsWrittenWhole)
{
    std::string text;
    for (int k = 0; k < 300; k++)
        text += "\"<";
    CapturedPage out;
    write_json_string(text.c_str());
    std::string expected = "\"";
    for (int k = 0; k < 300; k++)
        expected += "\\\"\\u003c";
    EXPECT_EQ(expected + "\"", out.text());
}

// A label value of the metrics: the same reading, the tab kept, every other
// control left out, and \, " and the line feed escaped.
TEST(LabelValue, EscapesWhatWouldEndTheLabel)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Blood Gulch <&>'", "Blood Gulch <&>'"},
        {"a\\b \"q\"", "a\\\\b \\\"q\\\""},
        {"one\ntwo\r\x01\tend", "one\\ntwo\tend"},
        {"Ren\xe9 \x9d", "Ren\xc3\xa9 \xc2\x9d"},
        {"\xef\xbf\xbf\xc3\xa9", "\xc3\xa9"},
    };
    for (const auto &c : cases) {
        CapturedPage out;
        write_label_value(c.first);
        EXPECT_EQ(c.second, out.text()) << testing::PrintToString(std::string(c.first));
    }
    CapturedPage out;
    write_label_value(nullptr);
    EXPECT_EQ("", out.text());
}

// A line for a terminal (vantrel --check): the same reading of the text,
// markup as it is, and no control character a terminal would obey, C0, DEL
// or C1, in either reading.
TEST(WritePlainText, LeavesOutEveryControlCharacter)
{
    const struct {
        const char *raw;
        const char *written;
    } cases[] = {
        {"<b>&\"x\"</b>", "<b>&\"x\"</b>"},
        {"a\tb\nc\rd\x1b[31me\x7f", "abcd[31me"},
        {"Ren\xc3\xa9 \xc2\x9b" "2J \xc2\x80\xc2\x9f\xc2\xa0.", "Ren\xc3\xa9 2J \xc2\xa0."},
        {"Ren\xe9 \x81\x8d\x8f\x90\x9d\x80", "Ren\xc3\xa9 \xe2\x82\xac"},
    };
    for (const auto &c : cases) {
        CapturedPage out;
        write_plain_text(c.raw);
        EXPECT_EQ(c.written, out.text()) << "raw: " << testing::PrintToString(std::string(c.raw));
    }
}

} // namespace
