// standin/main.cpp -- halo-standin: plays a Halo dedicated game server on
// loopback, answering status queries from a scenario or from stored bytes,
// so that tests, the demo and the benchmarks have a server to talk to.
//
// It can also play what is not a game server: an echo service, and servers
// whose replies carry another request id or another first byte.
//
// It binds only loopback addresses and answers only loopback senders. It
// prints "listening ADDR PORT" once bound and, when it ends, one line
// "queries N exact M other K": N datagrams received, M of them exactly the
// CGI program's 10-byte query, K not status queries at all.
#include "standin/scenario.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const char USAGE[] =
    "usage: halo-standin [--bind ADDR] [--port N]"
    " (--scenario FILE | --raw FILE | --hex FILE | --echo)\n"
    "                    [--silent] [--delay MS] [--foreign N]"
    " [--foreign-bind ADDR] [--foreign-delay MS]\n"
    "                    [--foreign-from-server-port] [--foreign-size BYTES]\n"
    "                    [--answers N] [--reply-id HEX] [--reply-type HEX] [--stale N]\n"
    "                    [--lifetime SECONDS] [--max-queries N] [--print-reply]\n";

const long MAX_MILLISECONDS = 600000;   // ten minutes: no test waits longer
const long MAX_REPEAT = 10000;          // bounds --foreign and --answers
const long MAX_DATAGRAM_BYTES = 65507;  // the most one UDP datagram over IPv4 holds
const double MAX_LIFETIME_SECONDS = 3600;

const int EXIT_BAD_INPUT = 2;   // bad command line, scenario or reply file
const int EXIT_SYSTEM = 1;      // a socket could not be set up

enum ReplySource { SOURCE_NONE, SOURCE_SCENARIO, SOURCE_RAW, SOURCE_HEX, SOURCE_ECHO };

struct Options {
    in_addr bind_address;        // loopback only
    long port;                   // 0: the kernel chooses
    ReplySource source;
    std::string source_path;
    bool silent;                 // count queries, never answer
    long delay_ms;               // wait before answering
    long foreign_count;          // datagrams from the second socket per query
    in_addr foreign_address;     // loopback only
    long foreign_delay_ms;       // gap after each foreign datagram
    long foreign_size;           // foreign datagrams padded with zero bytes to this length
    bool foreign_from_server_port;   // the second socket takes the server's own port
    long answers;                // copies of the reply per query
    std::string reply_id;        // empty: replies carry the query's request id
    int reply_type;              // -1: the first byte as built or stored
    long stale_count;            // replies with another request id before the reply
    double lifetime_seconds;
    long max_queries;            // 0: no limit
    bool print_reply;
};

// The reply: a scenario, rebuilt for each query around its request id, or
// stored bytes replayed with the request id put in, as a real server
// echoes the id of the query it answers; or the query itself (--echo).
struct Reply {
    bool from_scenario;
    bool echo;
    Scenario scenario;
    std::string stored_bytes;
};

struct Counts {
    long datagrams;   // everything received
    long exact;       // exactly the CGI program's query
    long other;       // not a status query at all
    long handled;     // status queries dealt with (answered, or not on purpose)
};

struct Server {
    const Options *options;
    const Reply *reply;
    int sock;
    int foreign_sock;            // -1 without --foreign
    Clock::time_point deadline;  // end of the lifetime
    sigset_t wait_mask;          // the signal mask while waiting: stop signals let through
    Counts counts;
};

volatile sig_atomic_t stop_requested = 0;

void request_stop(int)
{
    stop_requested = 1;
}

/* ============================ Command line ============================== */

bool parse_long(const char *text, long min_value, long max_value, long *value)
{
    char *end = nullptr;
    errno = 0;
    long parsed = strtol(text, &end, 10);
    if (text[0] == '\0' || *end != '\0' || errno != 0 || parsed < min_value ||
        parsed > max_value)
        return false;
    *value = parsed;
    return true;
}

bool parse_loopback(const char *text, in_addr *address)
{
    if (inet_pton(AF_INET, text, address) != 1)
        return false;
    return (ntohl(address->s_addr) >> 24) == 127;
}

