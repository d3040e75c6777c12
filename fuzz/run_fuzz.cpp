// A whole run's decisions with the network replaced: the query text and the
// site's list go through the one request reader as in main, the outcome of
// each exchange is taken from the input instead of a socket, and the answer
// (a single server's or the overview, page or JSON) is written by the same
// writers that main calls. Every answer is written in both forms, so the
// JSON writer sees every input.
//
// Input: a flag byte (bit 0: no QUERY_STRING; bit 1: no list); the query
// text up to a zero byte; the list up to a zero byte; then one record per
// server asked, in order: an outcome byte (success or one of the
// exchange's sentences), a two-byte length and that many reply bytes. A
// server without a record stays silent. A success whose bytes do not
// answer the query ends as the exchange ends it: the datagram is dropped
// and the second runs out.
#include "checks.h"
#include "json_checks.h"
#include "request_checks.h"

#include "list/ask.h"
#include "list/servers.h"
#include "platform/platform.h"
#include "query/query.h"
#include "request/answer.h"
#include "request/params.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char *const OUTCOMES[] = {"", RECEIVE_FAILED_MESSAGE, RECEIVE_TIMED_OUT_MESSAGE,
                                SEND_FAILED_MESSAGE, TIMEOUT_NOT_SET_MESSAGE,
                                SOCKET_FAILED_MESSAGE};
const size_t OUTCOME_COUNT = sizeof OUTCOMES / sizeof OUTCOMES[0];

struct Outcome {
    const char *message;
    std::string reply;       // what the exchange hands over on success
    QueryFailure failure;    // why it failed, any of them beside any sentence
};

struct RunInput {
    OptionalText query;
    OptionalText list;
    std::vector<Outcome> outcomes;
};

Outcome take_outcome(InputCursor *input)
{
    const size_t chosen = (size_t)std::max(take_byte(input), 0);
    Outcome outcome = {OUTCOMES[chosen % OUTCOME_COUNT], "",
                       (QueryFailure)(QUERY_TIMED_OUT + chosen / OUTCOME_COUNT % 5)};
    const int high = std::max(take_byte(input), 0), low = std::max(take_byte(input), 0);
    outcome.reply = take_bytes(input, (size_t)(high << 8 | low) % (REPLY_CAPACITY + 1));
    if (outcome.message[0] == '\0' &&
        !is_reply_to_query(outcome.reply.data(), (int)outcome.reply.size()))
        outcome.message = timed_out_message();
    if (outcome.message[0] == '\0')
        outcome.failure = QUERY_ANSWERED;
    return outcome;
}

RunInput split_input(const uint8_t *data, size_t size)
{
    InputCursor input = {data, size};
    const int flags = std::max(take_byte(&input), 0);
    RunInput run;
    run.query = {(flags & 1) == 0, take_text(&input)};
    run.list = {(flags & 2) == 0, take_text(&input)};
    while (input.left > 0)
        run.outcomes.push_back(take_outcome(&input));
    return run;
}

Outcome outcome_of(const RunInput &input, size_t server)
{
    if (server < input.outcomes.size())
        return input.outcomes[server];
    return {timed_out_message(), "", QUERY_TIMED_OUT};
}

// The answer in both forms, the one asked for first.
struct Answers {
    std::string asked;
    std::string other;
};

Answers write_both(const Request &request, const std::function<void(const Request &)> &write)
{
    // The other form of a page is its JSON; of JSON or metrics, the page.
    Request other = request;
    other.json = !request.json && !request.metrics;
    other.metrics = false;
    return {capture_page([&] { write(request); }), capture_page([&] { write(other); })};
}

bool is_json(const std::string &answer)
{
    return answer.rfind("Content-type: application/json", 0) == 0;
}

bool is_metrics(const std::string &answer)
{
    return answer.rfind("Content-type: text/plain", 0) == 0;
}

// Whether an answer's CGI header says that no cache may keep it.
bool says_no_store(const std::string &answer)
{
    const size_t end = answer.find("\n\n");
    return answer.substr(0, end).find("\nCache-Control: no-store") != std::string::npos;
}

void check_server_answer(const std::string &answer, const ServerStatus &status,
                         const char *message, bool refused = false)
{
    require(says_no_store(answer) == refused, "only a refusal says no-store", answer);
    if (is_json(answer)) {
        check_json_server(check_json_text(answer), status, message);
        return;
    }
    if (is_metrics(answer)) {
        check_metrics(answer);
        return;
    }
    check_page(answer);
    const std::string error_line = "<span class=\"ltblue\">ERROR:</span> ";
    if (message[0] == '\0') {
        require(answer.find(error_line) == std::string::npos, "a report has no ERROR line",
                answer);
        return;
    }
    require(answer.find(error_line + message + "\n") != std::string::npos,
            "a run that ends without a report shows its sentence", answer);
    require(answer.find("<table>") == std::string::npos, "a run without a reply has no report",
            answer);
}

// What the exchange would leave in answer for outcome.
void take_outcome_into(const Outcome &outcome, ServerAnswer *answer)
{
    answer->message = outcome.message;
    answer->failure = outcome.failure;
    answer->reply_length = -1;
    answer->round_trip_us = -1;
    if (outcome.message[0] != '\0')
        return;
    memcpy(answer->reply, outcome.reply.data(), outcome.reply.size());
    answer->reply_length = (int)outcome.reply.size();
    answer->round_trip_us = 1000 + answer->reply_length;
}

