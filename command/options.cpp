// command/options.cpp -- the admin's command line: usage, version, and
// --check, a monitoring plugin after the monitoring-plugins guidelines (its
// first line the state and a summary, performance data after a '|', exit
// 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN), usable from cron all the same.
#include "command/options.h"

#include "build_settings.h"
#include "list/ask.h"
#include "list/servers.h"
#include "page/page.h"
#include "platform/platform.h"
#include "query/query.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char USAGE[] =
    "usage: vantrel --check [-H HOST [-p PORT]] [-w RANGE] [-c RANGE] [-t SECONDS] [-v]\n"
    "       vantrel --version | -V\n"
    "       vantrel --help | -h\n"
    "\n"
    "Run by a web server (GATEWAY_INTERFACE set), vantrel answers the request in\n"
    "QUERY_STRING with one page and takes no options. Without a web server:\n"
    "\n"
    "  --check    ask every server of the site's list (or the one of -H) once, all\n"
    "             at once, and report as a monitoring plugin: a first line with the\n"
    "             state and performance data, then a line per server; exit 0 OK,\n"
    "             1 WARNING, 2 CRITICAL (a server did not answer), 3 UNKNOWN\n"
    "    -H HOST     check this server alone, listed or not\n"
    "    -p PORT     its port (default 2302)\n"
    "    -w RANGE    WARNING when the players are outside RANGE\n"
    "    -c RANGE    CRITICAL when the players are outside RANGE\n"
    "                (RANGE: 10 means 0 to 10; 10:, ~:10, 10:20; @10:20 inside)\n"
    "    -t SECONDS  wait up to 1 to 10 seconds for replies (default 1)\n"
    "    -v          end each server's line with its state and why\n"
    "  --version  print the version, the build, its list file and built-in list\n"
    "  --help     print this text\n"
    "\n"
    "The list is VANTREL_SERVERS, else the build's list file, else its built-in list\n"
    "(vantrel --version names the two).\n"
    "Without options and without a web server, vantrel writes the page for\n"
    "QUERY_STRING, as a web server would run it.\n";

// The exit statuses of a plugin, which are also its states.
enum PluginState { STATE_OK = 0, STATE_WARNING = 1, STATE_CRITICAL = 2, STATE_UNKNOWN = 3 };

