// request/answer.cpp -- chooses the pieces of the answer for the outcome of
// a run, a single server's or the overview's: main and the fuzz harness that
// stands in for the network both go through here.
#include "request/answer.h"

#include "list/ask.h"
#include "page/page.h"

static void write_error_page_kept_as(const ServerStatus *status, long refresh,
                                     const char *message, Caching caching)
{
    write_page_head(status, refresh, caching);
    write_error_line(message);
    write_page_foot();
}

void write_error_page(const ServerStatus *status, long refresh, const char *message)
{
    write_error_page_kept_as(status, refresh, message, CACHE_AS_USUAL);
}

void write_refusal(const ServerStatus *status, const Request *request, const char *refusal)
{
    // Metrics are refused as JSON is: a scrape never reads a refusal as
    // samples.
    if (request->json || request->metrics) {
        const ServerOutcome outcome = {status, refusal, "", -1, -1};
        write_json_answer(&outcome, CACHE_NO_STORE);
    } else {
        write_error_page_kept_as(status, request->refresh, refusal, CACHE_NO_STORE);
    }
}

void write_server_answer(const ServerOutcome *outcome, const Request *request)
{
    if (request->json) {
        write_json_answer(outcome);
        return;
    }
    if (request->metrics) {
        write_metrics_answer(outcome);
        return;
    }
    if (outcome->message[0] != '\0') {
        write_error_page(outcome->status, request->refresh, outcome->message);
        return;
    }
    write_page_head(outcome->status, request->refresh);
    write_status_report(outcome->status);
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

// The overview of a request that read_request let through, which holds a
// list of servers: every entry asked at once, then one answer about all.
static int answer_overview(const SiteList *list, const Request *request, AskServers ask,
                           void *context)
{
    ServerAnswer answers[BATCH_CAPACITY];
    const int count = read_listed_servers(list, 0, answers);
    const bool asked = ask(answers, count, context);
    decode_answers(answers, count);
    write_overview_answer(answers, count, request);
    return asked ? 0 : 1;
}

int answer_request(const ServerStatus *status, const Request *request, const char *refusal,
                   const SiteList *list, AskServers ask, void *context)
{
    if (refusal[0] != '\0') {
        write_refusal(status, request, refusal);
        return 0;
    }
    if (request->all_servers)
        return answer_overview(list, request, ask, context);
    // The title shows the server's name, so the reply is decoded first.
    ServerAnswer answer;
    answer.status = *status;
    answer.age_us = -1;
    const bool asked = ask(&answer, 1, context);
    decode_answers(&answer, 1);
    const ServerOutcome outcome = outcome_of(&answer);
    write_server_answer(&outcome, request);
    return asked ? 0 : 1;
}

void write_network_failure_page(const ServerStatus *status)
{
    // As this page has always read: a bare ERROR before the line, and
    // neither reload nor footer.
    write_page_head(status, 0);
    write_text("ERROR");
    write_error_line(NETWORK_START_FAILED_MESSAGE);
}
