// command/arguments.h -- reading the admin's command line: --help,
// --version, or --check and its options, short and long, after the
// monitoring-plugins guidelines.
#ifndef VANTREL_COMMAND_ARGUMENTS_H
#define VANTREL_COMMAND_ARGUMENTS_H

#include "command/thresholds.h"

const int LONGEST_TIMEOUT_SECONDS = 10;
const int MOST_VERBOSE = 3;

// What the command line asks of --check.
struct CheckOptions {
    const char *host;   // null: the site's list
    const char *port;   // null: DEFAULT_PORT
    Range warning;
    Range critical;
    int timeout_seconds;
    int verbosity;      // 0 to MOST_VERBOSE: how many -v
};

// Why the command line cannot be carried out: what is wrong, naming the
// option as it was spelled ("-w needs a value"), and the argument or value
// it is about, when there is one (cut to fit).
struct OptionProblem {
    char what[96];
    char argument[128];
    bool has_argument;
};

enum Command { COMMAND_HELP, COMMAND_VERSION, COMMAND_CHECK, COMMAND_BAD };

// Reads argv (argc > 1) into options (which hold the defaults). --help (-h)
// and --version (-V) stand alone; --check takes the options of a check in
// any order: -H HOST, -p PORT, -w RANGE, -c RANGE, -t SECONDS with their
// value in the same argument or the next (-w5, -w 5, --warning=5,
// --warning 5), -v up to MOST_VERBOSE times, short flags bundled (-vvH
// HOST), and "--" ending the options (vantrel takes no other argument).
// A later value of an option replaces an earlier one. COMMAND_BAD with
// *problem filled when the arguments ask for nothing that can be done.
Command read_arguments(int argc, const char *const argv[], CheckOptions *options,
                       OptionProblem *problem);

#endif
