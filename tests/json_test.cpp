// The status as JSON: the objects for a report, a failure and an overview,
// read back with a JSON library. (Its strings' escaping is text_test.cpp's.)
#include "page/page.h"
#include "query/query.h"
#include "standin/scenario.h"
#include "support/case_name.h"
#include "support/page_capture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <stdexcept>

namespace {

const std::string SCENARIOS = STANDIN_SCENARIOS_DIRECTORY;

// The record that a run of a stand-in scenario decodes into.
struct Decoded {
    std::string reply;
    ServerStatus status;
};

void decode_scenario(const std::string &file, Decoded *decoded)
{
    Scenario scenario = empty_scenario();
    std::string error;
    if (!read_scenario_file(SCENARIOS + "/" + file, &scenario, &error))
        throw std::runtime_error(error);
    decoded->reply = build_reply(scenario, standard_request_id());
    clear_status(&decoded->status);
    strcpy(decoded->status.address, "127.0.0.1");
    strcpy(decoded->status.port, "2302");
    parse_status_reply(decoded->reply.data(), (int)decoded->reply.size(), &decoded->status);
}

// The JSON answer for a record and the outcome of its exchange.
std::string json_of(const ServerStatus &status, const char *message = "", const char *reason = "",
                    long round_trip_us = 250)
{
    const ServerOutcome outcome = {&status, message, reason, round_trip_us, -1};
    CapturedPage out;
    write_json_answer(&outcome);
    return out.text();
}

nlohmann::json body_of(const std::string &answer)
{
    const std::string header = "Content-type: application/json; charset=utf-8\n\n";
    EXPECT_EQ(header, answer.substr(0, header.size()));
    return nlohmann::json::parse(answer.substr(header.size()));
}

// The JSON text of a scenario's report, and the object read from it.
nlohmann::json report_of(const std::string &scenario_file, std::string *text = nullptr)
{
    Decoded decoded;
    decode_scenario(scenario_file, &decoded);
    const std::string answer = json_of(decoded.status);
    if (text != nullptr)
        *text = answer;
    return body_of(answer);
}

TEST(JsonAnswer, TeamGameReport)
{
    std::string text;
    const nlohmann::json answer = report_of("team-game.txt", &text);

    EXPECT_EQ("127.0.0.1", answer.at("address"));
    EXPECT_EQ("2302", answer.at("port"));
    EXPECT_EQ(true, answer.at("ok"));
    EXPECT_FALSE(answer.contains("error"));
    const nlohmann::json expected_server = {
        {"hostname", "Vantrel Test Server"}, {"gamever", "01.00.10.0621"}, {"hostport", "2302"},
        {"maxplayers", 16},    {"password", "0"},      {"mapname", "bloodgulch"},
        {"dedicated", "1"},    {"gamemode", "openplaying"}, {"game_classic", "0"},
        {"numplayers", 6},     {"gametype", "CTF"},    {"teamplay", "1"},
        {"gamevariant", "CTF"}, {"fraglimit", "3"},    {"player_flags", "1090912322,1092"},
        {"game_flags", "65"}};
    EXPECT_EQ(expected_server, answer.at("server"));
    // The keys come in the reply's order.
    size_t last = 0;
    for (const char *key : {"\"hostname\"", "\"gamever\"", "\"hostport\"", "\"maxplayers\"",
                            "\"password\"", "\"mapname\"", "\"dedicated\"", "\"gamemode\"",
                            "\"game_classic\"", "\"numplayers\"", "\"gametype\"",
                            "\"teamplay\"", "\"gamevariant\"", "\"fraglimit\"",
                            "\"player_flags\"", "\"game_flags\""}) {
        const size_t at = text.find(key);
        ASSERT_NE(std::string::npos, at) << key;
        EXPECT_LT(last, at) << key;
        last = at;
    }
    EXPECT_EQ(nlohmann::json::parse(R"([{"name":"Red","score":"2"},{"name":"Blue","score":"1"}])"),
              answer.at("teams"));
    const nlohmann::json &players = answer.at("players");
    ASSERT_EQ(6u, players.size());
    EXPECT_EQ(nlohmann::json::parse(
                  R"({"number":1,"name":"Kestrel","score":"2","ping":48,"team":"Red"})"),
              players[0]);
    EXPECT_EQ(0.00025, answer.at("round_trip_seconds"));
    EXPECT_EQ("Ren\xc3\xa9 the Brave", players[1].at("name"));
    for (size_t k = 0; k < players.size(); k++)
        EXPECT_EQ((int)k + 1, players[k].at("number"));
}

TEST(JsonAnswer, FreeForAllHasNoTeamsAndNoSides)
{
    const nlohmann::json answer = report_of("free-for-all.txt");
    EXPECT_FALSE(answer.contains("teams"));
    EXPECT_EQ("", answer.at("server").at("gamevariant"));
    ASSERT_EQ(3u, answer.at("players").size());
    for (const nlohmann::json &player : answer.at("players"))
        EXPECT_TRUE(player.at("team").is_null());
}

// What the decoder did not reach is null; a reply cut in its team section
// keeps the page's "(null)" scores as JSON nulls.
TEST(JsonAnswer, AbsentValuesAreNull)
{
    ServerStatus status;
    clear_status(&status);
    strcpy(status.address, "game");
    strcpy(status.port, "2302");
    const char reply[] = "\0zuk\x13" "hostname\0Cut\0gamever\0";
    parse_status_reply(reply, (int)sizeof reply - 1, &status);
    const nlohmann::json answer = body_of(json_of(status));
    EXPECT_EQ("Cut", answer.at("server").at("hostname"));
    EXPECT_TRUE(answer.at("server").at("gamever").is_null());
    EXPECT_TRUE(answer.at("server").at("game_flags").is_null());
    EXPECT_EQ(nlohmann::json::array(), answer.at("players"));
    EXPECT_FALSE(answer.contains("teams"));

    // A team game whose reply had no team section has no teams to list.
    status.info[INFO_TEAM_PLAY] = "1";
    EXPECT_EQ(nlohmann::json::array(), body_of(json_of(status)).at("teams"));
}

TEST(JsonAnswer, FailureCarriesItsSentence)
{
    ServerStatus status;
    clear_status(&status);
    strcpy(status.address, "<host>");
    strcpy(status.port, "2302");
    EXPECT_EQ("Content-type: application/json; charset=utf-8\n\n"
              "{\"address\":\"\\u003chost\\u003e\",\"port\":\"2302\",\"ok\":false,"
              "\"error\":\"The socket was unable to successfuly receive data from the server.\","
              "\"reason\":\"time-out\"}\n",
              json_of(status, RECEIVE_FAILED_MESSAGE, "time-out", -1));
    // A request refused before any exchange has no reason.
    EXPECT_TRUE(body_of(json_of(status, "This game server is not on this site's list.", "", -1))
                    .at("reason")
                    .is_null());
}

TEST(JsonOverview, OneObjectPerServerInOrder)
{
    static ServerAnswer answers[3];
    Decoded team_game, free_for_all;
    decode_scenario("team-game.txt", &team_game);
    decode_scenario("free-for-all.txt", &free_for_all);
    answers[0].status = team_game.status;
    answers[0].message = "";
    answers[1].status = free_for_all.status;
    strcpy(answers[1].status.address, "second");
    answers[1].message = "";
    clear_status(&answers[2].status);
    strcpy(answers[2].status.address, "third");
    strcpy(answers[2].status.port, "9");
    answers[2].message = SEND_FAILED_MESSAGE;
    for (ServerAnswer &answer : answers)
        answer.age_us = -1;

    CapturedPage out;
    write_json_overview(answers, 3);
    const nlohmann::json overview = body_of(out.text());
    ASSERT_EQ(1u, overview.size());
    const nlohmann::json &servers = overview.at("servers");
    ASSERT_EQ(3u, servers.size());
    EXPECT_EQ("Vantrel Test Server", servers[0].at("server").at("hostname"));
    EXPECT_EQ("second", servers[1].at("address"));
    EXPECT_EQ(nlohmann::json::parse(std::string("{\"address\":\"third\",\"port\":\"9\",\"ok\":false,"
                                                "\"error\":\"") +
                                    SEND_FAILED_MESSAGE + "\",\"reason\":null}"),
              servers[2]);

    CapturedPage empty_out;
    write_json_overview(answers, 0);
    EXPECT_EQ(nlohmann::json::parse(R"({"servers":[]})"), body_of(empty_out.text()));
}

// A count is a JSON number only when its text is a clean decimal number.
TEST(JsonCount, NumberOnlyWhenClean)
{
    const std::pair<const char *, const char *> cases[] = {
        {"0", "0"},           {"16", "16"},           {"999999999", "999999999"},
        {"007", "\"007\""},   {"-1", "\"-1\""},       {"+3", "\"+3\""},
        {" 5", "\" 5\""},     {"5 ", "\"5 \""},       {"1234567890", "\"1234567890\""},
        {"", "\"\""},         {"12a", "\"12a\""},     {"1.5", "\"1.5\""},
        {nullptr, "null"},
    };
    for (const auto &c : cases) {
        CapturedPage out;
        write_json_count(c.first);
        EXPECT_EQ(c.second, out.text()) << (c.first != nullptr ? c.first : "absent");
    }
}

// The pairs after the 16th follow the 16 in the order sent, under their
// own names; a name already in the object, as the text rule writes it, is
// not written twice.
TEST(JsonAnswer, MoreServerKeysUnderTheirOwnNames)
{
    std::string reply("\0zuk\x13", 5);
    const char *const keys[] = {"hostname", "gamever", "hostport", "maxplayers", "password",
                                "mapname", "dedicated", "gamemode", "game_classic",
                                "numplayers", "gametype", "teamplay", "gamevariant", "fraglimit",
                                "player_flags", "game_flags"};
    for (const char *key : keys)
        reply += std::string(key) + '\0' + "v" + '\0';
    // Names the text rule makes alike count as one: a control is left out.
    for (const char *pair : {"sapp_version", "10.2", "hostname", "again", "say \"x\"", "<'>",
                             "sapp_version", "twice", "lua", "", "game\x01variant", "sneaky",
                             "l\x02ua", "again"})
        reply += std::string(pair) + '\0';
    reply += std::string("\0\0\0", 3);
    ServerStatus status;
    clear_status(&status);
    parse_status_reply(reply.data(), (int)reply.size(), &status);
    const std::string text = json_of(status);
    const nlohmann::ordered_json answer =
        nlohmann::ordered_json::parse(text.substr(text.find("\n\n") + 2));
    std::vector<std::string> names;
    for (const auto &member : answer.at("server").items())
        names.push_back(member.key());
    const std::vector<std::string> expected_tail = {"game_flags", "sapp_version", "say \"x\"",
                                                    "lua"};
    ASSERT_EQ(19u, names.size()) << text;
    EXPECT_EQ(expected_tail, std::vector<std::string>(names.end() - 4, names.end()));
    EXPECT_EQ("10.2", answer.at("server").at("sapp_version"));
    EXPECT_EQ("v", answer.at("server").at("hostname"));
    EXPECT_EQ("<'>", answer.at("server").at("say \"x\""));
    EXPECT_NE(std::string::npos, text.find("\"say \\\"x\\\"\":\"\\u003c\\u0027\\u003e\"")) << text;
    EXPECT_EQ("", answer.at("server").at("lua"));
}

// teams holds what the reply had: one team, none, or both.
TEST(JsonAnswer, TeamsHoldOnlyWhatTheReplyHad)
{
    ServerStatus status;
    clear_status(&status);
    status.info[INFO_TEAM_PLAY] = "1";
    status.teams.redName = "Red";
    status.teams.redScore = "7";
    EXPECT_EQ(nlohmann::json::parse(R"([{"name":"Red","score":"7"}])"),
              body_of(json_of(status)).at("teams"));
    status.teams.redScore = nullptr;
    EXPECT_EQ(nlohmann::json::parse(R"([{"name":"Red","score":null}])"),
              body_of(json_of(status)).at("teams"));
}

// A player entry cut after its name: the score and the ping are null.
TEST(JsonAnswer, AbsentPlayerScoreIsNull)
{
    std::string reply("\0zuk\x13", 5);
    for (int k = 0; k < INFO_COUNT; k++)
        reply += "k" + std::to_string(k) + '\0' + (k == INFO_NUM_PLAYERS ? "1" : "v") + '\0';
    reply += std::string("\0\0\x01", 3);
    for (const char *field : {"player_", "score_", "ping_", "team_", ""})
        reply += std::string(field) + '\0';
    reply += std::string("Cut\0", 4);
    ServerStatus status;
    clear_status(&status);
    parse_status_reply(reply.data(), (int)reply.size(), &status);
    EXPECT_EQ(nlohmann::json::parse(
                  R"([{"number":1,"name":"Cut","score":null,"ping":null,"team":null}])"),
              body_of(json_of(status)).at("players"));
}

} // namespace
