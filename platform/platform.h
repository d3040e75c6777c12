// platform/platform.h -- the few pieces that differ between the POSIX build
// and the Windows build. Everything else in the program is shared and
// reaches the socket interface only through this header.
#ifndef VANTREL_PLATFORM_H
#define VANTREL_PLATFORM_H

#include <cstddef>

#ifdef _WIN32
#include <winsock2.h>
typedef SOCKET socket_handle;
typedef int socket_length;
const socket_handle INVALID_SOCKET_HANDLE = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
typedef int socket_handle;
typedef socklen_t socket_length;
const socket_handle INVALID_SOCKET_HANDLE = -1;
#endif

// Per-build texts of the page: the version, the credits that the footer
// adds after the author's (empty in the Windows build), and the build's name
// for --version.
extern const char VERSION_TEXT[];
extern const char FOOTER_CREDITS[];
extern const char BUILD_NAME[];

// Keeps a closed standard output from ending the run (a web server may
// close the pipe before the page is written).
void protect_output(void);

// From here on standard output writes each line feed as it is: the
// Prometheus text format takes no carriage return before it, which the
// Windows build's text mode would add. Nothing may be written before.
void write_bare_line_feeds(void);

// Starts the network library where the platform has one; false on failure.
bool start_network(void);
void release_network(void);

socket_handle open_udp_socket(void);
void close_socket(socket_handle sock);

// Writes the local host's name into name, always terminated within size.
void local_host_name(char *name, size_t size);

// Host names are looked up beside the caller, all at once (at most
// ASK_CAPACITY, whatever the system resolver's own limit), and each
// lookup's end is taken as soon as it comes. One set of lookups at a time;
// the lookups of a set given up hold nothing of the next set.
//
// Starts looking up the count host names.
void start_lookups(const char *const hosts[], int count);
// Takes one lookup that has ended and has not been taken yet: its place in
// hosts, whether it found an IPv4 address and the address (network byte
// order). False when none has ended since the last call.
bool take_ended_lookup(int *index, bool *found, unsigned long *address);
// Gives up every lookup not taken yet; none of them is taken afterwards.
void give_up_lookups(void);

// Waits up to milliseconds until sock has something to receive (true) or
// a lookup has ended, the time has passed or the wait was interrupted
// (false). sock may be INVALID_SOCKET_HANDLE: lookups alone are waited for.
bool wait_for_datagram(socket_handle sock, long milliseconds);

// Sets the socket's receive time-out; -1 on failure.
int set_receive_timeout(socket_handle sock, long milliseconds);

// Sends length bytes to destination; false when the send fails.
bool send_datagram(socket_handle sock, const char *bytes, int length,
                   const struct sockaddr_in *destination);

// What one receive brought.
enum ReceiveOutcome {
    RECEIVE_DATAGRAM,    // *length bytes from *sender (POSIX cuts a longer one)
    RECEIVE_OVERSIZED,   // Windows: a datagram longer than capacity from *sender,
                         // whose first capacity bytes are in buffer
    RECEIVE_REFUSED,     // the system reports that *sender's port answered an
                         // earlier datagram with ICMP port unreachable
    RECEIVE_NOTHING,     // nothing to take after all (another report, an interruption)
    RECEIVE_TIMED_OUT,   // the receive time-out ran out
    RECEIVE_FAILED       // the receive failed for another reason
};
ReceiveOutcome receive_datagram(socket_handle sock, char *buffer, int capacity, int *length,
                                struct sockaddr_in *sender);

// Whether the build's pages tell a wait that ran out from another failed
// receive: the Windows build always has, the POSIX build reports both
// alike. The exchange picks the sentence.
extern const bool TIMEOUT_TOLD_APART;

// Whether path names a regular file that opens for reading. Never blocks:
// a FIFO, a directory or a device answers false.
bool is_readable_regular_file(const char *path);

// What reading a small file brought.
enum FileReadOutcome {
    FILE_READ,          // *length bytes, at most capacity, are in buffer
    FILE_CANNOT_OPEN,   // missing, or not ours to read
    FILE_NOT_REGULAR,   // a directory, a FIFO, a device
    FILE_TOO_LARGE      // more than capacity bytes
};

// Reads the whole regular file at path into buffer. Never blocks and never
// reads from a FIFO or a device: the file is opened without waiting (so a
// FIFO does not wait for a writer, and a terminal never becomes ours) and
// its kind is taken from what was opened.
FileReadOutcome read_regular_file(const char *path, char *buffer, size_t capacity,
                                  size_t *length);

// Microseconds of a clock that only moves forward.
long long monotonic_microseconds(void);

// The folder of kept answers, one per run, and the small files in it. Every
// file is opened by its name within the folder, never through a link.
enum FolderState {
    FOLDER_USABLE,
    FOLDER_MISSING,          // cannot be opened (missing, or not ours to enter)
    FOLDER_NOT_A_FOLDER,     // a file, or a link
    FOLDER_NOT_OURS,         // owned by another user than the one running
    FOLDER_OPEN_TO_OTHERS,   // another user may write into it
    FOLDER_READ_ONLY         // it cannot be written to
};

// Opens the folder at path for the run's later calls; FOLDER_USABLE when it
// is a folder (not a link) owned by the running user and writable by that
// user alone.
FolderState open_private_folder(const char *path);
void close_private_folder(void);

// Reads the regular file name of the folder into buffer: its length, or -1
// when it is missing, a link, no regular file or longer than capacity.
int read_folder_file(const char *name, char *buffer, int capacity);

// An entry of the folder held by this run: the file name (made when
// missing; a link in its place is replaced), opened for reading and
// writing, with a lock that the system releases with the process. Taken at
// once or not at all.
enum HoldOutcome {
    HOLD_TAKEN,        // *entry holds it
    HOLD_BUSY,         // another holder has it
    HOLD_UNAVAILABLE   // it cannot be opened or made
};
HoldOutcome hold_folder_file(const char *name, int *entry);
// The held entry's bytes, as read_folder_file reads them.
int read_held_file(int held, char *buffer, int capacity);
// Writes length bytes over the held entry's whole content (old_length: its
// length as this holder read it, -1 unknown; the entry is cut to length
// when that differs); false on any failure (a full disk), the entry then
// holding some of them.
bool rewrite_held_file(int entry, const char *bytes, int length, int old_length);
void release_held_file(int entry);

// Microseconds since 1970 by the system's clock, which may be set back.
long long wall_clock_microseconds(void);

// Waits milliseconds.
void pause_milliseconds(long milliseconds);

#endif
