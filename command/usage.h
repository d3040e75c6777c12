// command/usage.h -- what the command line says about itself: the whole
// help, the short usage after a bad option, and the version.
#ifndef VANTREL_COMMAND_USAGE_H
#define VANTREL_COMMAND_USAGE_H

// Writes the whole help (--help) to standard output.
void print_help(void);

// Writes the short usage, which says where the whole help is, to the
// page's stream.
void write_short_usage(void);

// Writes the version, the build, its list file and its built-in list
// (--version) to standard output.
void print_version(void);

#endif
