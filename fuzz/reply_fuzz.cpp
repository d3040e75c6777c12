// Reply bytes from any sender: the decoder, then the page head and the
// report written from what it stored, and the same record as JSON and as
// metrics.
#include "checks.h"
#include "json_checks.h"

#include "page/page.h"
#include "query/query.h"

#include <cstdint>
#include <cstring>

namespace {

// The page, then the JSON, of the record decoded from reply.
std::string report_answers(const ExactCopy &reply)
{
    ServerStatus status;
    clear_status(&status);
    strcpy(status.address, "127.0.0.1");
    strcpy(status.port, "2302");
    parse_status_reply(reply.bytes, (int)reply.size, &status);
    check_references(status, reply.bytes, reply.size);
    std::string page = capture_page([&status] {
        write_page_head(&status, 0);
        write_status_report(&status);
        write_page_foot();
    });
    check_page(page);
    const ServerOutcome outcome = {&status, "", "", 0, -1};
    std::string json = capture_page([&outcome] { write_json_answer(&outcome); });
    check_json_server(check_json_text(json), status, "");
    std::string metrics = capture_page([&outcome] { write_metrics_answer(&outcome); });
    check_metrics(metrics);
    return page + json + metrics;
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
    require(report_answers(reply) == report_answers(reply),
            "the same reply gives the same answers twice");
    return 0;
}