// What the harness's AskServers hands main: each server the outcome of its
// record of the input, in order; and what it handed, kept for the checks.
struct InputAsking {
    const RunInput *input;
    std::vector<ServerAnswer> asked;   // as handed over, before main decodes them
};

bool ask_from_input(ServerAnswer answers[], int count, void *context)
{
    InputAsking *asking = static_cast<InputAsking *>(context);
    for (int k = 0; k < count; k++)
        take_outcome_into(outcome_of(*asking->input, (size_t)k), &answers[k]);
    asking->asked.assign(answers, answers + count);
    return true;
}

// One server asked: the outcome of the input's first record, decoded as
// main decodes it; the decoder, again on an exact copy of the reply (after a
// failed exchange there is nothing to read), reads nothing past its end.
void check_single_run(const Answers &answers, const InputAsking &asking)
{
    require(asking.asked.size() == 1, "a single page asks one server");
    ServerAnswer answer = asking.asked[0];
    const Outcome outcome = outcome_of(*asking.input, 0);
    const bool succeeded = outcome.message[0] == '\0';
    ExactCopy reply(reinterpret_cast<const unsigned char *>(outcome.reply.data()),
                    succeeded ? outcome.reply.size() : 0);
    if (succeeded) {
        ServerStatus exact = answer.status;
        parse_status_reply(reply.bytes, (int)reply.size, &exact);
        check_references(exact, reply.bytes, reply.size);
    }
    decode_answers(&answer, 1);
    check_server_answer(answers.asked, answer.status, outcome.message);
    check_server_answer(answers.other, answer.status, outcome.message);
}

void check_overview(const std::string &answer, const ServerAnswer answers[], int count)
{
    if (is_metrics(answer)) {
        check_metrics(answer);
        return;
    }
    if (!is_json(answer)) {
        check_page(answer);
        size_t rows = 0;
        const std::string row = "<tr>\n";   // a server's row; the heading's has its class
        for (size_t at = answer.find(row); at != std::string::npos; at = answer.find(row, at + 1))
            rows++;
        require(rows == (size_t)count, "the overview has a row per listed server", answer);
        return;
    }
    const Json overview = check_json_text(answer);
    require(overview.is_object() && overview.size() == 1 && overview.contains("servers") &&
                overview["servers"].is_array() && overview["servers"].size() == (size_t)count,
            "an overview is {\"servers\":[...]}, an object a listed server", answer);
    for (int k = 0; k < count; k++)
        check_json_server(overview["servers"][k], answers[k].status, answers[k].message);
}

// Every server of the list asked, each getting its own record's outcome:
// the list's first 32 servers in its order, decoded as main decodes them.
void check_overview_run(const Answers &written, const RunInput &input, const InputAsking &asking)
{
    std::vector<ModelEntry> entries;
    const bool readable = model_list(input.list.text, &entries);
    std::vector<ServerAnswer> answers = asking.asked;
    const int count = (int)answers.size();
    require(readable && count == (int)std::min(entries.size(), (size_t)BATCH_CAPACITY),
            "the overview takes the list's first 32 servers");
    for (int k = 0; k < count; k++) {
        check_target_fields(answers[k].status);
        require(answers[k].status.address == entries[k].host &&
                    answers[k].status.port == entries[k].port,
                "the overview's servers are the list's, in its order", answers[k].status.address);
    }
    decode_answers(answers.data(), count);
    for (int k = 0; k < count; k++)
        if (answers[k].message[0] == '\0')
            check_references(answers[k].status, answers[k].reply,
                             (size_t)answers[k].reply_length);
    check_overview(written.asked, answers.data(), count);
    check_overview(written.other, answers.data(), count);
}

// main's own run after the network has started, in both forms: read_request,
// then answer_request with the servers asked from the input.
Answers run(const RunInput &input)
{
    ServerStatus status;
    clear_status(&status);
    Request request;
    SiteList list;
    site_list_of_text(input.list.c_str(), "VANTREL_SERVERS", &list);
    const char *refusal = read_request(getenv("QUERY_STRING"), &list, &status,
                                       &request);
    check_request_reading(input.query, input.list, status, request, refusal);
    InputAsking asking = {&input, {}};
    Answers answers = write_both(request, [&](const Request &form) {
        require(answer_request(&status, &form, refusal, &list, ask_from_input, &asking) == 0,
                "a run with a socket ends with status 0");
    });
    if (refusal[0] != '\0') {
        require(asking.asked.empty(), "a refused request asks no server");
        check_server_answer(answers.asked, status, refusal, true);
        check_server_answer(answers.other, status, refusal, true);
    } else if (request.all_servers) {
        check_overview_run(answers, input, asking);
    } else {
        check_single_run(answers, asking);
    }
    return answers;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enter_picture_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const RunInput input = split_input(data, size);
    if (input.query.present)
        set_query_string(reinterpret_cast<const unsigned char *>(input.query.text.data()),
                         input.query.text.size());
    else
        unset_query_string();
    const Answers first = run(input);
    const Answers second = run(input);
    require(first.asked == second.asked && first.other == second.other,
            "the same run gives the same answer twice");
    return 0;
}
