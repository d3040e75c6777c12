// platform/posix.cpp -- the POSIX build's pieces: BSD sockets, no network
// library to start, bare line feeds.
#include "platform/platform.h"

#include "build_settings.h"
#include "request/status.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

const char VERSION_TEXT[] = "v1.0 Linux/Orsk";
const char FOOTER_CREDITS[] = ", <a href=\"" CONTRIBUTOR_URL "\">" CONTRIBUTOR_NAME "</a>";
const char BUILD_NAME[] = "POSIX";
const bool TIMEOUT_TOLD_APART = false;

void protect_output(void)
{
    // A write to a closed pipe then fails with EPIPE, which stdio ignores.
    (void)signal(SIGPIPE, SIG_IGN);
}

void write_bare_line_feeds(void)
{
    // Standard output never changes line feeds here.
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
    socket_handle sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    // Linux tells an unconnected socket that a port refused a datagram
    // (ICMP port unreachable) only with IP_RECVERR, in the error queue,
    // which names the datagram's destination.
    const int report = 1;
    if (sock != -1)
        (void)setsockopt(sock, SOL_IP, IP_RECVERR, &report, sizeof report);
    return sock;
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

// Each lookup runs getaddrinfo in a thread of its own (the C library's
// getaddrinfo_a runs at most 20 at a time), which writes one byte into a
// pipe when it ends, so that the exchange's wait wakes for it. Lookup k of
// the current set lives in slot k. A lookup that is given up lets its slot
// go at once: its thread goes on until the resolver gives up, then finds
// that the slot has moved on (its generation changed) and drops what it
// found. So the lookups given up never hold a slot of a later set; the
// threads that run on are bounded by LOOKUP_THREAD_LIMIT.
struct LookupSlot {
    unsigned long address;
    unsigned generation;   // changes when the slot takes a lookup and when it is given up
    bool ended;
    bool found;
    char name[ADDRESS_CAPACITY];
};

static const int LOOKUP_THREAD_LIMIT = 2 * ASK_CAPACITY;
// Room for getaddrinfo and the name service modules it loads.
static const size_t LOOKUP_STACK_SIZE = (size_t)512 * 1024;
static pthread_mutex_t lookup_lock = PTHREAD_MUTEX_INITIALIZER;
static LookupSlot lookup_slots[ASK_CAPACITY];   // guarded by lookup_lock
static int lookup_threads = 0;                   // running; atomic
static int lookup_pipe[2] = {-1, -1};

// The current set (main thread only): how many, and which were taken.
static bool run_taken[ASK_CAPACITY];
static int run_count = 0;

// A lookup's thread takes the slot's lookup as it stands when the thread
// starts (a thread that starts late, after its lookup was given up, does a
// later one of the same slot over again, or one that nobody takes).
static void *run_lookup(void *argument)
{
    LookupSlot *slot = static_cast<LookupSlot *>(argument);
    char name[ADDRESS_CAPACITY];
    (void)pthread_mutex_lock(&lookup_lock);
    const unsigned generation = slot->generation;
    memcpy(name, slot->name, sizeof name);
    (void)pthread_mutex_unlock(&lookup_lock);

    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo *found = nullptr;
    unsigned long address = INADDR_NONE;
    const bool resolved = getaddrinfo(name, nullptr, &hints, &found) == 0 &&
                          found != nullptr && found->ai_addr != nullptr;
    if (resolved) {
        struct sockaddr_in first;
        memcpy(&first, found->ai_addr, sizeof first);
        address = first.sin_addr.s_addr;
    }
    if (found != nullptr)
        freeaddrinfo(found);
    (void)pthread_mutex_lock(&lookup_lock);
    // The exchange may have moved the slot on meanwhile.
    if (__atomic_load_n(&slot->generation, __ATOMIC_RELAXED) == generation) {
        slot->found = resolved;
        slot->address = address;
        slot->ended = true;
    }
    (void)pthread_mutex_unlock(&lookup_lock);
    const char ended = 1;
    const ssize_t written = write(lookup_pipe[1], &ended, 1);
    (void)written;   // a full pipe already wakes the wait
    __atomic_sub_fetch(&lookup_threads, 1, __ATOMIC_ACQ_REL);
    return nullptr;
}

static bool open_lookup_pipe(void)
{
    return lookup_pipe[0] != -1 || pipe2(lookup_pipe, O_NONBLOCK | O_CLOEXEC) == 0;
}

// Starts the thread of slot k's lookup; false when it cannot start (too
// many threads still running, or none can be made).
static bool start_lookup_thread(int k)
{
    if (__atomic_add_fetch(&lookup_threads, 1, __ATOMIC_ACQ_REL) > LOOKUP_THREAD_LIMIT) {
        __atomic_sub_fetch(&lookup_threads, 1, __ATOMIC_ACQ_REL);
        return false;
    }
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        (void)pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        // Lookups at the default 8 MB each would reserve more address space
        // than a web server's limit on a CGI run may allow.
        (void)pthread_attr_setstacksize(&attributes, LOOKUP_STACK_SIZE);
        started = pthread_create(&thread, &attributes, run_lookup, &lookup_slots[k]) == 0;
        (void)pthread_attr_destroy(&attributes);
    }
    if (!started)
        __atomic_sub_fetch(&lookup_threads, 1, __ATOMIC_ACQ_REL);
    return started;
}

