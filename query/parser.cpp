// query/parser.cpp -- decodes a status reply into text references. The
// reply's own markers give its shape: the empty key that ends the server
// section and the empty names that end each list of field names. Everything
// else goes by position: no key, field name, count or request id is compared
// with anything, and nothing is copied.
#include "query/query.h"

#include <cstring>

// Returns the string at *cursor and moves *cursor past its terminating zero
// byte; returns null, leaving *cursor alone, when no zero byte lies before
// end.
static const char *skip_string(const char **cursor, const char *end)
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
const int HEAD_LENGTH = 5;          // type byte and echoed request id
const int PLAYER_COUNT_LENGTH = 2;  // after the empty key of the server section
const int TEAM_SECTION_START = 2;   // the zero byte after the last player
                                    // entry, then the rest of the team count

// Values of an entry that the record keeps, the first ones of each entry.
const int KEPT_PLAYER_VALUES = 4;   // name, score, aux, team
const int KEPT_TEAM_VALUES = 2;     // name, score

// Moves the cursor on by length bytes without reading them, stopping at end
// so that the cursor never points outside the reply.
static void step_over(const char **cursor, const char *end, int length)
{
    *cursor = (end - *cursor > length) ? *cursor + length : end;
}

// Server pairs up to the empty key; the first INFO_COUNT values are kept
// by position, and the whole pairs after them are counted from where the
// first of them begins. False when the reply ended first.
static bool take_server_values(const char **cursor, const char *end,
                               ServerStatus *status)
{
    for (int i = 0;; i++) {
        const char *key = skip_string(cursor, end);
        if (key == nullptr)
            return false;
        if (key[0] == '\0')
            return true;
        const char *value = skip_string(cursor, end);
        if (value == nullptr)
            return false;
        if (i < INFO_COUNT) {
            status->info[i] = value;
        } else {
            if (i == INFO_COUNT)
                status->more_pairs = key;
            status->more_pair_count++;
        }
    }
}

// Walks over a list of field names up to the empty name that ends it and
// counts them: the number of values in each entry that follows.
static bool count_field_names(const char **cursor, const char *end, int *count)
{
    *count = 0;
    for (;;) {
        const char *name = skip_string(cursor, end);
        if (name == nullptr)
            return false;
        if (name[0] == '\0')
            return true;
        (*count)++;
    }
}

// Entries follow one another until a zero byte where the next would begin.
static bool entry_begins(const char *cursor, const char *end)
{
    return cursor < end && *cursor != '\0';
}

// Takes one entry of field_count values; the first of them go into kept
// (kept_count references, none when kept is null), the others are walked
// over. False when the reply ended first (the references before the cut
// are kept).
static bool take_entry(const char **cursor, const char *end, int field_count,
                       const char **kept[], int kept_count)
{
    for (int i = 0; i < field_count; i++) {
        const char *text = skip_string(cursor, end);
        if (text == nullptr)
            return false;
        if (kept != nullptr && i < kept_count)
            *kept[i] = text;
    }
    return true;
}

// Takes one player entry into slot, or walks over it when slot is null.
static bool take_player(const char **cursor, const char *end, int field_count,
                        PlayerSlot *slot)
{
    if (slot == nullptr)
        return take_entry(cursor, end, field_count, nullptr, 0);
    const char **kept[] = {&slot->name, &slot->score, &slot->aux, &slot->team};
    return take_entry(cursor, end, field_count, kept, KEPT_PLAYER_VALUES);
}

// Player entries after the last slot are walked over all the same. False
// when no byte follows the zero byte that ended them.
static bool take_players(const char **cursor, const char *end, int field_count,
                         ServerStatus *status)
{
    for (int k = 0; entry_begins(*cursor, end); k++) {
        PlayerSlot *slot = k < PLAYER_SLOT_COUNT ? &status->players[k] : nullptr;
        if (!take_player(cursor, end, field_count, slot))
            return false;
    }
    return *cursor < end;
}

// The first team entry is red, the second blue; later ones are walked over.
static void take_teams(const char **cursor, const char *end, int field_count,
                       TeamSlot *teams)
{
    const char **red[] = {&teams->redName, &teams->redScore};
    const char **blue[] = {&teams->blueName, &teams->blueScore};
    for (int t = 0; entry_begins(*cursor, end); t++) {
        const char ***kept = t == 0 ? red : t == 1 ? blue : nullptr;
        if (!take_entry(cursor, end, field_count, kept, KEPT_TEAM_VALUES))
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
    step_over(&cursor, end, PLAYER_COUNT_LENGTH);
    int player_fields = 0;
    // Entries without values would not move the cursor: nothing follows.
    if (!count_field_names(&cursor, end, &player_fields) || player_fields == 0)
        return;
    if (!take_players(&cursor, end, player_fields, status))
        return;
    step_over(&cursor, end, TEAM_SECTION_START);
    int team_fields = 0;
    if (!count_field_names(&cursor, end, &team_fields) || team_fields == 0)
        return;
    take_teams(&cursor, end, team_fields, &status->teams);
}
