// platform/posix.cpp -- the POSIX build's pieces: BSD sockets, no network
// library to start, bare line feeds.
#include "platform/platform.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

const char VERSION_TEXT[] = "v1.0 Linux/Orsk";
const bool FOOTER_CREDITS_CONTRIBUTOR = true;
const bool REPORTS_RECEIVE_TIMEOUT = false;

void protect_output(void)
{
    // A write to a closed pipe then fails with EPIPE, which stdio ignores.
    (void)signal(SIGPIPE, SIG_IGN);
}

bool start_network(void)
{
    return true;
}

void release_network(void)
{
}

socket_handle open_udp_socket(void)
{
    return socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
}

void close_socket(socket_handle sock)
{
    (void)close(sock);
}

void local_host_name(char *name, size_t size)
{
    (void)gethostname(name, size);
    name[size - 1] = '\0';
}

int set_receive_timeout(socket_handle sock, long milliseconds)
{
    struct timeval timeout;
    timeout.tv_sec = milliseconds / 1000;
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

bool receive_timed_out(void)
{
    return false;
}

bool is_readable_regular_file(const char *path)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. O_NOCTTY: a terminal never becomes ours.
    const int file = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat facts;
    const bool regular = fstat(file, &facts) == 0 && S_ISREG(facts.st_mode);
    (void)close(file);
    return regular;
}

long long monotonic_milliseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}
