// command/check.h -- the run of --check: the servers to check, all asked
// at once, judged and reported as a monitoring plugin.
#ifndef VANTREL_COMMAND_CHECK_H
#define VANTREL_COMMAND_CHECK_H

#include "command/arguments.h"

// Checks the servers that options name (the one of -H, else the site's
// list) and writes the plugin's lines; returns the plugin's state.
int check_servers(const CheckOptions *options);

#endif
