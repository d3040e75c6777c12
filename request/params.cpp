// request/params.cpp -- reads the request out of the query text.
//
// The names are found by a plain substring search over the whole text and
// the values are taken as they stand, without URL decoding: "xport=9" sets
// the port and "%20" stays three characters.
#include "request/params.h"

#include "list/servers.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

const char REQUEST_NOT_ANSWERED_MESSAGE[] = "This request is not one that this site answers.";
const char NO_SERVER_LIST_MESSAGE[] = "This site has no list of game servers to show.";

bool run_by_web_server(void)
{
    return getenv("GATEWAY_INTERFACE") != nullptr;
}

bool copy_param_value(const char *query_text, const char *param_name,
                      char *value_buffer, size_t capacity)
{
    const char *found = strstr(query_text, param_name);
    if (found == nullptr)
        return false;

    const char *value = found + strlen(param_name);
    size_t length = 0;
    while (length < capacity - 1 && value[length] != '\0' && value[length] != '&')
        length++;
    memcpy(value_buffer, value, length);
    value_buffer[length] = '\0';
    return true;
}

// Whether the query text names param_name with a value other than the one
// it may have; sets *chosen when it names that value.
static bool names_other_value(const char *query_text, const char *param_name,
                              const char *only_value, char *value_buffer, size_t capacity,
                              bool *chosen)
{
    if (!copy_param_value(query_text, param_name, value_buffer, capacity))
        return false;
    *chosen = strcmp(value_buffer, only_value) == 0;
    return !*chosen;
}

// The parameters as the query text gives them: address and port stay empty
// where it gives none. Returns the refusal of a form the site does not
// answer, else the empty text.
static const char *read_request_values(const char *query_text, ServerStatus *status,
                                       Request *request)
{
    char refresh_text[REFRESH_TEXT_CAPACITY];
    char view_text[VIEW_TEXT_CAPACITY];
    char format_text[FORMAT_TEXT_CAPACITY];

    const bool names_address = copy_param_value(query_text, "address=", status->address,
                                                sizeof status->address);
    const bool names_port = copy_param_value(query_text, "port=", status->port,
                                             sizeof status->port);
    if (copy_param_value(query_text, "refresh=", refresh_text, sizeof refresh_text))
        request->refresh = leading_integer(refresh_text);
    if (names_other_value(query_text, "view=", "all", view_text, sizeof view_text,
                          &request->all_servers))
        return REQUEST_NOT_ANSWERED_MESSAGE;
    if (copy_param_value(query_text, "format=", format_text, sizeof format_text)) {
        request->json = strcmp(format_text, "json") == 0;
        request->metrics = strcmp(format_text, "metrics") == 0;
        if (!request->json && !request->metrics)
            return REQUEST_NOT_ANSWERED_MESSAGE;
    }
    // One overview, one query text: a cache keeps it once.
    if (request->all_servers && (names_address || names_port))
        return REQUEST_NOT_ANSWERED_MESSAGE;
    return "";
}

// A request refused for its form, or an overview without a list, gets the
// page whatever format it asked for.
static void answer_with_page(Request *request)
{
    request->json = false;
    request->metrics = false;
}

// The local host's name and DEFAULT_PORT for what is left empty.
static void fill_request_defaults(ServerStatus *status)
{
    if (status->address[0] == '\0')
        local_host_name(status->address, sizeof status->address);
    if (status->port[0] == '\0')
        memcpy(status->port, DEFAULT_PORT, sizeof DEFAULT_PORT);
}

const char *read_request(const char *query_text, const SiteList *server_list,
                         ServerStatus *status, Request *request)
{
    request->refresh = 0;
    request->all_servers = false;
    request->json = false;
    request->metrics = false;

    if (query_text != nullptr) {
        const char *refusal = read_request_values(query_text, status, request);
        if (refusal[0] != '\0') {
            answer_with_page(request);
            return refusal;
        }
    }
    if (request->all_servers) {
        if (server_list->meaning == LIST_SERVERS)
            return "";
        answer_with_page(request);
        return server_list->meaning == LIST_UNREADABLE ? SERVER_LIST_UNREADABLE_MESSAGE
                                                       : NO_SERVER_LIST_MESSAGE;
    }

    const char *refusal = hold_to_server_list(status, server_list);
    if (refusal[0] != '\0')
        return refusal;
    fill_request_defaults(status);
    return "";
}
