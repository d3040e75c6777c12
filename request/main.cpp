// request/main.cpp -- vantrel, a CGI program: asks a Halo game server for
// its status and answers the request with one XHTML page.
//
// Every decision about the page is taken before its first byte is written,
// so the web server gets the whole page at once.
#include "page/page.h"
#include "platform/platform.h"
#include "query/query.h"
#include "request/answer.h"
#include "request/servers.h"
#include "request/status.h"

int main(void)
{
    ServerStatus status;
    long refresh = 0;
    char reply[REPLY_CAPACITY];
    int reply_length;

    protect_output();
    clear_status(&status);

    if (!start_network()) {
        write_page_head(&status, 0);
        write_text("ERROR");
        write_error_line("WSAStartup failed to initialize.");
        return 1;
    }

    // A server that is not on the site's list is never asked, so the
    // refusal needs no socket and comes before one is made.
    const char *refusal = read_listed_request(&status, &refresh);
    if (refusal[0] != '\0') {
        write_refusal_page(&status, refresh, refusal);
        release_network();
        return 0;
    }

    socket_handle sock = open_udp_socket();
    if (sock == INVALID_SOCKET_HANDLE) {
        write_error_page(&status, refresh, "The socket was unable to be created.");
        return 1;
    }

    reply_length = REPLY_CAPACITY;
    const char *message = query_server(sock, &status, reply, &reply_length);
    write_exchange_page(&status, refresh, message, reply, reply_length);

    close_socket(sock);
    release_network();
    return 0;
}
