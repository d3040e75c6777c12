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
#include <string>
#include <sys/stat.h>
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
// working directory; else the folder's Unknown.gif.
struct PictureCase {
    const char *name;
    const char *pattern;
    const char *value;     // null: absent
    const char *file;      // made in the working directory, or null
    const char *written;
};

const char *const MAP = "./mapname/%s.gif";
const char *const TYPE = "./gametype/%s.gif";
const char *const UNKNOWN_MAP = "./mapname/Unknown.gif";
const char *const UNKNOWN_TYPE = "./gametype/Unknown.gif";

const PictureCase PICTURE_CASES[] = {
    {"absent value", MAP, nullptr, nullptr, UNKNOWN_MAP},
    {"file present", MAP, "bloodgulch", "mapname/bloodgulch.gif", "./mapname/bloodgulch.gif"},
    {"no such file", MAP, "bloodgulch", nullptr, UNKNOWN_MAP},
    {"other case", MAP, "BloodGulch", "mapname/bloodgulch.gif", UNKNOWN_MAP},
    {"slash", MAP, "a/b", "mapname/a/b.gif", UNKNOWN_MAP},
    {"backslash", TYPE, "x\\y", "gametype/x\\y.gif", "./gametype/Unknown.gif"},
    {"parent folder", MAP, "../gametype/CTF", "gametype/CTF.gif", UNKNOWN_MAP},
    {"path of 31 characters", MAP, "abcdefghijklmnopq", "mapname/abcdefghijklmnopq.gif",
     "./mapname/abcdefghijklmnopq.gif"},
    // A path that would be cut never names a file, not even the cut one.
    {"path cut to 31 characters", MAP, "abcdefghijklmnopqr", "mapname/abcdefghijklmnopqr.gi",
     UNKNOWN_MAP},
    {"cut path of a game type", TYPE, "abcdefghijklmnopq", "gametype/abcdefghijklmnopq.gi",
     UNKNOWN_TYPE},
    {"markup in the name", MAP, "<m&\"x\">", "mapname/<m&\"x\">.gif", UNKNOWN_MAP},
};

void PrintTo(const PictureCase &c, std::ostream *out)
{
    *out << c.name;
}

