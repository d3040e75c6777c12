// query/parser.cpp -- decodes a status reply by position into text
// references. Nothing is copied and nothing is compared: keys, field names,
// counts and the request id are stepped over unread.
#include "query/query.h"

#include <cstring>

const char *skip_string(const char **cursor, const char *end)
{
    const char *start = *cursor;
    if (start >= end)
        return nullptr;
    const char *terminator =
        static_cast<const char *>(memchr(start, '\0', (size_t)(end - start)));
    if (terminator == nullptr)
        return nullptr;
    *cursor = terminator + 1;
    return start;
}

// Fields of the reply that are stepped over without being read.
const int HEAD_LENGTH = 5;             // type byte and echoed request id
const int SERVER_SECTION_END = 3;      // empty key, then the player count
const int FIELD_NAMES_END = 1;         // the empty string after field names
const int TEAM_SECTION_START = 2;      // the team count
const int PLAYER_FIELD_COUNT = 4;
const int TEAM_FIELD_COUNT = 2;

// Moves the cursor on by length bytes without reading them, stopping at end
// so that the cursor never points outside the reply.
static void step_over(const char **cursor, const char *end, int length)
{
    *cursor = (end - *cursor > length) ? *cursor + length : end;
}

// Takes count strings into the references of values; false when the reply
// ended first (the references before the cut are kept).
static bool take_strings(const char **cursor, const char *end,
                         const char **values[], int count)
{
    for (int i = 0; i < count; i++) {
        const char *text = skip_string(cursor, end);
        if (text == nullptr)
            return false;
        if (values != nullptr)
            *values[i] = text;
    }
    return true;
}

static bool take_server_values(const char **cursor, const char *end,
                               ServerStatus *status)
{
    for (int i = 0; i < INFO_COUNT; i++) {
        const char **value[] = {&status->info[i]};
        if (!take_strings(cursor, end, nullptr, 1) ||
            !take_strings(cursor, end, value, 1))
            return false;
    }
    return true;
}

// Takes one player entry into slot, or walks over it when slot is null.
static bool take_player(const char **cursor, const char *end, PlayerSlot *slot)
{
    if (slot == nullptr)
        return take_strings(cursor, end, nullptr, PLAYER_FIELD_COUNT);
    const char **values[] = {&slot->name, &slot->score, &slot->aux, &slot->team};
    return take_strings(cursor, end, values, PLAYER_FIELD_COUNT);
}

// Entries follow one another until a zero byte where a name would begin;
// those after the last slot are walked over all the same.
static bool take_players(const char **cursor, const char *end,
                         ServerStatus *status)
{
    for (int k = 0; *cursor < end && **cursor != '\0'; k++) {
        PlayerSlot *slot = k < PLAYER_SLOT_COUNT ? &status->players[k] : nullptr;
        if (!take_player(cursor, end, slot))
            return false;
    }
    return *cursor < end;
}

static void take_teams(const char **cursor, const char *end, TeamSlot *teams)
{
    const char **values[] = {&teams->redName, &teams->redScore,
                             &teams->blueName, &teams->blueScore};
    // A later group replaces an earlier one.
    while (*cursor < end && **cursor != '\0') {
        if (!take_strings(cursor, end, values, 4))
            return;
    }
}

void parse_status_reply(const char *reply, int reply_length,
                        ServerStatus *status)
{
    const char *end = reply + (reply_length > 0 ? reply_length : 0);
    const char *cursor = reply;

    step_over(&cursor, end, HEAD_LENGTH);
    if (!take_server_values(&cursor, end, status))
        return;
    step_over(&cursor, end, SERVER_SECTION_END);
    if (!take_strings(&cursor, end, nullptr, PLAYER_FIELD_COUNT))
        return;
    step_over(&cursor, end, FIELD_NAMES_END);
    if (!take_players(&cursor, end, status))
        return;
    step_over(&cursor, end, TEAM_SECTION_START);
    if (!take_strings(&cursor, end, nullptr, TEAM_FIELD_COUNT))
        return;
    step_over(&cursor, end, FIELD_NAMES_END);
    take_teams(&cursor, end, &status->teams);
}
