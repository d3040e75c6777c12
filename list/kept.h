// list/kept.h -- the answers kept for the runs: each game server's last
// exchange, shared by every run through a folder, so that runs at once for
// one server send it one query, and a fresh answer is shown again without
// asking.
#ifndef VANTREL_KEPT_H
#define VANTREL_KEPT_H

#include "platform/platform.h"
#include "list/servers.h"
#include "request/status.h"

#include <cstddef>

// Entries kept on a site where any server may be asked: a server takes the
// entry of its name's hash, so that no visitor fills the disk.
const int ANY_SERVER_ENTRIES = 256;

// The longest a fresh answer may be shown again, in seconds.
const long LONGEST_FRESH_SECONDS = 60;

// Why a run keeps no answers.
enum KeepingState {
    KEEPING,                 // the folder is used
    KEEPING_NONE,            // no folder is named: every run asks
    KEEPING_BAD_PERIOD,      // the fresh period is not 1 to LONGEST_FRESH_SECONDS
    KEEPING_FOLDER_REFUSED   // the folder cannot be used (folder says why)
};

struct KeptAnswers {
    KeepingState state;
    FolderState folder;      // KEEPING_FOLDER_REFUSED: why
    const char *path;        // the folder named ("" none)
    long fresh_seconds;
    const SiteList *list;    // where listed servers have their entries
};

// Reads the settings (VANTREL_ANSWERS_DIR and VANTREL_FRESH_SECONDS of the
// environment when present, else the build's) and opens the folder for the
// servers of list.
void open_kept_answers(KeptAnswers *kept, const SiteList *list);

// Whether a folder is named: the answers then tell their age, also while
// the folder cannot be used.
bool answers_tell_age(const KeptAnswers *kept);

// The AskServers of main (context: the KeptAnswers): each answer taken from
// its entry while that is fresh; else waited for while another run asks
// that server (up to the exchange's own bound and a little more); else
// asked, all such servers at once, and kept. Without a usable folder every
// server is asked. False when no socket could be made for those asked.
bool ask_keeping(ServerAnswer answers[], int count, void *context);

// The longest folder path that --version shows whole.
const int FOLDER_PATH_CAPACITY = 4096;

// One line for --version: the folder and its period, or why none is used.
void describe_keeping(const KeptAnswers *kept, char *text, size_t size);

#endif
