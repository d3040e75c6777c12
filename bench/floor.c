/* bench/floor.c -- the least one CGI run of a status page can do: one UDP
 * socket, the 10-byte status query, a one-second receive time-out, one
 * receive, and one write of a fixed page as long as vantrel's. It is the
 * yardstick for the benchmarks, not a program anybody deploys.
 *
 * The server is 127.0.0.1; its port comes from "port=" in QUERY_STRING,
 * as for vantrel. Every further "port=" names one more server: the floor of
 * an overview, of --check and of the recorder sends the query to each,
 * reading the replies that came meanwhile, then reads the rest until as
 * many came or one second has passed since the last send.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#ifndef FLOOR_PAGE_BYTES
#define FLOOR_PAGE_BYTES 6310   /* vantrel's page for the six-player team game */
#endif

static const char STATUS_QUERY[10] = {
    '\xFE', '\xFD', '\x00', 'z', 'u', 'k', '\x13', '\xFF', '\xFF', '\xFF'};
static const char HEADER[] = "Content-type: text/html\n\n";

static char reply[2048];
static char page[FLOOR_PAGE_BYTES];

/* The servers asked at most, as --check and the recorder. */
#define MOST_SERVERS 256

/* The ports of QUERY_STRING in ports, 2302 when it names none; returns
 * how many. */
static int requested_ports(unsigned short ports[])
{
    const char *query = getenv("QUERY_STRING");
    const char *port = query != NULL ? strstr(query, "port=") : NULL;
    int count = 0;
    for (; port != NULL && count < MOST_SERVERS; port = strstr(port + 5, "port="))
        ports[count++] = (unsigned short)atoi(port + 5);
    if (count == 0)
        ports[count++] = 2302;
    return count;
}

int main(void)
{
    struct sockaddr_in server;
    unsigned short ports[MOST_SERVERS];
    int count = requested_ports(ports);
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    int received = 0;
    int k;
    struct pollfd ready;
    struct timespec now;
    long deadline_ms, left_ms;

    if (sock == -1)
        return 1;
    memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    for (k = 0; k < count; k++) {
        server.sin_port = htons(ports[k]);
        (void)sendto(sock, STATUS_QUERY, sizeof STATUS_QUERY, 0,
                     (struct sockaddr *)&server, sizeof server);
        while (recv(sock, reply, sizeof reply, MSG_DONTWAIT) > 0)
            received++;
    }
    /* The rest, until one second after the last send. */
    ready.fd = sock;
    ready.events = POLLIN;
    clock_gettime(CLOCK_MONOTONIC, &now);
    deadline_ms = now.tv_sec * 1000L + now.tv_nsec / 1000000 + 1000;
    while (received < count) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        left_ms = deadline_ms - (now.tv_sec * 1000L + now.tv_nsec / 1000000);
        if (left_ms <= 0 || poll(&ready, 1, (int)left_ms) <= 0)
            break;
        if (recv(sock, reply, sizeof reply, 0) > 0)
            received++;
    }

    /* The page's text does not matter here, only its length. */
    memcpy(page, HEADER, sizeof HEADER - 1);
    memset(page + sizeof HEADER - 1, '.', sizeof page - sizeof HEADER);
    page[sizeof page - 1] = '\n';
    (void)write(1, page, sizeof page);
    (void)close(sock);
    return 0;
}
