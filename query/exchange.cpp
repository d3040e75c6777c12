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

unsigned long resolve_server_address(const char *host)
{
    unsigned long address = inet_addr(host);
    if (address != INADDR_NONE)
        return address;
    return look_up_host_address(host, LOOKUP_TIMEOUT_MS);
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

static const char *timed_out_message(void)
{
    return REPORTS_RECEIVE_TIMEOUT ? RECEIVE_TIMED_OUT_MESSAGE
                                   : RECEIVE_FAILED_MESSAGE;
}

// Receives until the reply arrives: a datagram from destination that
// answers our query. Any other datagram is dropped (from another sender, an
// echo, an answer to somebody else's query), and the wait for the reply
// never goes past one second after the first receive began.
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
        if (*reply_length == -1)
            return receive_timed_out() ? RECEIVE_TIMED_OUT_MESSAGE
                                       : RECEIVE_FAILED_MESSAGE;
        if (same_sender(&sender, destination) && is_reply_to_query(reply, *reply_length))
            return "";

        *reply_length = capacity;
        long long left = deadline - monotonic_milliseconds();
        if (left <= 0) {
            *reply_length = -1;
            return timed_out_message();
        }
        if (set_receive_timeout(sock, (long)left) == -1)
            return TIMEOUT_NOT_SET_MESSAGE;
    }
}

const char *query_server(socket_handle sock, const ServerStatus *status,
                         char *reply, int *reply_length)
{
    unsigned char query[STATUS_QUERY_LENGTH];
    memcpy(query, STATUS_QUERY, sizeof query);

    struct sockaddr_in destination;
    memset(&destination, 0, sizeof destination);
    destination.sin_family = AF_INET;
    destination.sin_port = destination_port(status->port);
    destination.sin_addr.s_addr = resolve_server_address(status->address);
    if (is_refused_destination(destination.sin_addr.s_addr))
        return SEND_FAILED_MESSAGE;

    if (sendto(sock, (const char *)query, sizeof query, 0,
               (const struct sockaddr *)&destination, sizeof destination) == -1)
        return SEND_FAILED_MESSAGE;
    if (set_receive_timeout(sock, RECEIVE_TIMEOUT_MS) == -1)
        return TIMEOUT_NOT_SET_MESSAGE;
    return receive_reply(sock, &destination, reply, reply_length);
}
