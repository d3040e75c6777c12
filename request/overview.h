// request/overview.h -- asking every server of the site's list at once, for
// the overview and for the admin's --check.
#ifndef VANTREL_OVERVIEW_H
#define VANTREL_OVERVIEW_H

#include "platform/platform.h"
#include "request/params.h"
#include "request/servers.h"
#include "request/status.h"

// Reads the first BATCH_CAPACITY entries of list_text into answers (each
// with a cleared record naming its server). Returns how many, 0 for an
// empty list, -1 for one that cannot be read (*problem names the entry).
int read_listed_servers(const char *list_text, ServerAnswer answers[], ListProblem *problem);

// Asks the count servers of answers at once over sock and decodes every
// reply that came into its own record.
void ask_listed_servers(socket_handle sock, ServerAnswer answers[], int count);

// The whole run of an overview request that read_request let through:
// writes the answer and returns the exit status.
int answer_overview(const char *list_text, const Request *request);

#endif
