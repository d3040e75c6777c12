// A status reply assembled from readable parts, for the decoder's tests,
// by the stand-in game server's builder (standin/scenario.h).
#ifndef VANTREL_TEST_REPLY_BUILDER_H
#define VANTREL_TEST_REPLY_BUILDER_H

#include <string>
#include <vector>

struct ReplyParts {
    std::vector<std::string> server_values;   // keys are made up: key0, key1, ...
    std::vector<std::string> player_fields = {"player_", "score_", "ping_", "team_"};
    std::vector<std::vector<std::string>> players;
    std::vector<std::string> team_fields = {"team_t", "score_t"};
    std::vector<std::string> team_values;     // the values of every team, one after another
    bool team_section = true;
};

// The 16 values of a typical team game.
std::vector<std::string> typical_server_values();

// Head, server pairs, player section and (when asked for) the team section,
// laid out as a server sends them.
std::string build_reply(const ReplyParts &parts);

#endif
