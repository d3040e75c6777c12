// record/run.h -- one run of the recorder.
#ifndef VANTREL_RECORD_RUN_H
#define VANTREL_RECORD_RUN_H

// How long one run waits for the servers' answers, all of them together.
const int ASK_SECONDS = 1;

struct RecordSettings {
    const char *state_dir;
    long now;                 // the run's time, UTC seconds
    const char *notify;       // the alert command; null for none
    long notify_after;        // failed samples in a row that make a server down
    long notify_repeat_minutes;   // down again while a server stays down; 0: never
    bool keep_players;        // players' sessions are kept (else deleted)
};

// Asks the site's servers, stores their samples and writes the history
// files. Returns 0 when all answered, 1 when some did not, 2 when the run
// could not be made (after one line on stderr saying why).
int record_once(const RecordSettings *settings);

const char *sqlite_version_text(void);

#endif
