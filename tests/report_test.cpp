// The status report line by line: the server table's rows, the player rows
// for each kind of count, and the picture paths. A whole page would show a
// fault here as a change of one or two lines among a hundred.
#include "page/page.h"
#include "query/query.h"
#include "support/case_name.h"
#include "support/page_capture.h"
#include "support/process.h"
#include "support/reply_builder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <list>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string report_of(const ServerStatus &status)
{
    CapturedPage out;
    write_status_report(&status);
    return out.text();
}

// The lines from the first that begins with first_line up to and including
// the first after it that is last_line.
std::string lines_between(const std::string &text, const std::string &first_line,
                          const std::string &last_line)
{
    size_t start = text.find(first_line);
    if (start == std::string::npos)
        return "(no line " + first_line + ")";
    size_t end = text.find(last_line, start);
    if (end == std::string::npos)
        return "(no line " + last_line + " after " + first_line + ")";
    return text.substr(start, end + last_line.size() - start);
}

/* ============================= Server table ============================= */

std::string server_row(const std::string &label, const std::string &cell)
{
    return "                        <tr>\n"
           "                            <td class=\"ltblue\">" + label + "</td>\n"
           "                            <td>" + cell + "</td>\n"
           "                        </tr>\n";
}

std::string server_table(const ServerStatus &status)
{
    return lines_between(report_of(status), "                        <tr>\n",
                         "                    </table>\n");
}

const char *const TABLE_END = "                    </table>\n";

TEST(ServerTable, MarkupInAddressAndPortIsEscaped)
{
    ServerStatus status;
    clear_status(&status);
    snprintf(status.address, sizeof status.address, "<b>&\"box\"</b>");
    snprintf(status.port, sizeof status.port, "\"<&>\"");

    std::string table = server_table(status);
    EXPECT_EQ(server_row("Server Address:",
                         "&lt;b&gt;&amp;&quot;box&quot;&lt;/b&gt;:&quot;&lt;&amp;&gt;&quot;"),
              lines_between(table, "                        <tr>\n"
                                   "                            <td class=\"ltblue\">Server Address:",
                            "                        </tr>\n"));
}

// Every row in its order: the values of the reply escaped, the flags as Yes
// or No, the variant row only for a variant that is not empty.
TEST(ServerTable, RowsOfAFullRecordAndOfAClearedOne)
{
    char name[] = "Tom's <Box>", version[] = "01.00.10.0621", slot2[] = "ignored",
         max_players[] = "16", password[] = "1", map[] = "a&b", dedicated[] = "0",
         mode[] = "\"open\"", classic[] = "1x", count[] = "3", type[] = "CTF",
         team_play[] = "10", variant[] = "<v>", limit[] = "50";
    ServerStatus status;
    clear_status(&status);
    snprintf(status.address, sizeof status.address, "10.0.0.1");
    snprintf(status.port, sizeof status.port, "2302");
    const char *values[INFO_COUNT] = {name,  version,  slot2, max_players, password,  map,
                                      dedicated, mode, classic, count,   type, team_play,
                                      variant, limit, nullptr, nullptr};
    for (int i = 0; i < INFO_COUNT; i++)
        status.info[i] = values[i];

    EXPECT_EQ(server_row("Server Name:", "Tom's &lt;Box&gt;") +
                  server_row("Server Address:", "10.0.0.1:2302") +
                  server_row("Game Version:", "01.00.10.0621") +
                  server_row("Maximum Players:", "16") +
                  server_row("Password Protected:", "Yes") +
                  server_row("Current Map:", "a&amp;b") +
                  server_row("Dedicated Server:", "No") +
                  server_row("Game Mode:", "&quot;open&quot;") +
                  server_row("Classic Game:", "Yes") +
                  server_row("Number of Players:", "3") + server_row("Game Type:", "CTF") +
                  server_row("Team Play:", "Yes") + server_row("Game Variant:", "&lt;v&gt;") +
                  server_row("Score Limit:", "50") + TABLE_END,
              server_table(status));

    clear_status(&status);
    EXPECT_EQ(server_row("Server Name:", "") + server_row("Server Address:", ":") +
                  server_row("Game Version:", "") + server_row("Maximum Players:", "") +
                  server_row("Password Protected:", "No") + server_row("Current Map:", "") +
                  server_row("Dedicated Server:", "No") + server_row("Game Mode:", "") +
                  server_row("Classic Game:", "No") + server_row("Number of Players:", "") +
                  server_row("Game Type:", "") + server_row("Team Play:", "No") +
                  server_row("Score Limit:", "") + TABLE_END,
              server_table(status));
}

