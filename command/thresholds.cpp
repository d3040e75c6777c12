// command/thresholds.cpp -- the plugin's states, its threshold ranges
// ([@][START:][END]) and the verdict on each server's answer.
#include "command/thresholds.h"

#include <cstdlib>
#include <cstring>

const char *const STATE_WORDS[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

const PluginState VERDICT_STATES[VERDICT_COUNT] = {STATE_CRITICAL, STATE_CRITICAL,
                                                   STATE_WARNING, STATE_UNKNOWN, STATE_OK};
const char *const VERDICT_LABELS[VERDICT_COUNT] = {"down", "critical", "warning", "unknown",
                                                   "up"};

// How bad a state is when states are put together.
static int state_rank(PluginState state)
{
    static const int RANKS[] = {0, 2, 3, 1};   // OK, WARNING, CRITICAL, UNKNOWN
    return RANKS[state];
}

PluginState worse_state(PluginState a, PluginState b)
{
    return state_rank(a) >= state_rank(b) ? a : b;
}

// A decimal number: an optional sign, digits, and a point with digits.
static bool is_range_number(const char *text, size_t length)
{
    size_t at = 0;
    if (at < length && (text[at] == '-' || text[at] == '+'))
        at++;
    const size_t digits = at;
    while (at < length && text[at] >= '0' && text[at] <= '9')
        at++;
    if (at == digits)
        return false;
    if (at < length && text[at] == '.') {
        const size_t fraction = ++at;
        while (at < length && text[at] >= '0' && text[at] <= '9')
            at++;
        if (at == fraction)
            return false;
    }
    return at == length;
}

// The number of a span that is_range_number accepted.
static double range_number(const char *text, size_t length)
{
    char copy[32];
    if (length >= sizeof copy)
        length = sizeof copy - 1;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return strtod(copy, nullptr);
}

// One end of a range: a number, or (start) ~ for minus infinity; an empty
// end is plus infinity. False when it is neither.
static bool parse_range_end(const char *text, size_t length, bool may_be_infinite,
                            bool *infinite, double *number)
{
    *infinite = may_be_infinite && length == 0;
    *number = 0;
    if (*infinite)
        return true;
    if (!is_range_number(text, length))
        return false;
    *number = range_number(text, length);
    return true;
}

bool parse_range(const char *text, Range *range)
{
    const size_t longest = 30;
    if (strlen(text) > longest)
        return false;
    range->text = text;
    range->inside = text[0] == '@';
    const char *body = range->inside ? text + 1 : text;
    const char *colon = strchr(body, ':');
    const char *end_text = colon != nullptr ? colon + 1 : body;
    range->low_infinite = false;
    range->low = 0;
    const bool start_infinite = colon == body + 1 && body[0] == '~';
    if (colon != nullptr && !start_infinite &&
        !parse_range_end(body, (size_t)(colon - body), false, &range->low_infinite, &range->low))
        return false;
    range->low_infinite = start_infinite;
    if (!parse_range_end(end_text, strlen(end_text), colon != nullptr, &range->high_infinite,
                         &range->high))
        return false;
    return range->low_infinite || range->high_infinite || range->low <= range->high;
}

bool range_alerts(const Range *range, double value)
{
    const bool within = (range->low_infinite || value >= range->low) &&
                        (range->high_infinite || value <= range->high);
    return range->inside ? within : !within;
}

ServerVerdict judge_server(const ServerAnswer *answer, const Range *warning,
                           const Range *critical)
{
    ServerVerdict verdict = {VERDICT_UP, -1};
    if (answer->message[0] != '\0') {
        verdict.verdict = VERDICT_DOWN;
        return verdict;
    }
    const char *count = answer->status.info[INFO_NUM_PLAYERS];
    if (is_clean_count(count))
        verdict.players = strtol(count, nullptr, 10);
    if (critical->text == nullptr && warning->text == nullptr)
        return verdict;
    if (verdict.players < 0)
        verdict.verdict = VERDICT_UNKNOWN;
    else if (critical->text != nullptr && range_alerts(critical, (double)verdict.players))
        verdict.verdict = VERDICT_CRITICAL;
    else if (warning->text != nullptr && range_alerts(warning, (double)verdict.players))
        verdict.verdict = VERDICT_WARNING;
    return verdict;
}
