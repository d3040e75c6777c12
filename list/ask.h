// list/ask.h -- asking every server of the site's list at once, for the
// overview, for the admin's --check and for the recorder.
#ifndef VANTREL_LIST_ASK_H
#define VANTREL_LIST_ASK_H

#include "list/servers.h"
#include "platform/platform.h"
#include "request/status.h"

// The sentence of every answer when no socket could be made.
extern const char SOCKET_FAILED_MESSAGE[];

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

// How main has its servers asked: query_servers from a socket of its own
// (the network started); false when no socket could be made, every answer
// then saying so.
bool ask_over_network(ServerAnswer answers[], int count, void *context);

#endif
