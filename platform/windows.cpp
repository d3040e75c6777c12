// platform/windows.cpp -- the Windows build's pieces: Winsock 2.2, started
// before the request is read and released after the socket is closed.
//
// Standard output stays in text mode, so every line feed of the page leaves
// as a carriage return and line feed without the page code knowing.
#include "platform/platform.h"

#include <cstring>
#include <mswsock.h>
#include <windows.h>
#include <ws2tcpip.h>

// Part of ws2_32 since Windows 8, but not declared by MinGW-w64's headers.
extern "C" INT WSAAPI GetAddrInfoExOverlappedResult(LPOVERLAPPED overlapped);

const char VERSION_TEXT[] = "v1.0 Win32";
const bool FOOTER_CREDITS_CONTRIBUTOR = false;
const bool REPORTS_RECEIVE_TIMEOUT = true;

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

// The lookup's state lives as long as the run: a lookup that is given up
// goes on in a thread of the system's pool, which still writes its result
// here. The run's end stops it.
static wchar_t lookup_name[256];
static ADDRINFOEXW lookup_hints;
static ADDRINFOEXW *lookup_result;
static OVERLAPPED lookup_progress;

// Winsock's own lookup that can be waited for with a limit: GetAddrInfoExW
// with an OVERLAPPED whose event is set when it ends (Windows 8 and later).
unsigned long look_up_host_address(const char *host, long milliseconds)
{
    if (MultiByteToWideChar(CP_ACP, 0, host, -1, lookup_name,
                            (int)(sizeof lookup_name / sizeof lookup_name[0])) == 0)
        return INADDR_NONE;
    lookup_hints.ai_family = AF_INET;
    lookup_hints.ai_socktype = SOCK_DGRAM;
    lookup_progress.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (lookup_progress.hEvent == nullptr)
        return INADDR_NONE;

    int outcome = GetAddrInfoExW(lookup_name, nullptr, NS_DNS, nullptr, &lookup_hints,
                                 &lookup_result, nullptr, &lookup_progress, nullptr, nullptr);
    if (outcome == WSA_IO_PENDING) {
        if (WaitForSingleObject(lookup_progress.hEvent, (DWORD)milliseconds) != WAIT_OBJECT_0)
            return INADDR_NONE;
        outcome = GetAddrInfoExOverlappedResult(&lookup_progress);
    }
    if (outcome != NO_ERROR || lookup_result == nullptr)
        return INADDR_NONE;

    unsigned long address = INADDR_NONE;
    if (lookup_result->ai_addr != nullptr) {
        struct sockaddr_in first;
        memcpy(&first, lookup_result->ai_addr, sizeof first);
        address = first.sin_addr.s_addr;
    }
    FreeAddrInfoExW(lookup_result);
    return address;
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
