// platform/posix.cpp -- the POSIX build's pieces: BSD sockets, no network
// library to start, bare line feeds.
#include "platform/platform.h"

#include <csignal>
#include <cstring>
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

// The lookup's request lives as long as the run: a lookup that is given up
// goes on in glibc's helper thread, which still writes its result here. The
// run's end stops that thread.
static char lookup_name[256];
static struct addrinfo lookup_hints;
static struct gaicb lookup_request;

// Waits until the lookup has finished or milliseconds have passed; true
// when it finished.
static bool wait_for_lookup(struct gaicb *request, long milliseconds)
{
    const long long deadline = monotonic_milliseconds() + milliseconds;
    const struct gaicb *const list[1] = {request};
    for (;;) {
        if (gai_error(request) != EAI_INPROGRESS)
            return true;
        long long left = deadline - monotonic_milliseconds();
        if (left <= 0)
            return false;
        struct timespec wait;
        wait.tv_sec = (time_t)(left / 1000);
        wait.tv_nsec = (long)(left % 1000) * 1000000;
        // Ends early on a signal, or when the lookup is done.
        (void)gai_suspend(list, 1, &wait);
    }
}

unsigned long look_up_host_address(const char *host, long milliseconds)
{
    size_t length = strlen(host);
    if (length >= sizeof lookup_name)
        return INADDR_NONE;
    memcpy(lookup_name, host, length + 1);
    lookup_hints.ai_family = AF_INET;
    lookup_hints.ai_socktype = SOCK_DGRAM;
    lookup_request.ar_name = lookup_name;
    lookup_request.ar_request = &lookup_hints;

    struct gaicb *list[1] = {&lookup_request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0)
        return INADDR_NONE;
    if (!wait_for_lookup(&lookup_request, milliseconds))
        return INADDR_NONE;

    struct addrinfo *found = lookup_request.ar_result;
    unsigned long address = INADDR_NONE;
    if (gai_error(&lookup_request) == 0 && found != nullptr && found->ai_addr != nullptr) {
        struct sockaddr_in first;
        memcpy(&first, found->ai_addr, sizeof first);
        address = first.sin_addr.s_addr;
    }
    if (found != nullptr)
        freeaddrinfo(found);
    return address;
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