bool parse_lifetime(const char *text, double *seconds)
{
    char *end = nullptr;
    double parsed = strtod(text, &end);
    if (text[0] == '\0' || *end != '\0' || !std::isfinite(parsed) ||
        parsed <= 0 || parsed > MAX_LIFETIME_SECONDS)
        return false;
    *seconds = parsed;
    return true;
}

bool set_source(ReplySource source, const char *path, Options *options,
                std::string *error)
{
    if (options->source != SOURCE_NONE) {
        *error = "give only one of --scenario, --raw, --hex and --echo";
        return false;
    }
    options->source = source;
    options->source_path = path;
    return true;
}

// Exactly length bytes written as 2 * length hex digits, into *bytes.
bool parse_hex_bytes(const char *text, size_t length, std::string *bytes)
{
    std::istringstream words(text);
    std::string ignored;
    std::string parsed;
    if (!parse_hex(words, "", &parsed, &ignored) || parsed.size() != length ||
        strlen(text) != 2 * length)
        return false;
    *bytes = parsed;
    return true;
}

bool parse_reply_type(const char *text, int *type)
{
    std::string byte;
    if (!parse_hex_bytes(text, 1, &byte))
        return false;
    *type = static_cast<unsigned char>(byte[0]);
    return true;
}

// Takes one option that carries a value. Returns false with *error set when
// the option is unknown or its value is not acceptable.
bool take_value_option(const std::string &name, const char *value,
                       Options *options, std::string *error)
{
    bool good = true;
    if (name == "--bind")
        good = parse_loopback(value, &options->bind_address);
    else if (name == "--foreign-bind")
        good = parse_loopback(value, &options->foreign_address);
    else if (name == "--port")
        good = parse_long(value, 0, 65535, &options->port);
    else if (name == "--delay")
        good = parse_long(value, 0, MAX_MILLISECONDS, &options->delay_ms);
    else if (name == "--foreign-delay")
        good = parse_long(value, 0, MAX_MILLISECONDS, &options->foreign_delay_ms);
    else if (name == "--foreign")
        good = parse_long(value, 0, MAX_REPEAT, &options->foreign_count);
    else if (name == "--foreign-size")
        good = parse_long(value, 0, MAX_DATAGRAM_BYTES, &options->foreign_size);
    else if (name == "--answers")
        good = parse_long(value, 0, MAX_REPEAT, &options->answers);
    else if (name == "--stale")
        good = parse_long(value, 0, MAX_REPEAT, &options->stale_count);
    else if (name == "--reply-id")
        good = parse_hex_bytes(value, REQUEST_ID_LENGTH, &options->reply_id);
    else if (name == "--reply-type")
        good = parse_reply_type(value, &options->reply_type);
    else if (name == "--max-queries")
        good = parse_long(value, 1, 1000000000L, &options->max_queries);
    else if (name == "--lifetime")
        good = parse_lifetime(value, &options->lifetime_seconds);
    else if (name == "--scenario")
        return set_source(SOURCE_SCENARIO, value, options, error);
    else if (name == "--raw")
        return set_source(SOURCE_RAW, value, options, error);
    else if (name == "--hex")
        return set_source(SOURCE_HEX, value, options, error);
    else {
        *error = "unknown option '" + name + "'";
        return false;
    }
    if (!good) {
        bool address = name == "--bind" || name == "--foreign-bind";
        *error = "bad value '" + std::string(value) + "' for " + name +
                 (address ? " (only 127.0.0.0/8 is allowed)" : "");
    }
    return good;
}

Options default_options()
{
    Options options;
    options.bind_address.s_addr = htonl(INADDR_LOOPBACK);
    options.port = 0;
    options.source = SOURCE_NONE;
    options.silent = false;
    options.delay_ms = 0;
    options.foreign_count = 0;
    options.foreign_address.s_addr = htonl(INADDR_LOOPBACK);
    options.foreign_delay_ms = 0;
    options.foreign_size = 0;
    options.foreign_from_server_port = false;
    options.answers = 1;
    options.reply_type = -1;
    options.stale_count = 0;
    options.lifetime_seconds = 10;
    options.max_queries = 0;
    options.print_reply = false;
    return options;
}

