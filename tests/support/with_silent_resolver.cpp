// with-silent-resolver [--answer-late] PROGRAM [ARGUMENT...] -- runs
// PROGRAM where every name lookup goes to a DNS server that never answers,
// or, with --answer-late, to one that answers a name that says when,
// after-MS.ANYTHING, with 127.0.0.1 MS milliseconds after the question
// came (and never answers any other).
//
// Meant to run as `unshare -rnm with-silent-resolver ...`: in the private
// network and mount namespaces it brings the loopback interface up, puts a
// resolv.conf naming 127.0.0.1 over /etc/resolv.conf, and binds UDP port 53
// on 127.0.0.1 with a socket that nothing ever reads. The socket passes to
// PROGRAM, so the silent server lives exactly as long as PROGRAM does and
// there is no process of its own to stop. The late server is a child that
// the system stops when PROGRAM ends (and that stops itself after thirty
// seconds in any case).
//
// Exits with status 97 and a message when the namespace cannot be set up.
#include "support/private_network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

const int SETUP_FAILED = 97;

[[noreturn]] void give_up(const char *what)
{
    fprintf(stderr, "with-silent-resolver: %s: %s\n", what, strerror(errno));
    exit(SETUP_FAILED);
}

// The file is unlinked once mounted: the mount keeps it for the namespace.
void name_loopback_resolver()
{
    char path[] = "/tmp/vantrel-resolv-XXXXXX";
    int fd = mkstemp(path);
    if (fd == -1)
        give_up("mkstemp");
    const char content[] = "nameserver 127.0.0.1\n";
    bool written = write(fd, content, sizeof content - 1) == (ssize_t)(sizeof content - 1);
    close(fd);
    bool mounted = written && mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    int saved = errno;
    unlink(path);
    errno = saved;
    if (!mounted)
        give_up("mounting resolv.conf");
}

int bind_dns_port()
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock == -1 || bind(sock, (struct sockaddr *)&address, sizeof address) == -1)
        give_up("binding 127.0.0.1 port 53");
    return sock;
}

long long monotonic_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

struct Question {
    unsigned char datagram[512];
    size_t size;   // of the header and the question, what the answer repeats
    bool address;  // a question for an IPv4 address (type A, class IN)
    long delay_ms; // what the name says, or -1
    struct sockaddr_in from;
    long long due_ms;
};

// Reads one question into *question; false for a datagram that is none.
bool read_question(int sock, Question *question)
{
    socklen_t from_size = sizeof question->from;
    ssize_t n = recvfrom(sock, question->datagram, sizeof question->datagram, 0,
                         (struct sockaddr *)&question->from, &from_size);
    if (n < 12)
        return false;
    size_t at = 12;
    while (at < (size_t)n && question->datagram[at] != 0 && question->datagram[at] < 64)
        at += question->datagram[at] + 1;
    if (at + 5 > (size_t)n || question->datagram[at] != 0)
        return false;
    const unsigned char *type = question->datagram + at + 1;
    question->address = type[0] == 0 && type[1] == 1 && type[2] == 0 && type[3] == 1;
    question->size = at + 5;
    // The first label: "after-" and a number of milliseconds.
    const char prefix[] = "after-";
    const size_t label = question->datagram[12];
    char *name = (char *)question->datagram + 13;
    question->delay_ms = -1;
    if (label > sizeof prefix - 1 && label < 16 && memcmp(name, prefix, sizeof prefix - 1) == 0) {
        char digits[16] = {};
        memcpy(digits, name + sizeof prefix - 1, label - (sizeof prefix - 1));
        char *end = nullptr;
        const long delay = strtol(digits, &end, 10);
        if (*end == '\0' && delay >= 0)
            question->delay_ms = delay;
    }
    return true;
}

// The answer: the question's id and question, and 127.0.0.1 for an
// address (no record for any other type).
void answer(int sock, Question *question)
{
    unsigned char *d = question->datagram;
    d[2] = 0x81;   // a response to a recursive query
    d[3] = 0x80;   // recursion available, no error
    d[4] = 0, d[5] = 1;
    d[6] = 0, d[7] = question->address ? 1 : 0;
    for (int k = 8; k < 12; k++)
        d[k] = 0;
    size_t size = question->size;
    if (question->address) {
        // The name at offset 12, type A, class IN, 60 s, four bytes.
        const unsigned char record[] = {0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
        memcpy(d + size, record, sizeof record);
        size += sizeof record;
    }
    sendto(sock, d, size, 0, (struct sockaddr *)&question->from, sizeof question->from);
}

// Answers each question of a name that says when, that long after it
// came, until the parent ends.
[[noreturn]] void answer_late(int sock, pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(0);
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; fd++)
        dup2(null, fd);
    static Question waiting[64];
    int count = 0;
    const long long end_ms = monotonic_ms() + 30000;
    for (long long now = monotonic_ms(); now < end_ms; now = monotonic_ms()) {
        long long next_ms = end_ms;
        for (int k = 0; k < count; k++)
            if (waiting[k].due_ms < next_ms)
                next_ms = waiting[k].due_ms;
        struct pollfd readable = {sock, POLLIN, 0};
        if (poll(&readable, 1, (int)(next_ms > now ? next_ms - now : 0)) > 0) {
            // With no room left, the question is read and never answered.
            Question *question = &waiting[count < 64 ? count : 63];
            if (read_question(sock, question) && question->delay_ms >= 0 && count < 64) {
                question->due_ms = monotonic_ms() + question->delay_ms;
                count++;
            }
        }
        now = monotonic_ms();
        for (int k = 0; k < count;)
            if (waiting[k].due_ms <= now) {
                answer(sock, &waiting[k]);
                waiting[k] = waiting[--count];
            } else {
                k++;
            }
    }
    _exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    const bool answer_late_names = argc >= 2 && strcmp(argv[1], "--answer-late") == 0;
    if (answer_late_names) {
        argv++;
        argc--;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: with-silent-resolver [--answer-late] PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const std::string why = bring_loopback_up();
    if (!why.empty()) {
        fprintf(stderr, "with-silent-resolver: %s\n", why.c_str());
        exit(SETUP_FAILED);
    }
    name_loopback_resolver();
    const int sock = bind_dns_port();
    if (answer_late_names) {
        const pid_t parent = getpid();
        fflush(nullptr);
        pid_t child = fork();
        if (child == -1)
            give_up("fork");
        if (child == 0)
            answer_late(sock, parent);
        close(sock);
    }
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
