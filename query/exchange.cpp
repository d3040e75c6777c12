// query/exchange.cpp -- the status exchange: one query to each server of a
// batch (a single page is a batch of one), all from one socket, and a wait
// of one second after the last query sent for the replies.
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

// Where each server of a batch stands.
enum EntryPhase { LOOKING_UP, WAITING, ENDED };

struct Batch {
    socket_handle sock;
    ServerAnswer *answers;
    int count;
    EntryPhase phase[BATCH_CAPACITY];
    struct sockaddr_in destination[BATCH_CAPACITY];
    long long sent_at_us[BATCH_CAPACITY];
    bool heard_other[BATCH_CAPACITY];   // a datagram from its server that was no reply
    int looking_up;
    int waiting;
    long long last_send_ms;   // -1 before the first send
};

static void end_entry(Batch *batch, int k, const char *message, QueryFailure failure)
{
    if (batch->phase[k] == LOOKING_UP)
        batch->looking_up--;
    else if (batch->phase[k] == WAITING)
        batch->waiting--;
    batch->phase[k] = ENDED;
    batch->answers[k].message = message;
    batch->answers[k].failure = failure;
}

// Ends every entry not ended yet with message; a waiting one that heard only
// other datagrams from its server was sent no reply.
static void end_all(Batch *batch, const char *message, QueryFailure failure)
{
    for (int k = 0; k < batch->count; k++) {
        if (batch->phase[k] == ENDED)
            continue;
        const bool no_reply = batch->phase[k] == WAITING && failure == QUERY_TIMED_OUT &&
                              batch->heard_other[k];
        end_entry(batch, k, message, no_reply ? QUERY_NOT_A_REPLY : failure);
    }
}

// Sends entry k its query to address (network byte order), unless the
// address is a refused destination: it then waits for the reply.
static void send_query(Batch *batch, int k, unsigned long address)
{
    struct sockaddr_in *destination = &batch->destination[k];
    memset(destination, 0, sizeof *destination);
    destination->sin_family = AF_INET;
    destination->sin_port = destination_port(batch->answers[k].status.port);
    destination->sin_addr.s_addr = address;
    if (batch->phase[k] == LOOKING_UP)
        batch->looking_up--;
    batch->phase[k] = WAITING;
    batch->waiting++;
    if (is_refused_destination(address) ||
        !send_datagram(batch->sock, (const char *)STATUS_QUERY, STATUS_QUERY_LENGTH,
                       destination)) {
        end_entry(batch, k, SEND_FAILED_MESSAGE, QUERY_SEND_FAILED);
        return;
    }
    batch->sent_at_us[k] = monotonic_microseconds();
    batch->last_send_ms = batch->sent_at_us[k] / 1000;
}

// The entry still waiting for a datagram from sender, if any: the first of
// them when the list names one server twice.
static int waiting_entry(const Batch *batch, const struct sockaddr_in *sender)
{
    for (int k = 0; k < batch->count; k++)
        if (batch->phase[k] == WAITING && same_sender(sender, &batch->destination[k]))
            return k;
    return -1;
}

static void take_reply(Batch *batch, int k, const char *datagram, int length)
{
    ServerAnswer *answer = &batch->answers[k];
    memcpy(answer->reply, datagram, (size_t)length);
    answer->reply_length = length;
    answer->round_trip_us = (long)(monotonic_microseconds() - batch->sent_at_us[k]);
    end_entry(batch, k, "", QUERY_ANSWERED);
}

// Notes that every waiting entry of sender's server heard a datagram that
// does not answer the query.
static void note_other_datagram(Batch *batch, const struct sockaddr_in *sender)
{
    for (int k = 0; k < batch->count; k++)
        if (batch->phase[k] == WAITING && same_sender(sender, &batch->destination[k]))
            batch->heard_other[k] = true;
}

// Receives one datagram (or report) and gives it to the entry it belongs
// to. A reply fills only an entry still waiting for its server; anything
// from a stranger, a second reply and a datagram that answers no query of
// ours are dropped. False when the receive failed and ended the batch.
static bool receive_one(Batch *batch, char *datagram)
{
    struct sockaddr_in sender;
    int length = 0;
    const ReceiveOutcome outcome =
        receive_datagram(batch->sock, datagram, REPLY_CAPACITY, &length, &sender);
    if (outcome == RECEIVE_FAILED) {
        end_all(batch, RECEIVE_FAILED_MESSAGE, QUERY_TIMED_OUT);
        return false;
    }
    if (outcome == RECEIVE_NOTHING || outcome == RECEIVE_TIMED_OUT)
        return true;
    const int k = waiting_entry(batch, &sender);
    if (k < 0)
        return true;
    if (outcome == RECEIVE_REFUSED) {
        // The page reads as for a server that does not answer.
        end_entry(batch, k, timed_out_message(), QUERY_REFUSED);
    } else if (!is_reply_to_query(datagram, length)) {
        note_other_datagram(batch, &sender);
    } else if (outcome == RECEIVE_OVERSIZED) {
        // Longer than any reply taken (only Winsock fails such a receive).
        end_entry(batch, k, RECEIVE_FAILED_MESSAGE, QUERY_NOT_A_REPLY);
    } else {
        take_reply(batch, k, datagram, length);
    }
    return true;
}

