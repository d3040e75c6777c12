// command/report.cpp -- writes the lines of --check. A server's own texts
// go through the plugin's text rule (no controls, no '|'); the first line
// is put together in a buffer and held under 80 characters before its '|'.
#include "command/report.h"

#include "build_settings.h"
#include "page/page.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

const size_t FIRST_LINE_LONGEST = 78;   // then " |"

// The summary of the first line, as it is put together.
struct FirstLine {
    char text[FIRST_LINE_LONGEST + 1];
    size_t used;
    size_t longest;
};

static bool fits(const FirstLine *line, size_t length, size_t room_kept)
{
    return line->used + length + room_kept <= line->longest;
}

// Adds piece when it fits, whole.
static void add_piece(FirstLine *line, const char *piece)
{
    const size_t length = strlen(piece);
    if (!fits(line, length, 0))
        return;
    memcpy(line->text + line->used, piece, length + 1);
    line->used += length;
}

static void add_number(FirstLine *line, long number)
{
    char digits[24];
    (void)snprintf(digits, sizeof digits, "%ld", number);
    add_piece(line, digits);
}

// Why a server is named in the first line.
static void describe_verdict(const ServerAnswer *answer, const ServerVerdict *verdict,
                             char *text, size_t capacity)
{
    if (verdict->verdict == VERDICT_DOWN)
        (void)snprintf(text, capacity, "%s", query_failure_word(answer->failure));
    else if (verdict->players < 0)
        (void)snprintf(text, capacity, "players unknown");
    else
        (void)snprintf(text, capacity, "%ld player%s", verdict->players,
                       verdict->players == 1 ? "" : "s");
}

static int count_with_verdict(const CheckedServers *servers, Verdict verdict)
{
    int with_verdict = 0;
    for (int k = 0; k < servers->count; k++)
        if (servers->verdicts[k].verdict == verdict)
            with_verdict++;
    return with_verdict;
}

// "N of TOTAL down, N warning" for the verdicts other than up; false when
// every server is up.
static bool add_verdict_counts(FirstLine *line, const CheckedServers *servers)
{
    bool first = true;
    for (int verdict = VERDICT_DOWN; verdict < VERDICT_UP; verdict++) {
        const int with_verdict = count_with_verdict(servers, (Verdict)verdict);
        if (with_verdict == 0)
            continue;
        add_piece(line, first ? "" : ", ");
        add_number(line, with_verdict);
        if (first) {
            add_piece(line, " of ");
            add_number(line, servers->count);
        }
        add_piece(line, " ");
        add_piece(line, VERDICT_LABELS[verdict]);
        first = false;
    }
    return !first;
}

// Room kept for " and N more" after a server named.
static size_t more_room(int more)
{
    char text[32];
    return more > 0 ? (size_t)snprintf(text, sizeof text, " and %d more", more) : 0U;
}

// Adds ": HOST:PORT (why)" (", " after the first) of server k when it fits
// with room for what is left to say; false when it does not.
static bool add_server_named(FirstLine *line, const CheckedServers *servers, int k, int named,
                             int more_after)
{
    char why[40];
    describe_verdict(&servers->answers[k], &servers->verdicts[k], why, sizeof why);
    const ServerStatus *status = &servers->answers[k].status;
    const char *const pieces[] = {named == 0 ? ": " : ", ", status->address, ":",
                                  status->port, " (", why, ")"};
    size_t length = 0;
    for (const char *piece : pieces)
        length += strlen(piece);
    if (!fits(line, length, more_room(more_after)))
        return false;
    for (const char *piece : pieces)
        add_piece(line, piece);
    return true;
}

