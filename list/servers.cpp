// list/servers.cpp -- the site's own list of game servers.
//
// The list comes from the web server's configuration, the list file or
// the build, never from the visitor: entries separated by white space or
// commas, each HOST or HOST:PORT, "#" starting a comment to the line's end.
// HOST is a lower-case host name or a dotted address, the spellings that a
// request can name and the resolver takes as they stand.
// A request passes only when it names a server exactly as the
// list spells it. Nothing is resolved here, so no other spelling of a
// listed address (127.1, 2130706433, localhost for 127.0.0.1) and no other
// spelling of a port (02302 for 2302) ever passes for it; only ASCII
// letters of the host are compared without case.
#include "list/servers.h"

#include "build_settings.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char SERVER_NOT_LISTED_MESSAGE[] = "This game server is not on this site's list.";
const char SERVER_LIST_UNREADABLE_MESSAGE[] = "This site's list of game servers cannot be read.";

// An entry's host and port fit the request's own fields: a longer one could
// never be asked for.
static const size_t HOST_LONGEST = ADDRESS_CAPACITY - 1;
static const size_t PORT_LONGEST = PORT_CAPACITY - 1;
static const long PORT_HIGHEST = 65535;

// One entry of the list, as spans of the list's text.
struct ServerEntry {
    const char *host;
    size_t host_length;
    const char *port;   // DEFAULT_PORT when the entry names none
    size_t port_length;
};

static bool is_list_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
           c == ',';
}

// Moves past separators and comments.
static const char *skip_separators(const char *at)
{
    for (;;) {
        while (*at != '\0' && is_list_separator(*at))
            at++;
        if (*at != '#')
            return at;
        while (*at != '\0' && *at != '\n')
            at++;
    }
}

// Finds the next entry's text at or after *cursor and moves *cursor past
// it; false when only separators and comments are left. A comment may
// follow an entry directly.
static bool next_entry_text(const char **cursor, const char **text, size_t *length)
{
    const char *start = skip_separators(*cursor);
    if (*start == '\0')
        return false;
    const char *end = start;
    while (*end != '\0' && !is_list_separator(*end) && *end != '#')
        end++;
    *text = start;
    *length = (size_t)(end - start);
    *cursor = end;
    return true;
}

// 1 to 5 digits, 1 to 65535.
static bool port_is_readable(const char *port, size_t length)
{
    if (length < 1 || length > PORT_LONGEST)
        return false;
    long value = 0;
    for (size_t i = 0; i < length; i++) {
        if (port[i] < '0' || port[i] > '9')
            return false;
        value = value * 10 + (port[i] - '0');
    }
    return value >= 1 && value <= PORT_HIGHEST;
}

// A dotted address: four numbers from 0 to 255 without leading zeros.
static bool is_dotted_address(const char *text, size_t length)
{
    int parts = 0;
    size_t at = 0;
    while (parts < 4) {
        const size_t start = at;
        int value = 0;
        while (at < length && at - start < 3 && text[at] >= '0' && text[at] <= '9')
            value = value * 10 + (text[at++] - '0');
        const size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return false;
        parts++;
        if (parts < 4 && (at == length || text[at++] != '.'))
            return false;
    }
    return at == length;
}

static bool is_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// A host as the list takes it: a dotted address, or a host name in lower
// case, labels of letters, digits and '-' (neither first nor last) between
// single dots. Digits and dots alone are an address or nothing (127.1 is
// no name).
static bool is_listable_host(const char *text, size_t length)
{
    if (length < 1 || length > HOST_LONGEST)
        return false;
    bool only_digits = true;
    size_t label = 0;   // where the current label starts
    for (size_t at = 0; at <= length; at++) {
        if (at == length || text[at] == '.') {
            if (at == label || text[label] == '-' || text[at - 1] == '-')
                return false;
            label = at + 1;
            continue;
        }
        if (!is_name_character(text[at]))
            return false;
        only_digits = only_digits && text[at] >= '0' && text[at] <= '9';
    }
    return only_digits ? is_dotted_address(text, length) : true;
}

// Splits an entry's text (which holds no separator) into host and port;
// false when it is not HOST or HOST:PORT.
static bool read_entry(const char *text, size_t length, ServerEntry *entry)
{
    size_t host_length = 0;
    while (host_length < length && text[host_length] != ':')
        host_length++;
    if (!is_listable_host(text, host_length))
        return false;
    entry->host = text;
    entry->host_length = host_length;
    if (host_length == length) {
        entry->port = DEFAULT_PORT;
        entry->port_length = sizeof DEFAULT_PORT - 1;
        return true;
    }
    entry->port = text + host_length + 1;
    entry->port_length = length - host_length - 1;
    return port_is_readable(entry->port, entry->port_length);
}

