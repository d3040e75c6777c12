// record/notify.h -- the alerts: the admin's command (VANTREL_NOTIFY), run
// for each event that a run stored, with the facts in its environment.
#ifndef VANTREL_RECORD_NOTIFY_H
#define VANTREL_RECORD_NOTIFY_H

#include <sqlite3.h>

// How long one command may take before it is stopped, and all of one
// run's commands together; what is left then waits for the next run.
const int NOTIFY_SECONDS = 10;
const int NOTIFY_RUN_SECONDS = 30;

// Runs command (split on white space, run without a shell) once for each
// event waiting in the database, oldest first, one server's events in
// their order, while no other run does (the lock file alerts.lock in the
// state folder, open as state_fd). An event leaves the database once its
// command succeeded: an alert is sent at least once, and again with the
// same VANTREL_EVENT_ID when a run dies before it could note the success.
// A command that fails or is stopped is logged on stderr, noted with the
// event, and its event, with the later ones of its server, waits for the
// next run. When the command ends or is stopped, everything it started
// ends too, also the processes that left its process group.
void send_pending_events(sqlite3 *db, int state_fd, const char *command);

#endif
