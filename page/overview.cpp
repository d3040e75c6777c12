// page/overview.cpp -- every server of the site's list on one page: a row
// per server with its name linked to its own page, its address, map, game
// type and players, or the sentence its exchange ended with.
#include "page/page.h"

static const char *shown(const char *text)
{
    return text != nullptr ? text : "";
}

// The server's own page, relative to this one: its address and port, and
// the overview's reload interval.
static void write_server_link(const ServerStatus *status, long refresh)
{
    write_text("                <td><a href=\"?address=");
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

static void write_cell(const char *value)
{
    write_text("                <td>");
    write_escaped(shown(value));
    write_text("</td>\n");
}

static void write_server_row(const ServerAnswer *answer, long refresh)
{
    const ServerStatus *status = &answer->status;
    write_text("            <tr>\n");
    write_server_link(status, refresh);
    write_text("                <td>");
    write_escaped(status->address);
    write_text(":");
    write_escaped(status->port);
    write_text("</td>\n");
    if (answer->message[0] != '\0') {
        write_text("                <td colspan=\"3\">");
        write_text(answer->message);
        write_text("</td>\n");
    } else {
        write_cell(status->info[INFO_MAP]);
        write_cell(status->info[INFO_GAME_TYPE]);
        write_text("                <td>");
        write_escaped(shown(status->info[INFO_NUM_PLAYERS]));
        write_text(" / ");
        write_escaped(shown(status->info[INFO_MAX_PLAYERS]));
        write_text("</td>\n");
    }
    write_text("            </tr>\n");
}

void write_overview_page(const ServerAnswer answers[], int count, long refresh)
{
    write_overview_head(refresh);
    write_text("        <table>\n"
               "            <tr class=\"ltblue\">\n"
               "                <td>Server</td>\n"
               "                <td>Address</td>\n"
               "                <td>Map</td>\n"
               "                <td>Game Type</td>\n"
               "                <td>Players</td>\n"
               "            </tr>\n");
    for (int k = 0; k < count; k++)
        write_server_row(&answers[k], refresh);
    write_text("        </table>\n");
    write_page_foot();
}
