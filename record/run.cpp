// record/run.cpp -- one run: the site's list, one exchange with all of its
// servers, one transaction with their samples, then the history files.
#include "record/run.h"

#include "list/ask.h"
#include "list/servers.h"
#include "page/page.h"
#include "platform/platform.h"
#include "query/query.h"
#include "record/history.h"
#include "record/history_store.h"
#include "record/notify.h"
#include "record/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

const char *sqlite_version_text(void)
{
    return sqlite3_libversion();
}

// Reads the site's list into answers; -1 after the line saying why it
// cannot be used.
static int read_site_list(ServerAnswer answers[])
{
    SiteList list;
    read_site_list(&list);
    const char *source = list.source != nullptr ? list.source : "the built-in list";
    if (list.meaning == LIST_ANY_SERVER) {
        fprintf(stderr, "vantrel-record: this site has no list of game servers to record (%s "
                        "lets any server be asked): name the servers to record in "
                        "VANTREL_SERVERS or the site's list file\n", source);
        return -1;
    }
    if (list.meaning == LIST_UNREADABLE) {
        char why[4096 + 256];
        describe_list_problem(&list, why, sizeof why);
        fprintf(stderr, "vantrel-record: this site's list of game servers cannot be read: %s\n",
                why);
        return -1;
    }
    const int count = read_all_listed_servers(&list, answers);
    if (count < 0) {
        fprintf(stderr, "vantrel-record: this site's list of game servers (%s) has %d entries, "
                        "more than the %d that one run records: list at most %d\n", source,
                list.entry_count, ASK_CAPACITY, ASK_CAPACITY);
        return -1;
    }
    if (count == 0) {
        fprintf(stderr, "vantrel-record: this site's list of game servers (%s) is empty: name "
                        "the servers to record there\n", source);
        return -1;
    }
    return count;
}

// Asks every server of answers at once, one second for all of them, and
// decodes the replies; false after the line saying why none could be
// asked.
static bool ask_servers(ServerAnswer answers[], int count)
{
    if (!start_network()) {
        fputs("vantrel-record: the network cannot be used\n", stderr);
        return false;
    }
    const bool asked = ask_all_over_network(answers, count, ASK_SECONDS * 1000L, nullptr);
    release_network();
    if (!asked)
        fputs("vantrel-record: no UDP socket can be made\n", stderr);
    return asked;
}

static long count_of(const char *text)
{
    return text != nullptr ? leading_integer(text) : -1;
}

static void make_sample(const ServerAnswer *answer, Sample *sample)
{
    const ServerStatus *status = &answer->status;
    // Both parts are NUL-terminated within their capacities, which the
    // sample's text holds with the colon.
    strcpy(sample->server, status->address);
    strcat(sample->server, ":");
    strcat(sample->server, status->port);
    history_file_name(status->address, status->port, sample->file_name);
    sample->answered = answer->message[0] == '\0';
    sample->reason = query_failure_word(answer->failure);
    sample->round_trip_us = answer->round_trip_us;
    sample->name = status->info[INFO_SERVER_NAME];
    sample->map = status->info[INFO_MAP];
    sample->game_type = status->info[INFO_GAME_TYPE];
    sample->players = count_of(status->info[INFO_NUM_PLAYERS]);
    sample->max_players = count_of(status->info[INFO_MAX_PLAYERS]);
    sample->player_count = 0;
    for (const PlayerSlot &player : status->players)
        if (player.name != nullptr)
            sample->player_names[sample->player_count++] = player.name;
}

static bool listed_before(const Sample samples[], int count, const char *server)
{
    for (int k = 0; k < count; k++)
        if (strcmp(samples[k].server, server) == 0)
            return true;
    return false;
}

// The state folder, open; -1 after the line saying why it cannot be used.
// Whoever may write in it could plant a link where the recorder writes, so
// a folder that its group or others can write is refused.
static int open_state_folder(const char *state_dir)
{
    const int fd = open(state_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat folder;
    if (fd < 0 || fstat(fd, &folder) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            fprintf(stderr, "vantrel-record: the state folder %s does not exist: make it, owned "
                            "by the user that runs vantrel-record, or set VANTREL_STATE_DIR\n",
                    state_dir);
        else
            fprintf(stderr, "vantrel-record: the state folder %s cannot be opened: %s\n",
                    state_dir, strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fprintf(stderr, "vantrel-record: the state folder %s can be written by others than its "
                        "owner (mode %04o): let its owner alone write it (chmod go-w %s)\n",
                state_dir, (unsigned)(folder.st_mode & 07777), state_dir);
        close(fd);
        return -1;
    }
    return fd;
}

int record_once(const RecordSettings *settings)
{
    static ServerAnswer answers[ASK_CAPACITY];
    int count = read_site_list(answers);
    if (count < 0)
        return 2;

    const int state_fd = open_state_folder(settings->state_dir);
    if (state_fd < 0)
        return 2;
    const std::string path = std::string(settings->state_dir) + "/" + HISTORY_FILE_NAME;
    sqlite3 *db = open_history(path.c_str());
    if (db == nullptr || !ask_servers(answers, count)) {
        sqlite3_close(db);
        close(state_fd);
        return 2;
    }

    // A server listed twice (game and game:2302) is recorded once, by its
    // first entry: two samples a minute would count its time twice.
    static Sample samples[ASK_CAPACITY];
    int answered = 0;
    int servers = 0;
    for (int k = 0; k < count; k++) {
        make_sample(&answers[k], &samples[servers]);
        if (listed_before(samples, servers, samples[servers].server))
            continue;
        answered += samples[servers].answered ? 1 : 0;
        servers++;
    }
    count = servers;
    keep_player_sessions(settings->keep_players);
    AlertRules rules = {0, 0};
    if (settings->notify != nullptr)
        rules = AlertRules{settings->notify_after, settings->notify_repeat_minutes * 60};
    const bool stored = store_samples(db, path.c_str(), samples, count, settings->now, &rules);
    const bool written = stored && write_history_files(db, settings->state_dir, samples, count,
                                                       settings->now);
    if (stored && settings->notify != nullptr)
        send_pending_events(db, state_fd, settings->notify);
    sqlite3_close(db);
    close(state_fd);
    if (!written)
        return 2;
    return answered == count ? 0 : 1;
}
