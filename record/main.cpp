// record/main.cpp -- vantrel-record: asks every server of the site's list
// once, as the overview does, and keeps one sample per server in the
// site's history, for a timer or cron to run once a minute.
#include "build_settings.h"
#include "platform/platform.h"
#include "record/run.h"
#include "request/params.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

static const char USAGE[] =
    "usage: vantrel-record [--version | --help]\n"
    "\n"
    "Asks every server of the site's list once, all at once, stores one sample\n"
    "per server in STATE_DIR/history.sqlite3 and writes the pictures and\n"
    "history.json of STATE_DIR/history/. Run it once a minute, from a timer or\n"
    "cron.\n"
    "\n"
    "  --version  print the version and the build\n"
    "  --help     print this text\n"
    "\n"
    "Exit status:\n"
    "  0  every server answered; --help and --version: written\n"
    "  1  some did not\n"
    "  2  the run cannot be made (one line on standard error says why)\n"
    "\n"
    "Settings, from the environment:\n"
    "  VANTREL_SERVERS       the site's list, as for vantrel\n"
    "  VANTREL_STATE_DIR     the state folder (default /var/lib/vantrel)\n"
    "  VANTREL_NOTIFY        a command run when a server goes down or comes back\n"
    "                        (split on white space, run without a shell)\n"
    "  VANTREL_NOTIFY_AFTER  failed samples in a row that make a server down\n"
    "                        (default 3)\n"
    "  VANTREL_NOTIFY_REPEAT minutes after which a server still down is alerted\n"
    "                        again (default: never)\n"
    "  VANTREL_RECORD_PLAYERS\n"
    "                        0: keep no players' sessions, and delete those kept\n"
    "                        (default 1)\n"
    "  VANTREL_NOW           the run's time in UTC seconds, for tests and demos\n";

static const char DEFAULT_STATE_DIR[] = "/var/lib/vantrel";
static const long DEFAULT_NOTIFY_AFTER = 3;

// A failed write (a full disk, a closed pipe) must not pass for success.
static int after_output(int exit_status)
{
    if (fflush(stdout) == 0 && ferror(stdout) == 0)
        return exit_status;
    fputs("vantrel-record: the output could not be written\n", stderr);
    return 2;
}

static int print_usage(FILE *stream, int exit_status)
{
    fputs(USAGE, stream);
    return after_output(exit_status);
}

static int print_version(void)
{
    printf("vantrel-record " VANTREL_VERSION " (%s), %s build, SQLite %s\n", VERSION_TEXT,
           BUILD_NAME, sqlite_version_text());
    return after_output(0);
}

// A whole decimal number from min up, or false.
static bool read_number(const char *text, long min, long *number)
{
    if (text == nullptr || text[0] < '0' || text[0] > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < min)
        return false;
    *number = value;
    return true;
}

// The settings of the environment; false after printing the line about
// one that cannot be read.
static bool read_settings(RecordSettings *settings)
{
    const char *state_dir = getenv("VANTREL_STATE_DIR");
    settings->state_dir = state_dir != nullptr && state_dir[0] != '\0' ? state_dir : DEFAULT_STATE_DIR;

    const char *now = getenv("VANTREL_NOW");
    settings->now = (long)time(nullptr);
    if (now != nullptr && !read_number(now, 0, &settings->now)) {
        fprintf(stderr, "vantrel-record: VANTREL_NOW is \"%s\": it must be a time in UTC "
                        "seconds (unset it to use the clock)\n", now);
        return false;
    }

    const char *notify = getenv("VANTREL_NOTIFY");
    settings->notify = notify != nullptr && notify[strspn(notify, " \t\n")] != '\0' ? notify : nullptr;
    const char *after = getenv("VANTREL_NOTIFY_AFTER");
    settings->notify_after = DEFAULT_NOTIFY_AFTER;
    if (after != nullptr && !read_number(after, 1, &settings->notify_after)) {
        fprintf(stderr, "vantrel-record: VANTREL_NOTIFY_AFTER is \"%s\": it must be a whole "
                        "number from 1 (the default is 3)\n", after);
        return false;
    }
    const char *repeat = getenv("VANTREL_NOTIFY_REPEAT");
    settings->notify_repeat_minutes = 0;
    if (repeat != nullptr && repeat[0] != '\0' &&
        !read_number(repeat, 1, &settings->notify_repeat_minutes)) {
        fprintf(stderr, "vantrel-record: VANTREL_NOTIFY_REPEAT is \"%s\": it must be a whole "
                        "number of minutes from 1 (unset it for no reminders)\n", repeat);
        return false;
    }
    const char *players = getenv("VANTREL_RECORD_PLAYERS");
    settings->keep_players = true;
    if (players != nullptr && players[0] != '\0') {
        if (strcmp(players, "0") != 0 && strcmp(players, "1") != 0) {
            fprintf(stderr, "vantrel-record: VANTREL_RECORD_PLAYERS is \"%s\": it must be 0 "
                            "(keep no players' sessions) or 1 (the default)\n", players);
            return false;
        }
        settings->keep_players = players[0] == '1';
    }
    return true;
}

int main(int argc, char *argv[])
{
    if (run_by_web_server()) {
        fputs("vantrel-record: this program is run by a timer or cron, not by a web server "
              "(GATEWAY_INTERFACE is set)\n", stderr);
        return 2;
    }
    if (argc > 2)
        return print_usage(stderr, 2);
    if (argc == 2) {
        if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)
            return print_usage(stdout, 0);
        if (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-V") == 0)
            return print_version();
        return print_usage(stderr, 2);
    }
    RecordSettings settings;
    if (!read_settings(&settings))
        return 2;
    return record_once(&settings);
}
