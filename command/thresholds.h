// command/thresholds.h -- the plugin's states and threshold ranges, and
// what a server's answer makes of it under -w and -c.
#ifndef VANTREL_COMMAND_THRESHOLDS_H
#define VANTREL_COMMAND_THRESHOLDS_H

#include "request/status.h"

// The exit statuses of a plugin, which are also its states.
enum PluginState { STATE_OK = 0, STATE_WARNING = 1, STATE_CRITICAL = 2, STATE_UNKNOWN = 3 };

// "OK", "WARNING", "CRITICAL", "UNKNOWN", by state.
extern const char *const STATE_WORDS[];

// The worse of two states: CRITICAL, then WARNING, then UNKNOWN, then OK.
PluginState worse_state(PluginState a, PluginState b);

// A threshold range of the plugin guidelines: [@][START:][END], an alert
// when the value lies outside START..END (inside with @). START may be ~,
// minus infinity; an empty END is plus infinity.
struct Range {
    const char *text;   // as given; null when not given
    bool inside;
    bool low_infinite;
    double low;
    bool high_infinite;
    double high;
};

// Reads text (at most 30 characters) into range; false when it is none.
bool parse_range(const char *text, Range *range);

// Whether value raises the range's alert.
bool range_alerts(const Range *range, double value);

// What a server's answer makes of it: no answer, players that raise -c's
// alert, -w's, a count that is not a number while a range is set, and fine.
// In this order the first line names them.
enum Verdict { VERDICT_DOWN, VERDICT_CRITICAL, VERDICT_WARNING, VERDICT_UNKNOWN, VERDICT_UP,
               VERDICT_COUNT };

// The state of each verdict, and its word in the first line's counts.
extern const PluginState VERDICT_STATES[VERDICT_COUNT];
extern const char *const VERDICT_LABELS[VERDICT_COUNT];

struct ServerVerdict {
    Verdict verdict;
    long players;   // the reply's count; -1 when it is not a clean number
};

// Judges one answer: -c is tested before -w, so a count that raises both
// alerts is CRITICAL.
ServerVerdict judge_server(const ServerAnswer *answer, const Range *warning,
                           const Range *critical);

#endif
