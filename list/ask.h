// list/ask.h -- asking every server of the site's list at once: the
// overview's first BATCH_CAPACITY, and the whole list (up to ASK_CAPACITY)
// for the admin's --check and for the recorder.
#ifndef VANTREL_LIST_ASK_H
#define VANTREL_LIST_ASK_H

#include "list/servers.h"
#include "platform/platform.h"
#include "query/query.h"
#include "request/status.h"

// The sentence of every answer when no socket could be made, and the one of
// a run whose network library did not start (the Windows build).
extern const char SOCKET_FAILED_MESSAGE[];
extern const char NETWORK_START_FAILED_MESSAGE[];

// Reads up to BATCH_CAPACITY entries of a LIST_SERVERS list, from entry
// first on (from 0), into answers, each with a cleared record naming its
// server. Returns how many (0 past the list's end).
int read_listed_servers(const SiteList *list, int first, ServerAnswer answers[]);

// Decodes the reply of every answer that has one into its own record (the
// page's title and report show the server's values): what a run does with
// the exchange's outcome, in main and in the fuzz harness alike.
void decode_answers(ServerAnswer answers[], int count);

// Asks the count servers of answers at once over sock and decodes every
// reply that came into its own record.
void ask_listed_servers(socket_handle sock, ServerAnswer answers[], int count);

// Reads every entry of a LIST_SERVERS list into answers (room for
// ASK_CAPACITY), each with a cleared record naming its server, in list
// order. Returns how many, or -1 (nothing read) when the list holds more
// than ASK_CAPACITY entries.
int read_all_listed_servers(const SiteList *list, ServerAnswer answers[]);

// Asks the count servers of answers (at most ASK_CAPACITY) all at once
// over sock, with one deadline wait_ms after the start for all of them,
// lookups included (query_servers_within: the silent are asked again once
// a second, a round trip runs from the first query), and decodes every
// reply that came into its own record. traces may be null.
void ask_all_at_once(socket_handle sock, ServerAnswer answers[], int count, long wait_ms,
                     QueryTrace traces[]);

// ask_all_at_once over a socket of its own (the network started); false
// when no socket could be made, every answer then saying so.
bool ask_all_over_network(ServerAnswer answers[], int count, long wait_ms, QueryTrace traces[]);

// How main has its servers asked: query_servers from a socket of its own
// (the network started); false when no socket could be made, every answer
// then saying so.
bool ask_over_network(ServerAnswer answers[], int count, void *context);

#endif
