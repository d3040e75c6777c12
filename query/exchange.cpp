// query/exchange.cpp -- the status exchange: one query to each server asked
// (a single page asks one), all from one socket, then the wait for the
// replies: one second after the last query for a page, or a deadline for
// the whole exchange, with the silent asked again, for --check and the
// recorder.
#include "query/query.h"

#include <cstdlib>
#include <cstring>

const char SEND_FAILED_MESSAGE[] =
    "The socket was unable to successfully send data to the server.";
const char TIMEOUT_NOT_SET_MESSAGE[] =
    "The socket was unable to successfuly set the timeout value.";
const char RECEIVE_TIMED_OUT_MESSAGE[] =
    "A timeout occurred while waiting to recieve data from the server.";
const char RECEIVE_FAILED_MESSAGE[] =
    "The socket was unable to successfuly receive data from the server.";

// Header FE FD 00, the constant request id "zuk" 0x13, then FF for each of
// the server, player and team sections.
const unsigned char STATUS_QUERY[STATUS_QUERY_LENGTH] = {
    0xFE, 0xFD, 0x00, 0x7A, 0x75, 0x6B, 0x13, 0xFF, 0xFF, 0xFF};

// Where the request id lies in the query, and where a reply echoes it.
const int QUERY_ID_OFFSET = 3;
const int REPLY_ID_OFFSET = 1;
const int REQUEST_ID_LENGTH = 4;

bool is_reply_to_query(const char *datagram, int length)
{
    return length >= REPLY_ID_OFFSET + REQUEST_ID_LENGTH && datagram[0] == '\0' &&
           memcmp(datagram + REPLY_ID_OFFSET, STATUS_QUERY + QUERY_ID_OFFSET,
                  REQUEST_ID_LENGTH) == 0;
}

// 0.0.0.0/8 means this host or this network, 224.0.0.0/4 is multicast and
// 240.0.0.0/4 is reserved, with the broadcast address 255.255.255.255 (also
// what a name that does not resolve gives). A query there would reach the
// web host itself or many hosts at once.
bool is_refused_destination(unsigned long address)
{
    const unsigned long first_byte = (ntohl(address) >> 24) & 0xFF;
    return first_byte == 0 || first_byte >= 224;
}

// The port text as a decimal number, taken modulo 65536.
static unsigned short destination_port(const char *port_text)
{
    long value = strtol(port_text, nullptr, 10);
    return htons((unsigned short)(value & 0xFFFF));
}

static bool same_sender(const struct sockaddr_in *sender,
                        const struct sockaddr_in *destination)
{
    return sender->sin_addr.s_addr == destination->sin_addr.s_addr &&
           sender->sin_port == destination->sin_port;
}

const char *timed_out_message(void)
{
    return TIMEOUT_TOLD_APART ? RECEIVE_TIMED_OUT_MESSAGE : RECEIVE_FAILED_MESSAGE;
}

static long long now_ms(void)
{
    return monotonic_microseconds() / 1000;
}

// Where each server of an exchange stands.
enum EntryPhase { LOOKING_UP, WAITING, ENDED };

// Queries go out in bursts of SEND_BURST, at most one burst a millisecond,
// and the socket is read between them: replies to a long list that all
// come at once (servers on the same network answer within a millisecond)
// would fill its buffer, and the last of them would be lost.
const int SEND_BURST = 16;
const long long BURST_GAP_MS = 1;

struct Exchange {
    socket_handle sock;
    ServerAnswer *answers;
    QueryTrace *traces;   // null: not kept
    int count;
    EntryPhase phase[ASK_CAPACITY];
    struct sockaddr_in destination[ASK_CAPACITY];
    long long first_sent_us[ASK_CAPACITY];   // -1 before the first query went out
    long long next_send_ms[ASK_CAPACITY];    // WAITING: when to send (again); -1: never
    bool heard_other[ASK_CAPACITY];          // a datagram from its server that was no reply
    int looking_up;
    int waiting;
    long long last_send_ms;   // -1 before the first send
    long long next_burst_ms;  // no burst of queries before
    int reads_before_burst;   // datagrams read first since the last burst
    // The rules of the wait: a fixed end for the whole exchange with
    // queries sent again to the silent (end_ms >= 0), or else one wait of
    // RECEIVE_TIMEOUT_MS after the last query sent.
    long long end_ms;
    long long lookup_end_ms;
    // The host names looked up, each once: lookup i is of the entries
    // first_of_name[i], next_same_name[that], ... (-1 ends the chain).
    int first_of_name[ASK_CAPACITY];
    int next_same_name[ASK_CAPACITY];
};