static char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

static bool is_entry_host(const ServerEntry *entry, const char *address)
{
    size_t i = 0;
    for (; i < entry->host_length; i++)
        if (address[i] == '\0' || ascii_lower(address[i]) != ascii_lower(entry->host[i]))
            return false;
    return address[i] == '\0';
}

static bool is_entry_port(const ServerEntry *entry, const char *port)
{
    return strlen(port) == entry->port_length &&
           memcmp(port, entry->port, entry->port_length) == 0;
}

static void copy_span(char *field, const char *text, size_t length)
{
    memcpy(field, text, length);
    field[length] = '\0';
}

// Whether entry serves the request in status: any entry when the request
// names no address, else an entry of its host, of its port too when it
// names one.
static bool entry_serves(const ServerEntry *entry, const ServerStatus *status)
{
    if (status->address[0] == '\0')
        return true;
    return is_entry_host(entry, status->address) &&
           (status->port[0] == '\0' || is_entry_port(entry, status->port));
}

static void set_problem(ListProblem *problem, ListFault fault, int position, const char *entry,
                        size_t length)
{
    problem->fault = fault;
    problem->position = position;
    problem->entry = entry;
    problem->length = length;
}

static bool is_star(const char *text, size_t length)
{
    return length == 1 && text[0] == '*';
}

// The fault of one entry of a list whose first entry was "*" (star), or
// LIST_FAULT_NONE when it is an entry.
static ListFault entry_fault(const char *text, size_t length, bool star)
{
    ServerEntry entry;
    if (star || memchr(text, '*', length) != nullptr)
        return LIST_FAULT_STAR;
    return read_entry(text, length, &entry) ? LIST_FAULT_NONE : LIST_FAULT_ENTRY;
}

void site_list_of_text(const char *list_text, const char *source, SiteList *list)
{
    list->text = list_text;
    list->source = source;
    list->entry_count = 0;
    list->meaning = LIST_ANY_SERVER;
    set_problem(&list->problem, LIST_FAULT_NONE, 0, nullptr, 0);
    if (list_text == nullptr)
        return;
    const char *cursor = list_text;
    const char *text = nullptr;
    size_t length = 0;
    const char *star = nullptr;   // the first entry, when it is "*"
    int position = 1;
    for (; next_entry_text(&cursor, &text, &length); position++) {
        if (position == 1 && is_star(text, length)) {
            star = text;
            continue;
        }
        const ListFault fault = entry_fault(text, length, star != nullptr);
        if (fault != LIST_FAULT_NONE) {
            // A star beside another entry is the star's fault.
            if (star != nullptr)
                set_problem(&list->problem, fault, 1, star, 1);
            else
                set_problem(&list->problem, fault, position, text, length);
            list->meaning = LIST_UNREADABLE;
            return;
        }
    }
    if (star != nullptr)
        return;
    list->entry_count = position - 1;
    list->meaning = list->entry_count == 0 ? LIST_EMPTY : LIST_SERVERS;
}

// The list file's text, read once per call of read_site_list.
static char list_file_text[LIST_FILE_LIMIT + 1];

void read_list_file(const char *path, SiteList *list)
{
    size_t length = 0;
    const FileReadOutcome outcome = read_regular_file(path, list_file_text, LIST_FILE_LIMIT,
                                                      &length);
    const ListFault fault = outcome == FILE_CANNOT_OPEN   ? LIST_FAULT_FILE_MISSING
                            : outcome == FILE_NOT_REGULAR ? LIST_FAULT_NOT_A_FILE
                            : outcome == FILE_TOO_LARGE   ? LIST_FAULT_TOO_LARGE
                            : memchr(list_file_text, '\0', length) != nullptr
                                ? LIST_FAULT_NUL
                                : LIST_FAULT_NONE;
    if (fault != LIST_FAULT_NONE) {
        site_list_of_text("", path, list);
        list->meaning = LIST_UNREADABLE;
        set_problem(&list->problem, fault, 0, nullptr, 0);
        return;
    }
    list_file_text[length] = '\0';
    site_list_of_text(list_file_text, path, list);
}