/* ============================== Player rows ============================= */

// Decoded from a reply with the given count text and entries p1, p2, ...
// (scores 1, 2, ..., odd ones red, even ones blue) and the teams Red 7 and
// Blue 9, so that a row made of anything but an entry shows.
struct PlayerCase {
    const char *name;
    const char *count_text;
    int entries;
    bool team_play;
    int rows;          // players shown: p1 to p<rows>
    bool none_row;     // the "(none)" row
};

const PlayerCase PLAYER_CASES[] = {
    {"count 0, no entries", "0", 0, true, 0, true},
    {"count 3 of 5 entries", "3", 5, true, 3, false},
    {"count 5 of 2 entries", "5", 2, false, 2, false},
    {"count 16 of 16 entries", "16", 16, true, 16, false},
    {"count 40 of 18 entries", "40", 18, true, 16, false},
    {"count 17 of 17 entries", "17", 17, false, 16, false},
    {"count text with a tail", "  4 of 16", 6, true, 4, false},
    {"count not a number", "many", 3, false, 0, true},
    {"negative count", "-2", 3, true, 0, false},
    {"count 0 of 3 entries", "0", 3, true, 0, true},
};

void PrintTo(const PlayerCase &c, std::ostream *out)
{
    *out << c.name;
}

std::string player_row(int number, bool team_play)
{
    const bool blue = number % 2 == 0;
    const std::string side = blue ? "blue" : "red";
    std::string row = "            <tr>\n"
                      "                <td>" + std::to_string(number) + "</td>\n"
                      "                <td class=\"" + side + "\">p" + std::to_string(number) +
                      "</td>\n"
                      "                <td>" + std::to_string(number) + "</td>\n";
    if (team_play)
        row += std::string("                <td class=\"") + side + "\">" +
               (blue ? "Blue" : "Red") + "</td>\n";
    return row + "            </tr>\n";
}

std::string expected_player_table(const PlayerCase &c)
{
    std::string table = "        <table>\n"
                        "            <tr class=\"ltblue\">\n"
                        "                <td>Number</td>\n"
                        "                <td>Name</td>\n"
                        "                <td>Score</td>\n";
    if (c.team_play)
        table += "                <td>Team</td>\n";
    table += "            </tr>\n";
    if (c.none_row)
        table += "            <tr>\n"
                 "                <td colspan=\"4\">(none)</td>\n"
                 "            </tr>\n";
    for (int k = 1; k <= c.rows; k++)
        table += player_row(k, c.team_play);
    return table + "        </table>\n";
}

class PlayerRows : public testing::TestWithParam<PlayerCase> {};

TEST_P(PlayerRows, FollowTheCountTheEntriesAndTheSixteenSlots)
{
    const PlayerCase &c = GetParam();
    ReplyParts parts;
    parts.server_values = typical_server_values();
    parts.server_values[INFO_NUM_PLAYERS] = c.count_text;
    parts.server_values[INFO_TEAM_PLAY] = c.team_play ? "1" : "0";
    for (int k = 1; k <= c.entries; k++)
        parts.players.push_back({"p" + std::to_string(k), std::to_string(k), "50",
                                 k % 2 == 0 ? "1" : "0"});
    parts.team_values = {"Red", "7", "Blue", "9"};
    std::string reply = build_reply(parts);

    ServerStatus status;
    clear_status(&status);
    parse_status_reply(reply.data(), (int)reply.size(), &status);
    std::string report = report_of(status);
    // The player table is the report's last.
    size_t start = report.rfind("        <table>\n");
    EXPECT_EQ(expected_player_table(c), report.substr(start));
}

INSTANTIATE_TEST_SUITE_P(Counts, PlayerRows, testing::ValuesIn(PLAYER_CASES), NamedAfterCase());

/* =============================== Pictures =============================== */

