// command/options.h -- the admin's command line. A web server always sets
// GATEWAY_INTERFACE; only without it are the arguments read, so that no
// visitor reaches them (Apache hands the words of a query text without '='
// to a CGI program as arguments): see run_by_web_server.
#ifndef VANTREL_OPTIONS_H
#define VANTREL_OPTIONS_H

// Carries out the options of argv (argc > 1) and returns the exit status:
// --help (or -h), --version (or -V), --check; 3 for anything else.
int run_command_line(int argc, char *argv[]);

#endif
