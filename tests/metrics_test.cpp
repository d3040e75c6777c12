// The status as Prometheus metrics: every family under its HELP and TYPE
// lines, a sample only where there is a number, label values through the
// text rule.
#include "page/page.h"
#include "query/query.h"
#include "standin/scenario.h"
#include "support/page_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

const std::string SCENARIOS = STANDIN_SCENARIOS_DIRECTORY;

const char HEADER[] = "Content-type: text/plain; version=0.0.4; charset=utf-8\n\n";

const char HELP_UP[] =
    "# HELP vantrel_up Whether the game server answered the status query (1) or not (0).\n"
    "# TYPE vantrel_up gauge\n";
const char HELP_PLAYERS[] =
    "# HELP vantrel_players Players on the game server, as its reply counts them.\n"
    "# TYPE vantrel_players gauge\n";
const char HELP_PLAYERS_MAX[] =
    "# HELP vantrel_players_max Players the game server takes at most, as its reply says.\n"
    "# TYPE vantrel_players_max gauge\n";
const char HELP_DURATION[] =
    "# HELP vantrel_query_duration_seconds Time from the sending of the status query to the "
    "arrival of its reply.\n"
    "# TYPE vantrel_query_duration_seconds gauge\n";
const char HELP_TEAM_SCORE[] = "# HELP vantrel_team_score Score of each team in a team game.\n"
                               "# TYPE vantrel_team_score gauge\n";
const char HELP_INFO[] = "# HELP vantrel_server_info The game server's name, map, game type "
                         "and version, as labels; always 1.\n"
                         "# TYPE vantrel_server_info gauge\n";
const char HELP_DOWN[] = "# HELP vantrel_down_info Why the game server did not answer, as the label "
                         "reason; always 1, only while it is down.\n"
                         "# TYPE vantrel_down_info gauge\n";

// A scenario's reply, decoded into answer for the server address:port.
void answer_from_scenario(const std::string &file, const char *address, ServerAnswer *answer)
{
    Scenario scenario = empty_scenario();
    std::string error;
    if (!read_scenario_file(SCENARIOS + "/" + file, &scenario, &error))
        throw std::runtime_error(error);
    const std::string reply = build_reply(scenario, standard_request_id());
    clear_status(&answer->status);
    strcpy(answer->status.address, address);
    strcpy(answer->status.port, "2302");
    memcpy(answer->reply, reply.data(), reply.size());
    answer->reply_length = (int)reply.size();
    answer->message = "";
    answer->failure = QUERY_ANSWERED;
    answer->round_trip_us = 1250;
    answer->age_us = -1;
    parse_status_reply(answer->reply, answer->reply_length, &answer->status);
}

TEST(Metrics, OneServer)
{
    static ServerAnswer answer;
    answer_from_scenario("team-game.txt", "game", &answer);
    const ServerOutcome outcome = {&answer.status, "", "", 1250, -1};
    CapturedPage out;
    write_metrics_answer(&outcome);
    EXPECT_EQ(std::string(HEADER) + HELP_UP + "vantrel_up{server=\"game:2302\"} 1\n" + HELP_PLAYERS +
                  "vantrel_players{server=\"game:2302\"} 6\n" + HELP_PLAYERS_MAX +
                  "vantrel_players_max{server=\"game:2302\"} 16\n" + HELP_DURATION +
                  "vantrel_query_duration_seconds{server=\"game:2302\"} 0.001250\n" +
                  HELP_TEAM_SCORE + "vantrel_team_score{server=\"game:2302\",team=\"Red\"} 2\n" +
                  "vantrel_team_score{server=\"game:2302\",team=\"Blue\"} 1\n" + HELP_INFO +
                  "vantrel_server_info{server=\"game:2302\",name=\"Vantrel Test Server\","
                  "map=\"bloodgulch\",gametype=\"CTF\",version=\"01.00.10.0621\"} 1\n" +
                  HELP_DOWN,
              out.text());
}