static void end_entry(Exchange *exchange, int k, const char *message, QueryFailure failure)
{
    if (exchange->phase[k] == LOOKING_UP)
        exchange->looking_up--;
    else if (exchange->phase[k] == WAITING)
        exchange->waiting--;
    exchange->phase[k] = ENDED;
    exchange->answers[k].message = message;
    exchange->answers[k].failure = failure;
}

// Ends every entry not ended yet with message; a waiting one that heard only
// other datagrams from its server was sent no reply.
static void end_all(Exchange *exchange, const char *message, QueryFailure failure)
{
    for (int k = 0; k < exchange->count; k++) {
        if (exchange->phase[k] == ENDED)
            continue;
        const bool no_reply = exchange->phase[k] == WAITING && failure == QUERY_TIMED_OUT &&
                              exchange->heard_other[k];
        end_entry(exchange, k, message, no_reply ? QUERY_NOT_A_REPLY : failure);
    }
}

// Entry k's address is known (network byte order): it waits for its reply,
// its first query due at once, unless the address is a refused destination.
static void address_known(Exchange *exchange, int k, unsigned long address)
{
    struct sockaddr_in *destination = &exchange->destination[k];
    memset(destination, 0, sizeof *destination);
    destination->sin_family = AF_INET;
    destination->sin_port = destination_port(exchange->answers[k].status.port);
    destination->sin_addr.s_addr = address;
    if (exchange->traces != nullptr)
        exchange->traces[k].address = address;
    if (exchange->phase[k] == LOOKING_UP)
        exchange->looking_up--;
    exchange->phase[k] = WAITING;
    exchange->waiting++;
    exchange->next_send_ms[k] = 0;
    if (is_refused_destination(address))
        end_entry(exchange, k, SEND_FAILED_MESSAGE, QUERY_SEND_FAILED);
}

// Sends entry k its query, the first or again. A first query that cannot
// go out ends the entry; a later one leaves it waiting for the earlier.
static void send_query(Exchange *exchange, int k, long long now)
{
    const bool sent = send_datagram(exchange->sock, (const char *)STATUS_QUERY,
                                    STATUS_QUERY_LENGTH, &exchange->destination[k]);
    if (!sent && exchange->first_sent_us[k] < 0) {
        end_entry(exchange, k, SEND_FAILED_MESSAGE, QUERY_SEND_FAILED);
        return;
    }
    if (sent && exchange->first_sent_us[k] < 0)
        exchange->first_sent_us[k] = monotonic_microseconds();
    if (sent && exchange->traces != nullptr)
        exchange->traces[k].queries_sent++;
    if (sent)
        exchange->last_send_ms = now;
    exchange->next_send_ms[k] = exchange->end_ms >= 0 ? now + RECEIVE_TIMEOUT_MS : -1;
}

// Whether entry k's query is due at now (before the exchange's end).
static bool is_due(const Exchange *exchange, int k, long long now)
{
    const long long due = exchange->next_send_ms[k];
    if (exchange->phase[k] != WAITING || due < 0 || due > now)
        return false;
    return exchange->end_ms < 0 || due < exchange->end_ms || exchange->first_sent_us[k] < 0;
}

// Sends a burst of the queries that are due, when its time has come.
// Returns when the next burst may go while more are due, -1 when none are.
static long long send_due(Exchange *exchange)
{
    const long long now = now_ms();
    int sent = 0;
    for (int k = 0; k < exchange->count; k++) {
        if (!is_due(exchange, k, now))
            continue;
        if (now < exchange->next_burst_ms)
            return exchange->next_burst_ms;
        if (sent == SEND_BURST) {
            exchange->next_burst_ms = now + BURST_GAP_MS;
            return exchange->next_burst_ms;
        }
        send_query(exchange, k, now);
        exchange->reads_before_burst = 0;
        sent++;
    }
    return -1;
}

// The entry still waiting for a datagram from sender, if any: the first of
// them when the list names one server twice.
static int waiting_entry(const Exchange *exchange, const struct sockaddr_in *sender)
{
    for (int k = 0; k < exchange->count; k++)
        if (exchange->phase[k] == WAITING && exchange->first_sent_us[k] >= 0 &&
            same_sender(sender, &exchange->destination[k]))
            return k;
    return -1;
}

static void take_reply(Exchange *exchange, int k, const char *datagram, int length)
{
    ServerAnswer *answer = &exchange->answers[k];
    memcpy(answer->reply, datagram, (size_t)length);
    answer->reply_length = length;
    answer->round_trip_us = (long)(monotonic_microseconds() - exchange->first_sent_us[k]);
    end_entry(exchange, k, "", QUERY_ANSWERED);
}

