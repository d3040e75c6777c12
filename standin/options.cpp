// standin/options.cpp -- halo-standin's command line, read into Options
// (options.h): each option and the range of its value.
#include "standin/options.h"

#include "standin/scenario.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

const char USAGE[] =
    "usage: halo-standin [--bind ADDR] [--port N]"
    " (--scenario FILE | --raw FILE | --hex FILE | --echo)\n"
    "                    [--silent] [--delay MS] [--foreign N]"
    " [--foreign-bind ADDR] [--foreign-delay MS]\n"
    "                    [--foreign-from-server-port] [--foreign-size BYTES]\n"
    "                    [--answers N] [--reply-id HEX] [--reply-type HEX] [--stale N]\n"
    "                    [--lifetime SECONDS] [--max-queries N] [--print-reply]\n";

namespace {

bool parse_long(const char *text, long min_value, long max_value, long *value)
{
    char *end = nullptr;
    errno = 0;
    long parsed = strtol(text, &end, 10);
    if (text[0] == '\0' || *end != '\0' || errno != 0 || parsed < min_value ||
        parsed > max_value)
        return false;
    *value = parsed;
    return true;
}

bool parse_loopback(const char *text, in_addr *address)
{
    if (inet_pton(AF_INET, text, address) != 1)
        return false;
    return (ntohl(address->s_addr) >> 24) == 127;
}

bool parse_lifetime(const char *text, double *seconds)
{
    char *end = nullptr;
    double parsed = strtod(text, &end);
    if (text[0] == '\0' || *end != '\0' || !std::isfinite(parsed) ||
        parsed <= 0 || parsed > MAX_LIFETIME_SECONDS)
        return false;
    *seconds = parsed;
    return true;
}

bool set_source(ReplySource source, const char *path, Options *options,
                std::string *error)
{
    if (options->source != SOURCE_NONE) {
        *error = "give only one of --scenario, --raw, --hex and --echo";
        return false;
    }
    options->source = source;
    options->source_path = path;
    return true;
}

// Exactly length bytes written as 2 * length hex digits, into *bytes.
bool parse_hex_bytes(const char *text, size_t length, std::string *bytes)
{
    std::istringstream words(text);
    std::string ignored;
    std::string parsed;
    if (!parse_hex(words, "", &parsed, &ignored) || parsed.size() != length ||
        strlen(text) != 2 * length)
        return false;
    *bytes = parsed;
    return true;
}

bool parse_reply_type(const char *text, int *type)
{
    std::string byte;
    if (!parse_hex_bytes(text, 1, &byte))
        return false;
    *type = static_cast<unsigned char>(byte[0]);
    return true;
}

// Takes one option that carries a value. Returns false with *error set when
// the option is unknown or its value is not acceptable.
bool take_value_option(const std::string &name, const char *value,
                       Options *options, std::string *error)
{
    bool good = true;
    if (name == "--bind")
        good = parse_loopback(value, &options->bind_address);
    else if (name == "--foreign-bind")
        good = parse_loopback(value, &options->foreign_address);
    else if (name == "--port")
        good = parse_long(value, 0, 65535, &options->port);
    else if (name == "--delay")
        good = parse_long(value, 0, MAX_MILLISECONDS, &options->delay_ms);
    else if (name == "--foreign-delay")
        good = parse_long(value, 0, MAX_MILLISECONDS, &options->foreign_delay_ms);
    else if (name == "--foreign")
        good = parse_long(value, 0, MAX_REPEAT, &options->foreign_count);
    else if (name == "--foreign-size")
        good = parse_long(value, 0, MAX_DATAGRAM_BYTES, &options->foreign_size);
    else if (name == "--answers")
        good = parse_long(value, 0, MAX_REPEAT, &options->answers);
    else if (name == "--stale")
        good = parse_long(value, 0, MAX_REPEAT, &options->stale_count);
    else if (name == "--reply-id")
        good = parse_hex_bytes(value, REQUEST_ID_LENGTH, &options->reply_id);
    else if (name == "--reply-type")
        good = parse_reply_type(value, &options->reply_type);
    else if (name == "--max-queries")
        good = parse_long(value, 1, 1000000000L, &options->max_queries);
    else if (name == "--lifetime")
        good = parse_lifetime(value, &options->lifetime_seconds);
    else if (name == "--scenario")
        return set_source(SOURCE_SCENARIO, value, options, error);
    else if (name == "--raw")
        return set_source(SOURCE_RAW, value, options, error);
    else if (name == "--hex")
        return set_source(SOURCE_HEX, value, options, error);
    else {
        *error = "unknown option '" + name + "'";
        return false;
    }
    if (!good) {
        bool address = name == "--bind" || name == "--foreign-bind";
        *error = "bad value '" + std::string(value) + "' for " + name +
                 (address ? " (only 127.0.0.0/8 is allowed)" : "");
    }
    return good;
}

Options default_options()
{
    Options options;
    options.bind_address.s_addr = htonl(INADDR_LOOPBACK);
    options.port = 0;
    options.source = SOURCE_NONE;
    options.silent = false;
    options.delay_ms = 0;
    options.foreign_count = 0;
    options.foreign_address.s_addr = htonl(INADDR_LOOPBACK);
    options.foreign_delay_ms = 0;
    options.foreign_size = 0;
    options.foreign_from_server_port = false;
    options.answers = 1;
    options.reply_type = -1;
    options.stale_count = 0;
    options.lifetime_seconds = 10;
    options.max_queries = 0;
    options.print_reply = false;
    return options;
}

}  // namespace

bool parse_options(int argc, char **argv, Options *options, bool *wants_help,
                   std::string *error)
{
    *options = default_options();
    *wants_help = false;
    for (int i = 1; i < argc; i++) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            *wants_help = true;
            return true;
        }
        if (name == "--silent") {
            options->silent = true;
        } else if (name == "--echo") {
            if (!set_source(SOURCE_ECHO, "", options, error))
                return false;
        } else if (name == "--print-reply") {
            options->print_reply = true;
        } else if (name == "--foreign-from-server-port") {
            options->foreign_from_server_port = true;
        } else if (i + 1 < argc) {
            if (!take_value_option(name, argv[++i], options, error))
                return false;
        } else {
            *error = "option '" + name + "' is unknown or needs a value";
            return false;
        }
    }
    if (options->source == SOURCE_NONE) {
        *error = "give one of --scenario, --raw, --hex and --echo";
        return false;
    }
    if (options->foreign_from_server_port &&
        options->foreign_address.s_addr == options->bind_address.s_addr) {
        *error = "--foreign-from-server-port needs a --foreign-bind address "
                 "other than the server's";
        return false;
    }
    return true;
}