void start_lookups(const char *const hosts[], int count)
{
    run_count = count;
    bool askable[ASK_CAPACITY];
    const bool piped = open_lookup_pipe();
    (void)pthread_mutex_lock(&lookup_lock);
    for (int k = 0; k < count; k++) {
        LookupSlot *slot = &lookup_slots[k];
        slot->generation++;
        const size_t length = strlen(hosts[k]);
        // A name longer than any request's address is never asked for.
        askable[k] = piped && length < sizeof slot->name;
        slot->ended = !askable[k];
        slot->found = false;
        slot->address = INADDR_NONE;
        if (askable[k])
            memcpy(slot->name, hosts[k], length + 1);
        run_taken[k] = false;
    }
    (void)pthread_mutex_unlock(&lookup_lock);
    for (int k = 0; k < count; k++) {
        if (!askable[k] || start_lookup_thread(k))
            continue;
        (void)pthread_mutex_lock(&lookup_lock);
        lookup_slots[k].ended = true;
        (void)pthread_mutex_unlock(&lookup_lock);
    }
}

static void drain_lookup_pipe(void)
{
    char drained[64];
    while (lookup_pipe[0] != -1 && read(lookup_pipe[0], drained, sizeof drained) > 0) {
    }
}

// The first lookup of the current set not taken yet that has ended; -1
// when there is none. *pending tells whether any is left untaken. Called
// with lookup_lock held.
static int ended_lookup(bool *pending)
{
    *pending = false;
    for (int k = 0; k < run_count; k++) {
        if (run_taken[k])
            continue;
        *pending = true;
        if (lookup_slots[k].ended)
            return k;
    }
    return -1;
}

bool take_ended_lookup(int *index, bool *found, unsigned long *address)
{
    drain_lookup_pipe();
    bool pending = false;
    (void)pthread_mutex_lock(&lookup_lock);
    const int k = ended_lookup(&pending);
    if (k >= 0) {
        run_taken[k] = true;
        *index = k;
        *found = lookup_slots[k].found;
        *address = lookup_slots[k].found ? lookup_slots[k].address : INADDR_NONE;
    }
    (void)pthread_mutex_unlock(&lookup_lock);
    return k >= 0;
}

void give_up_lookups(void)
{
    (void)pthread_mutex_lock(&lookup_lock);
    for (int k = 0; k < run_count; k++)
        if (!run_taken[k])
            lookup_slots[k].generation++;
    (void)pthread_mutex_unlock(&lookup_lock);
    run_count = 0;
}

// Whether the last wait saw a report in the socket's error queue.
static bool report_waiting = false;

bool wait_for_datagram(socket_handle sock, long milliseconds)
{
    // The pipe is emptied first; a lookup that ended before is seen by its
    // state, so no wake-up is lost.
    drain_lookup_pipe();
    bool pending = false;
    (void)pthread_mutex_lock(&lookup_lock);
    const bool ended = ended_lookup(&pending) >= 0;
    (void)pthread_mutex_unlock(&lookup_lock);
    if (ended)
        return false;
    struct pollfd watched[2];
    watched[0].fd = sock;
    watched[0].events = POLLIN;
    watched[0].revents = 0;
    watched[1].fd = pending ? lookup_pipe[0] : -1;
    watched[1].events = POLLIN;
    watched[1].revents = 0;
    if (poll(watched, 2, (int)milliseconds) <= 0)
        return false;
    report_waiting = (watched[0].revents & POLLERR) != 0;
    return watched[0].revents != 0;
}

