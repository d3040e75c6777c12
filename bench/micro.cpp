// bench/micro.cpp -- what decoding a reply and writing the page cost in
// themselves, without the process around them: parse_status_reply, the
// whole page (head, report, footer) and the same status as JSON written
// into a memory stream, and the page's outside texts written by
// write_escaped and, beside it, as plain text, for replies of 0, 6 and 16
// players and one that fills the 2048-byte buffer.
//
// Counters: reply_bytes and page_bytes, the sizes of one iteration's reply
// and page; bytes_per_second counts reply bytes. bench/run.sh turns them into
// nanoseconds per reply and per reply byte.
#include "page/page.h"
#include "query/query.h"
#include "request/status.h"
#include "bench/replies.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void count_bytes(benchmark::State &state, size_t reply_bytes)
{
    state.SetBytesProcessed((int64_t)(state.iterations() * reply_bytes));
    state.counters["reply_bytes"] = (double)reply_bytes;
}

void parse_reply(benchmark::State &state, ReplyShape shape)
{
    const std::string reply = benchmark_reply(shape);
    ServerStatus status;
    for (auto _ : state) {
        clear_status(&status);
        parse_status_reply(reply.data(), (int)reply.size(), &status);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    count_bytes(state, reply.size());
}

// The record of a run that asked 127.0.0.1:2302 and received reply; its
// texts refer into reply, which must outlive it.
void decode_for_page(const std::string &reply, ServerStatus *status)
{
    clear_status(status);
    snprintf(status->address, sizeof status->address, "127.0.0.1");
    snprintf(status->port, sizeof status->port, "2302");
    parse_status_reply(reply.data(), (int)reply.size(), status);
}

// One answer as main writes it after a successful exchange, into a memory
// stream that is rewound for every answer; the picture files are tested in
// the project folder, where they lie as in an installed CGI folder.
void write_answer(benchmark::State &state, ReplyShape shape,
                  void (*write)(const ServerStatus *status))
{
    const std::string reply = benchmark_reply(shape);
    ServerStatus status;
    decode_for_page(reply, &status);

    static char buffer[64 * 1024];
    FILE *stream = fmemopen(buffer, sizeof buffer, "w");
    if (stream == nullptr || chdir(PROJECT_FOLDER) == -1) {
        state.SkipWithError("no memory stream or no picture folder");
        return;
    }
    set_page_stream(stream);
    long page_bytes = 0;
    for (auto _ : state) {
        rewind(stream);
        write(&status);
        fflush(stream);
        page_bytes = ftell(stream);
        benchmark::ClobberMemory();
    }
    set_page_stream(nullptr);
    fclose(stream);
    count_bytes(state, reply.size());
    state.counters["page_bytes"] = (double)page_bytes;
}

// The page, with a refresh line, as a typical request asks for one.
void write_report_page(const ServerStatus *status)
{
    write_page_head(status, 30);
    write_status_report(status);
    write_page_foot();
}

void write_report_json(const ServerStatus *status)
{
    const ServerOutcome outcome = {status, "", "", 250, -1};
    write_json_answer(&outcome);
}

void write_page(benchmark::State &state, ReplyShape shape)
{
    write_answer(state, shape, write_report_page);
}

void write_json(benchmark::State &state, ReplyShape shape)
{
    write_answer(state, shape, write_report_json);
}

// Every outside text of the record, as the page holds them (the server's
// name twice: title and table), written by write_escaped or, for the cost
// without it, as plain text.
void write_outside_texts(const ServerStatus &status, void (*write)(const char *))
{
    if (status.info[INFO_SERVER_NAME] != nullptr)
        write(status.info[INFO_SERVER_NAME]);
    for (const char *value : status.info)
        if (value != nullptr)
            write(value);
    write(status.address);
    write(status.port);
    for (const PlayerSlot &player : status.players) {
        if (player.name != nullptr)
            write(player.name);
        if (player.score != nullptr)
            write(player.score);
    }
    for (const char *score : {status.teams.redScore, status.teams.blueScore})
        if (score != nullptr)
            write(score);
}

void outside_texts(benchmark::State &state, ReplyShape shape, void (*write)(const char *))
{
    const std::string reply = benchmark_reply(shape);
    ServerStatus status;
    decode_for_page(reply, &status);

    static char buffer[64 * 1024];
    FILE *stream = fmemopen(buffer, sizeof buffer, "w");
    if (stream == nullptr) {
        state.SkipWithError("no memory stream");
        return;
    }
    set_page_stream(stream);
    for (auto _ : state) {
        rewind(stream);
        write_outside_texts(status, write);
        fflush(stream);
        benchmark::ClobberMemory();
    }
    set_page_stream(nullptr);
    fclose(stream);
    count_bytes(state, reply.size());
}

void escaped_texts(benchmark::State &state, ReplyShape shape)
{
    outside_texts(state, shape, write_escaped);
}

void plain_texts(benchmark::State &state, ReplyShape shape)
{
    outside_texts(state, shape, write_text);
}

struct Shape {
    const char *name;
    ReplyShape shape;
};

const Shape SHAPES[] = {
    {"players:0", NO_PLAYERS},
    {"players:6", SIX_PLAYERS},
    {"players:16", SIXTEEN_PLAYERS},
    {"bytes:2048", FULL_BUFFER},
};

} // namespace

// The least of the repetitions: on a shared machine the figure that other
// work disturbed least.
double least(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

int main(int argc, char **argv)
{
    for (const Shape &shape : SHAPES)
        benchmark::RegisterBenchmark((std::string("parse_status_reply/") + shape.name).c_str(),
                                     parse_reply, shape.shape)
            ->ComputeStatistics("min", least);
    for (const Shape &shape : SHAPES)
        benchmark::RegisterBenchmark((std::string("write_page/") + shape.name).c_str(),
                                     write_page, shape.shape)
            ->ComputeStatistics("min", least);
    for (const Shape &shape : SHAPES)
        benchmark::RegisterBenchmark((std::string("write_json/") + shape.name).c_str(),
                                     write_json, shape.shape)
            ->ComputeStatistics("min", least);
    for (const Shape &shape : SHAPES) {
        benchmark::RegisterBenchmark((std::string("write_escaped/") + shape.name).c_str(),
                                     escaped_texts, shape.shape)
            ->ComputeStatistics("min", least);
        benchmark::RegisterBenchmark((std::string("write_text/") + shape.name).c_str(),
                                     plain_texts, shape.shape)
            ->ComputeStatistics("min", least);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
