// command/options.cpp -- the admin's command line: what the arguments ask
// for, carried out, and a bad command line answered. --check is a
// monitoring plugin after the monitoring-plugins guidelines (its first
// line the state and a summary, performance data after a '|', exit 0 OK,
// 1 WARNING, 2 CRITICAL, 3 UNKNOWN), usable from cron all the same.
#include "command/options.h"

#include "command/arguments.h"
#include "command/check.h"
#include "command/usage.h"
#include "page/page.h"

#include <cstdio>
#include <cstring>

static void write_problem(const OptionProblem *problem)
{
    write_text(problem->what);
    if (problem->has_argument) {
        write_text(": '");
        write_plugin_text(problem->argument);
        write_text("'");
    }
    write_text("\n");
}

// A bad command line: a first line naming what is wrong, then the short
// usage. A plugin's (--check among the arguments) go to standard output,
// where a monitoring system reads them; anything else to standard error.
static int report_bad_arguments(int argc, char *argv[], const OptionProblem *problem)
{
    bool plugin = false;
    for (int k = 1; k < argc && strcmp(argv[k], "--") != 0; k++)
        plugin = plugin || strcmp(argv[k], "--check") == 0;
    set_page_stream(plugin ? stdout : stderr);
    write_text(plugin ? "VANTREL UNKNOWN: " : "vantrel: ");
    write_problem(problem);
    write_short_usage();
    set_page_stream(nullptr);
    return STATE_UNKNOWN;
}

// A failed write (a full disk, a closed pipe) must not pass for success.
static int after_output(int exit_status)
{
    if (fflush(stdout) == 0 && ferror(stdout) == 0)
        return exit_status;
    set_page_stream(stderr);
    write_text("vantrel: the output could not be written\n");
    set_page_stream(nullptr);
    return exit_status != 0 ? exit_status : STATE_UNKNOWN;
}

int run_command_line(int argc, char *argv[])
{
    CheckOptions options = {};
    options.timeout_seconds = 1;
    OptionProblem problem;
    switch (read_arguments(argc, argv, &options, &problem)) {
    case COMMAND_HELP: print_help(); return after_output(0);
    case COMMAND_VERSION: print_version(); return after_output(0);
    case COMMAND_CHECK: return after_output(check_servers(&options));
    default: return after_output(report_bad_arguments(argc, argv, &problem));
    }
}