int set_receive_timeout(socket_handle sock, long milliseconds)
{
    struct timeval timeout;
    timeout.tv_sec = milliseconds / 1000;
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

bool send_datagram(socket_handle sock, const char *bytes, int length,
                   const struct sockaddr_in *destination)
{
    // A report of an earlier datagram's refusal (IP_RECVERR) makes the next
    // send fail once with its error; the report itself waits in the error
    // queue for the receive. So the send is tried again.
    for (int attempt = 0; attempt < 4; attempt++) {
        if (sendto(sock, bytes, (size_t)length, 0, (const struct sockaddr *)destination,
                   sizeof *destination) != -1)
            return true;
        if (errno != ECONNREFUSED && errno != EHOSTUNREACH && errno != ENETUNREACH &&
            errno != EINTR)
            return false;
    }
    return false;
}

// Takes one report from the socket's error queue: true when there was one,
// with *sender the destination of the datagram it is about and *refused
// whether that port answered with ICMP port unreachable.
static bool take_error_report(socket_handle sock, struct sockaddr_in *sender, bool *refused)
{
    char control[512];
    char data[1];
    struct iovec piece;
    piece.iov_base = data;
    piece.iov_len = sizeof data;
    struct msghdr message;
    memset(&message, 0, sizeof message);
    message.msg_name = sender;
    message.msg_namelen = sizeof *sender;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(sock, &message, MSG_ERRQUEUE | MSG_DONTWAIT) == -1)
        return false;
    *refused = false;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr;
         c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR)
            continue;
        struct sock_extended_err report;
        memcpy(&report, CMSG_DATA(c), sizeof report);
        *refused = report.ee_origin == SO_EE_ORIGIN_ICMP && report.ee_errno == ECONNREFUSED;
    }
    return true;
}

static ReceiveOutcome reported_outcome(socket_handle sock, struct sockaddr_in *sender)
{
    bool refused = false;
    if (!take_error_report(sock, sender, &refused))
        return RECEIVE_NOTHING;
    return refused ? RECEIVE_REFUSED : RECEIVE_NOTHING;
}

ReceiveOutcome receive_datagram(socket_handle sock, char *buffer, int capacity, int *length,
                                struct sockaddr_in *sender)
{
    memset(sender, 0, sizeof *sender);
    // A report waits in the error queue (the wait saw it): it comes first.
    bool refused = false;
    if (report_waiting) {
        report_waiting = false;
        if (take_error_report(sock, sender, &refused))
            return refused ? RECEIVE_REFUSED : RECEIVE_NOTHING;
    }
    socklen_t sender_length = sizeof *sender;
    const ssize_t received = recvfrom(sock, buffer, (size_t)capacity, 0,
                                      (struct sockaddr *)sender, &sender_length);
    if (received >= 0) {
        *length = (int)received;
        return RECEIVE_DATAGRAM;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return RECEIVE_TIMED_OUT;
    if (errno == EINTR)
        return RECEIVE_NOTHING;
    // The error of a report that came meanwhile: the report is in the queue.
    if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH ||
        errno == EHOSTDOWN || errno == ENETDOWN || errno == EPROTO)
        return reported_outcome(sock, sender);
    return RECEIVE_FAILED;
}

// What was opened: a regular file of at most capacity bytes, or why not.
static FileReadOutcome opened_file_kind(int file, size_t capacity)
{
    struct stat facts;
    if (fstat(file, &facts) != 0)
        return FILE_CANNOT_OPEN;
    if (!S_ISREG(facts.st_mode))
        return FILE_NOT_REGULAR;
    return (unsigned long long)facts.st_size > capacity ? FILE_TOO_LARGE : FILE_READ;
}