// Each test runs in a working directory of its own, removed after it.
template <typename Base> class InOwnDirectory : public Base {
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

class PictureSource : public InOwnDirectory<testing::TestWithParam<PictureCase>> {};

TEST_P(PictureSource, NamesTheFileOrTheUnknownPicture)
{
    const PictureCase &c = GetParam();
    if (c.file != nullptr) {
        std::string path = c.file;
        for (size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0755);
        write_file(path, "GIF89a");
    }
    const std::string fallback = c.pattern == MAP ? UNKNOWN_MAP : UNKNOWN_TYPE;
    CapturedPage out;
    write_image_source(c.pattern, c.value, fallback.c_str());
    EXPECT_EQ(c.written, out.text());
}

INSTANTIATE_TEST_SUITE_P(Values, PictureSource, testing::ValuesIn(PICTURE_CASES),
                         NamedAfterCase());

// The plain-name rule and the file test case by case, in picture folders
// laid out for each test.
class PictureFolder : public InOwnDirectory<testing::Test> {
  protected:
    void SetUp() override
    {
        InOwnDirectory::SetUp();
        if (HasFatalFailure())
            return;
        mkdir("mapname", 0755);
        mkdir("gametype", 0755);
    }

    static std::string source(const char *pattern, const char *value, const char *fallback)
    {
        CapturedPage out;
        write_image_source(pattern, value, fallback);
        return out.text();
    }
    static std::string map_source(const std::string &value)
    {
        return source(MAP, value.c_str(), UNKNOWN_MAP);
    }
    static void make_map_picture(const std::string &value)
    {
        write_file("mapname/" + value + ".gif", "GIF89a");
    }
};

TEST_F(PictureFolder, PlainNamesWithAFileGetTheirPicture)
{
    for (const char *value : {"bloodgulch", "a", "Map_2-b.v1", "x..y", "COM10", "LPT10", "CONSOLE",
                              "xCON", "COM", "NUL_", "CON-1", "AUXx.gif"}) {
        make_map_picture(value);
        EXPECT_EQ(std::string("./mapname/") + value + ".gif", map_source(value)) << value;
    }
    EXPECT_EQ(UNKNOWN_MAP, map_source("missing")) << "no such file";
    EXPECT_EQ(UNKNOWN_MAP, source(MAP, nullptr, UNKNOWN_MAP)) << "absent value";
}

// The longest names are those whose path fills the 31 characters: 17 for a
// map, 16 for a game type. One more is refused even when its file exists,
// and so is the file of its path cut to 31 characters.
TEST_F(PictureFolder, LongestNamesFitThePathWhole)
{
    const std::string letters = "abcdefghijklmnopqr";
    for (size_t length : {16, 17, 18}) {
        const std::string value = letters.substr(0, length);
        for (const char *folder : {"mapname/", "gametype/"}) {
            const std::string path = std::string(folder) + value + ".gif";
            write_file(path, "GIF89a");
            write_file(path.substr(0, 31 - 2), "GIF89a");   // less the "./"
        }
        EXPECT_EQ(length <= 17 ? "./mapname/" + value + ".gif" : UNKNOWN_MAP,
                  map_source(value))
            << length;
        EXPECT_EQ(length <= 16 ? "./gametype/" + value + ".gif" : UNKNOWN_TYPE,
                  source(TYPE, value.c_str(), UNKNOWN_TYPE))
            << length;
    }
}

// Every refused form has its file in place: the name alone refuses it.
TEST_F(PictureFolder, OtherNamesGetUnknownEvenWithAFile)
{
    mkdir("mapname/a", 0755);
    for (const char *value : {".hidden", "..", ".", "a/b", "a\\b", "a b", "a:b", "a%20b", "a*b",
                              "a?b", "a~b", "a;b", "\xc3\xa9t\xc3\xa9", "caf\xe9", "tab\tx",
                              "a<b", "a&b", "a\"b"}) {
        make_map_picture(value);
        EXPECT_EQ(UNKNOWN_MAP, map_source(value)) << value;
    }
}

TEST_F(PictureFolder, WindowsDeviceNamesGetUnknownInAnyCase)
{
    std::vector<std::string> devices = {"CON", "PRN", "AUX", "NUL"};
    for (char digit = '0'; digit <= '9'; digit++) {
        devices.push_back(std::string("COM") + digit);
        devices.push_back(std::string("LPT") + digit);
    }
    for (const std::string &device : devices) {
        std::string lower, mixed;
        for (size_t k = 0; k < device.size(); k++) {
            lower += (char)tolower((unsigned char)device[k]);
            mixed += k % 2 == 0 ? lower.back() : device[k];
        }
        for (const std::string &value : {device, lower, mixed, device + ".gif", lower + ".x.y"}) {
            make_map_picture(value);
            EXPECT_EQ(UNKNOWN_MAP, map_source(value)) << value;
        }
    }
}

// A FIFO would block a plain open until a writer came; a directory or a
// device opens but holds no picture. A link to a regular file counts.
TEST_F(PictureFolder, OnlyARegularFileCounts)
{
    ASSERT_EQ(0, mkfifo("mapname/fifo.gif", 0644));
    mkdir("mapname/folder.gif", 0755);
    ASSERT_EQ(0, symlink("/dev/null", "mapname/null.gif"));
    ASSERT_EQ(0, symlink("folder.gif", "mapname/to-folder.gif"));
    make_map_picture("real");
    ASSERT_EQ(0, symlink("real.gif", "mapname/to-real.gif"));
    ASSERT_EQ(0, symlink("nowhere.gif", "mapname/dangling.gif"));
    for (const char *value : {"fifo", "folder", "null", "to-folder", "dangling"})
        EXPECT_EQ(UNKNOWN_MAP, map_source(value)) << value;
    EXPECT_EQ("./mapname/to-real.gif", map_source("to-real"));
}

} // namespace
