// request/servers.cpp -- the site's own list of game servers.
//
// The list comes from the web server's configuration, never from the
// visitor: entries separated by white space or commas, each HOST or
// HOST:PORT. A request passes only when it names a server exactly as the
// list spells it. Nothing is resolved here, so no other spelling of a
// listed address (127.1, 2130706433, localhost for 127.0.0.1) and no other
// spelling of a port (02302 for 2302) ever passes for it; only ASCII
// letters of the host are compared without case.
#include "request/servers.h"

#include "build_settings.h"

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

// Finds the next entry's text at or after *cursor and moves *cursor past
// it; false when only separators are left.
static bool next_entry_text(const char **cursor, const char **text, size_t *length)
{
    const char *start = *cursor;
    while (*start != '\0' && is_list_separator(*start))
        start++;
    if (*start == '\0')
        return false;
    const char *end = start;
    while (*end != '\0' && !is_list_separator(*end))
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

// Splits an entry's text (which holds no separator) into host and port;
// false when it is not HOST or HOST:PORT.
static bool read_entry(const char *text, size_t length, ServerEntry *entry)
{
    size_t host_length = 0;
    while (host_length < length && text[host_length] != ':') {
        if (text[host_length] == '&')
            return false;
        host_length++;
    }
    if (host_length < 1 || host_length > HOST_LONGEST)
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

const char *site_server_list(void)
{
    const char *list_text = getenv("VANTREL_SERVERS");
    if (list_text != nullptr)
        return list_text;
    return BUILTIN_SERVERS[0] != '\0' ? BUILTIN_SERVERS : nullptr;
}

bool lists_any_server(const char *list_text)
{
    return list_text == nullptr || strcmp(list_text, "*") == 0;
}

int read_server_list(const char *list_text, ListedServer servers[], int capacity,
                     ListProblem *problem)
{
    const char *cursor = list_text;
    const char *text = nullptr;
    size_t length = 0;
    int count = 0;
    for (int position = 1; next_entry_text(&cursor, &text, &length); position++) {
        ServerEntry entry;
        if (!read_entry(text, length, &entry)) {
            problem->position = position;
            problem->entry = text;
            problem->length = length;
            return -1;
        }
        if (count < capacity) {
            copy_span(servers[count].address, entry.host, entry.host_length);
            copy_span(servers[count].port, entry.port, entry.port_length);
            count++;
        }
    }
    return count;
}

const char *hold_to_server_list(ServerStatus *status, const char *list_text)
{
    if (lists_any_server(list_text))
        return "";

    const char *cursor = list_text;
    const char *text = nullptr;
    size_t length = 0;
    ServerEntry entry;
    ServerEntry chosen = {};
    bool found = false;
    while (next_entry_text(&cursor, &text, &length)) {
        if (!read_entry(text, length, &entry))
            return SERVER_LIST_UNREADABLE_MESSAGE;
        if (!found && entry_serves(&entry, status)) {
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
