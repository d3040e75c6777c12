// A whole run's decisions with the network replaced: the query text goes
// through the request parameters as in main, the outcome of the exchange is
// taken from the input instead of a socket, and the page is chosen and
// written by the same write_exchange_page that main calls.
//
// Input: one byte that picks the outcome (success or one of the exchange's
// sentences) and, by its top bit, a request without QUERY_STRING; the query
// text up to a zero byte; then the reply bytes. A success whose bytes do not
// answer the query ends as the exchange ends it: the datagram is dropped and
// the second runs out.
#include "checks.h"

#include "query/query.h"
#include "request/answer.h"
#include "request/params.h"

#include <cstdlib>

#include <cstdint>
#include <cstring>

namespace {

const char *const OUTCOMES[] = {"", RECEIVE_FAILED_MESSAGE, RECEIVE_TIMED_OUT_MESSAGE,
                                SEND_FAILED_MESSAGE, TIMEOUT_NOT_SET_MESSAGE};
const size_t OUTCOME_COUNT = sizeof OUTCOMES / sizeof OUTCOMES[0];

struct RunInput {
    const char *message;
    bool has_query_string;
    const uint8_t *query;
    size_t query_size;
    const uint8_t *reply;
    size_t reply_size;
};

RunInput split_input(const uint8_t *data, size_t size)
{
    RunInput input = {OUTCOMES[0], true, data, 0, data, 0};
    if (size == 0)
        return input;
    input.message = OUTCOMES[(data[0] & 0x7F) % OUTCOME_COUNT];
    input.has_query_string = (data[0] & 0x80) == 0;
    input.query = data + 1;
    const void *zero = memchr(input.query, 0, size - 1);
    input.query_size = zero != nullptr ? (size_t)(static_cast<const uint8_t *>(zero) - input.query)
                                       : size - 1;
    input.reply = input.query + input.query_size + (zero != nullptr ? 1 : 0);
    input.reply_size = (size_t)(data + size - input.reply);
    if (input.message[0] == '\0' &&
        !is_reply_to_query(reinterpret_cast<const char *>(input.reply), (int)input.reply_size))
        input.message = RECEIVE_FAILED_MESSAGE;
    return input;
}

std::string run_page(const RunInput &input)
{
    ServerStatus status;
    clear_status(&status);
    Request request;
    (void)read_request(getenv("QUERY_STRING"), nullptr, &status, &request);
    request.all_servers = false;
    request.json = false;
    check_target_fields(status);

    const bool succeeded = input.message[0] == '\0';
    // After a failed exchange main's buffer holds nothing of worth, and the
    // length the failure left: neither may be read.
    ExactCopy reply(input.reply, succeeded ? input.reply_size : 0);
    if (succeeded)
        parse_status_reply(reply.bytes, (int)reply.size, &status);
    std::string page = capture_page([&] {
        write_server_answer(&status, &request, input.message);
    });
    if (succeeded)
        check_references(status, reply.bytes, reply.size);

    const std::string error_line = "<span class=\"ltblue\">ERROR:</span> ";
    if (succeeded) {
        require(page.find(error_line) == std::string::npos, "a report has no ERROR line", page);
    } else {
        require(page.find(error_line + input.message + "\n") != std::string::npos,
                "a failed exchange shows its sentence", page);
        require(page.find("<table>") == std::string::npos, "a failed exchange has no report",
                page);
    }
    return page;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enter_picture_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RunInput input = split_input(data, size);
    if (input.reply_size > (size_t)REPLY_CAPACITY)
        return 0;   // the exchange never hands over more
    if (input.has_query_string)
        set_query_string(input.query, input.query_size);
    else
        unset_query_string();
    std::string page = run_page(input);
    check_page(page);
    require(page == run_page(input), "the same run gives the same page twice");
    return 0;
}