// A value names the picture file that the page refers to, when it is a
// plain name that fits the path whole and such a regular file opens in the
// working directory; else the folder's Unknown.gif. Every refused name has
// its file in place: the name alone refuses it.
struct PictureCase {
    std::string name;
    const char *pattern;
    const char *value;                // null: absent
    bool own_file;                    // the value's own picture file is made
    std::vector<std::string> files;   // more, as make_pictures lays them out
    bool found;                       // the page shows the value's picture
};

const char *const MAP = "./mapname/%s.gif";
const char *const TYPE = "./gametype/%s.gif";

void PrintTo(const PictureCase &c, std::ostream *out)
{
    *out << c.name;
}

const PictureCase FIXED_PICTURE_CASES[] = {
    {"absent value", MAP, nullptr, false, {"mapname/Unknown.gif"}, false},
    {"no such file", MAP, "bloodgulch", false, {}, false},
    {"a name with its file", MAP, "bloodgulch", true, {}, true},
    {"a game type with its file", TYPE, "CTF", true, {}, true},
    {"other letter case", MAP, "BloodGulch", false, {"mapname/bloodgulch.gif"}, false},
    // Each allowed sign, and the ends of each range of them.
    {"letter a", MAP, "a", true, {}, true},
    {"letter z", MAP, "z", true, {}, true},
    {"letter A", MAP, "A", true, {}, true},
    {"letter Z", MAP, "Z", true, {}, true},
    {"Zanzibar", MAP, "Zanzibar", true, {}, true},
    {"digit 0", MAP, "0", true, {}, true},
    {"digit 9", MAP, "9", true, {}, true},
    {"underscore", MAP, "_", true, {}, true},
    {"hyphen", MAP, "-", true, {}, true},
    {"dot inside", MAP, "a.b", true, {}, true},
    {"every sign", MAP, "azAZ09_.-", true, {}, true},
    {"two dots inside", MAP, "x..y", true, {}, true},
    // The signs just outside the ranges.
    {"backquote before a", MAP, "x`", true, {}, false},
    {"brace after z", MAP, "x{", true, {}, false},
    {"at sign before A", MAP, "x@", true, {}, false},
    {"bracket after Z", MAP, "x[", true, {}, false},
    {"slash before 0", MAP, "a/b", false, {"mapname/a/b.gif"}, false},
    {"colon after 9", MAP, "a:b", true, {}, false},
    // Leaving the folder, hiding, and other signs.
    {"leading dot", MAP, ".hidden", true, {}, false},
    {"dot", MAP, ".", true, {}, false},
    {"two dots", MAP, "..", true, {}, false},
    {"parent folder", MAP, "../gametype/CTF", false, {"gametype/CTF.gif"}, false},
    {"backslash", TYPE, "x\\y", true, {}, false},
    {"space", MAP, "a b", true, {}, false},
    {"percent escape", MAP, "a%20b", true, {}, false},
    {"star", MAP, "a*b", true, {}, false},
    {"question mark", MAP, "a?b", true, {}, false},
    {"tilde", MAP, "a~b", true, {}, false},
    {"semicolon", MAP, "a;b", true, {}, false},
    {"tab", MAP, "tab\tx", true, {}, false},
    {"UTF-8 letters", MAP, "\xc3\xa9t\xc3\xa9", true, {}, false},
    {"windows-1252 letter", MAP, "caf\xe9", true, {}, false},
    {"less-than sign", MAP, "a<b", true, {}, false},
    {"ampersand", MAP, "a&b", true, {}, false},
    {"double quote", MAP, "a\"b", true, {}, false},
    {"markup", MAP, "<m&\"x\">", true, {}, false},
    // The longest names are those whose path fills the 31 characters: 17 for
    // a map, 16 for a game type. One more is refused even with its file, and
    // so is the file of its path cut to 31 characters.
    {"map of 16", MAP, "abcdefghijklmnop", true, {}, true},
    {"map of 17", MAP, "abcdefghijklmnopq", true, {}, true},
    {"map of 18", MAP, "abcdefghijklmnopqr", true, {"mapname/abcdefghijklmnopqr.gi"}, false},
    {"game type of 16", TYPE, "abcdefghijklmnop", true, {}, true},
    {"game type of 17", TYPE, "abcdefghijklmnopq", true, {"gametype/abcdefghijklmnopq.gi"},
     false},
    {"game type of 18", TYPE, "abcdefghijklmnopqr", true, {}, false},
    // Near the Windows device names, but none of them.
    {"COM10", MAP, "COM10", true, {}, true},
    {"LPT10", MAP, "LPT10", true, {}, true},
    {"CONSOLE", MAP, "CONSOLE", true, {}, true},
    {"xCON", MAP, "xCON", true, {}, true},
    {"COM", MAP, "COM", true, {}, true},
    {"NUL_", MAP, "NUL_", true, {}, true},
    {"CON-1", MAP, "CON-1", true, {}, true},
    {"AUXx.gif", MAP, "AUXx.gif", true, {}, true},
    // Only a regular file counts: a FIFO would block a plain open until a
    // writer came; a folder or a device opens but holds no picture.
    {"FIFO", MAP, "fifo", false, {"fifo:mapname/fifo.gif"}, false},
    {"folder", MAP, "folder", false, {"mapname/folder.gif/"}, false},
    {"link to a device", MAP, "null", false, {"mapname/null.gif->/dev/null"}, false},
    {"link to a folder", MAP, "to-folder", false,
     {"mapname/folder.gif/", "mapname/to-folder.gif->folder.gif"}, false},
    {"dangling link", MAP, "dangling", false, {"mapname/dangling.gif->nowhere.gif"}, false},
    {"link to a picture", MAP, "to-real", false,
     {"mapname/real.gif", "mapname/to-real.gif->real.gif"}, true},
};