// Reads to the end: one byte more than capacity tells a file that grew.
static FileReadOutcome read_to_the_end(int file, char *buffer, size_t capacity, size_t *length)
{
    for (;;) {
        char extra;
        const size_t room = capacity - *length;
        const ssize_t got = room > 0 ? read(file, buffer + *length, room) : read(file, &extra, 1);
        if (got == 0)
            return FILE_READ;
        if (got < 0 && errno != EINTR)
            return FILE_CANNOT_OPEN;
        if (got > 0 && room == 0)
            return FILE_TOO_LARGE;
        if (got > 0)
            *length += (size_t)got;
    }
}

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
// writer. O_NOCTTY: a terminal never becomes ours.
static int open_without_waiting(const char *path)
{
    return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool is_readable_regular_file(const char *path)
{
    const int file = open_without_waiting(path);
    if (file < 0)
        return false;
    const bool regular = opened_file_kind(file, (size_t)-1) == FILE_READ;
    (void)close(file);
    return regular;
}

FileReadOutcome read_regular_file(const char *path, char *buffer, size_t capacity,
                                  size_t *length)
{
    *length = 0;
    const int file = open_without_waiting(path);
    if (file < 0)
        return FILE_CANNOT_OPEN;
    FileReadOutcome outcome = opened_file_kind(file, capacity);
    if (outcome == FILE_READ)
        outcome = read_to_the_end(file, buffer, capacity, length);
    (void)close(file);
    return outcome;
}

long long monotonic_microseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

// The folder of kept answers, opened once per run; every file in it is
// reached through it, so that nothing on the way is looked up twice.
static int answer_folder = -1;

FolderState open_private_folder(const char *path)
{
    close_private_folder();
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return errno == ELOOP || errno == ENOTDIR ? FOLDER_NOT_A_FOLDER : FOLDER_MISSING;
    struct stat facts;
    FolderState state = FOLDER_USABLE;
    if (fstat(folder, &facts) != 0)
        state = FOLDER_MISSING;
    else if (!S_ISDIR(facts.st_mode))
        state = FOLDER_NOT_A_FOLDER;
    else if (facts.st_uid != geteuid())
        state = FOLDER_NOT_OURS;
    else if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        state = FOLDER_OPEN_TO_OTHERS;
    else if (faccessat(folder, ".", W_OK, AT_EACCESS) != 0)
        state = FOLDER_READ_ONLY;
    if (state != FOLDER_USABLE) {
        (void)close(folder);
        return state;
    }
    answer_folder = folder;
    return FOLDER_USABLE;
}

void close_private_folder(void)
{
    if (answer_folder != -1)
        (void)close(answer_folder);
    answer_folder = -1;
}

// The bytes of an entry that its fstat size announces, from its start: a
// file that another run rewrites meanwhile reads as what it holds then,
// which its checksum tells apart.
static int read_entry_file(int file, char *buffer, int capacity)
{
    struct stat facts;
    if (fstat(file, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size > capacity)
        return -1;
    const int size = (int)facts.st_size;
    int length = 0;
    while (length < size) {
        const ssize_t got = pread(file, buffer + length, (size_t)(size - length), length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return -1;
        length += (int)got;
    }
    return length;
}

int read_folder_file(const char *name, char *buffer, int capacity)
{
    const int file = openat(answer_folder, name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return -1;
    const int length = read_entry_file(file, buffer, capacity);
    (void)close(file);
    return length;
}

static int open_held_file(const char *name)
{
    return openat(answer_folder, name,
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
}

// flock: a lock of the open file, which the system drops when the last
// descriptor of it closes, so also when its process ends in any way. It
// keeps out only other holders: a reader reads the entry as it stands.
// Removes what stands where an entry goes and is no file of ours: a link,
// a FIFO or the like, or an empty folder.
static void remove_foreign_entry(const char *name)
{
    if (unlinkat(answer_folder, name, 0) != 0 && (errno == EISDIR || errno == EPERM))
        (void)unlinkat(answer_folder, name, AT_REMOVEDIR);
}

HoldOutcome hold_folder_file(const char *name, int *entry)
{
    int file = open_held_file(name);
    struct stat facts;
    const bool foreign = file < 0 ? errno == ELOOP || errno == EISDIR || errno == ENXIO
                                  : fstat(file, &facts) != 0 || !S_ISREG(facts.st_mode);
    if (foreign) {
        if (file >= 0)
            (void)close(file);
        remove_foreign_entry(name);
        file = open_held_file(name);
    }
    if (file < 0)
        return HOLD_UNAVAILABLE;
    if (fstat(file, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        (void)close(file);
        return HOLD_UNAVAILABLE;
    }
    if (flock(file, LOCK_EX | LOCK_NB) == 0) {
        *entry = file;
        return HOLD_TAKEN;
    }
    const bool busy = errno == EWOULDBLOCK;
    (void)close(file);
    return busy ? HOLD_BUSY : HOLD_UNAVAILABLE;
}

int read_held_file(int held, char *buffer, int capacity)
{
    return read_entry_file(held, buffer, capacity);
}

bool rewrite_held_file(int entry, const char *bytes, int length, int old_length)
{
    int written = 0;
    while (written < length) {
        const ssize_t put = pwrite(entry, bytes + written, (size_t)(length - written), written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        written += (int)put;
    }
    return length == old_length || ftruncate(entry, length) == 0;
}

void release_held_file(int entry)
{
    (void)close(entry);
}

long long wall_clock_microseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

void pause_milliseconds(long milliseconds)
{
    struct timespec left;
    left.tv_sec = milliseconds / 1000;
    left.tv_nsec = (milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
