// The checks of the JSON answers.
#include "json_checks.h"

#include "checks.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The index of a key here is also the INFO_ index of its value in status.info, and the order is
// the one the JSON must keep. A change of those indexes needs the same change here, and a missing
// entry would leave a null pointer where check_json_server builds a string from each key.
const char *const SERVER_KEYS[INFO_COUNT] = {
    "hostname",    "gamever",  "hostport",     "maxplayers", "password",   "mapname",
    "dedicated",   "gamemode", "game_classic", "numplayers", "gametype",   "teamplay",
    "gamevariant", "fraglimit", "player_flags", "game_flags",
};

// Joins the keys in the order of the text, so one comparison covers names, order, missing keys and
// extra ones: {"name":"Red","score":"3"} gives "name,score", and an empty object gives "".
std::string keys_of(const Json &object)
{
    std::string keys;
    for (const auto &item : object.items())
        keys += (keys.empty() ? "" : ",") + item.key();
    return keys;
}

// A byte from 0x80 up is refused whether char is signed (it is then below 0x20) or unsigned (above
// 0x7E). The empty text counts as plain, so its JSON must be the empty string.
bool plain_ascii(const char *text)
{
    for (const char *c = text; *c != '\0'; c++)
        if (*c < 0x20 || *c > 0x7E)
            return false;
    return true;
}

// value is the JSON of text: null for an absent text, a string otherwise,
// the same bytes when the text is plain printable ASCII.
void check_text_value(const Json &value, const char *text, const char *what)
{
    if (text == nullptr) {
        require(value.is_null(), what, "an absent text is null: " + value.dump());
        return;
    }
    require(value.is_string(), what, "a present text is a string: " + value.dump());
    // Other texts are held to the type alone, since their bytes may be replaced on the way to
    // UTF-8. The string type has to be required first because get<std::string>() throws on another
    // type.
    require(!plain_ascii(text) || value.get<std::string>() == text, what,
            "plain ASCII stands as it is: " + value.dump());
}

// value is the JSON of a count: a number when its text is a clean decimal
// count, else as check_text_value.
void check_count_value(const Json &value, const char *text, const char *what)
{
    // The text decides the type: "16" must appear as 16, and the string "16" would fail. The type
    // test stands before get, which throws on a value that is no number.
    if (is_clean_count(text)) {
        require(value.is_number_unsigned() && value.get<unsigned long>() == strtoul(text, nullptr, 10),
                what, "a clean count is its number: " + value.dump());
        return;
    }
    check_text_value(value, text, what);
}

// Just the first character counts: "1" and "10" are yes, while "0", "true", the empty text and an
// absent one are no.
bool is_yes(const char *flag)
{
    return flag != nullptr && flag[0] == '1';
}

// The rows the page's player table shows: as many as the server counts,
// at most the slots kept, up to the first slot not stored.
int shown_players(const ServerStatus &status)
{
    // A count of 5 with three slots stored gives 3 rows, and a zero or negative count gives none.
    // The slot bound is tested before players[rows] is read, which keeps the read inside the
    // array.
    const long count = leading_integer(status.info[INFO_NUM_PLAYERS]);
    int rows = 0;
    while (rows < count && rows < PLAYER_SLOT_COUNT && status.players[rows].name != nullptr)
        rows++;
    return rows;
}

// The teams of the reply: red, then blue, each when the reply had its
// name or its score.
void check_teams(const Json &teams, const TeamSlot &slots)
{
    // The three arrays share the index k, 0 for red and 1 for blue.
    const char *names[] = {"Red", "Blue"};
    const bool had[] = {slots.redName != nullptr || slots.redScore != nullptr,
                        slots.blueName != nullptr || slots.blueScore != nullptr};
    const char *scores[] = {slots.redScore, slots.blueScore};
    require(teams.is_array() && teams.size() == (size_t)had[0] + (size_t)had[1],
            "teams are the ones the reply had", teams.dump());
    // Position in the JSON array, kept apart from k: when the reply had nothing for red, blue is k
    // = 1 but teams[0]. The size required above keeps at inside the array.
    size_t at = 0;
    for (int k = 0; k < 2; k++) {
        if (!had[k])
            continue;
        const Json &team = teams[at++];
        require(team.is_object() && keys_of(team) == "name,score",
                "a team is its name and score", teams.dump());
        // The name is a fixed word. The name in the reply matters just for whether the team is
        // listed.
        require(team["name"] == names[k], "the teams are Red, then Blue", teams.dump());
        check_text_value(team["score"], scores[k], "team score");
    }
}

