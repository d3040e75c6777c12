// request/servers.h -- the site's own list of game servers. When the web
// server sets VANTREL_SERVERS, a request may ask only for a server on it.
#ifndef VANTREL_SERVERS_H
#define VANTREL_SERVERS_H

#include "request/status.h"

// The ERROR lines of a refused request.
extern const char SERVER_NOT_LISTED_MESSAGE[];
extern const char SERVER_LIST_UNREADABLE_MESSAGE[];

// Reads the request as read_request_parameters does, holds it to the list
// in VANTREL_SERVERS and stores the refresh seconds in *refresh. Returns the
// empty text when the server may be asked, otherwise the sentence that
// refuses it; either way status ends up with an address and a port to show.
const char *read_listed_request(ServerStatus *status, long *refresh);

#endif
