// request/answer.h -- the page that answers a request, for every outcome
// of a run.
#ifndef VANTREL_ANSWER_H
#define VANTREL_ANSWER_H

#include "request/status.h"

// message is what query_server returned: on the empty text the reply_length
// bytes of reply are decoded into status and the page carries the report;
// otherwise the page carries the message on its ERROR line, and reply is
// not read. Either way the page is written whole: head, body, footer.
void write_exchange_page(ServerStatus *status, long refresh,
                         const char *message, const char *reply,
                         int reply_length);

// The page for a socket that could not be created: head, the ERROR line,
// footer.
void write_socket_failure_page(const ServerStatus *status, long refresh);

// The page for a network library that did not start (the Windows build):
// the request has not been read, and the page ends after its ERROR line.
void write_network_failure_page(const ServerStatus *status);

// The page for a request that the site's list of game servers refuses:
// head, the ERROR line with the refusal, footer. No server was asked.
void write_refusal_page(const ServerStatus *status, long refresh,
                        const char *refusal);

#endif
