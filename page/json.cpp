// page/json.cpp -- the status as one JSON text (RFC 8259), for a site's own
// page or a bot: everything the reply holds, under the protocol's key names
// and the reply's own ones. Every outside text goes through the page's text
// rule, then JSON's escaping (write_json_string); a count is a JSON number
// only when its text is a clean decimal number (see write_json_count).
#include "page/page.h"

#include <cstring>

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

void write_json_count(const char *text)
{
    if (is_clean_count(text))
        write_text(text);
    else
        write_json_string(text);
}

// The string that follows text's terminating zero in the reply.
static const char *next_string(const char *text)
{
    return text + strlen(text) + 1;
}

// A name as the JSON writes it: after the text rule, which may make two
// different keys one (a control left out, the same letter in UTF-8 and in
// windows-1252). Six bytes for each byte of the reply at most.
const size_t NAME_CAPACITY = 6 * (size_t)REPLY_CAPACITY + 1;

// Whether key is written as one of the 16 names, or as a pair of the
// reply's own before the one at until: a JSON object names each member
// once, and the first of them stays.
static bool key_taken(const char *key, const char *first_pair, const char *until)
{
    static char name[NAME_CAPACITY];
    static char earlier_name[NAME_CAPACITY];
    (void)json_text_into(key, name, sizeof name);
    for (const char *fixed : SERVER_KEYS)
        if (strcmp(name, fixed) == 0)
            return true;
    for (const char *earlier = first_pair; earlier < until;
         earlier = next_string(next_string(earlier))) {
        (void)json_text_into(earlier, earlier_name, sizeof earlier_name);
        if (strcmp(name, earlier_name) == 0)
            return true;
    }
    return false;
}

// The pairs after the 16th, in the order sent, under their own names.
static void write_more_pairs(const ServerStatus *status)
{
    const char *key = status->more_pairs;
    for (int k = 0; k < status->more_pair_count; k++) {
        const char *value = next_string(key);
        if (!key_taken(key, status->more_pairs, key)) {
            write_text(",");
            write_json_string(key);
            write_text(":");
            write_json_string(value);
        }
        key = next_string(value);
    }
}

static void write_server_values(const ServerStatus *status)
{
    write_key("server");
    write_text("{");
    for (int k = 0; k < INFO_COUNT; k++) {
        if (k > 0)
            write_text(",");
        write_key(SERVER_KEYS[k]);
        if (k == INFO_NUM_PLAYERS || k == INFO_MAX_PLAYERS)
            write_json_count(status->info[k]);
        else
            write_json_string(status->info[k]);
    }
    write_more_pairs(status);
    write_text("}");
}

// A team's entry when the reply had any of its values.
static bool write_team(const char *name, const char *reply_name, const char *score, bool first)
{
    if (reply_name == nullptr && score == nullptr)
        return first;
    if (!first)
        write_text(",");
    write_text("{\"name\":\"");
    write_text(name);
    write_text("\",\"score\":");
    write_json_string(score);
    write_text("}");
    return false;
}

static void write_teams(const TeamSlot *teams)
{
    write_key("teams");
    write_text("[");
    const bool first = write_team("Red", teams->redName, teams->redScore, true);
    (void)write_team("Blue", teams->blueName, teams->blueScore, first);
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
        write_text(",\"ping\":");
        write_json_count(slot->aux);
        write_text(",\"team\":");
        if (team_play)
            write_text(flag_is_yes(slot->team) ? "\"Blue\"" : "\"Red\"");
        else
            write_text("null");
        write_text("}");
    }
    write_text("]");
}

static void write_server_object(const ServerOutcome *outcome)
{
    const ServerStatus *status = outcome->status;
    write_text("{");
    write_key("address");
    write_json_string(status->address);
    write_text(",");
    write_key("port");
    write_json_string(status->port);
    write_text(",");
    write_key("ok");
    write_text(outcome->message[0] != '\0' ? "false," : "true,");
    if (outcome->age_us >= 0) {
        write_key("age_seconds");
        write_seconds(outcome->age_us);
        write_text(",");
    }
    if (outcome->message[0] != '\0') {
        write_key("error");
        write_json_string(outcome->message);
        write_text(",");
        write_key("reason");
        write_json_string(outcome->reason[0] != '\0' ? outcome->reason : nullptr);
        write_text("}");
        return;
    }
    write_key("round_trip_seconds");
    if (outcome->round_trip_us >= 0)
        write_seconds(outcome->round_trip_us);
    else
        write_text("null");
    write_text(",");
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

ServerOutcome outcome_of(const ServerAnswer *answer)
{
    return {&answer->status, answer->message, query_failure_word(answer->failure),
            answer->round_trip_us, answer->age_us};
}

void write_json_answer(const ServerOutcome *outcome, Caching caching)
{
    write_json_header(caching);
    write_server_object(outcome);
    write_text("\n");
}

void write_json_overview(const ServerAnswer answers[], int count)
{
    write_json_header(CACHE_AS_USUAL);
    write_text("{\"servers\":[");
    for (int k = 0; k < count; k++) {
        if (k > 0)
            write_text(",");
        const ServerOutcome outcome = outcome_of(&answers[k]);
        write_server_object(&outcome);
    }
    write_text("]}\n");
}
