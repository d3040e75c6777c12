// The decoder's replies, laid out by the stand-in game server's own builder.
#include "reply_builder.h"

#include "standin/scenario.h"

#include <algorithm>

std::vector<std::string> typical_server_values()
{
    return {"Vantrel Test", "01.00.10.0621", "2302", "16", "0", "bloodgulch",
            "1", "openplaying", "0", "3", "CTF", "1", "", "3", "0", "0"};
}

// The team values in entries of as many values as there are team field
// names (one without names); values left over go with the last entry, so
// that the team count is the number of whole entries.
static std::vector<std::vector<std::string>> team_entries(const ReplyParts &parts)
{
    const std::vector<std::string> &values = parts.team_values;
    const size_t size = parts.team_fields.empty() ? 1 : parts.team_fields.size();
    std::vector<std::vector<std::string>> entries;
    for (size_t at = 0; at < values.size(); at += size) {
        auto first = values.begin() + (long)at;
        if (values.size() - at < size && !entries.empty())
            entries.back().insert(entries.back().end(), first, values.end());
        else
            entries.emplace_back(first, values.begin() + (long)std::min(at + size, values.size()));
    }
    return entries;
}

std::string build_reply(const ReplyParts &parts)
{
    Scenario scenario = empty_scenario();
    for (size_t i = 0; i < parts.server_values.size(); i++)
        scenario.server_pairs.emplace_back("key" + std::to_string(i), parts.server_values[i]);
    scenario.player_fields = parts.player_fields;
    scenario.players = parts.players;
    scenario.team_fields = parts.team_fields;
    scenario.teams = team_entries(parts);
    scenario.has_team_section = parts.team_section;
    return build_reply(scenario, standard_request_id());
}
