// standin/options.h -- halo-standin's command line: what it takes, read
// into one record of options.
#ifndef VANTREL_STANDIN_OPTIONS_H
#define VANTREL_STANDIN_OPTIONS_H

#include <netinet/in.h>

#include <string>

extern const char USAGE[];

const long MAX_MILLISECONDS = 600000;   // ten minutes: no test waits longer
const long MAX_REPEAT = 10000;          // bounds --foreign and --answers
const long MAX_DATAGRAM_BYTES = 65507;  // the most one UDP datagram over IPv4 holds
const double MAX_LIFETIME_SECONDS = 3600;

const int EXIT_BAD_INPUT = 2;   // bad command line, scenario or reply file
const int EXIT_SYSTEM = 1;      // a socket could not be set up

enum ReplySource { SOURCE_NONE, SOURCE_SCENARIO, SOURCE_RAW, SOURCE_HEX, SOURCE_ECHO };

struct Options {
    in_addr bind_address;        // loopback only
    long port;                   // 0: the kernel chooses
    ReplySource source;
    std::string source_path;
    bool silent;                 // count queries, never answer
    long delay_ms;               // wait before answering
    long foreign_count;          // datagrams from the second socket per query
    in_addr foreign_address;     // loopback only
    long foreign_delay_ms;       // gap after each foreign datagram
    long foreign_size;           // foreign datagrams padded with zero bytes to this length
    bool foreign_from_server_port;   // the second socket takes the server's own port
    long answers;                // copies of the reply per query
    std::string reply_id;        // empty: replies carry the query's request id
    int reply_type;              // -1: the first byte as built or stored
    long stale_count;            // replies with another request id before the reply
    double lifetime_seconds;
    long max_queries;            // 0: no limit
    bool print_reply;
};

// Fills *options from the command line. Returns false with *error set when
// it is not usable; *wants_help is set for --help.
bool parse_options(int argc, char **argv, Options *options, bool *wants_help,
                   std::string *error);

#endif
