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

// Per-build texts of the page.
extern const char VERSION_TEXT[];
extern const bool FOOTER_CREDITS_CONTRIBUTOR;   // POSIX build only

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

// The IPv4 address (network byte order) of a host name from the system's
// resolver, given up when the lookup has not finished within milliseconds;
// INADDR_NONE when the name does not resolve in that time. The lookup runs
// beside the caller, so a resolver that never answers holds the run no
// longer than that.
unsigned long look_up_host_address(const char *host, long milliseconds);

// Sets the socket's receive time-out; -1 on failure.
int set_receive_timeout(socket_handle sock, long milliseconds);

// Whether the receive that just failed did so because its time-out ran out.
// Only the Windows build tells this apart; the POSIX build answers false.
bool receive_timed_out(void);
// Whether the build reports a run-out wait in its own words.
extern const bool REPORTS_RECEIVE_TIMEOUT;

// Whether path names a regular file that opens for reading. Never blocks:
// a FIFO, a directory or a device answers false.
bool is_readable_regular_file(const char *path);

// Milliseconds of a clock that only moves forward.
long long monotonic_milliseconds(void);

#endif
