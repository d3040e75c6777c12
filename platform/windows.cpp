// platform/windows.cpp -- the Windows build's pieces: Winsock 2.2, started
// before the request is read and released after the socket is closed.
//
// Standard output stays in text mode, so every line feed of the page leaves
// as a carriage return and line feed without the page code knowing.
#include "platform/platform.h"

#include "query/query.h"
#include "request/status.h"

#include <cstring>
#include <mswsock.h>
#include <windows.h>
#include <ws2tcpip.h>

// Part of ws2_32 since Windows 8, but not declared by MinGW-w64's headers.
extern "C" INT WSAAPI GetAddrInfoExOverlappedResult(LPOVERLAPPED overlapped);
extern "C" INT WSAAPI GetAddrInfoExCancel(LPHANDLE handle);

const char VERSION_TEXT[] = "v1.0 Win32";
const char FOOTER_CREDITS[] = "";
const char BUILD_NAME[] = "Windows";
const char *const RECEIVE_TIMEOUT_SENTENCE = RECEIVE_TIMED_OUT_MESSAGE;

// The Winsock version asked for: 2.2 in vantrel.exe (winsock_version.cpp);
// the test twin vantrel-network-fails asks for one that every Winsock
// refuses, so that its start-up fails for real.
extern const WORD NETWORK_VERSION;

void protect_output(void)
{
    // Nothing to do: a write to a closed pipe fails with an error code,
    // which stdio ignores, and raises no signal.
}

bool start_network(void)
{
    WSADATA started;   // what the library grants is not looked at
    return WSAStartup(NETWORK_VERSION, &started) == 0;
}

void release_network(void)
{
    (void)WSACleanup();
}

// Winsock turns an ICMP "port unreachable" for the query into a receive
// that fails at once, so a closed port would answer differently from a
// silent one. With the reports off, both wait out the second. A Winsock
// that refuses the control is left as it is.
static void ignore_port_unreachable(socket_handle sock)
{
    BOOL report = FALSE;
    DWORD returned = 0;
    (void)WSAIoctl(sock, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned,
                   nullptr, nullptr);
}

socket_handle open_udp_socket(void)
{
    socket_handle sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock != INVALID_SOCKET)
        ignore_port_unreachable(sock);
    return sock;
}

void close_socket(socket_handle sock)
{
    (void)closesocket(sock);
}

void local_host_name(char *name, size_t size)
{
    (void)gethostname(name, (int)size);
    name[size - 1] = '\0';
}

// The lookups' state lives as long as the run: a lookup that is given up
// is cancelled, but its thread of the system's pool may still write its
// result here. A name longer than a request's address is never asked for.
static wchar_t lookup_names[LOOKUP_LIMIT][ADDRESS_CAPACITY];
static ADDRINFOEXW lookup_hints;
static ADDRINFOEXW *lookup_results[LOOKUP_LIMIT];
static OVERLAPPED lookup_progress[LOOKUP_LIMIT];
static HANDLE lookup_cancel[LOOKUP_LIMIT];

// The first IPv4 address of a lookup's result, which it frees.
static unsigned long first_address(ADDRINFOEXW *result)
{
    if (result == nullptr)
        return INADDR_NONE;
    unsigned long address = INADDR_NONE;
    if (result->ai_addr != nullptr) {
        struct sockaddr_in first;
        memcpy(&first, result->ai_addr, sizeof first);
        address = first.sin_addr.s_addr;
    }
    FreeAddrInfoExW(result);
    return address;
}

// Starts the lookup of host k; true when it is under way (its event set when
// it ends), else its result is already in addresses[k].
static bool start_lookup(int k, const char *host, unsigned long addresses[])
{
    if (MultiByteToWideChar(CP_ACP, 0, host, -1, lookup_names[k], ADDRESS_CAPACITY) == 0)
        return false;
    lookup_progress[k].hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (lookup_progress[k].hEvent == nullptr)
        return false;
    const int outcome = GetAddrInfoExW(lookup_names[k], nullptr, NS_DNS, nullptr,
                                       &lookup_hints, &lookup_results[k], nullptr,
                                       &lookup_progress[k], nullptr, &lookup_cancel[k]);
    if (outcome == WSA_IO_PENDING)
        return true;
    if (outcome == NO_ERROR)
        addresses[k] = first_address(lookup_results[k]);
    (void)CloseHandle(lookup_progress[k].hEvent);
    return false;
}

// Takes the outcome of a lookup that was under way: its address when it has
// finished, else it is cancelled. Its event is closed either way.
static void end_lookup(int k, unsigned long addresses[])
{
    if (WaitForSingleObject(lookup_progress[k].hEvent, 0) == WAIT_OBJECT_0) {
        if (GetAddrInfoExOverlappedResult(&lookup_progress[k]) == NO_ERROR)
            addresses[k] = first_address(lookup_results[k]);
    } else {
        (void)GetAddrInfoExCancel(&lookup_cancel[k]);
    }
    (void)CloseHandle(lookup_progress[k].hEvent);
}

// Winsock's own lookup that can be waited for with a limit: GetAddrInfoExW
// with an OVERLAPPED whose event is set when it ends (Windows 8 and later),
// all started at once and waited for together.
void look_up_host_addresses(const char *const hosts[], int count, long milliseconds,
                            unsigned long addresses[])
{
    const ULONGLONG deadline = GetTickCount64() + (ULONGLONG)milliseconds;
    lookup_hints.ai_family = AF_INET;
    lookup_hints.ai_socktype = SOCK_DGRAM;
    HANDLE events[LOOKUP_LIMIT];
    int under_way[LOOKUP_LIMIT];
    int waiting = 0;
    for (int k = 0; k < count; k++) {
        addresses[k] = INADDR_NONE;
        if (start_lookup(k, hosts[k], addresses)) {
            events[waiting] = lookup_progress[k].hEvent;
            under_way[waiting++] = k;
        }
    }
    if (waiting > 0) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? (DWORD)(deadline - now) : 0;
        (void)WaitForMultipleObjects((DWORD)waiting, events, TRUE, left);
    }
    for (int w = 0; w < waiting; w++)
        end_lookup(under_way[w], addresses);
}

int set_receive_timeout(socket_handle sock, long milliseconds)
{
    // Winsock takes the time-out as a 32-bit count of milliseconds.
    DWORD timeout = (DWORD)milliseconds;
    return setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout,
                      sizeof timeout);
}

bool receive_timed_out(void)
{
    return GetLastError() == WSAETIMEDOUT;
}

bool receive_was_oversized(void)
{
    return GetLastError() == WSAEMSGSIZE;
}

bool is_readable_regular_file(const char *path)
{
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return false;
    HANDLE file = CreateFileA(path, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // A disk file, not a pipe or a character device.
    const bool regular = GetFileType(file) == FILE_TYPE_DISK;
    (void)CloseHandle(file);
    return regular;
}

long long monotonic_milliseconds(void)
{
    return (long long)GetTickCount64();
}
