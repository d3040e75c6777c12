// record/notify.cpp -- runs the alert command for each waiting event.
//
// An event is claimed for a while before its command runs, so that a
// second run at the same time leaves it alone; it is deleted once the
// command succeeded, and its claim is given up when the command failed.
// A run that dies meanwhile leaves a claim that runs out.
#include "record/notify.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

// Longer than the command may take, with room for the stop.
static const long CLAIM_SECONDS = 3 * NOTIFY_SECONDS;
// What is kept of a failed command's output, for the log.
static const size_t OUTPUT_KEPT = 2048;
static const int OUTPUT_LINES_LOGGED = 10;
static const size_t OUTPUT_LINE_LOGGED = 200;

struct Event {
    long long id;
    std::string event, server, name, map, players, reason, since;
};

static std::string column_text(sqlite3_stmt *statement, int column)
{
    const unsigned char *text = sqlite3_column_text(statement, column);
    return text != nullptr ? (const char *)text : "";
}

// The time as ISO 8601 in UTC: 2027-01-01T10:04:00Z.
static std::string utc_text(long seconds)
{
    const time_t moment = (time_t)seconds;
    struct tm parts;
    char text[32];
    gmtime_r(&moment, &parts);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Claims the oldest waiting event of a server not in skipped that no run
// holds, when it is its server's oldest; false when there is none.
static bool claim_next(sqlite3 *db, const std::vector<std::string> &skipped, Event *event)
{
    const long wall_now = (long)time(nullptr);
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt *next = nullptr;
    sqlite3_prepare_v2(db,
        "SELECT id, event, server, name, map, players, reason, since FROM events AS e "
        "WHERE claimed_until < ?1 AND NOT EXISTS "
        "(SELECT 1 FROM events WHERE server = e.server AND id < e.id) "
        "AND instr(?2, char(10) || server || char(10)) = 0 ORDER BY id LIMIT 1",
        -1, &next, nullptr);
    std::string skipped_lines = "\n";
    for (const std::string &server : skipped)
        skipped_lines += server + "\n";
    sqlite3_bind_int64(next, 1, wall_now);
    sqlite3_bind_text(next, 2, skipped_lines.c_str(), -1, SQLITE_STATIC);
    bool found = sqlite3_step(next) == SQLITE_ROW;
    if (found) {
        event->id = sqlite3_column_int64(next, 0);
        event->event = column_text(next, 1);
        event->server = column_text(next, 2);
        event->name = column_text(next, 3);
        event->map = column_text(next, 4);
        event->players = column_text(next, 5);
        event->reason = column_text(next, 6);
        event->since = utc_text((long)sqlite3_column_int64(next, 7));
    }
    sqlite3_finalize(next);
    if (found) {
        sqlite3_stmt *claim = nullptr;
        sqlite3_prepare_v2(db, "UPDATE events SET claimed_until = ?2 WHERE id = ?1", -1, &claim,
                           nullptr);
        sqlite3_bind_int64(claim, 1, event->id);
        sqlite3_bind_int64(claim, 2, wall_now + CLAIM_SECONDS);
        found = sqlite3_step(claim) == SQLITE_DONE;
        sqlite3_finalize(claim);
    }
    found = sqlite3_exec(db, found ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK &&
            found;
    return found;
}

static void settle(sqlite3 *db, long long id, bool sent)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sent ? "DELETE FROM events WHERE id = ?1"
                                : "UPDATE events SET claimed_until = 0 WHERE id = ?1",
                       -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, id);
    if (sqlite3_step(statement) != SQLITE_DONE)
        fprintf(stderr, "vantrel-record: the alert's state cannot be stored: %s\n",
                sqlite3_errmsg(db));
    sqlite3_finalize(statement);
}

static std::vector<std::string> split_words(const char *command)
{
    std::vector<std::string> words;
    std::string word;
    for (const char *at = command;; at++) {
        if (*at == '\0' || *at == ' ' || *at == '\t' || *at == '\n') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*at == '\0')
                break;
        } else {
            word += *at;
        }
    }
    return words;
}

// The recorder's environment without the facts' names, then the facts.
static std::vector<std::string> event_environment(const Event *event)
{
    const char *const names[] = {"VANTREL_EVENT=", "VANTREL_SERVER=", "VANTREL_NAME=",
                                 "VANTREL_MAP=", "VANTREL_PLAYERS=", "VANTREL_REASON=",
                                 "VANTREL_SINCE="};
    const std::string *const values[] = {&event->event, &event->server, &event->name, &event->map,
                                         &event->players, &event->reason, &event->since};
    std::vector<std::string> environment;
    for (char **entry = environ; *entry != nullptr; entry++) {
        bool fact = false;
        for (const char *name : names)
            fact = fact || strncmp(*entry, name, strlen(name)) == 0;
        if (!fact)
            environment.push_back(*entry);
    }
    for (size_t k = 0; k < sizeof names / sizeof names[0]; k++)
        environment.push_back(names[k] + *values[k]);
    return environment;
}

