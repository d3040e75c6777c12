// query/exchange.cpp -- sends the status query and waits up to one second
// for the server's reply.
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

void resolve_server_addresses(const char *const hosts[], int count, unsigned long addresses[])
{
    // Dotted quads need no lookup; the names are looked up together.
    const char *names[LOOKUP_LIMIT];
    int name_of[LOOKUP_LIMIT];
    int name_count = 0;
    for (int k = 0; k < count; k++) {
        addresses[k] = inet_addr(hosts[k]);
        if (addresses[k] == INADDR_NONE) {
            names[name_count] = hosts[k];
            name_of[name_count++] = k;
        }
    }
    if (name_count == 0)
        return;
    unsigned long found[LOOKUP_LIMIT];
    look_up_host_addresses(names, name_count, LOOKUP_TIMEOUT_MS, found);
    for (int n = 0; n < name_count; n++)
        addresses[name_of[n]] = found[n];
}

unsigned long resolve_server_address(const char *host)
{
    unsigned long address = INADDR_NONE;
    resolve_server_addresses(&host, 1, &address);
    return address;
}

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

// The sentence of a receive that just failed.
static const char *receive_failure_message(void)
{
    return receive_timed_out() ? RECEIVE_TIMEOUT_SENTENCE : RECEIVE_FAILED_MESSAGE;
}

// Sets the receive time-out to what is left until deadline; false when
// nothing is left (the wait has run out) or the time-out cannot be set, with
// *message saying which.
static bool wait_until(socket_handle sock, long long deadline, const char **message)
{
    long long left = deadline - monotonic_milliseconds();
    if (left <= 0) {
        *message = RECEIVE_TIMEOUT_SENTENCE;
        return false;
    }
    if (set_receive_timeout(sock, (long)left) == -1) {
        *message = TIMEOUT_NOT_SET_MESSAGE;
        return false;
    }
    return true;
}

// Receives until the reply arrives: a datagram from destination that
// answers our query. Any other datagram is dropped (from another sender, an
// echo, an answer to somebody else's query, one too long for the buffer),
// and the wait for the reply never goes past one second after the first
// receive began.
static const char *receive_reply(socket_handle sock,
                                 const struct sockaddr_in *destination,
                                 char *reply, int *reply_length)
{
    const int capacity = *reply_length;
    const long long deadline = monotonic_milliseconds() + RECEIVE_TIMEOUT_MS;

    for (;;) {
        struct sockaddr_in sender;
        socket_length sender_length = sizeof sender;
        memset(&sender, 0, sizeof sender);
        *reply_length = (int)recvfrom(sock, reply, capacity, 0,
                                      (struct sockaddr *)&sender,
                                      &sender_length);
        if (*reply_length == -1) {
            if (!receive_was_oversized() || same_sender(&sender, destination))
                return receive_failure_message();
        } else if (same_sender(&sender, destination) &&
                   is_reply_to_query(reply, *reply_length)) {
            return "";
        }

        *reply_length = capacity;
        const char *message = "";
        if (!wait_until(sock, deadline, &message)) {
            if (message == RECEIVE_TIMEOUT_SENTENCE)
                *reply_length = -1;
            return message;
        }
    }
}

// The destination of a server's query, from its address (network byte
// order) and port text.
static struct sockaddr_in destination_of(unsigned long address, const char *port)
{
    struct sockaddr_in destination;
    memset(&destination, 0, sizeof destination);
    destination.sin_family = AF_INET;
    destination.sin_port = destination_port(port);
    destination.sin_addr.s_addr = address;
    return destination;
}

// Sends the status query to destination; false when it is refused or the
// send fails.
static bool send_query(socket_handle sock, const struct sockaddr_in *destination)
{
    if (is_refused_destination(destination->sin_addr.s_addr))
        return false;
    return sendto(sock, (const char *)STATUS_QUERY, STATUS_QUERY_LENGTH, 0,
                  (const struct sockaddr *)destination, sizeof *destination) != -1;
}

const char *query_server(socket_handle sock, const ServerStatus *status,
                         char *reply, int *reply_length)
{
    const struct sockaddr_in destination =
        destination_of(resolve_server_address(status->address), status->port);
    if (!send_query(sock, &destination))
        return SEND_FAILED_MESSAGE;
    if (set_receive_timeout(sock, RECEIVE_TIMEOUT_MS) == -1)
        return TIMEOUT_NOT_SET_MESSAGE;
    return receive_reply(sock, &destination, reply, reply_length);
}

// The answer still waiting for the reply from sender, if any; the first of
// them when the list names one server twice.
static ServerAnswer *waiting_answer(ServerAnswer answers[], const struct sockaddr_in destinations[],
                                    int count, const struct sockaddr_in *sender)
{
    for (int k = 0; k < count; k++)
        if (answers[k].message == nullptr && same_sender(sender, &destinations[k]))
            return &answers[k];
    return nullptr;
}

// Gives every answer still waiting message.
static void end_waiting(ServerAnswer answers[], int count, const char *message)
{
    for (int k = 0; k < count; k++)
        if (answers[k].message == nullptr)
            answers[k].message = message;
}

// Receives the replies of the waiting answers until each has its own or the
// second after the last send has run out.
static void receive_replies(socket_handle sock, ServerAnswer answers[],
                            const struct sockaddr_in destinations[], int count, int waiting)
{
    const long long deadline = monotonic_milliseconds() + RECEIVE_TIMEOUT_MS;
    // A reply is taken no longer than the single exchange takes it.
    char datagram[REPLY_CAPACITY];
    const char *message = "";
    while (waiting > 0 && wait_until(sock, deadline, &message)) {
        struct sockaddr_in sender;
        socket_length sender_length = sizeof sender;
        memset(&sender, 0, sizeof sender);
        const int length = (int)recvfrom(sock, datagram, sizeof datagram, 0,
                                         (struct sockaddr *)&sender, &sender_length);
        if (length == -1 && !receive_was_oversized()) {
            message = receive_failure_message();
            break;
        }
        ServerAnswer *answer = waiting_answer(answers, destinations, count, &sender);
        if (answer == nullptr)
            continue;   // from a stranger, or a second reply
        if (length == -1) {
            answer->message = RECEIVE_FAILED_MESSAGE;
        } else if (is_reply_to_query(datagram, length)) {
            memcpy(answer->reply, datagram, (size_t)length);
            answer->reply_length = length;
            answer->message = "";
        } else {
            continue;
        }
        waiting--;
    }
    end_waiting(answers, count, message);
}

void query_servers(socket_handle sock, ServerAnswer answers[], int count)
{
    const char *hosts[LOOKUP_LIMIT] = {};
    unsigned long addresses[LOOKUP_LIMIT];
    struct sockaddr_in destinations[LOOKUP_LIMIT];
    for (int k = 0; k < count; k++) {
        hosts[k] = answers[k].status.address;
        answers[k].message = nullptr;   // still waiting
        answers[k].reply_length = -1;
    }
    resolve_server_addresses(hosts, count, addresses);

    int waiting = 0;
    for (int k = 0; k < count; k++) {
        destinations[k] = destination_of(addresses[k], answers[k].status.port);
        if (send_query(sock, &destinations[k]))
            waiting++;
        else
            answers[k].message = SEND_FAILED_MESSAGE;
    }
    if (waiting > 0)
        receive_replies(sock, answers, destinations, count, waiting);
}