static const char *const STATE_WORDS[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// How bad a state is when states are put together: CRITICAL, then WARNING,
// then UNKNOWN, then OK.
static int state_rank(PluginState state)
{
    static const int RANKS[] = {0, 2, 3, 1};
    return RANKS[state];
}

static PluginState worse_state(PluginState a, PluginState b)
{
    return state_rank(a) >= state_rank(b) ? a : b;
}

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

static bool parse_range(const char *text, Range *range)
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

static bool range_alerts(const Range *range, double value)
{
    const bool within = (range->low_infinite || value >= range->low) &&
                        (range->high_infinite || value <= range->high);
    return range->inside ? within : !within;
}

// What the command line asks of --check.
struct CheckOptions {
    const char *host;   // null: the site's list
    const char *port;   // null: DEFAULT_PORT
    Range warning;
    Range critical;
    int timeout_seconds;
    bool verbose;
};

const int LONGEST_TIMEOUT_SECONDS = 10;

// Why the command line cannot be carried out: what is wrong, and the
// argument it is about (null when there is none).
struct OptionProblem {
    const char *what;
    const char *argument;
};

// A host name to check: 1 to 64 characters, none of them a control, white
// space or one of " ' = | \, which no host name holds and which would
// break the plugin's lines.
static bool is_checkable_host(const char *host)
{
    const size_t length = strlen(host);
    if (length < 1 || length > (size_t)ADDRESS_CAPACITY - 1)
        return false;
    for (const unsigned char *at = (const unsigned char *)host; *at != 0; at++)
        if (*at <= ' ' || *at == 0x7F || strchr("\"'=|\\", *at) != nullptr)
            return false;
    return true;
}

// A port: 1 to 65535 in plain decimal.
static bool is_checkable_port(const char *port)
{
    return is_clean_count(port) && strlen(port) < (size_t)PORT_CAPACITY &&
           strtol(port, nullptr, 10) <= 65535 && strcmp(port, "0") != 0;
}

static bool is_option(const char *argument, const char *long_name, const char *short_name)
{
    return strcmp(argument, long_name) == 0 || strcmp(argument, short_name) == 0;
}

// The options that take a value.
enum ValueOption { OPTION_HOST, OPTION_PORT, OPTION_WARNING, OPTION_CRITICAL, OPTION_TIMEOUT,
                   VALUE_OPTION_COUNT };

static const char VALUE_OPTION_LETTERS[VALUE_OPTION_COUNT + 1] = "Hpwct";

// Which value option argument names, and where its value is: in the same
// argument (-HHOST) or the next one (*value null). -1 when it names none.
static int value_option(const char *argument, const char **value)
{
    *value = nullptr;
    if (argument[0] != '-' || argument[1] == '\0')
        return -1;
    const char *letter = strchr(VALUE_OPTION_LETTERS, argument[1]);
    if (letter == nullptr)
        return -1;
    if (argument[2] != '\0')
        *value = argument + 2;
    return (int)(letter - VALUE_OPTION_LETTERS);
}

static bool take_value(ValueOption option, const char *value, CheckOptions *options,
                       OptionProblem *problem)
{
    problem->argument = value;
    switch (option) {
    case OPTION_HOST:
        options->host = value;
        problem->what = "-H takes a host name of 1 to 64 characters";
        return is_checkable_host(value);
    case OPTION_PORT:
        options->port = value;
        problem->what = "-p takes a port from 1 to 65535";
        return is_checkable_port(value);
    case OPTION_WARNING:
        problem->what = "-w takes a range (10, 10:, ~:10, 10:20, @10:20)";
        return parse_range(value, &options->warning);
    case OPTION_CRITICAL:
        problem->what = "-c takes a range (10, 10:, ~:10, 10:20, @10:20)";
        return parse_range(value, &options->critical);
    case OPTION_TIMEOUT:
        problem->what = "-t takes a number of seconds from 1 to 10";
        options->timeout_seconds = (int)strtol(value, nullptr, 10);
        return is_clean_count(value) && options->timeout_seconds >= 1 &&
               options->timeout_seconds <= LONGEST_TIMEOUT_SECONDS;
    default:
        return false;
    }
}

// What the arguments ask for.
enum Command { COMMAND_HELP, COMMAND_VERSION, COMMAND_CHECK, COMMAND_BAD };

static bool bad_argument(OptionProblem *problem, const char *what, const char *argument)
{
    problem->what = what;
    problem->argument = argument;
    return false;
}

// Takes argv[*k], and its value from the next argument when it has one
// there (moving *k past it). False when it is not an option of a check,
// with *problem saying why.
static bool take_check_argument(int argc, const char *const argv[], int *k, CheckOptions *options,
                                bool *check, OptionProblem *problem)
{
    const char *argument = argv[*k];
    if (strcmp(argument, "--check") == 0) {
        *check = true;
        return true;
    }
    if (strcmp(argument, "-v") == 0) {
        options->verbose = true;
        return true;
    }
    const char *value = nullptr;
    const int option = value_option(argument, &value);
    if (option < 0) {
        const bool alone = is_option(argument, "--help", "-h") ||
                           is_option(argument, "--version", "-V");
        return bad_argument(problem, alone ? "this option stands alone" : "unknown option",
                            argument);
    }
    if (value == nullptr && *k + 1 == argc)
        return bad_argument(problem, "this option needs a value", argument);
    if (value == nullptr)
        value = argv[++*k];
    return take_value((ValueOption)option, value, options, problem);
}

// Reads argv (argc > 1). --help and --version stand alone; --check takes
// the options of the check, in any order. A later value of an option
// replaces an earlier one.
static Command read_arguments(int argc, const char *const argv[], CheckOptions *options,
                              OptionProblem *problem)
{
    problem->what = "";
    problem->argument = nullptr;
    if (argc == 2 && is_option(argv[1], "--help", "-h"))
        return COMMAND_HELP;
    if (argc == 2 && is_option(argv[1], "--version", "-V"))
        return COMMAND_VERSION;
    bool check = false;
    for (int k = 1; k < argc; k++)
        if (!take_check_argument(argc, argv, &k, options, &check, problem))
            return COMMAND_BAD;
    if (!check)
        problem->what = "the options of a check need --check";
    else if (options->port != nullptr && options->host == nullptr)
        problem->what = "-p needs -H";
    else
        return COMMAND_CHECK;
    problem->argument = nullptr;
    return COMMAND_BAD;
}

static int print_usage(FILE *stream, int exit_status)
{
    set_page_stream(stream);
    write_text(USAGE);
    set_page_stream(nullptr);
    return exit_status;
}

static int print_version(void)
{
    write_text("vantrel " VANTREL_VERSION " (" );
    write_text(VERSION_TEXT);
    write_text("), ");
    write_text(BUILD_NAME);
    write_text(" build\nlist file: ");
    write_text(SERVERS_FILE[0] != '\0' ? SERVERS_FILE : "none");
    write_text("\nbuilt-in list: ");
    write_text(BUILTIN_SERVERS[0] != '\0' ? BUILTIN_SERVERS : "none (any server may be asked)");
    write_text("\n");
    return 0;
}

static void write_problem(const OptionProblem *problem)
{
    write_text(problem->what);
    if (problem->argument != nullptr) {
        write_text(": '");
        write_plain_text(problem->argument);
        write_text("'");
    }
}

// A bad command line: the plugin's line on standard output when --check
// was asked for, then what is wrong and the usage on standard error.
static int report_bad_arguments(int argc, char *argv[], const OptionProblem *problem)
{
    for (int k = 1; k < argc; k++)
        if (strcmp(argv[k], "--check") == 0) {
            write_text("VANTREL UNKNOWN: ");
            write_problem(problem);
            write_text("\n");
            break;
        }
    set_page_stream(stderr);
    write_text("vantrel: ");
    write_problem(problem);
    write_text("\n");
    set_page_stream(nullptr);
    return print_usage(stderr, STATE_UNKNOWN);
}

// --- the check ---------------------------------------------------------

// The most servers one check asks: the list's entries, in batches of the
// exchange's size.
const int CHECK_BATCHES = 8;
const int CHECK_CAPACITY = CHECK_BATCHES * BATCH_CAPACITY;

// The checked servers, kept whole for the lines after the first one.
static ServerAnswer checked[CHECK_CAPACITY];

// What a server's answer makes of it, in the order the first line names
// them: no answer, then players out of -c's range, out of -w's, a count
// that is not a number while a range is set, and fine.
enum Verdict { VERDICT_DOWN, VERDICT_CRITICAL, VERDICT_WARNING, VERDICT_UNKNOWN, VERDICT_UP,
               VERDICT_COUNT };

static const PluginState VERDICT_STATES[VERDICT_COUNT] = {
    STATE_CRITICAL, STATE_CRITICAL, STATE_WARNING, STATE_UNKNOWN, STATE_OK};
static const char *const VERDICT_LABELS[VERDICT_COUNT] = {"down", "critical", "warning",
                                                          "unknown", "up"};

struct ServerVerdict {
    Verdict verdict;
    long players;   // the reply's count; -1 when it is not a clean number
};

static ServerVerdict verdicts[CHECK_CAPACITY];

static ServerVerdict judge_server(const ServerAnswer *answer, const CheckOptions *options)
{
    ServerVerdict verdict = {VERDICT_UP, -1};
    if (answer->message[0] != '\0') {
        verdict.verdict = VERDICT_DOWN;
        return verdict;
    }
    const char *count = answer->status.info[INFO_NUM_PLAYERS];
    if (is_clean_count(count))
        verdict.players = strtol(count, nullptr, 10);
    const Range *critical = &options->critical;
    const Range *warning = &options->warning;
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

// The first line is put together here, held under 80 characters before
// its '|', and written through the terminal's text rule: the state, how
// many servers are in each state that is not OK, then as many of those
// servers as fit, worst first, each with why.
const size_t FIRST_LINE_LONGEST = 78;   // then " |"

struct Summary {
    char text[FIRST_LINE_LONGEST + 1];
    size_t used;
    size_t longest;
};

static bool summary_fits(const Summary *summary, size_t length, size_t room_kept)
{
    return summary->used + length + room_kept <= summary->longest;
}

// Adds piece when it fits, whole.
static void add_to_summary(Summary *summary, const char *piece)
{
    const size_t length = strlen(piece);
    if (!summary_fits(summary, length, 0))
        return;
    memcpy(summary->text + summary->used, piece, length + 1);
    summary->used += length;
}

static void add_number(Summary *summary, long number)
{
    char digits[24];
    (void)snprintf(digits, sizeof digits, "%ld", number);
    add_to_summary(summary, digits);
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

static int count_with_verdict(Verdict verdict, int count)
{
    int with_verdict = 0;
    for (int k = 0; k < count; k++)
        if (verdicts[k].verdict == verdict)
            with_verdict++;
    return with_verdict;
}

// "N of TOTAL down, N warning" for the verdicts other than up; false when
// every server is up.
static bool add_verdict_counts(Summary *summary, int count)
{
    bool first = true;
    for (int verdict = VERDICT_DOWN; verdict < VERDICT_UP; verdict++) {
        const int with_verdict = count_with_verdict((Verdict)verdict, count);
        if (with_verdict == 0)
            continue;
        add_to_summary(summary, first ? "" : ", ");
        add_number(summary, with_verdict);
        if (first) {
            add_to_summary(summary, " of ");
            add_number(summary, count);
        }
        add_to_summary(summary, " ");
        add_to_summary(summary, VERDICT_LABELS[verdict]);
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
static bool add_server_named(Summary *summary, int k, int named, int more_after)
{
    char why[40];
    describe_verdict(&checked[k], &verdicts[k], why, sizeof why);
    const ServerStatus *status = &checked[k].status;
    const char *const pieces[] = {named == 0 ? ": " : ", ", status->address, ":",
                                  status->port, " (", why, ")"};
    size_t length = 0;
    for (const char *piece : pieces)
        length += strlen(piece);
    if (!summary_fits(summary, length, more_room(more_after)))
        return false;
    for (const char *piece : pieces)
        add_to_summary(summary, piece);
    return true;
}

// ": HOST:PORT (why), ..." of the servers not up, worst first, as many as
// fit, then how many more there are.
static void add_servers_not_up(Summary *summary, int count)
{
    const int not_up = count - count_with_verdict(VERDICT_UP, count);
    int named = 0;
    bool full = false;
    for (int verdict = VERDICT_DOWN; verdict < VERDICT_UP && !full; verdict++)
        for (int k = 0; k < count && !full; k++)
            if (verdicts[k].verdict == verdict) {
                full = !add_server_named(summary, k, named, not_up - named - 1);
                named += full ? 0 : 1;
            }
    if (named > 0 && named < not_up) {
        add_to_summary(summary, " and ");
        add_number(summary, not_up - named);
        add_to_summary(summary, " more");
    }
}

// "N of N up, P players" when every server is up.
static void add_all_up(Summary *summary, int count)
{
    long players = 0;
    for (int k = 0; k < count; k++)
        players += verdicts[k].players > 0 ? verdicts[k].players : 0;
    add_number(summary, count);
    add_to_summary(summary, " of ");
    add_number(summary, count);
    add_to_summary(summary, " up, ");
    add_number(summary, players);
    add_to_summary(summary, players == 1 ? " player" : " players");
}

static void write_summary(PluginState state, int count)
{
    Summary summary;
    summary.used = 0;
    summary.text[0] = '\0';
    summary.longest = FIRST_LINE_LONGEST - strlen("VANTREL : ") - strlen(STATE_WORDS[state]);
    if (add_verdict_counts(&summary, count))
        add_servers_not_up(&summary, count);
    else
        add_all_up(&summary, count);
    write_text("VANTREL ");
    write_text(STATE_WORDS[state]);
    write_text(": ");
    write_plain_text(summary.text);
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
    write_plain_text(piece);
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
static void write_players_performance(int k, const CheckOptions *options)
{
    const ServerAnswer *answer = &checked[k];
    const bool up = answer->message[0] == '\0';
    write_perf_label(&answer->status, "players");
    if (up && verdicts[k].players >= 0)
        write_decimal(verdicts[k].players);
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
static void write_round_trip_performance(int k)
{
    const ServerAnswer *answer = &checked[k];
    write_perf_label(&answer->status, "rtt");
    if (answer->message[0] == '\0' && answer->round_trip_us >= 0) {
        write_seconds(answer->round_trip_us);
        write_text("s");
    } else {
        write_text("U");
    }
    write_text(";;;0");
}

// For each server its players and its round trip; U where there is no
// value.
static void write_performance_data(int count, const CheckOptions *options)
{
    for (int k = 0; k < count; k++) {
        write_text(k == 0 ? " | " : " ");
        write_players_performance(k, options);
        write_text(" ");
        write_round_trip_performance(k);
    }
}

// One line per server, as cron has always read it: the address and port,
// then its name, map and players, or the sentence its exchange ended with;
// -v adds the server's state and why.
static void write_server_line(const ServerAnswer *answer, const ServerVerdict *verdict,
                              bool verbose)
{
    write_server_address(&answer->status);
    write_text("  ");
    if (answer->message[0] != '\0') {
        write_text(answer->message);
    } else {
        const char *const *info = answer->status.info;
        write_plain_text(shown_text(info[INFO_SERVER_NAME]));
        write_text("  map ");
        write_plain_text(shown_text(info[INFO_MAP]));
        write_text("  players ");
        write_plain_text(shown_text(info[INFO_NUM_PLAYERS]));
        write_text("/");
        write_plain_text(shown_text(info[INFO_MAX_PLAYERS]));
    }
    if (verbose) {
        write_text("  -- ");
        write_text(STATE_WORDS[VERDICT_STATES[verdict->verdict]]);
        write_text(", ");
        if (verdict->verdict == VERDICT_DOWN) {
            write_text(query_failure_word(answer->failure));
        } else {
            write_text("round trip ");
            write_seconds(answer->round_trip_us >= 0 ? answer->round_trip_us : 0);
            write_text(" s");
        }
    }
    write_text("\n");
}

// A check that cannot be made: the UNKNOWN line, and a line of detail
// when there is one.
static int report_unknown(const char *what)
{
    write_text("VANTREL UNKNOWN: ");
    write_text(what);
    write_text("\n");
    return STATE_UNKNOWN;
}

// The servers to check into checked[]: the one of -H, or every entry of
// the site's list. Returns how many, or -1 after writing why there are
// none to check.
static int servers_to_check(const CheckOptions *options)
{
    if (options->host != nullptr) {
        clear_status(&checked[0].status);
        memcpy(checked[0].status.address, options->host, strlen(options->host) + 1);
        const char *port = options->port != nullptr ? options->port : DEFAULT_PORT;
        memcpy(checked[0].status.port, port, strlen(port) + 1);
        return 1;
    }
    SiteList list;
    read_site_list(&list);
    switch (list.meaning) {
    case LIST_ANY_SERVER:
        report_unknown("no list of game servers to check (name one with -H)");
        return -1;
    case LIST_UNREADABLE: {
        report_unknown("this site's list of game servers cannot be read");
        char why[ADDRESS_CAPACITY + PORT_CAPACITY + 4096];
        describe_list_problem(&list, why, sizeof why);
        write_plain_text(why);
        write_text("\n");
        return -1;
    }
    case LIST_EMPTY:
        report_unknown("this site's list of game servers is empty");
        return -1;
    case LIST_SERVERS:
        break;
    }
    if (list.entry_count > CHECK_CAPACITY) {
        write_text("VANTREL UNKNOWN: the list holds more than ");
        write_decimal(CHECK_CAPACITY);
        write_text(" servers; check them in parts with -H\n");
        return -1;
    }
    int count = 0;
    for (int read = 1; count < list.entry_count && read > 0; count += read)
        read = read_listed_servers(&list, count, checked + count);
    return count;
}

// The servers of one batch whose wait ran out are asked again, until the
// seconds of -t are used up: each round waits one second for its replies.
static void ask_again_while_silent(socket_handle sock, ServerAnswer batch[], int count,
                                   int rounds)
{
    static ServerAnswer again[BATCH_CAPACITY];
    int asked_at[BATCH_CAPACITY];
    for (int round = 1; round < rounds; round++) {
        int silent = 0;
        for (int k = 0; k < count; k++)
            if (batch[k].failure == QUERY_TIMED_OUT) {
                again[silent].status = batch[k].status;
                asked_at[silent++] = k;
            }
        if (silent == 0)
            return;
        query_servers(sock, again, silent);
        for (int s = 0; s < silent; s++) {
            ServerAnswer *answer = &batch[asked_at[s]];
            answer->message = again[s].message;
            answer->failure = again[s].failure;
            answer->round_trip_us = again[s].round_trip_us;
            answer->reply_length = again[s].reply_length;
            if (again[s].reply_length > 0)
                memcpy(answer->reply, again[s].reply, (size_t)again[s].reply_length);
        }
    }
}

// Asks the count servers of checked[] in batches of the exchange's size
// and decodes every reply into its own record.
static void ask_servers(socket_handle sock, int count, int timeout_seconds)
{
    for (int first = 0; first < count; first += BATCH_CAPACITY) {
        ServerAnswer *batch = checked + first;
        const int size = count - first < BATCH_CAPACITY ? count - first : BATCH_CAPACITY;
        query_servers(sock, batch, size);
        ask_again_while_silent(sock, batch, size, timeout_seconds);
        for (int k = 0; k < size; k++)
            if (batch[k].message[0] == '\0')
                parse_status_reply(batch[k].reply, batch[k].reply_length, &batch[k].status);
    }
}

static int check_servers(const CheckOptions *options)
{
    const int count = servers_to_check(options);
    if (count < 0)
        return STATE_UNKNOWN;
    if (!start_network())
        return report_unknown("WSAStartup failed to initialize.");
    socket_handle sock = open_udp_socket();
    if (sock == INVALID_SOCKET_HANDLE) {
        release_network();
        return report_unknown("The socket was unable to be created.");
    }
    ask_servers(sock, count, options->timeout_seconds);
    close_socket(sock);
    release_network();

    PluginState state = STATE_OK;
    for (int k = 0; k < count; k++) {
        verdicts[k] = judge_server(&checked[k], options);
        state = worse_state(state, VERDICT_STATES[verdicts[k].verdict]);
    }
    write_summary(state, count);
    write_performance_data(count, options);
    write_text("\n");
    for (int k = 0; k < count; k++)
        write_server_line(&checked[k], &verdicts[k], options->verbose);
    return state;
}

// A failed write (a full disk, a closed pipe) must not pass for success.
static int after_output(int exit_status)
{
    if (fflush(stdout) == 0 && ferror(stdout) == 0)
        return exit_status;
    set_page_stream(stderr);
    write_text("vantrel: the output could not be written\n");
    set_page_stream(nullptr);
    return exit_status != 0 ? exit_status : STATE_UNKNOWN;
}

int run_command_line(int argc, char *argv[])
{
    CheckOptions options = {};
    options.timeout_seconds = 1;
    OptionProblem problem;
    switch (read_arguments(argc, argv, &options, &problem)) {
    case COMMAND_HELP: return after_output(print_usage(stdout, 0));
    case COMMAND_VERSION: return after_output(print_version());
    case COMMAND_CHECK: return after_output(check_servers(&options));
    default: return after_output(report_bad_arguments(argc, argv, &problem));
    }
}
