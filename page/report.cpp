// page/report.cpp -- the status report: server settings beside the map and
// game-type pictures, the team scores in team games, and the players.
#include "page/page.h"

#include "platform/platform.h"

#include <cstdio>

// Values the reply did not reach are shown as empty text, absent flags as
// No and an absent map or game type by its Unknown picture; absent team
// scores read "(null)", as pages always have.
const char *shown_text(const char *text)
{
    // The fallback is an empty string and not null, so a caller may read its first character or
    // hand it to write_escaped without a test of its own.
    return text != nullptr ? text : "";
}

// Walks the slots from the first and stops at the count, at the slot limit or at the first slot
// without a name, whichever comes first. A count of 5 with three named slots gives 3.
int shown_player_rows(const ServerStatus *status)
{
    const long count = leading_integer(status->info[INFO_NUM_PLAYERS]);
    int rows = 0;
    // The slot limit is tested before players[rows] is read, so the index stays below
    // PLAYER_SLOT_COUNT however large a count the server claims. A negative count ends the loop at
    // once.
    while (rows < count && rows < PLAYER_SLOT_COUNT && status->players[rows].name != nullptr)
        rows++;
    return rows;
}

// Both parts are outside text, so each is escaped; the colon is the page's own. The overview's
// address cell and the server table share this.
void write_server_address(const ServerStatus *status)
{
    write_escaped(status->address);
    write_text(":");
    write_escaped(status->port);
}

static const char *score_shown(const char *text)
{
    return text != nullptr ? text : "(null)";
}

static const char *yes_no(const char *flag)
{
    return flag_is_yes(flag) ? "Yes" : "No";
}

// The indent is written raw and the value escaped. The value must not be null, since write_escaped
// reads it at once; callers pass it through shown_text or score_shown first.
static void write_cell_line(const char *indent, const char *value)
{
    write_text(indent);
    write_text("<td>");
    write_escaped(value);
    write_text("</td>\n");
}

// One row of the server table; the value is outside text unless fixed.
static void write_server_row(const char *label, const char *value)
{
    // The label goes out unescaped and must be fixed text of the program.
    write_text("                        <tr>\n"
               "                            <td class=\"ltblue\">");
    write_text(label);
    write_text("</td>\n");
    write_cell_line("                            ", value);
    write_text("                        </tr>\n");
}

// Has its own writer because the value is made of several pieces, while write_server_row takes one
// finished string.
static void write_address_row(const ServerStatus *status)
{
    write_text("                        <tr>\n"
               "                            <td class=\"ltblue\">Server Address:</td>\n"
               "                            <td>");
    write_server_address(status);
    write_text("</td>\n"
               "                        </tr>\n");
}

static void write_server_table(const ServerStatus *status)
{
    const char *const *info = status->info;

    write_server_row("Server Name:", shown_text(info[INFO_SERVER_NAME]));
    write_address_row(status);
    write_server_row("Game Version:", shown_text(info[INFO_GAME_VERSION]));
    write_server_row("Maximum Players:", shown_text(info[INFO_MAX_PLAYERS]));
    write_server_row("Password Protected:", yes_no(info[INFO_PASSWORD]));
    write_server_row("Current Map:", shown_text(info[INFO_MAP]));
    write_server_row("Dedicated Server:", yes_no(info[INFO_DEDICATED]));
    write_server_row("Game Mode:", shown_text(info[INFO_GAME_MODE]));
    write_server_row("Classic Game:", yes_no(info[INFO_CLASSIC]));
    write_server_row("Number of Players:", shown_text(info[INFO_NUM_PLAYERS]));
    write_server_row("Game Type:", shown_text(info[INFO_GAME_TYPE]));
    write_server_row("Team Play:", yes_no(info[INFO_TEAM_PLAY]));
    // A null and an empty variant both drop the row. Past this test the pointer is known not to be
    // null, so it is passed on as it is.
    if (shown_text(info[INFO_VARIANT])[0] != '\0')
        write_server_row("Game Variant:", info[INFO_VARIANT]);
    write_server_row("Score Limit:", shown_text(info[INFO_SCORE_LIMIT]));
}

