// platform/posix.cpp -- the POSIX build's pieces: BSD sockets, no network
// library to start, bare line feeds.
#include "platform/platform.h"

#include "build_settings.h"
#include "query/query.h"
#include "request/status.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

const char VERSION_TEXT[] = "v1.0 Linux/Orsk";
const char FOOTER_CREDITS[] = ", <a href=\"" CONTRIBUTOR_URL "\">" CONTRIBUTOR_NAME "</a>";
const char BUILD_NAME[] = "POSIX";
const char *const RECEIVE_TIMEOUT_SENTENCE = RECEIVE_FAILED_MESSAGE;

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

// The lookups' requests live as long as the run: a lookup that is given up
// goes on in glibc's helper thread, which still writes its result here. The
// run's end stops that thread. A name longer than a request's address is
// never asked for.
static char lookup_names[LOOKUP_LIMIT][ADDRESS_CAPACITY];
static struct addrinfo lookup_hints;
static struct gaicb lookup_requests[LOOKUP_LIMIT];

static bool lookups_finished(struct gaicb *const list[], int count)
{
    for (int k = 0; k < count; k++)
        if (list[k] != nullptr && gai_error(list[k]) == EAI_INPROGRESS)
            return false;
    return true;
}

// Waits until every lookup of list (null entries are none) has finished or
// the deadline has passed.
static void wait_for_lookups(struct gaicb *const list[], int count, long long deadline)
{
    while (!lookups_finished(list, count)) {
        long long left = deadline - monotonic_milliseconds();
        if (left <= 0)
            return;
        struct timespec wait;
        wait.tv_sec = (time_t)(left / 1000);
        wait.tv_nsec = (long)(left % 1000) * 1000000;
        // Ends early on a signal, or when one of the lookups is done.
        (void)gai_suspend(list, count, &wait);
    }
}

// The first IPv4 address that a finished lookup found; INADDR_NONE when it
// has not finished or found none.
static unsigned long found_address(struct gaicb *request)
{
    if (gai_error(request) != 0)
        return INADDR_NONE;
    struct addrinfo *found = request->ar_result;
    unsigned long address = INADDR_NONE;
    if (found != nullptr && found->ai_addr != nullptr) {
        struct sockaddr_in first;
        memcpy(&first, found->ai_addr, sizeof first);
        address = first.sin_addr.s_addr;
    }
    if (found != nullptr)
        freeaddrinfo(found);
    request->ar_result = nullptr;
    return address;
}

void look_up_host_addresses(const char *const hosts[], int count, long milliseconds,
                            unsigned long addresses[])
{
    const long long deadline = monotonic_milliseconds() + milliseconds;
    struct gaicb *list[LOOKUP_LIMIT];
    lookup_hints.ai_family = AF_INET;
    lookup_hints.ai_socktype = SOCK_DGRAM;
    for (int k = 0; k < count; k++) {
        addresses[k] = INADDR_NONE;
        list[k] = nullptr;
        const size_t length = strlen(hosts[k]);
        if (length >= sizeof lookup_names[k])
            continue;
        memcpy(lookup_names[k], hosts[k], length + 1);
        lookup_requests[k].ar_name = lookup_names[k];
        lookup_requests[k].ar_request = &lookup_hints;
        list[k] = &lookup_requests[k];
    }
    // All at once: glibc starts a helper thread per request.
    if (getaddrinfo_a(GAI_NOWAIT, list, count, nullptr) != 0)
        return;
    wait_for_lookups(list, count, deadline);
    for (int k = 0; k < count; k++)
        if (list[k] != nullptr)
            addresses[k] = found_address(list[k]);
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
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

bool receive_was_oversized(void)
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
