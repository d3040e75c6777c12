// What the fuzz targets assert about reading a request: the parameters as
// the query text gives them, and the request held to the site's list, both
// checked against a plain model of the rules rather than the program's own
// reader. The list comes from the fuzz input too, so its parsing is fuzzed.
#ifndef VANTREL_FUZZ_REQUEST_CHECKS_H
#define VANTREL_FUZZ_REQUEST_CHECKS_H

#include "request/params.h"
#include "request/status.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A fuzz input read from the front.
struct InputCursor {
    const uint8_t *at;
    size_t left;
};

// The bytes up to the next zero byte (which is taken and dropped) or the end.
std::string take_text(InputCursor *input);
// The next byte, or -1 at the end.
int take_byte(InputCursor *input);
// The next count bytes, fewer at the end.
std::string take_bytes(InputCursor *input, size_t count);

// A text that may be absent, as the environment gives QUERY_STRING and the
// site's list.
struct OptionalText {
    bool present;
    std::string text;
    const char *c_str() const { return present ? text.c_str() : nullptr; }
};

// One server of the site's list as the model reads it.
struct ModelEntry {
    std::string host;
    std::string port;
};

// The list's entries as the model reads it: false when an entry is not
// HOST or HOST:PORT (a host of 1 to 64 bytes without '&', a port of 1 to 5
// digits from 1 to 65535).
// *any tells the list of the one entry "*" (which has no entries).
bool model_list(const std::string &list, std::vector<ModelEntry> *entries,
                bool *any = nullptr);

// Whether a list lets any server be asked: none, or "*".
bool model_lists_any(const OptionalText &list);

// read_request's result for query and list is the one the rules give:
// form refusals, the overview, the list's hold on a single server (an
// answered request names a listed server, or any server when the list is
// absent or "*"), the defaults, refresh, the JSON flag; a refused request
// shows what the request gave and never the local host's name.
void check_request_reading(const OptionalText &query, const OptionalText &list,
                           const ServerStatus &status, const Request &request,
                           const char *refusal);

#endif
