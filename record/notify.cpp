// record/notify.cpp -- runs the alert command for each waiting event.
//
// One run at a time sends: it holds alerts.lock of the state folder, which
// the system lets go when the run ends, however it ends. An event is
// deleted once its command succeeded, so a run killed between the two
// leaves it to be sent again by the next run, with the same id.
#include "record/notify.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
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

static const char LOCK_NAME[] = "alerts.lock";
// What is kept of a failed command's output, for the log.
static const size_t OUTPUT_KEPT = 2048;
static const int OUTPUT_LINES_LOGGED = 10;
static const size_t OUTPUT_LINE_LOGGED = 200;

struct Event {
    long long id;
    std::string event, server, name, map, players, reason, since, key, reminder;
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

// The oldest waiting event of a server not in skipped (one whose event
// failed in this run: its later ones wait behind it); false when there is
// none.
static bool find_next(sqlite3 *db, const std::vector<std::string> &skipped, Event *event)
{
    sqlite3_stmt *next = nullptr;
    sqlite3_prepare_v2(db,
        "SELECT id, event, server, name, map, players, reason, since, reminder FROM events "
        "WHERE instr(?1, char(10) || server || char(10)) = 0 ORDER BY id LIMIT 1",
        -1, &next, nullptr);
    std::string skipped_lines = "\n";
    for (const std::string &server : skipped)
        skipped_lines += server + "\n";
    sqlite3_bind_text(next, 1, skipped_lines.c_str(), -1, SQLITE_STATIC);
    const bool found = sqlite3_step(next) == SQLITE_ROW;
    if (found) {
        event->id = sqlite3_column_int64(next, 0);
        event->event = column_text(next, 1);
        event->server = column_text(next, 2);
        event->name = column_text(next, 3);
        event->map = column_text(next, 4);
        event->players = column_text(next, 5);
        event->reason = column_text(next, 6);
        const long since = (long)sqlite3_column_int64(next, 7);
        event->since = utc_text(since);
        event->reminder = std::to_string(sqlite3_column_int64(next, 8));
        // What the event is, which no other event of this database is:
        // a server goes down or up once from one down_since, and its
        // reminders carry their number.
        event->key = event->event + "/" + event->server + "/" + std::to_string(since);
        if (event->reminder != "0")
            event->key += "/" + event->reminder;
    }
    sqlite3_finalize(next);
    return found;
}

static int waiting_events(sqlite3 *db)
{
    sqlite3_stmt *count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM events", -1, &count, nullptr);
    const int waiting = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : 0;
    sqlite3_finalize(count);
    return waiting;
}

// Deletes a sent event, or notes the failed try of one that waits.
static void settle(sqlite3 *db, long long id, bool sent, const std::string &error)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sent ? "DELETE FROM events WHERE id = ?1"
                                : "UPDATE events SET failed_at = ?2, last_error = ?3 WHERE id = ?1",
                       -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, id);
    if (!sent) {
        sqlite3_bind_int64(statement, 2, (sqlite3_int64)time(nullptr));
        sqlite3_bind_text(statement, 3, error.c_str(), -1, SQLITE_STATIC);
    }
    if (sqlite3_step(statement) != SQLITE_DONE)
        fprintf(stderr, "vantrel-record: the alert's state cannot be stored: %s\n",
                sqlite3_errmsg(db));
    sqlite3_finalize(statement);
}

// Notes a failed try on every waiting event: the command cannot be run.
static void note_failed_all(sqlite3 *db, const std::string &error)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "UPDATE events SET failed_at = ?1, last_error = ?2", -1, &statement,
                       nullptr);
    sqlite3_bind_int64(statement, 1, (sqlite3_int64)time(nullptr));
    sqlite3_bind_text(statement, 2, error.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(statement) != SQLITE_DONE)
        fprintf(stderr, "vantrel-record: the alerts' state cannot be stored: %s\n",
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
                                 "VANTREL_SINCE=", "VANTREL_EVENT_ID=", "VANTREL_REPEAT="};
    const std::string *const values[] = {&event->event, &event->server, &event->name,
                                         &event->map, &event->players, &event->reason,
                                         &event->since, &event->key, &event->reminder};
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
    int seconds;       // the time it had
    int status;        // waitpid's status
    std::string output;
};

// Sends signal to every child of this process: the recorder is the
// subreaper of the command's descendants, so one that left the command's
// process group becomes its child once its own parent has ended.
static void signal_children(int signal_number)
{
    DIR *processes = opendir("/proc");
    if (processes == nullptr)
        return;
    const pid_t self = getpid();
    // One thread: readdir's own buffer is safe here.
    // cppcheck-suppress readdirCalled
    for (const struct dirent *entry; (entry = readdir(processes)) != nullptr;) {
        const pid_t pid = (pid_t)atol(entry->d_name);
        if (pid <= 0)
            continue;
        char path[64];
        char stat_text[512];
        snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
        FILE *file = fopen(path, "re");
        if (file == nullptr)
            continue;
        const size_t length = fread(stat_text, 1, sizeof stat_text - 1, file);
        fclose(file);
        stat_text[length] = '\0';
        // "PID (NAME) STATE PPID ...": the name may hold anything but ends
        // at the last parenthesis.
        const char *after_name = strrchr(stat_text, ')');
        char state;
        int parent;
        if (after_name != nullptr && sscanf(after_name + 1, " %c %d", &state, &parent) == 2 &&
            parent == (int)self)
            kill(pid, signal_number);
    }
    closedir(processes);
}