// Every family once, each server in list order within it: a silent server
// has vantrel_up 0 and why alone, a free-for-all no team scores, a server listed
// twice one series.
TEST(Metrics, Overview)
{
    static ServerAnswer answers[4];
    answer_from_scenario("team-game.txt", "team", &answers[0]);
    clear_status(&answers[1].status);
    strcpy(answers[1].status.address, "silent");
    strcpy(answers[1].status.port, "2303");
    answers[1].message = RECEIVE_FAILED_MESSAGE;
    answers[1].failure = QUERY_TIMED_OUT;
    answers[1].round_trip_us = -1;
    answers[1].age_us = -1;
    answer_from_scenario("free-for-all.txt", "slayer", &answers[2]);
    answer_from_scenario("team-game.txt", "team", &answers[3]);
    CapturedPage out;
    write_metrics_overview(answers, 4);
    EXPECT_EQ(std::string(HEADER) + HELP_UP + "vantrel_up{server=\"team:2302\"} 1\n" +
                  "vantrel_up{server=\"silent:2303\"} 0\n" +
                  "vantrel_up{server=\"slayer:2302\"} 1\n" + HELP_PLAYERS +
                  "vantrel_players{server=\"team:2302\"} 6\n" +
                  "vantrel_players{server=\"slayer:2302\"} 3\n" + HELP_PLAYERS_MAX +
                  "vantrel_players_max{server=\"team:2302\"} 16\n" +
                  "vantrel_players_max{server=\"slayer:2302\"} 8\n" + HELP_DURATION +
                  "vantrel_query_duration_seconds{server=\"team:2302\"} 0.001250\n" +
                  "vantrel_query_duration_seconds{server=\"slayer:2302\"} 0.001250\n" +
                  HELP_TEAM_SCORE + "vantrel_team_score{server=\"team:2302\",team=\"Red\"} 2\n" +
                  "vantrel_team_score{server=\"team:2302\",team=\"Blue\"} 1\n" + HELP_INFO +
                  "vantrel_server_info{server=\"team:2302\",name=\"Vantrel Test Server\","
                  "map=\"bloodgulch\",gametype=\"CTF\",version=\"01.00.10.0621\"} 1\n"
                  "vantrel_server_info{server=\"slayer:2302\",name=\"Vantrel Slayer Pit\","
                  "map=\"hangemhigh\",gametype=\"Slayer\",version=\"01.00.10.0621\"} 1\n" +
                  HELP_DOWN + "vantrel_down_info{server=\"silent:2303\",reason=\"time-out\"} 1\n",
              out.text());
}

// Values that are no clean number give no sample; texts go through the
// text rule with \, " and line feeds escaped.
TEST(Metrics, OutsideValues)
{
    ServerStatus status;
    clear_status(&status);
    strcpy(status.address, "game");
    strcpy(status.port, "2302");
    status.info[INFO_SERVER_NAME] = "a\\b \"q\"\nline\r\x01\ttab";
    status.info[INFO_MAP] = "Ren\xe9";   // windows-1252
    status.info[INFO_NUM_PLAYERS] = "07";
    status.info[INFO_MAX_PLAYERS] = "-16";
    status.info[INFO_TEAM_PLAY] = "1";
    status.teams.redScore = "-3";
    status.teams.blueScore = " 4";
    const ServerOutcome outcome = {&status, "", "", -1, -1};
    CapturedPage out;
    write_metrics_answer(&outcome);
    EXPECT_EQ(std::string(HEADER) + HELP_UP + "vantrel_up{server=\"game:2302\"} 1\n" + HELP_PLAYERS +
                  HELP_PLAYERS_MAX + HELP_DURATION + HELP_TEAM_SCORE +
                  "vantrel_team_score{server=\"game:2302\",team=\"Red\"} -3\n" + HELP_INFO +
                  "vantrel_server_info{server=\"game:2302\",name=\"a\\\\b \\\"q\\\"\\nline\ttab\","
                  "map=\"Ren\xc3\xa9\",gametype=\"\",version=\"\"} 1\n" +
                  HELP_DOWN,
              out.text());
}

TEST(Seconds, SixPlaces)
{
    const std::pair<long, const char *> cases[] = {
        {0, "0.000000"}, {1, "0.000001"}, {999999, "0.999999"}, {1000000, "1.000000"},
        {12345678, "12.345678"}};
    for (const auto &c : cases) {
        CapturedPage out;
        write_seconds(c.first);
        EXPECT_EQ(c.second, out.text());
    }
}

} // namespace
