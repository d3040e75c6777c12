// page/overview.cpp -- every server of the site's list on one page: a row
// per server with its name linked to its own page, its address, map, game
// type and players, or the sentence its exchange ended with.
#include "page/page.h"

#include "platform/platform.h"

#include <cstring>

// The overview's own rules after the single page's stylesheet: a table
// whose headers stand over their columns on a wide screen, and from 600 px
// down a card per server: its name, then address, map and game type on
// one line, the players, the picture.
static const char OVERVIEW_STYLE[] =
    "        a { color: #66CCFF; }\n"
    "        table.servers { border-collapse: collapse; }\n"
    "        table.servers caption { color: #66CCFF; font-weight: bold; text-align: left;"
    " padding: 4pt 0 4pt 16pt; }\n"
    "        table.servers th { color: #66CCFF; text-align: left; padding-left: 16pt; }\n"
    "        table.servers td, table.servers th { vertical-align: top; overflow-wrap: anywhere; }\n"
    "        table.servers img { max-width: 100%; height: auto; }\n"
    "        @media (max-width: 600px) {\n"
    "            .all { font-size: 13pt; }\n"
    "            table.servers, table.servers tbody, table.servers tr, table.servers td,"
    " table.servers caption { display: block; }\n"
    "            table.servers tr.head { position: absolute; width: 1px; height: 1px;"
    " overflow: hidden; clip: rect(0 0 0 0); padding: 0; border: 0; }\n"
    "            table.servers tr { padding: 8pt 0; border-top: thin solid #006699; }\n"
    "            table.servers td, table.servers caption { padding-left: 4pt; }\n"
    "            table.servers td.line { display: inline; padding-right: 8pt; }\n"
    "        }\n";

#define ROW_START "            <tr>\n"
#define SERVER_CELL "                <td>"
#define LINE_CELL "                <td class=\"line\">"
#define PLAYERS_CELL "                <td>"
#define PICTURE_CELL "                <td>"
#define SENTENCE_CELL "                <td colspan=\"3\">"

// The server's own page, relative to this one: its address and port, and
// the overview's reload interval; its text is the name it goes by.
static void write_server_link(const ServerStatus *status, long refresh, const char *name)
{
    write_text(SERVER_CELL "<a href=\"?address=");
    write_escaped(status->address);
    write_text("&amp;port=");
    write_escaped(status->port);
    if (refresh != 0) {
        write_text("&amp;refresh=");
        write_decimal(refresh);
    }
    write_text("\">");
    write_escaped(name);
    write_text("</a></td>\n");
}

static void write_cell(const char *start, const char *value)
{
    write_text(start);
    write_escaped(shown_text(value));
    write_text("</td>\n");
}

// The recorder's picture of a server's last 24 hours (see vantrel-record):
// ./history/HOST-PORT.svg in the program's folder, found as the map
// pictures are found, and its history page beside it.
static const char HISTORY_PICTURE_PATTERN[] = "./history/%s.svg";
static const char HISTORY_PAGE_PATTERN[] = "./history/%s.html";
static const int HISTORY_PATH_CAPACITY = sizeof HISTORY_PAGE_PATTERN + ADDRESS_CAPACITY + PORT_CAPACITY;

void history_file_name(const char *address, const char *port, char *name)
{
    // Both fit their capacities, so the name fits with the dash.
    const size_t length = strlen(address);
    memcpy(name, address, length + 1);
    name[length] = '-';
    memcpy(name + length + 1, port, strlen(port) + 1);
}

static bool find_history_file(const char *pattern, const ServerStatus *status, char *path,
                              size_t capacity)
{
    char name[HISTORY_NAME_CAPACITY];
    history_file_name(status->address, status->port, name);
    return find_picture(pattern, name, path, capacity);
}

static bool is_caption_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == ' ' || c == ',' || c == '%' || c == ':';
}

// The largest picture the caption is read from: the recorder's pictures
// of a day (300 columns of a few paths and a title) stay well below it.
static const size_t HISTORY_PICTURE_LIMIT = 64 * (size_t)1024;
static char history_picture_text[HISTORY_PICTURE_LIMIT + 1];

// What the overview takes from a picture's desc element: the caption (the
// peak and the share of time up, or since when the server is down), and
// for a server that is down the name it was last seen as; each the empty
// text when absent.
struct PictureCaption {
    char caption[96];
    char last_name[1024];
};

static const char LAST_SEEN[] = ", last seen as ";

// Undoes the recorder's XML escaping of text (length bytes) into out;
// false for any other markup or when out is too small.
static bool unescape_text(const char *text, size_t length, char *out, size_t capacity)
{
    static const char *const ENTITIES[4][2] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}};
    size_t size = 0;
    for (size_t k = 0; k < length; size++) {
        if (size + 1 >= capacity || text[k] == '<')
            return false;
        if (text[k] != '&') {
            out[size] = text[k++];
            continue;
        }
        size_t entity = 0;
        while (entity < 4 && strncmp(text + k, ENTITIES[entity][0], strlen(ENTITIES[entity][0])) != 0)
            entity++;
        if (entity == 4)
            return false;
        out[size] = ENTITIES[entity][1][0];
        k += strlen(ENTITIES[entity][0]);
    }
    out[size] = '\0';
    return true;
}

