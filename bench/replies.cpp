// bench/replies.cpp -- builds the benchmark replies from the stand-in's
// team-game scenario.
#include "bench/replies.h"

#include "standin/scenario.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Builds a benchmark reply by reading the team-game scenario, resizing its player list and
// encoding it with build_reply. For FULL_BUFFER it then lengthens names until the encoded reply
// reaches the buffer size. A scenario that cannot be read ends the process with status 1.
const size_t REPLY_BUFFER_BYTES = 2048;
const size_t MOST_PLAYERS_KEPT = 16;

Scenario team_game()
{
    Scenario scenario = empty_scenario();
    std::string error;
    if (!read_scenario_file(STANDIN_SCENARIOS "/team-game.txt", &scenario, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(1);
    }
    return scenario;
}

void set_server_value(Scenario *scenario, const std::string &key, const std::string &value)
{
    for (auto &pair : scenario->server_pairs)
        if (pair.first == key)
            pair.second = value;
}

// Repeats the six players (numbered names from the seventh on) up to count.
void set_player_count(Scenario *scenario, size_t count)
{
    std::vector<std::vector<std::string>> six = scenario->players;
    scenario->players.clear();
    for (size_t k = 0; k < count; k++) {
        std::vector<std::string> player = six[k % six.size()];
        // Entry 6 is player 0 again and gets " 7" appended, so repeated players still differ in
        // name.
        if (k >= six.size())
            player[0] += " " + std::to_string(k + 1);
        scenario->players.push_back(player);
    }
    set_server_value(scenario, "numplayers", std::to_string(count));
}

} // namespace

std::string benchmark_reply(ReplyShape shape)
{
    Scenario scenario = team_game();
    set_player_count(&scenario, shape == FULL_BUFFER ? MOST_PLAYERS_KEPT : (size_t)shape);
    std::string reply = build_reply(scenario, standard_request_id());
    // One letter a pass, dealt round the 16 players: k = 16 lengthens player 0 again. Other shapes
    // stop at the first test, so the modulo never meets an empty list.
    for (size_t k = 0; shape == FULL_BUFFER && reply.size() < REPLY_BUFFER_BYTES; k++) {
        scenario.players[k % scenario.players.size()][0] += 'a';
        reply = build_reply(scenario, standard_request_id());
    }
    return reply;
}
