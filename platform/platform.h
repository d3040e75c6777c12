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

// Starts the network library where the platform has one; false on failure.
bool start_network(void);
void release_network(void);

socket_handle open_udp_socket(void);
void close_socket(socket_handle sock);

// Writes the local host's name into name, always terminated within size.
void local_host_name(char *name, size_t size);

// The most host names looked up at once: the servers of one overview.
const int LOOKUP_LIMIT = 32;

// Looks up count (at most LOOKUP_LIMIT) host names at once with the system's
// resolver and gives up on every lookup that has not finished within
// milliseconds of the start: addresses[k] is the IPv4 address (network byte
// order) of hosts[k], or INADDR_NONE when it does not resolve in that time.
// The lookups run beside the caller, so a resolver that never answers holds
// the run no longer than that. Called once per run.
void look_up_host_addresses(const char *const hosts[], int count, long milliseconds,
                            unsigned long addresses[]);

// Sets the socket's receive time-out; -1 on failure.
int set_receive_timeout(socket_handle sock, long milliseconds);

// Whether the receive that just failed did so because its time-out ran out.
bool receive_timed_out(void);
// What the build calls a wait that ran out: the Windows build has a sentence
// of its own, the POSIX build reports it as any failed receive.
extern const char *const RECEIVE_TIMEOUT_SENTENCE;
// Whether the receive that just failed did so only because the datagram was
// longer than the buffer (Winsock fails such a receive; POSIX cuts the
// datagram to the buffer and succeeds). The sender is known either way.
bool receive_was_oversized(void);

// Whether path names a regular file that opens for reading. Never blocks:
// a FIFO, a directory or a device answers false.
bool is_readable_regular_file(const char *path);

// Milliseconds of a clock that only moves forward.
long long monotonic_milliseconds(void);

#endif