// The picture's caption into facts, both texts empty when the file holds
// none that the recorder writes (its desc closed, the caption made of its
// few characters), or is not a regular file of at most
// HISTORY_PICTURE_LIMIT bytes. The file is read without waiting, so a FIFO
// or a device there never holds the page.
static void read_caption(const char *path, PictureCaption *facts)
{
    facts->caption[0] = '\0';
    facts->last_name[0] = '\0';
    size_t length = 0;
    if (read_regular_file(path, history_picture_text, HISTORY_PICTURE_LIMIT, &length) !=
        FILE_READ)
        return;
    history_picture_text[length] = '\0';
    const char *open = strstr(history_picture_text, "<desc>");
    if (open == nullptr)
        return;
    open += strlen("<desc>");
    const char *close = strstr(open, "</desc>");
    if (close == nullptr)
        return;
    size_t size = 0;
    while (open + size < close && size < sizeof facts->caption - 1 &&
           is_caption_character(open[size]) && strncmp(open + size, LAST_SEEN, strlen(LAST_SEEN)) != 0)
        size++;
    const char *rest = open + size;
    if (rest != close) {
        if (strncmp(open, "down since ", strlen("down since ")) != 0 ||
            strncmp(rest, LAST_SEEN, strlen(LAST_SEEN)) != 0)
            return;
        rest += strlen(LAST_SEEN);
        if (!unescape_text(rest, (size_t)(close - rest), facts->last_name, sizeof facts->last_name)) {
            facts->last_name[0] = '\0';
            return;
        }
    }
    memcpy(facts->caption, open, size);
    facts->caption[size] = '\0';
}

static void write_history_picture(const char *path, const char *page, const char *name,
                                  const PictureCaption *facts)
{
    write_text(PICTURE_CELL);
    if (page != nullptr) {
        write_text("<a href=\"");
        write_escaped(page);
        write_text("\">");
    }
    write_text("<img src=\"");
    write_escaped(path);
    write_text("\" alt=\"Players of ");
    write_escaped(name);
    write_text(" over the last 24 hours");
    if (facts->caption[0] != '\0') {
        write_text(": ");
        write_escaped(facts->caption);
        if (facts->last_name[0] != '\0') {
            write_text(LAST_SEEN);
            write_escaped(facts->last_name);
        }
    }
    write_text("\" width=\"300\" height=\"60\"/>");
    if (page != nullptr)
        write_text("</a>");
    write_text("</td>\n");
}

static bool any_history_picture(const ServerAnswer answers[], int count)
{
    char path[HISTORY_PATH_CAPACITY];
    for (int k = 0; k < count; k++)
        if (find_history_file(HISTORY_PICTURE_PATTERN, &answers[k].status, path, sizeof path))
            return true;
    return false;
}

static void write_server_row(const ServerAnswer *answer, long refresh)
{
    const ServerStatus *status = &answer->status;
    char picture[HISTORY_PATH_CAPACITY];
    char page[HISTORY_PATH_CAPACITY];
    const bool pictured = find_history_file(HISTORY_PICTURE_PATTERN, status, picture, sizeof picture);
    const bool paged = pictured && find_history_file(HISTORY_PAGE_PATTERN, status, page, sizeof page);
    PictureCaption facts = {};
    if (pictured)
        read_caption(picture, &facts);
    // A server that gave no name, or an empty one, goes by the name the
    // recorder last saw while it is down, else by its host, as the single
    // page's title does without a reply.
    const bool down = answer->message[0] != '\0';
    const char *name = status->info[INFO_SERVER_NAME];
    if (name == nullptr || name[0] == '\0')
        name = down && facts.last_name[0] != '\0' ? facts.last_name : status->address;

    write_text(ROW_START);
    write_server_link(status, refresh, name);
    write_text(LINE_CELL);
    write_server_address(status);
    write_text("</td>\n");
    if (down) {
        write_text(SENTENCE_CELL);
        write_text(answer->message);
        if (strncmp(facts.caption, "down since ", strlen("down since ")) == 0) {
            write_text(" D");
            write_escaped(facts.caption + 1);
            write_text(".");
        }
        write_text("</td>\n");
    } else {
        write_cell(LINE_CELL, status->info[INFO_MAP]);
        write_cell(LINE_CELL, status->info[INFO_GAME_TYPE]);
        write_text(PLAYERS_CELL);
        write_escaped(shown_text(status->info[INFO_NUM_PLAYERS]));
        write_text(" / ");
        write_escaped(shown_text(status->info[INFO_MAX_PLAYERS]));
        write_text("</td>\n");
    }
    if (pictured)
        write_history_picture(picture, paged ? page : nullptr, name, &facts);
    write_text("            </tr>\n");
}

void write_overview_page(const ServerAnswer answers[], int count, long refresh)
{
    write_overview_head(refresh, OVERVIEW_STYLE);
    write_text("        <table class=\"servers\" style=\"width: 100%\">\n"
               "            <caption>This site's servers</caption>\n"
               "            <tr class=\"head\">\n"
               "                <th scope=\"col\">Server</th>\n"
               "                <th scope=\"col\">Address</th>\n"
               "                <th scope=\"col\">Map</th>\n"
               "                <th scope=\"col\">Game Type</th>\n"
               "                <th scope=\"col\">Players</th>\n");
    if (any_history_picture(answers, count))
        write_text("                <th scope=\"col\">Last 24 Hours</th>\n");
    write_text("            </tr>\n");
    for (int k = 0; k < count; k++)
        write_server_row(&answers[k], refresh);
    write_text("        </table>\n");
    write_page_foot();
}
