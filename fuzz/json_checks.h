// What the fuzz targets assert about the status as JSON: one well-formed
// JSON text (RFC 8259) of UTF-8, safe inside an HTML script element, with
// the keys and values of the record it was written from.
#ifndef VANTREL_FUZZ_JSON_CHECKS_H
#define VANTREL_FUZZ_JSON_CHECKS_H

#include "request/status.h"

#include <nlohmann/json.hpp>

#include <string>

// Keeps the keys in the order of the text, so that their order is checked.
using Json = nlohmann::ordered_json;

// The answer is the JSON CGI header, then one JSON text and a line end: no
// raw control character, '<', '>', '&', U+2028 or U+2029 anywhere in it,
// and nothing after the text. Returns the text parsed.
Json check_json_text(const std::string &answer);

// object is one server's answer written from status and message (the
// exchange's outcome, the empty text for a report): address and port, ok,
// then the error and its reason, or the round trip, the 16 server values in
// their order (the counts as numbers when clean) and the reply's further
// pairs, the teams the reply had in a team game and the rows of the player
// table. A value of plain printable
// ASCII stands in the JSON as it stands in the reply.
void check_json_server(const Json &object, const ServerStatus &status, const char *message);

#endif