// Windows gives its devices these names; a file of such a name, with any
// extension and in any letter case, is the device.
std::vector<PictureCase> device_name_cases()
{
    std::vector<std::string> devices = {"CON", "PRN", "AUX", "NUL"};
    for (char digit = '0'; digit <= '9'; digit++) {
        devices.push_back(std::string("COM") + digit);
        devices.push_back(std::string("LPT") + digit);
    }
    static std::list<std::string> values;   // the cases' texts live as long as the tests
    std::vector<PictureCase> cases;
    for (const std::string &device : devices) {
        std::string lower, mixed;
        for (size_t k = 0; k < device.size(); k++) {
            lower += (char)tolower((unsigned char)device[k]);
            mixed += k % 2 == 0 ? lower.back() : device[k];
        }
        for (const std::string &value : {device, lower, mixed, device + ".gif", lower + ".x.y"}) {
            values.push_back(value);
            cases.push_back({"device " + value, MAP, values.back().c_str(), true, {}, false});
        }
    }
    return cases;
}

std::vector<PictureCase> picture_cases()
{
    std::vector<PictureCase> cases(std::begin(FIXED_PICTURE_CASES),
                                   std::end(FIXED_PICTURE_CASES));
    for (const PictureCase &c : device_name_cases())
        cases.push_back(c);
    return cases;
}

class PictureSource : public testing::TestWithParam<PictureCase> {
  protected:
    void SetUp() override
    {
        char here[4096];
        ASSERT_NE(nullptr, getcwd(here, sizeof here));
        previous = here;
        directory = make_temp_directory();
        ASSERT_EQ(0, chdir(directory.c_str()));
    }
    void TearDown() override
    {
        EXPECT_EQ(0, chdir(previous.c_str()));
        remove_tree(directory);
    }

    std::string previous, directory;
};

// The path that pattern gives for value.
std::string picture_path(const char *pattern, const std::string &value)
{
    std::string path = pattern;
    return path.replace(path.find("%s"), 2, value);
}

TEST_P(PictureSource, NamesTheFileOrTheUnknownPicture)
{
    const PictureCase &c = GetParam();
    std::vector<std::string> files = c.files;
    if (c.own_file)
        files.push_back(picture_path(c.pattern, c.value).substr(2));   // less the "./"
    make_pictures(directory, files);

    const std::string fallback = picture_path(c.pattern, "Unknown");
    CapturedPage out;
    write_image_source(c.pattern, c.value, fallback.c_str());
    EXPECT_EQ(c.found ? picture_path(c.pattern, c.value) : fallback, out.text());
}

INSTANTIATE_TEST_SUITE_P(Values, PictureSource, testing::ValuesIn(picture_cases()),
                         NamedAfterCase());

} // namespace
