// request/main.cpp -- vantrel, a CGI program: asks a Halo game server for
// its status and answers the request with one XHTML page.
//
// Every decision about the page is taken before its first byte is written,
// so the web server gets the whole page at once.
#include "platform/platform.h"
#include "query/query.h"
#include "request/answer.h"
#include "request/servers.h"
#include "request/status.h"

int main(void)
{
    ServerStatus status;
    char reply[REPLY_CAPACITY];

    protect_output();
    clear_status(&status);

    if (!start_network()) {
        write_network_failure_page(&status);
        return 1;
    }

    // A server that is not on the site's list is never asked, so the
    // refusal needs no socket and comes before one is made.
    long refresh = 0;
    const char *refusal = read_listed_request(&status, &refresh);
    if (refusal[0] != '\0') {
        write_refusal_page(&status, refresh, refusal);
        release_network();
        return 0;
    }

    socket_handle sock = open_udp_socket();
    if (sock == INVALID_SOCKET_HANDLE) {
        write_socket_failure_page(&status, refresh);
        return 1;
    }

    int reply_length = REPLY_CAPACITY;
    const char *message = query_server(sock, &status, reply, &reply_length);
    write_exchange_page(&status, refresh, message, reply, reply_length);

    close_socket(sock);
    release_network();
    return 0;
}
