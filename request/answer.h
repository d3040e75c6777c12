// request/answer.h -- the answer to a request, for every outcome of a run:
// the page, or the status as JSON when the request asks for it.
#ifndef VANTREL_ANSWER_H
#define VANTREL_ANSWER_H

#include "request/params.h"
#include "request/status.h"

extern const char SOCKET_FAILED_MESSAGE[];

// The page of a run that ends without a report: head, the ERROR line with
// message, footer.
void write_error_page(const ServerStatus *status, long refresh, const char *message);

// The answer to a refused request (refusal is read_request's sentence, or
// that of a list that cannot be read or names no server): its page, or its
// JSON when the request asks for it and may have it; no cache keeps either.
void write_refusal(const ServerStatus *status, const Request *request, const char *refusal);

// The answer about one server. message is the outcome: the empty text when
// status holds the decoded reply (the report), else the sentence that ends
// the run (a refusal, a failed socket or exchange).
void write_server_answer(const ServerStatus *status, const Request *request,
                         const char *message);

// The answer about every listed server: the overview page, or its JSON.
void write_overview_answer(const ServerAnswer answers[], int count, const Request *request);

// The page for a network library that did not start (the Windows build):
// the request has not been read, and the page ends after its ERROR line.
void write_network_failure_page(const ServerStatus *status);

#endif