// ": HOST:PORT (why), ..." of the servers not up, worst first, as many as
// fit, then how many more there are.
static void add_servers_not_up(FirstLine *line, const CheckedServers *servers)
{
    const int not_up = servers->count - count_with_verdict(servers, VERDICT_UP);
    int named = 0;
    bool full = false;
    for (int verdict = VERDICT_DOWN; verdict < VERDICT_UP && !full; verdict++)
        for (int k = 0; k < servers->count && !full; k++)
            if (servers->verdicts[k].verdict == verdict) {
                full = !add_server_named(line, servers, k, named, not_up - named - 1);
                named += full ? 0 : 1;
            }
    if (named > 0 && named < not_up) {
        add_piece(line, " and ");
        add_number(line, not_up - named);
        add_piece(line, " more");
    }
}

// "N of N up, P players" when every server is up.
static void add_all_up(FirstLine *line, const CheckedServers *servers)
{
    long players = 0;
    for (int k = 0; k < servers->count; k++)
        players += servers->verdicts[k].players > 0 ? servers->verdicts[k].players : 0;
    add_number(line, servers->count);
    add_piece(line, " of ");
    add_number(line, servers->count);
    add_piece(line, " up, ");
    add_number(line, players);
    add_piece(line, players == 1 ? " player" : " players");
}

// A piece of a performance label, with any character that a label cannot
// hold unquoted (white space, controls, = ' |) as '_'.
static void write_label_piece(const char *text)
{
    char piece[ADDRESS_CAPACITY];   // an address or a port
    size_t k = 0;
    for (; k < sizeof piece - 1 && text[k] != '\0'; k++) {
        const char c = text[k];
        piece[k] = (unsigned char)c <= ' ' || c == 0x7F || strchr("='|", c) != nullptr ? '_' : c;
    }
    piece[k] = '\0';
    write_plugin_text(piece);
}

// A performance label, HOST:PORT_WHAT, and its equals sign.
static void write_perf_label(const ServerStatus *status, const char *what)
{
    write_label_piece(status->address);
    write_text(":");
    write_label_piece(status->port);
    write_text("_");
    write_text(what);
    write_text("=");
}

// A server's players, with the thresholds, 0 and the server's maximum.
static void write_players_performance(const CheckedServers *servers, int k,
                                      const CheckOptions *options)
{
    const ServerAnswer *answer = &servers->answers[k];
    const bool up = answer->message[0] == '\0';
    write_perf_label(&answer->status, "players");
    if (up && servers->verdicts[k].players >= 0)
        write_decimal(servers->verdicts[k].players);
    else
        write_text("U");
    write_text(";");
    write_text(options->warning.text != nullptr ? options->warning.text : "");
    write_text(";");
    write_text(options->critical.text != nullptr ? options->critical.text : "");
    write_text(";0;");
    const char *most = up ? answer->status.info[INFO_MAX_PLAYERS] : nullptr;
    if (is_clean_count(most))
        write_text(most);
}

// A server's round trip in seconds.
static void write_round_trip_performance(const ServerAnswer *answer)
{
    write_perf_label(&answer->status, "rtt");
    if (answer->message[0] == '\0' && answer->round_trip_us >= 0) {
        write_seconds(answer->round_trip_us);
        write_text("s");
    } else {
        write_text("U");
    }
    write_text(";;;0");
}

void write_first_line(PluginState state, const CheckedServers *servers,
                      const CheckOptions *options)
{
    FirstLine line;
    line.used = 0;
    line.text[0] = '\0';
    line.longest = FIRST_LINE_LONGEST - strlen("VANTREL : ") - strlen(STATE_WORDS[state]);
    if (add_verdict_counts(&line, servers))
        add_servers_not_up(&line, servers);
    else
        add_all_up(&line, servers);
    write_text("VANTREL ");
    write_text(STATE_WORDS[state]);
    write_text(": ");
    write_plugin_text(line.text);
    for (int k = 0; k < servers->count; k++) {
        write_text(k == 0 ? " | " : " ");
        write_players_performance(servers, k, options);
        write_text(" ");
        write_round_trip_performance(&servers->answers[k]);
    }
    write_text("\n");
}

