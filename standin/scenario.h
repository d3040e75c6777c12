// standin/scenario.h -- the scenario of the stand-in game server: what it
// says about itself, and the status reply built from that.
#ifndef VANTREL_STANDIN_SCENARIO_H
#define VANTREL_STANDIN_SCENARIO_H

#include <istream>
#include <string>
#include <utility>
#include <vector>

// The status query the CGI program sends: header, request id, and one FF
// for each of the server, player and team sections.
const char STATUS_QUERY_BYTES[] = "\xFE\xFD\x00\x7A\x75\x6B\x13\xFF\xFF\xFF";
const size_t STATUS_QUERY_SIZE = 10;
const size_t REQUEST_ID_OFFSET = 3;
const size_t REQUEST_ID_LENGTH = 4;

// The largest payload one IPv4 UDP datagram can carry.
const long DATAGRAM_CAPACITY = 65507;

// Everything a scenario file says. Byte strings are held in std::string;
// none of them holds a NUL byte, since NUL is the reply's separator.
struct Scenario {
    std::vector<std::pair<std::string, std::string>> server_pairs;  // key, value; in file order
    std::vector<std::string> player_fields;             // names of a player entry's values
    std::vector<std::vector<std::string>> players;      // one entry per player line
    std::vector<std::string> team_fields;               // names of a team entry's values
    std::vector<std::vector<std::string>> teams;        // one entry per team line
    bool has_team_section;   // false after no_teams: the reply ends after the players
    long truncate_to;        // cut the reply to this many bytes; -1 for no cut
    long pad_to;             // fill the reply up to this many bytes; -1 for no filler
};

// A scenario with the usual field names, a team section, and nothing else.
Scenario empty_scenario();

// Reads scenario directives from input into *scenario, which should start as
// empty_scenario(). file_name is only used in messages. Returns true on
// success; otherwise *error holds "FILE:LINE: what is wrong".
bool parse_scenario(std::istream &input, const std::string &file_name,
                    Scenario *scenario, std::string *error);

// parse_scenario on the file at path; a file that cannot be opened gives
// "PATH: cannot open: REASON".
bool read_scenario_file(const std::string &path, Scenario *scenario,
                        std::string *error);

// Decodes the escapes \\, \| and \xHH of text. With split_at_bar, an
// unescaped '|' separates fields; otherwise the whole text is one field.
// Returns true on success; otherwise *error says what is wrong.
bool decode_fields(const std::string &text, bool split_at_bar,
                   std::vector<std::string> *fields, std::string *error);

// The status reply to a query carrying request_id (4 bytes): type byte 0,
// the id, the server pairs, the empty key, the player section and, unless
// no_teams was given, the team section; then the cut and the filler.
std::string build_reply(const Scenario &scenario, const std::string &request_id);

// The request id of the CGI program's own query.
std::string standard_request_id();

// Reads whitespace-separated hexadecimal (each word an even number of
// digits) from input. Returns true on success; otherwise *error holds
// "FILE:LINE: what is wrong".
bool parse_hex(std::istream &input, const std::string &file_name,
               std::string *bytes, std::string *error);

// parse_hex on the file at path.
bool read_hex_file(const std::string &path, std::string *bytes,
                   std::string *error);

// The bytes of the file at path, as they are.
bool read_raw_file(const std::string &path, std::string *bytes,
                   std::string *error);

#endif
