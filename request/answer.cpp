// request/answer.cpp -- chooses the pieces of the answer for the outcome of
// a run: main and the fuzz harness that stands in for the network both go
// through here.
#include "request/answer.h"

#include "page/page.h"

const char SOCKET_FAILED_MESSAGE[] = "The socket was unable to be created.";

void write_error_page(const ServerStatus *status, long refresh, const char *message)
{
    write_page_head(status, refresh);
    write_error_line(message);
    write_page_foot();
}

void write_server_answer(const ServerStatus *status, const Request *request,
                         const char *message)
{
    if (request->json || request->metrics) {
        const ServerOutcome outcome = {status, message, "", -1};
        if (request->json)
            write_json_answer(&outcome);
        else
            write_metrics_answer(&outcome);
        return;
    }
    if (message[0] != '\0') {
        write_error_page(status, request->refresh, message);
        return;
    }
    write_page_head(status, request->refresh);
    write_status_report(status);
    write_page_foot();
}

void write_overview_answer(const ServerAnswer answers[], int count, const Request *request)
{
    if (request->json)
        write_json_overview(answers, count);
    else if (request->metrics)
        write_metrics_overview(answers, count);
    else
        write_overview_page(answers, count, request->refresh);
}

void write_network_failure_page(const ServerStatus *status)
{
    // As this page has always read: a bare ERROR before the line, and
    // neither reload nor footer.
    write_page_head(status, 0);
    write_text("ERROR");
    write_error_line("WSAStartup failed to initialize.");
}