void check_players(const Json &players, const ServerStatus &status, bool team_play)
{
    // This length also bounds the loop below: every k is then a stored slot with a name.
    require(players.is_array() && (int)players.size() == shown_players(status),
            "one player object a row of the page's table", players.dump());
    for (size_t k = 0; k < players.size(); k++) {
        const Json &player = players[k];
        const PlayerSlot &slot = status.players[k];
        // The keys are required before any is read, because operator[] on a const object is
        // undefined for a missing key.
        require(player.is_object() && keys_of(player) == "number,name,score,ping,team",
                "a player is number, name, score, ping and team", player.dump());
        require(player["number"] == k + 1, "players are numbered from 1", player.dump());
        check_text_value(player["name"], slot.name, "player name");
        check_text_value(player["score"], slot.score, "player score");
        check_count_value(player["ping"], slot.aux, "player ping");
        // In a team game a flag starting with 1 is Blue and anything else, an absent flag
        // included, is Red. Without team play the key is still there, with null.
        const Json team = team_play ? Json(is_yes(slot.team) ? "Blue" : "Red") : Json(nullptr);
        require(player["team"] == team, "a player's team is the page's", player.dump());
    }
}

} // namespace

Json check_json_text(const std::string &answer_text)
{
    const std::string_view answer = answer_text;
    const std::string_view plain = "Content-type: application/json; charset=utf-8\n\n";
    const std::string_view refused =
        "Content-type: application/json; charset=utf-8\nCache-Control: no-store\n\n";
    // The two headers part after their first line, so an answer can match one at most. An answer
    // with neither falls to plain and fails the next check, which also makes the substr after it
    // stay in range.
    const std::string_view header =
        answer.substr(0, refused.size()) == refused ? refused : plain;
    require(answer.substr(0, header.size()) == header, "JSON begins with its CGI header",
            answer_text);
    std::string_view text = answer.substr(header.size());
    // The line end comes off before the loop below, which refuses every newline that is left: the
    // JSON stands on one line.
    require(!text.empty() && text.back() == '\n', "the JSON text ends its line", answer_text);
    text.remove_suffix(1);
    // The bytes are taken as unsigned char because those of a multibyte UTF-8 character could
    // otherwise be negative and fail the 0x20 test.
    for (unsigned char c : text)
        require(c >= 0x20 && c != '<' && c != '>' && c != '&' && c != '\'',
                "no raw control, markup byte or apostrophe", answer_text);
    require(text.find("\xE2\x80\xA8") == std::string_view::npos &&
                text.find("\xE2\x80\xA9") == std::string_view::npos,
            "no raw U+2028 or U+2029", answer_text);
    // The parser takes RFC 8259 strictly: one value, nothing after it, and
    // strings of well-formed UTF-8 only.
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    // With exceptions turned off, parse reports a bad text as a discarded value, so this must be
    // tested before the result is used.
    require(!parsed.is_discarded(), "the answer is one JSON text", answer_text);
    return parsed;
}

// An empty message means success and selects the longer key lists. The steps run from the outside
// in: the keys of the object first, then its values, then the nested server, teams and players.
void check_json_server(const Json &object, const ServerStatus &status, const char *message)
{
    const bool failed = message[0] != '\0';
    const bool team_play = !failed && is_yes(status.info[INFO_TEAM_PLAY]);
    const char *keys = failed      ? "address,port,ok,error,reason"
                       : team_play ? "address,port,ok,round_trip_seconds,server,teams,players"
                                   : "address,port,ok,round_trip_seconds,server,players";
    require(object.is_object() && keys_of(object) == keys,
            "a server is address, port, ok, then the error or the server, the teams of a "
            "team game and the players",
            object.dump());
    check_text_value(object["address"], status.address, "address");
    check_text_value(object["port"], status.port, "port");
    require(object["ok"] == !failed, "ok tells whether the exchange succeeded", object.dump());
    if (failed) {
        require(object["error"] == message, "a failure gives its sentence", object.dump());
        // Just the type is checked, as neither status nor message tells which word is due.
        require(object["reason"].is_null() || object["reason"].is_string(),
                "a failure's reason is a word or null", object.dump());
        return;
    }
    const Json &seconds = object["round_trip_seconds"];
    require(seconds.is_null() || (seconds.is_number() && seconds.get<double>() >= 0),
            "the round trip is a number of seconds or null", object.dump());
    const Json &server = object["server"];
    std::string server_keys;
    for (const char *key : SERVER_KEYS)
        server_keys += (server_keys.empty() ? "" : ",") + std::string(key);
    // A comparison of the beginning alone, since the reply's further pairs may follow the fixed
    // keys.
    require(server.is_object() && keys_of(server).compare(0, server_keys.size(), server_keys) == 0,
            "the 16 server values under their names, in order, first", server.dump());
    require(server.size() <= (size_t)INFO_COUNT + (size_t)status.more_pair_count,
            "then at most the reply's further pairs", server.dump());
    // Two values may be numbers. The others, hostport among them, stay strings even when they are
    // all digits.
    for (int k = 0; k < INFO_COUNT; k++) {
        if (k == INFO_NUM_PLAYERS || k == INFO_MAX_PLAYERS)
            check_count_value(server[SERVER_KEYS[k]], status.info[k], SERVER_KEYS[k]);
        else
            check_text_value(server[SERVER_KEYS[k]], status.info[k], SERVER_KEYS[k]);
    }
    if (team_play)
        check_teams(object["teams"], status.teams);
    check_players(object["players"], status, team_play);
}
