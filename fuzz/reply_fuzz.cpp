// Reply bytes from any sender: the decoder, then the page head and the
// report written from what it stored.
#include "checks.h"

#include "page/page.h"
#include "query/query.h"

#include <cstdint>
#include <cstring>

namespace {

std::string report_page(const ExactCopy &reply)
{
    ServerStatus status;
    clear_status(&status);
    strcpy(status.address, "127.0.0.1");
    strcpy(status.port, "2302");
    parse_status_reply(reply.bytes, (int)reply.size, &status);
    check_references(status, reply.bytes, reply.size);
    return capture_page([&status] {
        write_page_head(&status, 0);
        write_status_report(&status);
        write_page_foot();
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enter_picture_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (size_t)REPLY_CAPACITY)
        return 0;   // the exchange never hands over more
    ExactCopy reply(data, size);
    std::string page = report_page(reply);
    check_page(page);
    require(page == report_page(reply), "the same reply gives the same page twice");
    return 0;
}
