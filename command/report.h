// command/report.h -- the lines of --check: the first line (state, summary
// and performance data) and a line per server, with more of each at each
// -v.
#ifndef VANTREL_COMMAND_REPORT_H
#define VANTREL_COMMAND_REPORT_H

#include "command/arguments.h"
#include "command/thresholds.h"
#include "query/query.h"

// The servers of one check and what became of them, index by index.
struct CheckedServers {
    const ServerAnswer *answers;
    const ServerVerdict *verdicts;
    const QueryTrace *traces;
    int count;
};

// The first line: "VANTREL STATE: summary | performance data". The summary
// is held under 80 characters before the '|': the count in each state that
// is not OK, then as many of those servers as fit, worst first, each with
// why; or, all up, how many and their players. For each server its players
// (with the thresholds, 0 and its maximum) and its round trip; U where
// there is no value.
void write_first_line(PluginState state, const CheckedServers *servers,
                      const CheckOptions *options);

// The line of server k: its address and port, then its name, map and
// players, or the sentence its exchange ended with. -v adds its state and
// why, -vv a line of what was sent and what came back.
void write_server_lines(const CheckedServers *servers, int k, const CheckOptions *options);

// -vvv: what was checked, from where, under which thresholds and deadline,
// by which build.
void write_check_details(const CheckedServers *servers, const CheckOptions *options,
                         const char *source);

#endif
