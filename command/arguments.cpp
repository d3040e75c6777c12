// command/arguments.cpp -- the admin's command line read into what it asks
// for: every option by its letter and by its long name, each value checked
// before anything is asked.
#include "command/arguments.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The options, by letter and long name. The letter 0: a long option alone.
enum OptionName { OPTION_CHECK, OPTION_HOST, OPTION_PORT, OPTION_WARNING, OPTION_CRITICAL,
                  OPTION_TIMEOUT, OPTION_VERBOSE, OPTION_HELP, OPTION_VERSION, OPTION_COUNT };

struct OptionSpec {
    const char *long_name;
    const char *value_rule;   // why a value is refused
    char letter;
    bool takes_value;
};

static const char RANGE_RULE[] = "takes a range (10, 10:, ~:10, 10:20, @10:20)";

static const OptionSpec OPTIONS[OPTION_COUNT] = {
    {"check", "", '\0', false},
    {"hostname", "takes a host name of 1 to 64 characters", 'H', true},
    {"port", "takes a port from 1 to 65535", 'p', true},
    {"warning", RANGE_RULE, 'w', true},
    {"critical", RANGE_RULE, 'c', true},
    {"timeout", "takes a number of seconds from 1 to 10", 't', true},
    {"verbose", "", 'v', false},
    {"help", "", 'h', false},
    {"version", "", 'V', false},
};

// A host name to check: 1 to 64 characters, none of them a control, white
// space or one of " ' = | \, which no host name holds and which would
// break the plugin's lines.
static bool is_checkable_host(const char *host)
{
    const size_t length = strlen(host);
    if (length < 1 || length > (size_t)ADDRESS_CAPACITY - 1)
        return false;
    for (const unsigned char *at = (const unsigned char *)host; *at != 0; at++)
        if (*at <= ' ' || *at == 0x7F || strchr("\"'=|\\", *at) != nullptr)
            return false;
    return true;
}

// A port: 1 to 65535 in plain decimal.
static bool is_checkable_port(const char *port)
{
    return is_clean_count(port) && strlen(port) < (size_t)PORT_CAPACITY &&
           strtol(port, nullptr, 10) <= 65535 && strcmp(port, "0") != 0;
}

// Fills *problem: "OPTION WHAT" (option: the first option_length bytes of
// option, none when 0) and the argument (null: none). Always false, for the
// caller to return.
static bool refuse(OptionProblem *problem, const char *option, size_t option_length,
                   const char *what, const char *argument)
{
    (void)snprintf(problem->what, sizeof problem->what, "%.*s%s%s", (int)option_length, option,
                   option_length > 0 ? " " : "", what);
    problem->has_argument = argument != nullptr;
    (void)snprintf(problem->argument, sizeof problem->argument, "%s",
                   argument != nullptr ? argument : "");
    return false;
}

// Takes the value of a value option; false when it is refused.
static bool take_value(OptionName name, const char *spelled, size_t spelled_length,
                       const char *value, CheckOptions *options, OptionProblem *problem)
{
    bool taken = false;
    switch (name) {
    case OPTION_HOST:
        options->host = value;
        taken = is_checkable_host(value);
        break;
    case OPTION_PORT:
        options->port = value;
        taken = is_checkable_port(value);
        break;
    case OPTION_WARNING:
        taken = parse_range(value, &options->warning);
        break;
    case OPTION_CRITICAL:
        taken = parse_range(value, &options->critical);
        break;
    case OPTION_TIMEOUT:
        options->timeout_seconds = (int)strtol(value, nullptr, 10);
        taken = is_clean_count(value) && options->timeout_seconds >= 1 &&
                options->timeout_seconds <= LONGEST_TIMEOUT_SECONDS;
        break;
    default:
        break;
    }
    return taken || refuse(problem, spelled, spelled_length, OPTIONS[name].value_rule, value);
}

// Where the reading stands.
struct Reading {
    int argc;
    const char *const *argv;
    int next;      // the next argument to read
    bool check;    // --check was given
    bool alone;    // --help or --version was given
    CheckOptions *options;
    OptionProblem *problem;
};

