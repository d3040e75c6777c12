// list/servers.h -- the site's own list of game servers, read in one way
// and read into one meaning for every program (vantrel, --check,
// vantrel-record). When there is a list, a request may ask only for a
// server on it.
#ifndef VANTREL_LIST_SERVERS_H
#define VANTREL_LIST_SERVERS_H

#include "request/status.h"

#include <cstddef>

// The ERROR lines of a refused request.
extern const char SERVER_NOT_LISTED_MESSAGE[];
extern const char SERVER_LIST_UNREADABLE_MESSAGE[];

// The longest list file read, in bytes.
const int LIST_FILE_LIMIT = 64 * 1024;

// One entry of a list, as a request would name it.
struct ListedServer {
    char address[ADDRESS_CAPACITY];
    char port[PORT_CAPACITY];
};

// Why a list cannot be read.
enum ListFault {
    LIST_FAULT_NONE,
    LIST_FAULT_ENTRY,         // an entry is not HOST or HOST:PORT (HOST a lower-case host
                              // name or a dotted address, a port from 1 to 65535)
    LIST_FAULT_STAR,          // a * beside other entries, or inside one
    LIST_FAULT_NUL,           // the file holds a NUL byte
    LIST_FAULT_FILE_MISSING,  // the file cannot be opened (missing, or not ours to read)
    LIST_FAULT_NOT_A_FILE,    // a directory, a FIFO, a device
    LIST_FAULT_TOO_LARGE      // more than LIST_FILE_LIMIT bytes
};

// The first fault of a list that cannot be read: for an entry, its place in
// the list (from 1) and its text.
struct ListProblem {
    ListFault fault;
    int position;
    const char *entry;
    size_t length;
};

// What the site's list means, decided in one place for every program.
enum ListMeaning {
    LIST_UNREADABLE,   // every request is refused; no overview; --check fails
    LIST_ANY_SERVER,   // no list, or the list of the one entry "*": any server
                       // may be asked, and there is nothing to show or check
    LIST_EMPTY,        // a list without entries: no server may be asked
    LIST_SERVERS       // entries: a request may ask only for them
};

struct SiteList {
    ListMeaning meaning;
    const char *text;     // the list's text; null when there is none
    const char *source;   // "VANTREL_SERVERS", the list file's path, or "the built-in list"
    int entry_count;      // LIST_SERVERS: every entry of the list, in order
    ListProblem problem;  // LIST_UNREADABLE: why
};

// The one way every program reads the site's list, in this order:
// VANTREL_SERVERS when the environment has it (even empty); else the list
// file when the build names one (VANTREL_SERVERS_FILE); else the built-in
// list (VANTREL_BUILTIN_SERVERS; empty: none). The file holds entries as
// VANTREL_SERVERS does, across lines, "#" starting a comment to the line's
// end, at most LIST_FILE_LIMIT bytes; it is opened without blocking and
// without following it into a FIFO or a device, and one that is missing,
// unreadable, too large, malformed or no regular file makes the list
// unreadable. The text lives until the next call.
void read_site_list(SiteList *list);

// read_site_list with its sources handed in: environment_list (null:
// unset), the list file's path and the built-in list (empty: none).
void read_site_list_from(const char *environment_list, const char *file,
                         const char *builtin_list, SiteList *list);

// Reads the list file at path into list; a file that cannot be read makes
// the list unreadable, with the fault in list->problem.
void read_list_file(const char *path, SiteList *list);

// What list_text means (null: there is no list), from any source: entries
// separated by white space or commas, "#" to the line's end a comment; the
// one entry "*" allows any server, a "*" anywhere else and any malformed
// entry make the whole list unreadable, so that a typo never lets a
// request through. source is kept for messages.
void site_list_of_text(const char *list_text, const char *source, SiteList *list);

// Reads entries first, first + 1, ... of a LIST_SERVERS list (from 0, in
// list order) into servers, at most capacity of them; returns how many.
int read_list_entries(const SiteList *list, int first, ListedServer servers[], int capacity);

// Words for why an unreadable list cannot be read, for the command line:
// "entry 3, "x:", is not HOST or HOST:PORT (a port from 1 to 65535)",
// "/etc/vantrel/servers is larger than 64 KB", ... written into text
// (always terminated within size). The entry's bytes are the admin's own:
// write them as outside text.
void describe_list_problem(const SiteList *list, char *text, size_t size);

// Holds the request in status to the site's list (LIST_ANY_SERVER holds
// nothing back). status->address and status->port hold
// what the request gave, empty where it gave none. A request without an
// address takes the list's first server, host and port; one without a port
// takes the port of the first server of its host. Returns the empty text
// when the request stands, otherwise the sentence that refuses it.
const char *hold_to_server_list(ServerStatus *status, const SiteList *list);

#endif
