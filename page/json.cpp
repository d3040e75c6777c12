// page/json.cpp -- the status as one JSON text (RFC 8259), for a site's own
// page or a bot: the values the page shows, under the protocol's key names.
// Every outside text goes through the page's text rule, then JSON's
// escaping (write_json_string).
#include "page/page.h"

// The protocol's names of the 16 server values, in the order the decoder
// takes them.
static const char *const SERVER_KEYS[INFO_COUNT] = {
    "hostname",    "gamever",  "hostport",     "maxplayers", "password",   "mapname",
    "dedicated",   "gamemode", "game_classic", "numplayers", "gametype",   "teamplay",
    "gamevariant", "fraglimit", "player_flags", "game_flags",
};

static void write_json_header(Caching caching)
{
    write_cgi_header("application/json; charset=utf-8", caching);
}

static void write_key(const char *key)
{
    write_text("\"");
    write_text(key);
    write_text("\":");
}

static void write_server_values(const ServerStatus *status)
{
    write_key("server");
    write_text("{");
    for (int k = 0; k < INFO_COUNT; k++) {
        if (k > 0)
            write_text(",");
        write_key(SERVER_KEYS[k]);
        write_json_string(status->info[k]);
    }
    write_text("}");
}

static void write_team(const char *name, const char *score)
{
    write_text("{\"name\":\"");
    write_text(name);
    write_text("\",\"score\":");
    write_json_string(score);
    write_text("}");
}

static void write_teams(const TeamSlot *teams)
{
    write_key("teams");
    write_text("[");
    write_team("Red", teams->redScore);
    write_text(",");
    write_team("Blue", teams->blueScore);
    write_text("]");
}

// The rows of the page's player table.
static void write_players(const ServerStatus *status, bool team_play)
{
    const int rows = shown_player_rows(status);
    write_key("players");
    write_text("[");
    for (int k = 1; k <= rows; k++) {
        const PlayerSlot *slot = &status->players[k - 1];
        if (k > 1)
            write_text(",");
        write_text("{\"number\":");
        write_decimal(k);
        write_text(",\"name\":");
        write_json_string(slot->name);
        write_text(",\"score\":");
        write_json_string(slot->score);
        write_text(",\"team\":");
        if (team_play)
            write_text(flag_is_yes(slot->team) ? "\"Blue\"" : "\"Red\"");
        else
            write_text("null");
        write_text("}");
    }
    write_text("]");
}

static void write_server_object(const ServerStatus *status, const char *message)
{
    write_text("{");
    write_key("address");
    write_json_string(status->address);
    write_text(",");
    write_key("port");
    write_json_string(status->port);
    write_text(",");
    write_key("ok");
    if (message[0] != '\0') {
        write_text("false,");
        write_key("error");
        write_json_string(message);
        write_text("}");
        return;
    }
    write_text("true,");
    write_server_values(status);
    write_text(",");
    const bool team_play = flag_is_yes(status->info[INFO_TEAM_PLAY]);
    if (team_play) {
        write_teams(&status->teams);
        write_text(",");
    }
    write_players(status, team_play);
    write_text("}");
}

void write_json_answer(const ServerStatus *status, const char *message, Caching caching)
{
    write_json_header(caching);
    write_server_object(status, message);
    write_text("\n");
}

void write_json_overview(const ServerAnswer answers[], int count)
{
    write_json_header(CACHE_AS_USUAL);
    write_text("{\"servers\":[");
    for (int k = 0; k < count; k++) {
        if (k > 0)
            write_text(",");
        write_server_object(&answers[k].status, answers[k].message);
    }
    write_text("]}\n");
}