// Notes that every waiting entry of sender's server heard a datagram that
// does not answer the query.
static void note_other_datagram(Exchange *exchange, const struct sockaddr_in *sender)
{
    for (int k = 0; k < exchange->count; k++)
        if (exchange->phase[k] == WAITING && same_sender(sender, &exchange->destination[k]))
            exchange->heard_other[k] = true;
}

// Receives one datagram (or report) and gives it to the entry it belongs
// to. A reply fills only an entry still waiting for its server; anything
// from a stranger, a second reply and a datagram that answers no query of
// ours are dropped. False when the receive failed and ended the exchange.
static bool receive_one(Exchange *exchange, char *datagram)
{
    struct sockaddr_in sender;
    int length = 0;
    const ReceiveOutcome outcome =
        receive_datagram(exchange->sock, datagram, REPLY_CAPACITY, &length, &sender);
    if (outcome == RECEIVE_FAILED) {
        end_all(exchange, RECEIVE_FAILED_MESSAGE, QUERY_TIMED_OUT);
        return false;
    }
    if (outcome == RECEIVE_NOTHING || outcome == RECEIVE_TIMED_OUT)
        return true;
    const int k = waiting_entry(exchange, &sender);
    if (k < 0)
        return true;
    if (outcome == RECEIVE_REFUSED) {
        // The page reads as for a server that does not answer.
        end_entry(exchange, k, timed_out_message(), QUERY_REFUSED);
    } else if (!is_reply_to_query(datagram, length)) {
        note_other_datagram(exchange, &sender);
    } else if (outcome == RECEIVE_OVERSIZED) {
        // Longer than any reply taken (only Winsock fails such a receive).
        end_entry(exchange, k, RECEIVE_FAILED_MESSAGE, QUERY_NOT_A_REPLY);
    } else {
        take_reply(exchange, k, datagram, length);
    }
    return true;
}

// Gives up the lookups still under way: their names do not resolve.
static void give_up_names(Exchange *exchange)
{
    give_up_lookups();
    for (int k = 0; k < exchange->count; k++)
        if (exchange->phase[k] == LOOKING_UP)
            end_entry(exchange, k, SEND_FAILED_MESSAGE, QUERY_NAME_NOT_FOUND);
}

// Every entry of a lookup that has ended gets its address (or does not
// resolve); the lookups are given up when their time has run out.
static void take_looked_up(Exchange *exchange)
{
    int index = 0;
    bool found = false;
    unsigned long address = INADDR_NONE;
    while (exchange->looking_up > 0 && take_ended_lookup(&index, &found, &address))
        for (int k = exchange->first_of_name[index]; k >= 0; k = exchange->next_same_name[k]) {
            if (found)
                address_known(exchange, k, address);
            else
                end_entry(exchange, k, SEND_FAILED_MESSAGE, QUERY_NAME_NOT_FOUND);
        }
    if (exchange->looking_up > 0 && now_ms() >= exchange->lookup_end_ms)
        give_up_names(exchange);
}

// When the exchange ends: at its fixed end, or one wait after the last
// query sent and, while lookups are under way, not before they are given
// up.
static long long exchange_end_ms(const Exchange *exchange)
{
    if (exchange->end_ms >= 0)
        return exchange->end_ms;
    long long end = exchange->last_send_ms >= 0 ? exchange->last_send_ms + RECEIVE_TIMEOUT_MS : 0;
    if (exchange->looking_up > 0 && exchange->lookup_end_ms > end)
        end = exchange->lookup_end_ms;
    return end;
}

// The next moment a query is due to go again, before end; end when none.
static long long next_due_ms(const Exchange *exchange, long long end)
{
    long long next = end;
    for (int k = 0; k < exchange->count; k++)
        if (exchange->phase[k] == WAITING && exchange->next_send_ms[k] >= 0 &&
            exchange->next_send_ms[k] < next)
            next = exchange->next_send_ms[k];
    return next;
}