// Gives up the lookups still under way: their names do not resolve.
static void give_up_names(Batch *batch)
{
    give_up_lookups();
    for (int k = 0; k < batch->count; k++)
        if (batch->phase[k] == LOOKING_UP)
            end_entry(batch, k, SEND_FAILED_MESSAGE, QUERY_NAME_NOT_FOUND);
}

// Sends the query of every entry whose lookup has ended; gives up the
// lookups when their time has run out.
static void send_looked_up(Batch *batch, const int name_of[], long long lookup_deadline_ms)
{
    int index = 0;
    bool found = false;
    unsigned long address = INADDR_NONE;
    while (batch->looking_up > 0 && take_ended_lookup(&index, &found, &address)) {
        const int k = name_of[index];
        if (found)
            send_query(batch, k, address);
        else
            end_entry(batch, k, SEND_FAILED_MESSAGE, QUERY_NAME_NOT_FOUND);
    }
    if (batch->looking_up > 0 && now_ms() >= lookup_deadline_ms)
        give_up_names(batch);
}

// Until when the batch waits: one second after the last send, and while
// lookups are under way, at least until they are given up.
static long long batch_deadline_ms(const Batch *batch, long long lookup_deadline_ms)
{
    long long deadline = batch->last_send_ms >= 0 ? batch->last_send_ms + RECEIVE_TIMEOUT_MS : 0;
    if (batch->looking_up > 0 && lookup_deadline_ms > deadline)
        deadline = lookup_deadline_ms;
    return deadline;
}

// Starts the batch: every answer waiting, dotted quads sent at once, the
// host names' lookups started (name_of maps a lookup to its entry).
static void start_batch(Batch *batch, int name_of[])
{
    const char *names[BATCH_CAPACITY];
    int name_count = 0;
    for (int k = 0; k < batch->count; k++) {
        ServerAnswer *answer = &batch->answers[k];
        answer->message = nullptr;
        answer->failure = QUERY_ANSWERED;
        answer->reply_length = -1;
        answer->round_trip_us = -1;
        batch->heard_other[k] = false;
        batch->phase[k] = LOOKING_UP;
        batch->looking_up++;
    }
    for (int k = 0; k < batch->count; k++) {
        const unsigned long address = inet_addr(batch->answers[k].status.address);
        if (address != INADDR_NONE) {
            send_query(batch, k, address);
        } else {
            names[name_count] = batch->answers[k].status.address;
            name_of[name_count++] = k;
        }
    }
    if (name_count > 0)
        start_lookups(names, name_count);
}

void query_servers(socket_handle sock, ServerAnswer answers[], int count)
{
    Batch batch;
    batch.sock = sock;
    batch.answers = answers;
    batch.count = count;
    batch.looking_up = 0;
    batch.waiting = 0;
    batch.last_send_ms = -1;
    int name_of[BATCH_CAPACITY];
    const long long lookup_deadline_ms = now_ms() + LOOKUP_TIMEOUT_MS;
    start_batch(&batch, name_of);

    // A reply is taken no longer than REPLY_CAPACITY.
    char datagram[REPLY_CAPACITY];
    for (;;) {
        send_looked_up(&batch, name_of, lookup_deadline_ms);
        if (batch.waiting == 0 && batch.looking_up == 0)
            break;
        const long long deadline = batch_deadline_ms(&batch, lookup_deadline_ms);
        const long long left = deadline - now_ms();
        if (left <= 0)
            break;
        if (!wait_for_datagram(batch.waiting > 0 ? sock : INVALID_SOCKET_HANDLE, (long)left))
            continue;
        if (set_receive_timeout(sock, (long)left) == -1) {
            end_all(&batch, TIMEOUT_NOT_SET_MESSAGE, QUERY_TIMED_OUT);
            break;
        }
        if (!receive_one(&batch, datagram))
            break;
    }
    give_up_names(&batch);
    end_all(&batch, timed_out_message(), QUERY_TIMED_OUT);
}
