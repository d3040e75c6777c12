// platform/windows.cpp -- the Windows build's pieces: Winsock 2.2, started
// before the request is read and released after the socket is closed.
//
// Standard output stays in text mode, so every line feed of the page leaves
// as a carriage return and line feed without the page code knowing.
#include "platform/platform.h"

#include <windows.h>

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

socket_handle open_udp_socket(void)
{
    return socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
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