static std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> list(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), list.begin(),
                   [](std::string &text) { return &text[0]; });
    return list;
}

static long long milliseconds_now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// How the command ended.
struct CommandEnd {
    bool started;
    bool stopped;      // ran out of time
    int status;        // waitpid's status
    std::string output;
};

// Reads the command's output (keeping its start) until it ends or its time
// is up; then it and everything it started is stopped.
static void watch(pid_t child, int output_fd, CommandEnd *end)
{
    const long long deadline = milliseconds_now() + NOTIFY_SECONDS * 1000LL;
    bool reading = true;
    for (;;) {
        if (waitpid(child, &end->status, WNOHANG) == child)
            break;
        const long long left = deadline - milliseconds_now();
        if (left <= 0) {
            end->stopped = true;
            kill(-child, SIGTERM);
            const struct timespec grace = {0, 200000000};   // 0.2 s to end by itself
            nanosleep(&grace, nullptr);
            kill(-child, SIGKILL);
            waitpid(child, &end->status, 0);
            break;
        }
        // Once the output is closed, only the end is left to wait for.
        struct pollfd ready = {reading ? output_fd : -1, POLLIN, 0};
        if (poll(&ready, 1, left < 100 ? (int)left : 100) > 0) {
            char buffer[4096];
            const ssize_t got = read(output_fd, buffer, sizeof buffer);
            if (got > 0 && end->output.size() < OUTPUT_KEPT)
                end->output.append(buffer, (size_t)got);
            reading = got > 0;
        }
    }
    if (end->output.size() > OUTPUT_KEPT)
        end->output.resize(OUTPUT_KEPT);
}

static CommandEnd run_command(const std::vector<std::string> &words, const Event *event)
{
    CommandEnd end = {false, false, 0, ""};
    std::vector<std::string> arguments = words;
    std::vector<std::string> environment = event_environment(event);
    std::vector<char *> argv = pointers(arguments);
    std::vector<char *> envp = pointers(environment);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return end;
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        execve(argv[0], argv.data(), envp.data());
        fprintf(stderr, "%s cannot be run: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    close(pipe_fds[1]);
    if (child > 0) {
        setpgid(child, child);
        end.started = true;
        watch(child, pipe_fds[0], &end);
    }
    close(pipe_fds[0]);
    return end;
}

static bool succeeded(const CommandEnd *end)
{
    return end->started && !end->stopped && WIFEXITED(end->status) && WEXITSTATUS(end->status) == 0;
}

// The output's first lines, controls left out, each after
// "vantrel-record:   ".
static void log_output(const std::string &output)
{
    std::string line;
    int logged = 0;
    for (size_t k = 0; k <= output.size() && logged < OUTPUT_LINES_LOGGED; k++) {
        const unsigned char c = k < output.size() ? (unsigned char)output[k] : '\n';
        if (c == '\n') {
            if (!line.empty()) {
                fprintf(stderr, "vantrel-record:   %s\n", line.c_str());
                logged++;
            }
            line.clear();
        } else if (c >= 0x20 && c != 0x7F && line.size() < OUTPUT_LINE_LOGGED) {
            line += (char)c;
        }
    }
}

static void log_failure(const std::vector<std::string> &words, const Event *event,
                        const CommandEnd *end)
{
    char how[64];
    if (!end->started)
        snprintf(how, sizeof how, "could not be started");
    else if (end->stopped)
        snprintf(how, sizeof how, "was stopped after %d seconds", NOTIFY_SECONDS);
    else if (WIFEXITED(end->status))
        snprintf(how, sizeof how, "ended with status %d", WEXITSTATUS(end->status));
    else
        snprintf(how, sizeof how, "was ended by signal %d", WTERMSIG(end->status));
    fprintf(stderr, "vantrel-record: the alert command %s %s on the %s event of %s; "
                    "it is tried again on the next run\n",
            words[0].c_str(), how, event->event.c_str(), event->server.c_str());
    log_output(end->output);
}

void send_pending_events(sqlite3 *db, const char *command)
{
    const std::vector<std::string> words = split_words(command);
    if (words.empty())
        return;
    std::vector<std::string> skipped;
    Event event;
    while (claim_next(db, skipped, &event)) {
        const CommandEnd end = run_command(words, &event);
        const bool sent = succeeded(&end);
        if (!sent) {
            log_failure(words, &event, &end);
            skipped.push_back(event.server);
        }
        settle(db, event.id, sent);
    }
}