// Fills *options from the command line. Returns false with *error set when
// it is not usable; *wants_help is set for --help.
bool parse_options(int argc, char **argv, Options *options, bool *wants_help,
                   std::string *error)
{
    *options = default_options();
    *wants_help = false;
    for (int i = 1; i < argc; i++) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            *wants_help = true;
            return true;
        }
        if (name == "--silent") {
            options->silent = true;
        } else if (name == "--echo") {
            if (!set_source(SOURCE_ECHO, "", options, error))
                return false;
        } else if (name == "--print-reply") {
            options->print_reply = true;
        } else if (name == "--foreign-from-server-port") {
            options->foreign_from_server_port = true;
        } else if (i + 1 < argc) {
            if (!take_value_option(name, argv[++i], options, error))
                return false;
        } else {
            *error = "option '" + name + "' is unknown or needs a value";
            return false;
        }
    }
    if (options->source == SOURCE_NONE) {
        *error = "give one of --scenario, --raw, --hex and --echo";
        return false;
    }
    if (options->foreign_from_server_port &&
        options->foreign_address.s_addr == options->bind_address.s_addr) {
        *error = "--foreign-from-server-port needs a --foreign-bind address "
                 "other than the server's";
        return false;
    }
    return true;
}

/* ============================== The reply =============================== */

bool load_reply(const Options &options, Reply *reply, std::string *error)
{
    reply->from_scenario = options.source == SOURCE_SCENARIO;
    reply->echo = options.source == SOURCE_ECHO;
    reply->scenario = empty_scenario();
    if (reply->from_scenario)
        return read_scenario_file(options.source_path, &reply->scenario, error);
    if (reply->echo)
        return true;

    bool read = options.source == SOURCE_RAW
                    ? read_raw_file(options.source_path, &reply->stored_bytes, error)
                    : read_hex_file(options.source_path, &reply->stored_bytes, error);
    if (read && reply->stored_bytes.size() > static_cast<size_t>(DATAGRAM_CAPACITY)) {
        *error = options.source_path + ": " +
                 std::to_string(reply->stored_bytes.size()) +
                 " bytes do not fit in one datagram";
        return false;
    }
    return read;
}

// The reply to a query: its request id is the query's unless --reply-id
// names another, and --reply-type replaces its first byte. An echo is the
// query as it came.
std::string reply_for(const Reply &reply, const Options &options, const std::string &query)
{
    if (reply.echo)
        return query;
    std::string request_id = options.reply_id.empty()
                                 ? query.substr(REQUEST_ID_OFFSET, REQUEST_ID_LENGTH)
                                 : options.reply_id;
    std::string bytes = reply.from_scenario ? build_reply(reply.scenario, request_id)
                                            : reply.stored_bytes;
    if (bytes.size() >= 1 + REQUEST_ID_LENGTH)
        bytes.replace(1, REQUEST_ID_LENGTH, request_id);
    if (options.reply_type >= 0 && !bytes.empty())
        bytes[0] = static_cast<char>(options.reply_type);
    return bytes;
}

// The same reply as an answer to another query (each byte of the request id
// inverted), as a late answer to an earlier query would arrive.
std::string stale_reply(const std::string &reply)
{
    std::string stale = reply;
    for (size_t i = 1; i <= REQUEST_ID_LENGTH && i < stale.size(); i++)
        stale[i] = static_cast<char>(~stale[i]);
    return stale;
}

// A well-formed reply from somebody else: if a client takes it, its page
// names "foreign" where the server's name and map should be.
Scenario foreign_scenario()
{
    Scenario scenario = empty_scenario();
    scenario.server_pairs = {
        {"hostname", "foreign"}, {"gamever", "01.00.10.0621"},
        {"hostport", "2302"},    {"maxplayers", "16"},
        {"password", "0"},       {"mapname", "foreign"},
        {"dedicated", "1"},      {"gamemode", "openplaying"},
        {"game_classic", "0"},   {"numplayers", "0"},
        {"gametype", "foreign"}, {"teamplay", "0"},
        {"gamevariant", ""},     {"fraglimit", "0"},
        {"player_flags", "0"},   {"game_flags", "0"},
    };
    return scenario;
}

