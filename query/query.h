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

const char *query_failure_word(QueryFailure failure);

// Sends the status query once to status->address and status->port and
// waits up to one second for the server's reply in reply. On entry
// *reply_length holds the capacity of reply. Returns the empty text when
// the reply arrived (*reply_length then holds its byte count, at least 5),
// or one of the sentences above. A refused destination gets nothing.
const char *query_server(socket_handle sock, const ServerStatus *status,
                         char *reply, int *reply_length);

// The most servers asked at once, in one overview.
const int SERVER_BATCH_LIMIT = LOOKUP_LIMIT;

// Sends the status query once to the address and port of each answer's
// status (count at most SERVER_BATCH_LIMIT), all from sock, and waits up to
// one second after the last send for all the replies. Each answer gets the
// sentence that query_server would give it, or the empty text with its
// reply in its own buffer: a reply belongs to the server whose address and
// port sent it. The host names are looked up together, within the one
// LOOKUP_TIMEOUT_MS.
void query_servers(socket_handle sock, ServerAnswer answers[], int count);

// The IPv4 address (network byte order) of a dotted quad or a host name
// that the resolver knows within LOOKUP_TIMEOUT_MS; INADDR_NONE otherwise.
unsigned long resolve_server_address(const char *host);
// The same for count hosts (at most LOOKUP_LIMIT), looked up at once.
void resolve_server_addresses(const char *const hosts[], int count, unsigned long addresses[]);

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
