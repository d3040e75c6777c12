/* bench/check_floor.c -- the least a check of many servers can do: one UDP
 * socket, the 10-byte status query to each server, the replies read while
 * the queries go out, and one deadline for all of them, a second after the
 * start. It is the yardstick of bench/check.sh, not a program anybody
 * deploys.
 *
 *   vantrel-check-floor PORT...   the servers, all on 127.0.0.1
 *
 * Writes "answered N of M" and exits 0 when every server answered, else 2.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MOST_SERVERS 256

static const char STATUS_QUERY[10] = {
    '\xFE', '\xFD', '\x00', 'z', 'u', 'k', '\x13', '\xFF', '\xFF', '\xFF'};

static long long now_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Takes every datagram waiting; returns how many answered a server still
 * waiting (the first one of its port). */
static int take_replies(int sock, const unsigned short ports[], char answered[], int count)
{
    char reply[2048];
    int taken = 0;
    for (;;) {
        struct sockaddr_in sender;
        socklen_t length = sizeof sender;
        if (recvfrom(sock, reply, sizeof reply, MSG_DONTWAIT, (struct sockaddr *)&sender,
                     &length) < 0)
            return taken;
        for (int k = 0; k < count; k++)
            if (!answered[k] && ports[k] == ntohs(sender.sin_port)) {
                answered[k] = 1;
                taken++;
                break;
            }
    }
}

int main(int argc, char *argv[])
{
    unsigned short ports[MOST_SERVERS];
    char answered[MOST_SERVERS] = {0};
    const int count = argc - 1 < MOST_SERVERS ? argc - 1 : MOST_SERVERS;
    for (int k = 0; k < count; k++)
        ports[k] = (unsigned short)atoi(argv[k + 1]);
    const long long deadline = now_ms() + 1000;
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock == -1)
        return 1;
    struct sockaddr_in server;
    memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    int done = 0;
    for (int k = 0; k < count; k++) {
        server.sin_port = htons(ports[k]);
        (void)sendto(sock, STATUS_QUERY, sizeof STATUS_QUERY, 0, (struct sockaddr *)&server,
                     sizeof server);
        done += take_replies(sock, ports, answered, count);
    }
    while (done < count) {
        const long long left = deadline - now_ms();
        if (left <= 0)
            break;
        struct pollfd watched = {sock, POLLIN, 0};
        if (poll(&watched, 1, (int)left) > 0)
            done += take_replies(sock, ports, answered, count);
    }
    printf("answered %d of %d\n", done, count);
    (void)close(sock);
    return done == count ? 0 : 2;
}
