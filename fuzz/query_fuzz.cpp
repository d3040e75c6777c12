// Query text from any visitor: the request parameters, then the page frame
// around an ERROR line, the page a failed exchange gets.
#include "checks.h"

#include "page/page.h"
#include "query/query.h"
#include "request/params.h"

#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace {

std::string local_name;

// The value after the first occurrence of name, up to the next '&', cut to
// capacity - 1 bytes; found tells whether name occurs at all.
std::string value_of(const std::string &query, const std::string &name, size_t capacity,
                     bool *found = nullptr)
{
    size_t at = query.find(name);
    if (found != nullptr)
        *found = at != std::string::npos;
    if (at == std::string::npos)
        return "";
    std::string value = query.substr(at + name.size());
    return value.substr(0, std::min(value.find('&'), capacity - 1));
}

void check_parameters(const std::string &query, const ServerStatus &status, long refresh)
{
    check_target_fields(status);
    std::string address = value_of(query, "address=", ADDRESS_CAPACITY);
    require(status.address == (address.empty() ? local_name : address),
            "address is the first value, cut to 64, or the local name", status.address);
    std::string port = value_of(query, "port=", PORT_CAPACITY);
    require(status.port == (port.empty() ? std::string(DEFAULT_PORT) : port),
            "port is the first value, cut to 5, or 2302", status.port);
    bool found = false;
    std::string refresh_text = value_of(query, "refresh=", REFRESH_TEXT_CAPACITY, &found);
    require(refresh == (found ? leading_integer(refresh_text.c_str()) : 0),
            "refresh is the number at the start of its first value, cut to 10",
            refresh_text);
}

std::string frame_page(const uint8_t *data, size_t size)
{
    std::string query(reinterpret_cast<const char *>(data),
                      strnlen(reinterpret_cast<const char *>(data), size));
    set_query_string(data, size);
    ServerStatus status;
    clear_status(&status);
    Request request;
    const char *refusal = read_request(query.c_str(), nullptr, &status, &request);
    const long refresh = request.refresh;
    if (refusal[0] == '\0' && !request.all_servers)
        check_parameters(query, status, refresh);
    return capture_page([&status, refresh] {
        write_page_head(&status, refresh);
        write_error_line(RECEIVE_FAILED_MESSAGE);
        write_page_foot();
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char name[ADDRESS_CAPACITY] = {0};
    local_host_name(name, sizeof name);
    local_name = name;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string page = frame_page(data, size);
    check_page(page);
    require(page == frame_page(data, size), "the same query gives the same page twice");
    return 0;
}
