#include "reply_builder.h"

std::vector<std::string> typical_server_values()
{
    return {"Vantrel Test", "01.00.10.0621", "2302", "16", "0", "bloodgulch",
            "1", "openplaying", "0", "3", "CTF", "1", "", "3", "0", "0"};
}

static void add_string(std::string &reply, const std::string &text)
{
    reply += text;
    reply += '\0';
}

static void add_count(std::string &reply, size_t count)
{
    reply += (char)((count >> 8) & 0xFF);
    reply += (char)(count & 0xFF);
}

std::string build_reply(const ReplyParts &parts)
{
    std::string reply("\0zuk\x13", 5);
    for (size_t i = 0; i < parts.server_values.size(); i++) {
        add_string(reply, "key" + std::to_string(i));
        add_string(reply, parts.server_values[i]);
    }
    reply += '\0';
    add_count(reply, parts.players.size());
    for (const std::string &name : parts.player_fields)
        add_string(reply, name);
    reply += '\0';
    for (const std::vector<std::string> &player : parts.players)
        for (const std::string &value : player)
            add_string(reply, value);
    if (!parts.team_section)
        return reply;
    size_t team_size = parts.team_fields.empty() ? 1 : parts.team_fields.size();
    add_count(reply, parts.team_values.size() / team_size);
    for (const std::string &name : parts.team_fields)
        add_string(reply, name);
    reply += '\0';
    for (const std::string &value : parts.team_values)
        add_string(reply, value);
    return reply;
}
