// record/notify.h -- the alerts: the admin's command (VANTREL_NOTIFY), run
// for each event that a run stored, with the facts in its environment.
#ifndef VANTREL_RECORD_NOTIFY_H
#define VANTREL_RECORD_NOTIFY_H

#include <sqlite3.h>

// How long the command may take before it is stopped.
const int NOTIFY_SECONDS = 10;

// Runs command (split on white space, run without a shell) once for each
// event waiting in the database, oldest first, one server's events in
// their order. An event goes from the database only once its command
// succeeded; a command that fails or is stopped is logged on stderr and
// its event, with the later ones of its server, waits for the next run.
// Two runs at once never send the same event.
void send_pending_events(sqlite3 *db, const char *command);

#endif
