// request/answer.cpp -- chooses the pieces of the page for the outcome of
// a run: main and the fuzz harness that stands in for the network both go
// through here.
#include "request/answer.h"

#include "page/page.h"
#include "query/query.h"

// The page for a run that ends without a report: head, the ERROR line with
// message, footer.
static void write_error_page(const ServerStatus *status, long refresh,
                             const char *message)
{
    write_page_head(status, refresh);
    write_error_line(message);
    write_page_foot();
}

void write_exchange_page(ServerStatus *status, long refresh,
                         const char *message, const char *reply,
                         int reply_length)
{
    if (message[0] != '\0') {
        write_error_page(status, refresh, message);
        return;
    }
    // The title shows the server's name, so the reply is decoded first.
    parse_status_reply(reply, reply_length, status);
    write_page_head(status, refresh);
    write_status_report(status);
    write_page_foot();
}

void write_refusal_page(const ServerStatus *status, long refresh,
                        const char *refusal)
{
    write_error_page(status, refresh, refusal);
}

void write_socket_failure_page(const ServerStatus *status, long refresh)
{
    write_error_page(status, refresh, "The socket was unable to be created.");
}

void write_network_failure_page(const ServerStatus *status)
{
    // As this page has always read: a bare ERROR before the line, and
    // neither reload nor footer.
    write_page_head(status, 0);
    write_text("ERROR");
    write_error_line("WSAStartup failed to initialize.");
}
