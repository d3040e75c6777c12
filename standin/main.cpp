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
#include "standin/options.h"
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