// Carries out an option without a value.
static bool take_flag(Reading *reading, OptionName name)
{
    if (name == OPTION_CHECK)
        reading->check = true;
    else if (name == OPTION_VERBOSE && reading->options->verbosity < MOST_VERBOSE)
        reading->options->verbosity++;
    else if (name == OPTION_HELP || name == OPTION_VERSION)
        reading->alone = true;
    return true;
}

// The value of an option whose value is in the next argument; null, with
// the problem, when there is none.
static const char *next_value(Reading *reading, const char *spelled, size_t spelled_length)
{
    if (reading->next < reading->argc)
        return reading->argv[reading->next++];
    (void)refuse(reading->problem, spelled, spelled_length, "needs a value", nullptr);
    return nullptr;
}

// --NAME, --NAME=VALUE or --NAME VALUE.
static bool take_long_option(Reading *reading, const char *argument)
{
    const char *equals = strchr(argument, '=');
    const size_t spelled_length = equals != nullptr ? (size_t)(equals - argument) : strlen(argument);
    for (int n = 0; n < OPTION_COUNT; n++) {
        const char *name = OPTIONS[n].long_name;
        if (strlen(name) != spelled_length - 2 || strncmp(argument + 2, name, spelled_length - 2) != 0)
            continue;
        if (!OPTIONS[n].takes_value) {
            if (equals != nullptr)
                return refuse(reading->problem, argument, spelled_length, "takes no value",
                              argument);
            return take_flag(reading, (OptionName)n);
        }
        const char *value =
            equals != nullptr ? equals + 1 : next_value(reading, argument, spelled_length);
        return value != nullptr && take_value((OptionName)n, argument, spelled_length, value,
                                              reading->options, reading->problem);
    }
    return refuse(reading->problem, "", 0, "unknown option", argument);
}

// -X, a bundle of flags (-vvv), and a letter with its value in the same
// argument (-w5, -vw5) or the next.
static bool take_short_options(Reading *reading, const char *argument)
{
    for (const char *at = argument + 1; *at != '\0'; at++) {
        const char spelled[3] = {'-', *at, '\0'};
        int n = 0;
        while (n < OPTION_COUNT && (OPTIONS[n].letter == '\0' || OPTIONS[n].letter != *at))
            n++;
        if (n == OPTION_COUNT)
            return refuse(reading->problem, "", 0, "unknown option", spelled);
        if (!OPTIONS[n].takes_value) {
            take_flag(reading, (OptionName)n);
            continue;
        }
        const char *value = at[1] != '\0' ? at + 1 : next_value(reading, spelled, 2);
        return value != nullptr &&
               take_value((OptionName)n, spelled, 2, value, reading->options, reading->problem);
    }
    return true;
}

// Reads the next argument; false with the problem when it is refused.
static bool take_argument(Reading *reading)
{
    const char *argument = reading->argv[reading->next++];
    if (strcmp(argument, "--") == 0) {
        if (reading->next < reading->argc)
            return refuse(reading->problem, "", 0, "unexpected argument",
                          reading->argv[reading->next]);
        return true;
    }
    if (argument[0] != '-' || argument[1] == '\0')
        return refuse(reading->problem, "", 0, "unexpected argument", argument);
    if (argument[1] == '-')
        return take_long_option(reading, argument);
    return take_short_options(reading, argument);
}

Command read_arguments(int argc, const char *const argv[], CheckOptions *options,
                       OptionProblem *problem)
{
    (void)refuse(problem, "", 0, "", nullptr);
    Reading reading = {argc, argv, 1, false, false, options, problem};
    while (reading.next < argc)
        if (!take_argument(&reading))
            return COMMAND_BAD;
    const bool help = argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
    const bool version =
        argc == 2 && (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-V") == 0);
    if (help)
        return COMMAND_HELP;
    if (version)
        return COMMAND_VERSION;
    if (reading.alone)
        (void)refuse(problem, "", 0, "--help and --version stand alone", nullptr);
    else if (!reading.check)
        (void)refuse(problem, "", 0, "the options of a check need --check", nullptr);
    else if (options->port != nullptr && options->host == nullptr)
        (void)refuse(problem, "-p", 2, "needs -H", nullptr);
    else
        return COMMAND_CHECK;
    return COMMAND_BAD;
}