void read_site_list_from(const char *environment_list, const char *file,
                         const char *builtin_list, SiteList *list)
{
    if (environment_list != nullptr)
        site_list_of_text(environment_list, "VANTREL_SERVERS", list);
    else if (file[0] != '\0')
        read_list_file(file, list);
    else
        site_list_of_text(builtin_list[0] != '\0' ? builtin_list : nullptr, "the built-in list",
                          list);
}

void read_site_list(SiteList *list)
{
    read_site_list_from(getenv("VANTREL_SERVERS"), SERVERS_FILE, BUILTIN_SERVERS, list);
}

int read_list_entries(const SiteList *list, int first, ListedServer servers[], int capacity)
{
    if (list->meaning != LIST_SERVERS)
        return 0;
    const char *cursor = list->text;
    const char *text = nullptr;
    size_t length = 0;
    int count = 0;
    for (int position = 0; count < capacity && next_entry_text(&cursor, &text, &length);
         position++) {
        ServerEntry entry;
        if (position < first || !read_entry(text, length, &entry))
            continue;
        copy_span(servers[count].address, entry.host, entry.host_length);
        copy_span(servers[count].port, entry.port, entry.port_length);
        count++;
    }
    return count;
}

void describe_list_problem(const SiteList *list, char *text, size_t size)
{
    const ListProblem *problem = &list->problem;
    switch (problem->fault) {
    case LIST_FAULT_ENTRY:
    case LIST_FAULT_STAR: {
        // HOST:PORT at their longest, then "..." for a longer entry; a byte
        // that is not printable ASCII (a byte-order mark, say) as \xHH.
        const size_t longest = HOST_LONGEST + PORT_LONGEST + 1;
        const bool cut = problem->length > longest;
        const size_t shown = cut ? longest : problem->length;
        char entry[4 * (HOST_LONGEST + PORT_LONGEST + 1) + 1];
        size_t used = 0;
        for (size_t k = 0; k < shown && problem->entry != nullptr; k++) {
            const unsigned char c = (unsigned char)problem->entry[k];
            if (c > ' ' && c < 0x7F && c != '\\')
                entry[used++] = (char)c;
            else
                used += (size_t)snprintf(entry + used, sizeof entry - used, "\\x%02X", c);
        }
        entry[used] = '\0';
        (void)snprintf(text, size, "entry %d, \"%s%s\", %s", problem->position, entry,
                       cut ? "..." : "",
                       problem->fault == LIST_FAULT_STAR
                           ? "holds a * (a list of any server is the one entry *)"
                           : "is not HOST or HOST:PORT (HOST a lower-case host name or a "
                             "dotted address, PORT from 1 to 65535)");
        return;
    }
    case LIST_FAULT_NUL:
        (void)snprintf(text, size, "%s holds a NUL byte", list->source);
        return;
    case LIST_FAULT_FILE_MISSING:
        (void)snprintf(text, size, "%s cannot be opened for reading", list->source);
        return;
    case LIST_FAULT_NOT_A_FILE:
        (void)snprintf(text, size, "%s is not a regular file", list->source);
        return;
    case LIST_FAULT_TOO_LARGE:
        (void)snprintf(text, size, "%s is larger than %d KB", list->source,
                       LIST_FILE_LIMIT / 1024);
        return;
    case LIST_FAULT_NONE:
        break;
    }
    (void)snprintf(text, size, "%s can be read", list->source);
}

const char *hold_to_server_list(ServerStatus *status, const SiteList *list)
{
    if (list->meaning == LIST_ANY_SERVER)
        return "";
    if (list->meaning == LIST_UNREADABLE)
        return SERVER_LIST_UNREADABLE_MESSAGE;

    const char *cursor = list->text;
    const char *text = nullptr;
    size_t length = 0;
    ServerEntry entry;
    ServerEntry chosen = {};
    bool found = false;
    while (!found && next_entry_text(&cursor, &text, &length)) {
        if (read_entry(text, length, &entry) && entry_serves(&entry, status)) {
            chosen = entry;
            found = true;
        }
    }
    if (!found)
        return SERVER_NOT_LISTED_MESSAGE;
    if (status->address[0] == '\0') {
        copy_span(status->address, chosen.host, chosen.host_length);
        copy_span(status->port, chosen.port, chosen.port_length);
    } else if (status->port[0] == '\0') {
        copy_span(status->port, chosen.port, chosen.port_length);
    }
    return "";
}
