// query/query.h -- the status exchange with the game server and the decoder
// of its reply.
#ifndef VANTREL_QUERY_H
#define VANTREL_QUERY_H

#include "platform/platform.h"
#include "request/status.h"

const int STATUS_QUERY_LENGTH = 10;
const long RECEIVE_TIMEOUT_MS = 1000;
// A host name that the resolver has not looked up by then does not resolve.
const long LOOKUP_TIMEOUT_MS = 1000;

// These sentences are shown to users exactly as they have always read
// (misspellings included); pages are compared byte for byte.
extern const char SEND_FAILED_MESSAGE[];
extern const char TIMEOUT_NOT_SET_MESSAGE[];
extern const char RECEIVE_TIMED_OUT_MESSAGE[];
extern const char RECEIVE_FAILED_MESSAGE[];

// The sentence of a wait that ran out, as this build's pages have it: the
// Windows build has one of its own, the POSIX build gives the receive's.
const char *timed_out_message(void);

// The status exchange of a page: a single server's (a batch of one) and the
// overview's. Sends the status query once to the address and port of each
// answer's status (count at most BATCH_CAPACITY), all from sock, and waits
// for the replies:
// - a dotted quad is sent to at once; a host name as soon as its own lookup
//   ends (all run at once, each name once; one that has not ended within
//   LOOKUP_TIMEOUT_MS of the start does not resolve);
// - the wait ends RECEIVE_TIMEOUT_MS after the last query sent, or when no
//   answer is waiting any more;
// - a reply is a datagram from the server's address and port that answers
//   the query (is_reply_to_query); it fills the first answer still waiting
//   for that server and no other, so a server listed twice gets a reply for
//   each query, and a second reply to one query fills nothing;
// - an answer whose destination is refused, whose name does not resolve or
//   whose port is reported closed (ICMP port unreachable) is not waited for.
// Each answer gets message (the empty text with its reply in its own buffer,
// else the sentence of its page), failure, reply_length (-1 without a reply)
// and round_trip_us (from its query's send to its reply, -1 without one).
void query_servers(socket_handle sock, ServerAnswer answers[], int count);

// What an exchange did for one server, for the admin's eyes.
struct QueryTrace {
    int queries_sent;        // 0 when no query went out
    unsigned long address;   // where they went (network byte order); INADDR_NONE: nowhere
};

// The exchange of --check and the recorder: up to ASK_CAPACITY servers at
// once, with one deadline for all of them, wait_ms after the start. As
// query_servers, except that:
// - the lookups of host names have the same deadline;
// - a server that has not answered is asked again RECEIVE_TIMEOUT_MS after
//   each query sent to it, while the deadline has not come;
// - round_trip_us runs from the first query sent to the server, whichever
//   query the reply answers;
// - the exchange ends at the deadline, or earlier when no answer is waiting.
// traces (null: not kept) gets what was sent to each server.
void query_servers_within(socket_handle sock, ServerAnswer answers[], int count, long wait_ms,
                          QueryTrace traces[]);

// Whether a datagram answers our query: at least the type byte 0 and the
// query's request id after it. Nothing else is taken as the reply.
bool is_reply_to_query(const char *datagram, int length);

// Whether the query is never sent to address (network byte order): this
// network, multicast, reserved and broadcast addresses. The exchange then
// ends with the send sentence.
bool is_refused_destination(unsigned long address);

// Sets the text references of status into the reply_length bytes of reply,
// reading no byte at or after reply + reply_length. The server section and
// the lists of field names end at their empty strings, and the number of
// field names is the number of values in each entry; the rest goes by
// position.
void parse_status_reply(const char *reply, int reply_length,
                        ServerStatus *status);

#endif
