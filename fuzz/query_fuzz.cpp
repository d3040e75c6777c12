// Query text from any visitor and the site's list of servers: the one
// request reader, then the page frame around the ERROR line that the
// request ends with (its refusal, or the sentence of a failed exchange).
//
// Input: the query text, then, after a zero byte, the site's list; without
// a zero byte the site has no list.
#include "checks.h"
#include "request_checks.h"

#include "page/page.h"
#include "query/query.h"
#include "request/params.h"

#include <cstdint>
#include <cstring>

namespace {

std::string frame_page(const uint8_t *data, size_t size)
{
    InputCursor input = {data, size};
    const OptionalText query = {true, take_text(&input)};
    const OptionalText list = {memchr(data, 0, size) != nullptr, take_text(&input)};
    ServerStatus status;
    clear_status(&status);
    Request request;
    SiteList site_list;
    site_list_of_text(list.c_str(), "VANTREL_SERVERS", &site_list);
    const char *refusal = read_request(query.c_str(), &site_list, &status, &request);
    check_request_reading(query, list, status, request, refusal);
    const long refresh = request.refresh;
    return capture_page([&status, refresh, refusal] {
        write_page_head(&status, refresh);
        write_error_line(refusal[0] != '\0' ? refusal : RECEIVE_FAILED_MESSAGE);
        write_page_foot();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string page = frame_page(data, size);
    check_page(page);
    require(page == frame_page(data, size), "the same request gives the same page twice");
    return 0;
}
