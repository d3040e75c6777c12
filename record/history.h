// record/history.h -- what the site shows of the history, written by each
// run into STATE_DIR/history/: per server HOST-PORT.svg (the last 24
// hours) and HOST-PORT-7d.svg (the last seven days, from the hourly rows),
// and history.json for the site's own design. Every file is written whole
// under a temporary name, then renamed, so a visitor never gets half a file.
#ifndef VANTREL_RECORD_HISTORY_H
#define VANTREL_RECORD_HISTORY_H

#include "record/store.h"

// The history folder's name in the state folder, and the JSON file's.
extern const char HISTORY_FOLDER_NAME[];
extern const char HISTORY_JSON_NAME[];

// Writes the files of the count listed servers at now. false after one
// line on stderr when a file cannot be written (the others are still
// written where they can be).
bool write_history_files(sqlite3 *db, const char *state_dir, const Sample samples[], int count,
                         long now);

#endif
