// request/params.h -- the request: the parameters taken from the query
// text, held to the site's list of game servers.
#ifndef VANTREL_PARAMS_H
#define VANTREL_PARAMS_H

#include "list/servers.h"
#include "request/status.h"

#include <cstddef>

// The longest values kept, with their NUL: a refresh of 10 characters; a
// view or format one longer than its only value, so that a longer value
// never passes for it once cut.
const int REFRESH_TEXT_CAPACITY = 11;
const int VIEW_TEXT_CAPACITY = 5;     // "all"
const int FORMAT_TEXT_CAPACITY = 9;   // "metrics"

// The ERROR lines of a request that is not answered at all.
extern const char REQUEST_NOT_ANSWERED_MESSAGE[];
extern const char NO_SERVER_LIST_MESSAGE[];

// Whether the program runs under a web server (GATEWAY_INTERFACE is set),
// so that the request comes from a visitor and the arguments are not the
// admin's.
bool run_by_web_server(void);

// What a request asks for besides its server.
struct Request {
    long refresh;        // reload interval in seconds, 0 for none
    bool all_servers;    // view=all: every server of the site's list
    bool json;           // format=json: the status as data
    bool metrics;        // format=metrics: the status as Prometheus metrics
};

// Reads the request out of query_text (null: none) into status and
// *request, and holds it to the site's list (as read_site_list gives it). Returns the empty text when the request is
// answered, otherwise the sentence that refuses it.
//
// An answered single-server request has an address and a port in status,
// the local host's name and DEFAULT_PORT standing in for what neither the
// request nor the list gave. A refused one keeps what the request gave,
// empty where it gave nothing, so that a refusal never shows the web host's
// own name. An overview leaves status empty. A request refused for its
// form, or an overview on a site without a list, is answered with the page
// whatever format it asked for: request->json and request->metrics are then
// false.
const char *read_request(const char *query_text, const SiteList *server_list,
                         ServerStatus *status, Request *request);

// Copies the value that follows the first occurrence of param_name (a name
// with its equals sign) in query_text, up to the next '&', into
// value_buffer, cut to capacity - 1 bytes and terminated. Returns whether
// param_name occurs; when it does not, value_buffer is left untouched.
bool copy_param_value(const char *query_text, const char *param_name,
                      char *value_buffer, size_t capacity);

#endif