/* ============================== Networking ============================== */

// Returns a UDP socket bound to address and port, or -1 with *error set.
int open_bound_socket(in_addr address, long port, std::string *error)
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock == -1) {
        *error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(sock, reinterpret_cast<sockaddr *>(&local), sizeof local) == -1) {
        *error = std::string("bind: ") + strerror(errno);
        close(sock);
        return -1;
    }
    return sock;
}

long local_port(int sock)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&local), &length) == -1)
        return 0;
    return ntohs(local.sin_port);
}

std::string describe_local_address(int sock)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN] = "?";
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&local), &length) == -1)
        return "? 0";
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    return std::string(text) + " " + std::to_string(ntohs(local.sin_port));
}

void send_datagram(int sock, const std::string &bytes, const sockaddr_in &to)
{
    if (sendto(sock, bytes.data(), bytes.size(), 0,
               reinterpret_cast<const sockaddr *>(&to), sizeof to) == -1)
        fprintf(stderr, "halo-standin: sendto: %s\n", strerror(errno));
}

timespec to_timespec(Clock::duration span)
{
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(span);
    timespec ts;
    ts.tv_sec = static_cast<time_t>(nanoseconds.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(nanoseconds.count() % 1000000000);
    return ts;
}

// Sleeps until a moment, cut short by a stop signal or the end of the
// lifetime. Returns false when the server should stop instead of going on.
bool pause_until(const Server &server, Clock::time_point until)
{
    until = std::min(until, server.deadline);
    for (Clock::time_point now = Clock::now(); !stop_requested && now < until;
         now = Clock::now()) {
        timespec ts = to_timespec(until - now);
        ppoll(nullptr, 0, &ts, &server.wait_mask);
    }
    return !stop_requested && Clock::now() < server.deadline;
}

// Sleeps for ms milliseconds, as pause_until does.
bool pause_for(const Server &server, long ms)
{
    return pause_until(server, Clock::now() + std::chrono::milliseconds(ms));
}

/* ============================ Serving queries =========================== */

bool is_status_query(const std::string &datagram)
{
    return datagram.size() >= REQUEST_ID_OFFSET + REQUEST_ID_LENGTH &&
           datagram.compare(0, REQUEST_ID_OFFSET, STATUS_QUERY_BYTES,
                            REQUEST_ID_OFFSET) == 0;
}

bool is_loopback(const sockaddr_in &address)
{
    return address.sin_family == AF_INET &&
           (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

// Deals with one status query: the delay, the foreign datagrams, then,
// unless --silent, the stale replies and the reply as often as --answers
// says.
void answer_query(Server *server, const std::string &query, const sockaddr_in &querier)
{
    const Options &options = *server->options;
    std::string request_id = query.substr(REQUEST_ID_OFFSET, REQUEST_ID_LENGTH);

    if (!pause_for(*server, options.delay_ms))
        return;
    std::string foreign = build_reply(foreign_scenario(), request_id);
    if ((long)foreign.size() < options.foreign_size)
        foreign.resize((size_t)options.foreign_size, '\0');
    // Each foreign datagram has its own moment after the first, so that a
    // busy machine's late wake-ups do not add up and push the answer past
    // the querier's wait.
    const Clock::time_point first = Clock::now();
    for (long i = 0; i < options.foreign_count; i++) {
        send_datagram(server->foreign_sock, foreign, querier);
        if (!pause_until(*server, first + std::chrono::milliseconds((i + 1) *
                                                                     options.foreign_delay_ms)))
            return;
    }
    if (options.silent)
        return;
    std::string reply = reply_for(*server->reply, options, query);
    for (long i = 0; i < options.stale_count; i++)
        send_datagram(server->sock, stale_reply(reply), querier);
    for (long i = 0; i < options.answers; i++)
        send_datagram(server->sock, reply, querier);
}

// Receives one datagram, counts it and answers it when it is a status query.
void serve_datagram(Server *server)
{
    static char buffer[65536];   // more than any UDP datagram
    sockaddr_in sender{};
    socklen_t sender_length = sizeof sender;
    ssize_t received = recvfrom(server->sock, buffer, sizeof buffer, 0,
                                reinterpret_cast<sockaddr *>(&sender),
                                &sender_length);
    if (received == -1)
        return;

    std::string datagram(buffer, static_cast<size_t>(received));
    server->counts.datagrams++;
    if (datagram == std::string(STATUS_QUERY_BYTES, STATUS_QUERY_SIZE))
        server->counts.exact++;
    if (!is_status_query(datagram)) {
        server->counts.other++;
        return;
    }
    if (is_loopback(sender))
        answer_query(server, datagram, sender);
    server->counts.handled++;
}

// Serves until the lifetime ends, a stop signal arrives or --max-queries
// queries have been dealt with.
void serve(Server *server)
{
    const Options &options = *server->options;
    while (!stop_requested) {
        Clock::time_point now = Clock::now();
        if (now >= server->deadline)
            break;
        pollfd readable = {server->sock, POLLIN, 0};
        timespec ts = to_timespec(server->deadline - now);
        int ready = ppoll(&readable, 1, &ts, &server->wait_mask);
        if (ready == -1 && errno != EINTR) {
            fprintf(stderr, "halo-standin: ppoll: %s\n", strerror(errno));
            break;
        }
        if (ready > 0)
            serve_datagram(server);
        if (options.max_queries > 0 && server->counts.handled >= options.max_queries)
            break;
    }
}

// Blocks SIGINT and SIGTERM except while waiting, so that a stop request is
// never lost between a test of the flag and the wait that follows it.
void install_stop_signals(sigset_t *wait_mask)
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_signals, wait_mask);
    sigdelset(wait_mask, SIGINT);
    sigdelset(wait_mask, SIGTERM);

    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int fail(int status, const std::string &message)
{
    fprintf(stderr, "halo-standin: %s\n", message.c_str());
    return status;
}

int print_reply(const Reply &reply, const Options &options)
{
    std::string bytes =
        reply_for(reply, options, std::string(STATUS_QUERY_BYTES, STATUS_QUERY_SIZE));
    fwrite(bytes.data(), 1, bytes.size(), stdout);
    fflush(stdout);
    return 0;
}

// Binds the sockets, announces the port, serves, and reports the counts.
int run_server(const Options &options, const Reply &reply)
{
    Server server{};
    server.options = &options;
    server.reply = &reply;
    server.foreign_sock = -1;
    install_stop_signals(&server.wait_mask);

    std::string error;
    server.sock = open_bound_socket(options.bind_address, options.port, &error);
    if (server.sock == -1)
        return fail(EXIT_SYSTEM, error);
    if (options.foreign_count > 0) {
        long foreign_port = options.foreign_from_server_port ? local_port(server.sock) : 0;
        server.foreign_sock =
            open_bound_socket(options.foreign_address, foreign_port, &error);
        if (server.foreign_sock == -1)
            return fail(EXIT_SYSTEM, "foreign socket: " + error);
    }

    printf("listening %s\n", describe_local_address(server.sock).c_str());
    fflush(stdout);
    auto lifetime = std::chrono::duration<double>(options.lifetime_seconds);
    server.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(lifetime);
    serve(&server);

    printf("queries %ld exact %ld other %ld\n", server.counts.datagrams,
           server.counts.exact, server.counts.other);
    fflush(stdout);
    close(server.sock);
    if (server.foreign_sock != -1)
        close(server.foreign_sock);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    bool wants_help = false;
    std::string error;

    if (!parse_options(argc, argv, &options, &wants_help, &error)) {
        fail(EXIT_BAD_INPUT, error);
        fputs(USAGE, stderr);
        return EXIT_BAD_INPUT;
    }
    if (wants_help) {
        fputs(USAGE, stdout);
        return 0;
    }

    Reply reply;
    if (!load_reply(options, &reply, &error))
        return fail(EXIT_BAD_INPUT, error);
    if (options.print_reply)
        return print_reply(reply, options);
    return run_server(options, reply);
}