// "-- STATE, why": the failure of a server down; else the range its players
// raised an alert against, and its round trip.
static void write_state_and_why(const ServerAnswer *answer, const ServerVerdict *verdict,
                                const CheckOptions *options)
{
    write_text("  -- ");
    write_text(STATE_WORDS[VERDICT_STATES[verdict->verdict]]);
    write_text(", ");
    if (verdict->verdict == VERDICT_DOWN) {
        write_text(query_failure_word(answer->failure));
        return;
    }
    const Range *raised = verdict->verdict == VERDICT_CRITICAL  ? &options->critical
                          : verdict->verdict == VERDICT_WARNING ? &options->warning
                                                                : nullptr;
    if (raised != nullptr) {
        write_decimal(verdict->players);
        write_text(verdict->players == 1 ? " player against " : " players against ");
        write_text(raised == &options->critical ? "-c " : "-w ");
        write_text(raised->text);
        write_text(", ");
    } else if (verdict->verdict == VERDICT_UNKNOWN) {
        write_text("players unknown, ");
    }
    write_text("round trip ");
    write_seconds(answer->round_trip_us >= 0 ? answer->round_trip_us : 0);
    write_text(" s");
}

// An IPv4 address in network byte order, dotted.
static void write_dotted(unsigned long address)
{
    const unsigned long host_order = ntohl((u_long)address);
    for (int shift = 24; shift >= 0; shift -= 8) {
        write_decimal((long)((host_order >> shift) & 0xFF));
        if (shift > 0)
            write_text(".");
    }
}

// -vv: "    N queries to ADDRESS:PORT; a reply of N bytes" or "; no reply".
static void write_exchange_line(const ServerAnswer *answer, const QueryTrace *trace)
{
    write_text("    ");
    if (trace->queries_sent == 0) {
        write_text("no query sent (");
        write_text(query_failure_word(answer->failure));
        write_text(")\n");
        return;
    }
    write_decimal(trace->queries_sent);
    write_text(trace->queries_sent == 1 ? " query to " : " queries to ");
    write_dotted(trace->address);
    write_text(":");
    write_text(answer->status.port);
    if (answer->reply_length >= 0) {
        write_text("; a reply of ");
        write_decimal(answer->reply_length);
        write_text(" bytes\n");
    } else {
        write_text("; no reply (");
        write_text(query_failure_word(answer->failure));
        write_text(")\n");
    }
}

void write_server_lines(const CheckedServers *servers, int k, const CheckOptions *options)
{
    const ServerAnswer *answer = &servers->answers[k];
    write_server_address(&answer->status);
    write_text("  ");
    if (answer->message[0] != '\0') {
        write_text(answer->message);
    } else {
        const char *const *info = answer->status.info;
        write_plugin_text(shown_text(info[INFO_SERVER_NAME]));
        write_text("  map ");
        write_plugin_text(shown_text(info[INFO_MAP]));
        write_text("  players ");
        write_plugin_text(shown_text(info[INFO_NUM_PLAYERS]));
        write_text("/");
        write_plugin_text(shown_text(info[INFO_MAX_PLAYERS]));
    }
    if (options->verbosity >= 1)
        write_state_and_why(answer, &servers->verdicts[k], options);
    write_text("\n");
    if (options->verbosity >= 2 && servers->traces != nullptr)
        write_exchange_line(answer, &servers->traces[k]);
}

static void write_range_option(const char *option, const Range *range)
{
    write_text(option);
    write_text(range->text != nullptr ? range->text : "none");
}

void write_check_details(const CheckedServers *servers, const CheckOptions *options,
                         const char *source)
{
    write_text("checked ");
    write_decimal(servers->count);
    write_text(servers->count == 1 ? " server of " : " servers of ");
    write_plugin_text(source);
    write_text(", all at once, deadline ");
    write_decimal(options->timeout_seconds);
    write_text(" s; ");
    write_range_option("-w ", &options->warning);
    write_range_option(", -c ", &options->critical);
    write_text("\nvantrel " VANTREL_VERSION " (");
    write_text(VERSION_TEXT);
    write_text("), ");
    write_text(BUILD_NAME);
    write_text(" build\n");
}
