// udp-connreset-probe.exe -- tells whether the Windows build's UDP socket
// keeps Winsock's reports of ICMP "port unreachable" (on unless turned off),
// which the exchange reads as a refused port.
//
// Wine takes SIO_UDP_CONNRESET without acting on it, so no exchange under
// Wine shows the setting. This program links the build's own platform code
// and answers every WSAIoctl call of it itself (its __imp_WSAIoctl is found
// before the import library's), so it sees what open_udp_socket asks for.
// Prints what it saw; exits 0 only when the reports stay on.
#include "platform/platform.h"

#include <cstdio>
#include <mswsock.h>

namespace {

int connreset_calls = 0;
BOOL last_report = TRUE;

int WSAAPI recording_ioctl(SOCKET, DWORD code, LPVOID in_buffer, DWORD in_size, LPVOID,
                           DWORD, LPDWORD returned, LPWSAOVERLAPPED,
                           LPWSAOVERLAPPED_COMPLETION_ROUTINE)
{
    if (code == SIO_UDP_CONNRESET && in_buffer != nullptr && in_size == sizeof(BOOL)) {
        connreset_calls++;
        last_report = *static_cast<const BOOL *>(in_buffer);
    }
    if (returned != nullptr)
        *returned = 0;
    return 0;
}

} // namespace

extern "C" {
// What the build's calls of WSAIoctl go through.
void *__imp_WSAIoctl = reinterpret_cast<void *>(&recording_ioctl);
}

int main(void)
{
    if (!start_network()) {
        printf("the network did not start\n");
        return 2;
    }
    socket_handle sock = open_udp_socket();
    if (sock == INVALID_SOCKET_HANDLE) {
        printf("no socket\n");
        return 2;
    }
    close_socket(sock);
    release_network();
    if (connreset_calls == 0) {
        printf("SIO_UDP_CONNRESET not asked for: the reports stay on\n");
        return 0;
    }
    printf("SIO_UDP_CONNRESET asked for %d time(s), last with reports %s\n", connreset_calls,
           last_report ? "on" : "off");
    return last_report ? 0 : 1;
}