// The longest value whose path (pattern with value in place of its %s)
// fits a path buffer whole.
static size_t longest_picture_name(const char *pattern, size_t capacity)
{
    size_t pattern_length = 0;
    while (pattern[pattern_length] != '\0')
        pattern_length++;
    // The zero takes one byte of the capacity, and the two characters of %s give way to the value.
    // For "./mapname/%s.gif" (16 characters) in 32 bytes: 31 - 14 = 17. The fixed part of the
    // pattern must itself fit the capacity, as the subtraction is unsigned and would wrap.
    return (capacity - 1) - (pattern_length - 2);
}

// Slashes, backslashes, colons and spaces are all outside this set, and so are bytes of 128 or
// more, whether char is signed or not. A map whose name has a space therefore gets the fallback
// picture.
static bool is_picture_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
}

static char upper_case(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// Whether the part of name before its first '.' is device, in any letter
// case.
static bool stem_is(const char *name, const char *device)
{
    size_t k = 0;
    // A name shorter than the device ends the loop by its zero, which differs from the device's
    // letter, so nothing past the name is read. The table's entries must be in upper case, since
    // the name alone is converted.
    for (; device[k] != '\0'; k++)
        if (upper_case(name[k]) != device[k])
            return false;
    // "con.gif" matches CON because a dot follows the third letter; "console" does not, because an
    // "s" does.
    return name[k] == '\0' || name[k] == '.';
}

// The names that Windows gives its devices; a file of such a name, with any
// extension, is the device.
static const char *const DEVICE_NAMES[] = {
    "CON",  "PRN",  "AUX",  "NUL",
    "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
    "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

static bool names_a_device(const char *name)
{
    const size_t count = sizeof DEVICE_NAMES / sizeof DEVICE_NAMES[0];
    for (size_t k = 0; k < count; k++)
        if (stem_is(name, DEVICE_NAMES[k]))
            return true;
    return false;
}

// Only a plain file name, whole in its path, may name a picture: nothing
// that leaves the folder, hides, or reaches a device on Windows.
bool is_plain_picture_name(const char *value, size_t longest)
{
    size_t length = 0;
    // A name of exactly the longest length passes, as the loop meets its zero first; one more
    // character is refused. With a longest of 17, the 18th character ends the scan, however long
    // the text goes on.
    for (; value[length] != '\0'; length++)
        if (length == longest || !is_picture_name_character(value[length]))
            return false;
    return value[0] != '.' && !names_a_device(value);
}

// Puts value in place of the pattern's one %s; the value fits (see
// longest_picture_name), the cut to capacity - 1 is a guard only.
static void format_image_path(char *path, size_t capacity, const char *pattern,
                              const char *value)
{
    size_t length = 0;
    for (const char *at = pattern; *at != '\0' && length < capacity - 1; at++) {
        if (at[0] == '%' && at[1] == 's') {
            for (const char *v = value; *v != '\0' && length < capacity - 1; v++)
                path[length++] = *v;
            // Steps onto the "s", and the loop's own step then passes it; without this the "s"
            // would be copied after the value.
            at++;
        } else {
            path[length++] = *at;
        }
    }
    path[length] = '\0';
}

// The null test must come first, since the name check reads value. When the name is refused path
// is left unwritten, and when the file test fails it holds a path that names no usable file, so
// callers may use path on true alone.
bool find_picture(const char *pattern, const char *value, char *path, size_t capacity)
{
    if (value == nullptr || !is_plain_picture_name(value, longest_picture_name(pattern, capacity)))
        return false;
    format_image_path(path, capacity, pattern, value);
    return is_readable_regular_file(path);
}

void write_image_source(const char *pattern, const char *value,
                        const char *fallback)
{
    char path[IMAGE_PATH_CAPACITY];
    // The same relative path serves the file test here and the browser's request, so it has to
    // lead to the same picture from the program's working folder and from the page's address. The
    // fallback is written without a file test.
    write_escaped(find_picture(pattern, value, path, sizeof path) ? path : fallback);
}

static void write_layout_table(const ServerStatus *status)
{
    write_text("        <table>\n"
               "            <tr>\n"
               "                <td class=\"layouttd\">\n"
               "                    <table>\n");
    write_server_table(status);
    write_text("                    </table>\n"
               "                </td>\n"
               "                <td>\n"
               "                    <img src=\"");
    // Written inside the src attribute that the text before left open and the text after closes,
    // so these calls must stay in this order.
    write_image_source("./mapname/%s.gif", status->info[INFO_MAP],
                       "./mapname/Unknown.gif");
    write_text("\"/>\n"
               "                    <br/>\n"
               "                    <img src=\"");
    write_image_source("./gametype/%s.gif", status->info[INFO_GAME_TYPE],
                       "./gametype/Unknown.gif");
    write_text("\"/>\n"
               "                </td>\n"
               "            </tr>\n"
               "        </table>\n");
}

static void write_team_table(const TeamSlot *teams)
{
    write_text("        <table>\n"
               "            <tr class=\"ltblue\">\n"
               "                <td>Team</td>\n"
               "                <td>Score</td>\n"
               "            </tr>\n"
               "            <tr>\n"
               "                <td class=\"red\">Red</td>\n");
    write_cell_line("                ", score_shown(teams->redScore));
    write_text("            </tr>\n"
               "            <tr>\n"
               "                <td class=\"blue\">Blue</td>\n");
    write_cell_line("                ", score_shown(teams->blueScore));
    write_text("            </tr>\n"
               "        </table>\n");
}

static void write_player_row(int number, const PlayerSlot *slot,
                             bool team_play)
{
    // A slot whose flag is not yes counts as red. The side also colours the name cell in games
    // without teams, where the Team column is absent.
    const bool blue = flag_is_yes(slot->team);
    const char *side = blue ? "blue" : "red";

    write_text("            <tr>\n"
               "                <td>");
    write_decimal(number);
    write_text("</td>\n"
               "                <td class=\"");
    write_text(side);
    write_text("\">");
    write_escaped(shown_text(slot->name));
    write_text("</td>\n");
    write_cell_line("                ", shown_text(slot->score));
    // Must follow the same condition as the Team heading in write_player_table, or the cells and
    // headings no longer line up.
    if (team_play)
        write_text(blue ? "                <td class=\"blue\">Blue</td>\n"
                        : "                <td class=\"red\">Red</td>\n");
    write_text("            </tr>\n");
}

static void write_player_table(const ServerStatus *status)
{
    const bool team_play = flag_is_yes(status->info[INFO_TEAM_PLAY]);
    const long count = leading_integer(status->info[INFO_NUM_PLAYERS]);

    write_text("        <table>\n"
               "            <tr class=\"ltblue\">\n"
               "                <td>Number</td>\n"
               "                <td>Name</td>\n"
               "                <td>Score</td>\n");
    if (team_play)
        write_text("                <td>Team</td>\n");
    write_text("            </tr>\n");

    // The count decides this row, not the number of stored slots: a positive count without any
    // named slot leaves the heading alone, and so does a negative one.
    if (count == 0)
        write_text("            <tr>\n"
                   "                <td colspan=\"4\">(none)</td>\n"
                   "            </tr>\n");
    const int rows = shown_player_rows(status);
    // Players are numbered from 1 on the page, while their slots start at 0.
    for (int k = 1; k <= rows; k++)
        write_player_row(k, &status->players[k - 1], team_play);
    write_text("        </table>\n");
}

void write_status_report(const ServerStatus *status)
{
    write_layout_table(status);
    // The team scores appear under the same flag that gives the player table its Team column.
    if (flag_is_yes(status->info[INFO_TEAM_PLAY]))
        write_team_table(&status->teams);
    write_player_table(status);
}
