// request/answer.h -- the page that answers a request once the exchange
// with the game server has ended.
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

// The page for a run that ends without a report: head, the ERROR line with
// message, footer.
void write_error_page(const ServerStatus *status, long refresh,
                      const char *message);

// The page for a request that the site's list of game servers refuses:
// head, the ERROR line with the refusal, footer. No server was asked.
void write_refusal_page(const ServerStatus *status, long refresh,
                        const char *refusal);

#endif
