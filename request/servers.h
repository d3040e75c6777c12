// request/servers.h -- the site's own list of game servers. When the web
// server sets VANTREL_SERVERS (or the build names a list of its own), a
// request may ask only for a server on it.
#ifndef VANTREL_SERVERS_H
#define VANTREL_SERVERS_H

#include "request/status.h"

#include <cstddef>

// The ERROR lines of a refused request.
extern const char SERVER_NOT_LISTED_MESSAGE[];
extern const char SERVER_LIST_UNREADABLE_MESSAGE[];

// The site's list: VANTREL_SERVERS when the environment has it (even
// empty), else the list the build was made with; null when there is none.
const char *site_server_list(void);

// Whether a list lets any server be asked: no list, or the list "*".
bool lists_any_server(const char *list_text);

// One entry of a list, as a request would name it.
struct ListedServer {
    char address[ADDRESS_CAPACITY];
    char port[PORT_CAPACITY];
};

// The first entry of a list that cannot be read: its place in the list
// (from 1) and its text.
struct ListProblem {
    int position;
    const char *entry;
    size_t length;
};

// Reads the first capacity entries of list_text into servers, in list
// order, and returns how many there were; -1 when any entry of the whole
// list is malformed, with *problem naming the first.
int read_server_list(const char *list_text, ListedServer servers[], int capacity,
                     ListProblem *problem);

// Holds the request in status to list_text (see lists_any_server for the
// lists that hold nothing back). status->address and status->port hold
// what the request gave, empty where it gave none. A request without an
// address takes the list's first server, host and port; one without a port
// takes the port of the first server of its host. Returns the empty text
// when the request stands, otherwise the sentence that refuses it. One
// malformed entry anywhere makes the whole list unreadable, so that a typo
// never lets a request through.
const char *hold_to_server_list(ServerStatus *status, const char *list_text);

#endif
