// request/answer.h -- the answer to a request, for every outcome of a run:
// the page, or the status as JSON when the request asks for it.
#ifndef VANTREL_ANSWER_H
#define VANTREL_ANSWER_H

#include "page/page.h"
#include "request/params.h"
#include "request/status.h"

// The page of a run that ends without a report: head, the ERROR line with
// message, footer.
void write_error_page(const ServerStatus *status, long refresh, const char *message);

// The answer to a refused request (refusal is read_request's sentence, or
// that of a list that cannot be read or names no server): its page, or its
// JSON when the request asks for JSON or metrics and may have them; no cache
// keeps either.
void write_refusal(const ServerStatus *status, const Request *request, const char *refusal);

// The answer about one server. outcome->message is the empty text when
// outcome->status holds the decoded reply (the report), else the sentence
// that ends the run (a failed socket or exchange): the page, its JSON or
// its metrics, as the request asks.
void write_server_answer(const ServerOutcome *outcome, const Request *request);

// The answer about every listed server: the overview page, its JSON or its
// metrics.
void write_overview_answer(const ServerAnswer answers[], int count, const Request *request);

// How a run has its servers asked: each answer's outcome filled as
// query_servers fills it, nothing decoded (main asks over the network, the
// fuzz harness from its input). False when no socket could be made, every
// answer then saying so.
typedef bool (*AskServers)(ServerAnswer answers[], int count, void *context);

// Everything a run does once read_request has read the request into status
// and *request (refusal: its sentence): the refusal, the overview or the
// single page (a batch of one), the servers asked through ask and their
// replies decoded before anything is written. Returns the exit status: 1
// when no socket could be made, else 0.
int answer_request(const ServerStatus *status, const Request *request, const char *refusal,
                   const SiteList *list, AskServers ask, void *context);

// The page for a network library that did not start (the Windows build):
// the request has not been read, and the page ends after its ERROR line.
void write_network_failure_page(const ServerStatus *status);

#endif
