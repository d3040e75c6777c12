// command/check.cpp -- one --check: every server to check (the one of -H,
// or the whole list, up to ASK_CAPACITY) asked at once with the one
// deadline of -t, each judged under -w and -c, then the lines.
#include "command/check.h"

#include "command/report.h"
#include "list/ask.h"
#include "list/servers.h"
#include "page/page.h"
#include "platform/platform.h"

#include <cstring>

// The checked servers, kept whole for the lines after the first one.
static ServerAnswer checked[ASK_CAPACITY];
static ServerVerdict verdicts[ASK_CAPACITY];
static QueryTrace traces[ASK_CAPACITY];

// A check that cannot be made: the UNKNOWN line.
static int report_unknown(const char *what)
{
    write_text("VANTREL UNKNOWN: ");
    write_text(what);
    write_text("\n");
    return STATE_UNKNOWN;
}

// The servers to check into checked[]: the one of -H, or every entry of
// the site's list, whose source goes into *source. Returns how many, or -1
// after writing why there are none to check.
static int servers_to_check(const CheckOptions *options, const char **source)
{
    if (options->host != nullptr) {
        clear_status(&checked[0].status);
        memcpy(checked[0].status.address, options->host, strlen(options->host) + 1);
        const char *port = options->port != nullptr ? options->port : DEFAULT_PORT;
        memcpy(checked[0].status.port, port, strlen(port) + 1);
        *source = "-H";
        return 1;
    }
    static SiteList list;
    read_site_list(&list);
    *source = list.source != nullptr ? list.source : "the built-in list";
    switch (list.meaning) {
    case LIST_ANY_SERVER:
        report_unknown("no list of game servers to check (name one with -H)");
        return -1;
    case LIST_UNREADABLE: {
        report_unknown("this site's list of game servers cannot be read");
        char why[ADDRESS_CAPACITY + PORT_CAPACITY + 4096];
        describe_list_problem(&list, why, sizeof why);
        write_plugin_text(why);
        write_text("\n");
        return -1;
    }
    case LIST_EMPTY:
        report_unknown("this site's list of game servers is empty");
        return -1;
    case LIST_SERVERS:
        break;
    }
    const int count = read_all_listed_servers(&list, checked);
    if (count < 0) {
        write_text("VANTREL UNKNOWN: the list holds more than ");
        write_decimal(ASK_CAPACITY);
        write_text(" servers; check them in parts with -H\n");
    }
    return count;
}

int check_servers(const CheckOptions *options)
{
    const char *source = "";
    const int count = servers_to_check(options, &source);
    if (count < 0)
        return STATE_UNKNOWN;
    if (!start_network())
        return report_unknown(NETWORK_START_FAILED_MESSAGE);
    const bool asked =
        ask_all_over_network(checked, count, (long)options->timeout_seconds * 1000, traces);
    release_network();
    if (!asked)
        return report_unknown(SOCKET_FAILED_MESSAGE);

    PluginState state = STATE_OK;
    for (int k = 0; k < count; k++) {
        verdicts[k] = judge_server(&checked[k], &options->warning, &options->critical);
        state = worse_state(state, VERDICT_STATES[verdicts[k].verdict]);
    }
    const CheckedServers servers = {checked, verdicts, traces, count};
    write_first_line(state, &servers, options);
    for (int k = 0; k < count; k++)
        write_server_lines(&servers, k, options);
    if (options->verbosity >= MOST_VERBOSE)
        write_check_details(&servers, options, source);
    return state;
}
