// page/overview.cpp -- every server of the site's list on one page: a row
// per server with its name linked to its own page, its address, map, game
// type and players, or the sentence its exchange ended with.
#include "page/page.h"

#include "platform/platform.h"

#include <cstring>

// The page's stylesheet is the single page's own; the overview's rows are
// laid out by their style attributes. Each row is a line of fixed-width
// cells that wraps on a narrow screen, so a phone shows every server as a
// short block instead of a table wider than itself. A cell narrows to its
// longest word before its row wraps.
#define ROW_START "            <tr style=\"display: flex; flex-wrap: wrap\">\n"
#define CELL(WIDTH) "                <td style=\"flex: 0 1 " WIDTH "\">"
#define SERVER_CELL CELL("12em")
#define ADDRESS_CELL CELL("9.5em")
#define MAP_CELL CELL("8em")
#define GAME_TYPE_CELL CELL("7em")
#define PLAYERS_CELL CELL("5em")
#define PICTURE_CELL CELL("300px")
// Map, game type and players with the two paddings between them.
#define SENTENCE_CELL "                <td colspan=\"3\" style=\"flex: 0 1 calc(20em + 32pt)\">"

// The server's own page, relative to this one: its address and port, and
// the overview's reload interval.
static void write_server_link(const ServerStatus *status, long refresh)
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
    // A server that gave no name, or an empty one, goes by its host, as the
    // single page's title does without a reply.
    const char *name = status->info[INFO_SERVER_NAME];
    write_escaped(name != nullptr && name[0] != '\0' ? name : status->address);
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
// pictures are found.
static const char HISTORY_PICTURE_PATTERN[] = "./history/%s.svg";
static const int HISTORY_PATH_CAPACITY = sizeof HISTORY_PICTURE_PATTERN + ADDRESS_CAPACITY + PORT_CAPACITY;
static const char HISTORY_ALT_START[] = "Players over the last 24 hours";

void history_file_name(const char *address, const char *port, char *name)
{
    // Both fit their capacities, so the name fits with the dash.
    const size_t length = strlen(address);
    memcpy(name, address, length + 1);
    name[length] = '-';
    memcpy(name + length + 1, port, strlen(port) + 1);
}

static bool find_history_picture(const ServerStatus *status, char *path, size_t capacity)
{
    char name[HISTORY_NAME_CAPACITY];
    history_file_name(status->address, status->port, name);
    return find_picture(HISTORY_PICTURE_PATTERN, name, path, capacity);
}

static bool is_caption_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == ' ' || c == ',' || c == '%' || c == ':';
}

// The largest picture the caption is read from: the recorder's pictures
// of a day (300 columns of two paths and a title) stay well below it.
static const size_t HISTORY_PICTURE_LIMIT = 64 * (size_t)1024;
static char history_picture_text[HISTORY_PICTURE_LIMIT + 1];

// The picture's own caption (its desc element: the peak and the share of
// time up, or since when the server is down) into caption; the empty text
// when the file holds none made of the recorder's few characters, or is
// not a regular file of at most HISTORY_PICTURE_LIMIT bytes. The file is
// read without waiting, so a FIFO or a device there never holds the page.
static void read_caption(const char *path, char *caption, size_t capacity)
{
    caption[0] = '\0';
    size_t length = 0;
    if (read_regular_file(path, history_picture_text, HISTORY_PICTURE_LIMIT, &length) !=
        FILE_READ)
        return;
    history_picture_text[length] = '\0';
    const char *open = strstr(history_picture_text, "<desc>");
    if (open == nullptr)
        return;
    open += strlen("<desc>");
    size_t size = 0;
    while (size < capacity - 1 && is_caption_character(open[size]))
        size++;
    if (strncmp(open + size, "</desc>", strlen("</desc>")) != 0)
        return;
    memcpy(caption, open, size);
    caption[size] = '\0';
}

static void write_history_picture(const char *path)
{
    char caption[96];
    read_caption(path, caption, sizeof caption);
    write_text(PICTURE_CELL "<img src=\"");
    write_escaped(path);
    write_text("\" alt=\"" );
    write_text(HISTORY_ALT_START);
    if (caption[0] != '\0') {
        write_text(": ");
        write_escaped(caption);
    }
    write_text("\" width=\"300\" height=\"60\" style=\"max-width: 100%; height: auto\"/></td>\n");
}

static bool any_history_picture(const ServerAnswer answers[], int count)
{
    char path[HISTORY_PATH_CAPACITY];
    for (int k = 0; k < count; k++)
        if (find_history_picture(&answers[k].status, path, sizeof path))
            return true;
    return false;
}

static void write_server_row(const ServerAnswer *answer, long refresh)
{
    const ServerStatus *status = &answer->status;
    write_text(ROW_START);
    write_server_link(status, refresh);
    write_text(ADDRESS_CELL);
    write_server_address(status);
    write_text("</td>\n");
    if (answer->message[0] != '\0') {
        write_text(SENTENCE_CELL);
        write_text(answer->message);
        write_text("</td>\n");
    } else {
        write_cell(MAP_CELL, status->info[INFO_MAP]);
        write_cell(GAME_TYPE_CELL, status->info[INFO_GAME_TYPE]);
        write_text(PLAYERS_CELL);
        write_escaped(shown_text(status->info[INFO_NUM_PLAYERS]));
        write_text(" / ");
        write_escaped(shown_text(status->info[INFO_MAX_PLAYERS]));
        write_text("</td>\n");
    }
    char picture[HISTORY_PATH_CAPACITY];
    if (find_history_picture(status, picture, sizeof picture))
        write_history_picture(picture);
    write_text("            </tr>\n");
}

void write_overview_page(const ServerAnswer answers[], int count, long refresh)
{
    write_overview_head(refresh);
    write_text("        <table style=\"width: 100%\">\n"
               "            <tr class=\"ltblue\" style=\"display: flex; flex-wrap: wrap\">\n"
               SERVER_CELL "Server</td>\n"
               ADDRESS_CELL "Address</td>\n"
               MAP_CELL "Map</td>\n"
               GAME_TYPE_CELL "Game Type</td>\n"
               PLAYERS_CELL "Players</td>\n");
    if (any_history_picture(answers, count))
        write_text(PICTURE_CELL "Last 24 Hours</td>\n");
    write_text("            </tr>\n");
    for (int k = 0; k < count; k++)
        write_server_row(&answers[k], refresh);
    write_text("        </table>\n");
    write_page_foot();
}
