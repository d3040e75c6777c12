// request/params.h -- the request parameters taken from QUERY_STRING.
#ifndef VANTREL_PARAMS_H
#define VANTREL_PARAMS_H

#include "request/status.h"

#include <cstddef>

const int REFRESH_TEXT_CAPACITY = 11;   // 10 characters + NUL

// Fills status->address and status->port from QUERY_STRING, with the local
// host's name and DEFAULT_PORT for a missing or empty value, and returns the
// reload interval in seconds (0 for none). Reports no failure.
long read_request_parameters(ServerStatus *status);

// The two halves of read_request_parameters: the values as the request
// gives them (address and port stay empty where it gives none), and then
// the defaults for what it left empty.
long read_request_values(ServerStatus *status);
void fill_request_defaults(ServerStatus *status);

// Copies the value that follows the first occurrence of param_name (a name
// with its equals sign) in query_text, up to the next '&', into
// value_buffer, cut to capacity - 1 bytes and terminated. Returns whether
// param_name occurs; when it does not, value_buffer is left untouched.
bool copy_param_value(const char *query_text, const char *param_name,
                      char *value_buffer, size_t capacity);

#endif
