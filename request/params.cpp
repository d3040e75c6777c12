// request/params.cpp -- reads address, port and refresh out of the query text.
//
// The names are found by a plain substring search over the whole text and
// the values are taken as they stand, without URL decoding: "xport=9" sets
// the port and "%20" stays three characters.
#include "request/params.h"

#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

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

long read_request_values(ServerStatus *status)
{
    long refresh = 0;
    const char *query_text = getenv("QUERY_STRING");

    if (query_text != nullptr) {
        char refresh_text[REFRESH_TEXT_CAPACITY];
        copy_param_value(query_text, "address=", status->address,
                         sizeof status->address);
        copy_param_value(query_text, "port=", status->port,
                         sizeof status->port);
        if (copy_param_value(query_text, "refresh=", refresh_text,
                             sizeof refresh_text))
            refresh = leading_integer(refresh_text);
    }
    return refresh;
}

void fill_request_defaults(ServerStatus *status)
{
    if (status->address[0] == '\0')
        local_host_name(status->address, sizeof status->address);
    if (status->port[0] == '\0')
        memcpy(status->port, DEFAULT_PORT, sizeof DEFAULT_PORT);
}

long read_request_parameters(ServerStatus *status)
{
    long refresh = read_request_values(status);
    fill_request_defaults(status);
    return refresh;
}