// Makes every answer wait, every dotted quad's query due at once, and
// starts the lookups of the host names, each name once.
static void start_exchange(Exchange *exchange)
{
    const char *names[ASK_CAPACITY];
    int last_of_name[ASK_CAPACITY];
    int name_count = 0;
    for (int k = 0; k < exchange->count; k++) {
        ServerAnswer *answer = &exchange->answers[k];
        answer->message = nullptr;
        answer->failure = QUERY_ANSWERED;
        answer->reply_length = -1;
        answer->round_trip_us = -1;
        if (exchange->traces != nullptr) {
            exchange->traces[k].queries_sent = 0;
            exchange->traces[k].address = INADDR_NONE;
        }
        exchange->heard_other[k] = false;
        exchange->first_sent_us[k] = -1;
        exchange->next_send_ms[k] = -1;
        exchange->next_same_name[k] = -1;
        exchange->phase[k] = LOOKING_UP;
        exchange->looking_up++;
    }
    for (int k = 0; k < exchange->count; k++) {
        const char *host = exchange->answers[k].status.address;
        const unsigned long address = inet_addr(host);
        if (address != INADDR_NONE) {
            address_known(exchange, k, address);
            continue;
        }
        int name = 0;
        while (name < name_count && strcmp(names[name], host) != 0)
            name++;
        if (name == name_count) {
            names[name_count++] = host;
            exchange->first_of_name[name] = k;
        } else {
            exchange->next_same_name[last_of_name[name]] = k;
        }
        last_of_name[name] = k;
    }
    if (name_count > 0)
        start_lookups(names, name_count);
}

// Receives one datagram for the exchange (the receive's time-out set to
// what is left); false when the exchange is over.
static bool receive_for(Exchange *exchange, char *datagram, long long left)
{
    // A datagram is waiting: the time-out only bounds a receive that finds
    // none after all, and 0 would be none.
    if (set_receive_timeout(exchange->sock, left > 1 ? (long)left : 1L) == -1) {
        end_all(exchange, TIMEOUT_NOT_SET_MESSAGE, QUERY_TIMED_OUT);
        return false;
    }
    return receive_one(exchange, datagram);
}

// One step of the exchange: the lookups that ended taken; a datagram that
// is waiting received before anything more is sent, so that replies never
// pile up in the socket's buffer while a long list is sent (at most two
// bursts' worth between bursts, so that a flood of datagrams from strangers
// holds no query back); else a burst of the queries due sent, then a wait
// for one datagram (until the next burst or query is due), received. False
// when the exchange is over.
static bool exchange_step(Exchange *exchange, char *datagram)
{
    take_looked_up(exchange);
    const long long left_now = exchange_end_ms(exchange) - now_ms();
    if (exchange->waiting > 0 && left_now > 0 && exchange->reads_before_burst < 2 * SEND_BURST &&
        wait_for_datagram(exchange->sock, 0)) {
        exchange->reads_before_burst++;
        return receive_for(exchange, datagram, left_now);
    }
    const long long next_burst = send_due(exchange);
    if (exchange->waiting == 0 && exchange->looking_up == 0)
        return false;
    const long long end = exchange_end_ms(exchange);
    const long long now = now_ms();
    const long long left = end - now;
    if (left <= 0)
        return false;
    const long long wait = (next_burst >= 0 ? next_burst : next_due_ms(exchange, end)) - now;
    const socket_handle watched = exchange->waiting > 0 ? exchange->sock : INVALID_SOCKET_HANDLE;
    if (!wait_for_datagram(watched, wait > 0 ? (long)wait : 0))
        return true;
    return receive_for(exchange, datagram, left);
}

// The exchange under its rules (see query_servers and query_servers_within).
static void run_exchange(Exchange *exchange)
{
    start_exchange(exchange);
    // A reply is taken no longer than REPLY_CAPACITY.
    char datagram[REPLY_CAPACITY];
    while (exchange_step(exchange, datagram)) {
    }
    give_up_names(exchange);
    end_all(exchange, timed_out_message(), QUERY_TIMED_OUT);
}

static void set_up_exchange(Exchange *exchange, socket_handle sock, ServerAnswer answers[],
                            int count, QueryTrace traces[])
{
    exchange->sock = sock;
    exchange->answers = answers;
    exchange->traces = traces;
    exchange->count = count;
    exchange->looking_up = 0;
    exchange->waiting = 0;
    exchange->last_send_ms = -1;
    exchange->next_burst_ms = 0;
    exchange->reads_before_burst = 0;
}

void query_servers(socket_handle sock, ServerAnswer answers[], int count)
{
    Exchange exchange;
    set_up_exchange(&exchange, sock, answers, count, nullptr);
    exchange.end_ms = -1;
    exchange.lookup_end_ms = now_ms() + LOOKUP_TIMEOUT_MS;
    run_exchange(&exchange);
}

void query_servers_within(socket_handle sock, ServerAnswer answers[], int count, long wait_ms,
                          QueryTrace traces[])
{
    Exchange exchange;
    set_up_exchange(&exchange, sock, answers, count, traces);
    exchange.end_ms = now_ms() + wait_ms;
    exchange.lookup_end_ms = exchange.end_ms;
    run_exchange(&exchange);
}