// Collects every ended child; true once no child is left. The command's
// own status goes to end.
static bool reap_children(pid_t command, CommandEnd *end)
{
    for (;;) {
        int status;
        const pid_t ended = waitpid(-1, &status, WNOHANG);
        if (ended == command)
            end->status = status;
        if (ended > 0)
            continue;
        return ended < 0 && errno == ECHILD;
    }
}

// Ends the command's process group and every descendant that left it:
// asked first, then killed after a short grace.
static void end_everything(pid_t command, CommandEnd *end)
{
    const struct timespec pause = {0, 10000000};
    const long long grace_end = milliseconds_now() + 200;
    const long long give_up = grace_end + 2000;
    kill(-command, SIGTERM);
    signal_children(SIGTERM);
    while (!reap_children(command, end) && milliseconds_now() < grace_end)
        nanosleep(&pause, nullptr);
    while (!reap_children(command, end) && milliseconds_now() < give_up) {
        kill(-command, SIGKILL);
        signal_children(SIGKILL);
        nanosleep(&pause, nullptr);
    }
}

// Reads the command's output (keeping its start) until it ends or its time
// is up; then everything that it started is ended.
static void watch(pid_t child, int output_fd, CommandEnd *end)
{
    const long long deadline = milliseconds_now() + end->seconds * 1000LL;
    bool reading = true;
    for (;;) {
        if (waitpid(child, &end->status, WNOHANG) == child)
            break;
        const long long left = deadline - milliseconds_now();
        if (left <= 0) {
            end->stopped = true;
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
    end_everything(child, end);
    if (end->output.size() > OUTPUT_KEPT)
        end->output.resize(OUTPUT_KEPT);
}

static CommandEnd run_command(const std::vector<std::string> &words, const Event *event,
                              int seconds)
{
    CommandEnd end = {false, false, seconds, 0, ""};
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

// The output's lines, controls left out, cut to OUTPUT_LINE_LOGGED bytes.
static std::vector<std::string> output_lines(const std::string &output)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t k = 0; k <= output.size() && (int)lines.size() < OUTPUT_LINES_LOGGED; k++) {
        const unsigned char c = k < output.size() ? (unsigned char)output[k] : '\n';
        if (c == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else if (c >= 0x20 && c != 0x7F && line.size() < OUTPUT_LINE_LOGGED) {
            line += (char)c;
        }
    }
    return lines;
}

// Logs the failure on stderr, the output's first lines each after
// "vantrel-record:   "; the line that history.json shows.
static std::string log_failure(const std::vector<std::string> &words, const Event *event,
                               const CommandEnd *end)
{
    char how[64];
    if (!end->started)
        snprintf(how, sizeof how, "could not be started");
    else if (end->stopped)
        snprintf(how, sizeof how, "was stopped after %d seconds", end->seconds);
    else if (WIFEXITED(end->status))
        snprintf(how, sizeof how, "ended with status %d", WEXITSTATUS(end->status));
    else
        snprintf(how, sizeof how, "was ended by signal %d", WTERMSIG(end->status));
    std::string error = "the alert command " + words[0] + " " + how + " on the " + event->event +
                        " event of " + event->server;
    fprintf(stderr, "vantrel-record: %s; it is tried again on the next run\n", error.c_str());
    const std::vector<std::string> lines = output_lines(end->output);
    for (const std::string &line : lines)
        fprintf(stderr, "vantrel-record:   %s\n", line.c_str());
    if (!lines.empty())
        error += ": " + lines[0];
    return error;
}

void send_pending_events(sqlite3 *db, int state_fd, const char *command)
{
    const std::vector<std::string> words = split_words(command);
    if (words.empty())
        return;
    if (waiting_events(db) == 0)
        return;
    if (access(words[0].c_str(), X_OK) != 0) {
        const std::string error = "the alert command " + words[0] + " (VANTREL_NOTIFY) cannot be "
                                  "run: " + strerror(errno);
        fprintf(stderr, "vantrel-record: %s; the alerts wait for the next run\n", error.c_str());
        note_failed_all(db, error);
        return;
    }
    const int lock = openat(state_fd, LOCK_NAME, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) {
        fprintf(stderr, "vantrel-record: the alerts' lock %s cannot be opened: %s; the alerts "
                        "wait for the next run\n", LOCK_NAME, strerror(errno));
        return;
    }
    // Another run is sending: it sends this run's events too.
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        close(lock);
        return;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const long long deadline = milliseconds_now() + NOTIFY_RUN_SECONDS * 1000LL;
    std::vector<std::string> skipped;
    Event event;
    long long left;
    while ((left = deadline - milliseconds_now()) > 0 && find_next(db, skipped, &event)) {
        const int seconds = left < NOTIFY_SECONDS * 1000LL ? (int)((left + 999) / 1000)
                                                           : NOTIFY_SECONDS;
        const CommandEnd end = run_command(words, &event, seconds);
        const bool sent = succeeded(&end);
        std::string error;
        if (!sent) {
            error = log_failure(words, &event, &end);
            skipped.push_back(event.server);
        }
        settle(db, event.id, sent, error);
    }
    if (left <= 0) {
        const int waiting = waiting_events(db);
        if (waiting > 0)
            fprintf(stderr, "vantrel-record: %d alert%s wait%s for the next run: this run's "
                            "alerts had their %d seconds\n", waiting, waiting == 1 ? "" : "s",
                    waiting == 1 ? "s" : "", NOTIFY_RUN_SECONDS);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    close(lock);
}
