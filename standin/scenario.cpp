// standin/scenario.cpp -- reads scenario files and builds the status reply
// they describe, byte for byte as a game server lays it out.
//
// A scenario line is a directive word, one space, and its argument. Values
// are taken exactly as written (spaces included); escapes let a line carry
// any byte but NUL, which is the reply's own separator.
#include "standin/scenario.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Turns scenario text into the bytes of a status reply in two steps. parse_scenario sends each
// line through parse_line to apply_directive, which decodes the argument and stores it in the
// caller's Scenario; build_reply then only reads that Scenario and lays out the sections, the cut
// and the filler. A directive changes just its own fields, so the Scenario has to come from
// empty_scenario. Failures travel up as a false result with the text in *error, and parse_scenario
// puts file and line in front. The hex and raw readers fill a plain byte string without a
// Scenario.
int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Splits text at runs of spaces and tabs.
std::vector<std::string> split_words(const std::string &text)
{
    std::vector<std::string> words;
    std::istringstream stream(text);
    std::string word;
    // Extraction skips any whitespace, so the '\r' that parse_hex leaves on a CRLF line vanishes
    // too. Blank text gives no words.
    while (stream >> word)
        words.push_back(word);
    return words;
}

// Reads a count written as plain decimal digits, at most max_value.
bool parse_count(const std::string &text, long max_value, long *value,
                 std::string *error)
{
    std::vector<std::string> words = split_words(text);
    // A sign is not a digit, so "-5" is malformed, and std::stol below only ever sees one to nine
    // digits and cannot throw.
    if (words.size() != 1 ||
        words[0].find_first_not_of("0123456789") != std::string::npos) {
        *error = "malformed number '" + text + "'";
        return false;
    }
    // Nine digits cannot overflow a long; anything longer is too large anyway.
    *value = words[0].size() > 9 ? max_value + 1 : std::stol(words[0]);
    if (*value > max_value) {
        *error = "number " + words[0] + " is larger than " +
                 std::to_string(max_value);
        return false;
    }
    return true;
}

// Decodes each space-separated word of text as one field name.
bool decode_words(const std::string &text, std::vector<std::string> *names,
                  std::string *error)
{
    // A later line replaces the default names or those of an earlier line; it does not add to
    // them.
    names->clear();
    for (const std::string &word : split_words(text)) {
        std::vector<std::string> decoded;
        // The split at spaces comes before decoding, so a name that contains a space has to write
        // it as \x20. Without bar splitting there is exactly one field, decoded[0].
        if (!decode_fields(word, false, &decoded, error))
            return false;
        names->push_back(decoded[0]);
    }
    return true;
}

// "server KEY VALUE": the key runs to the first space, the value is the
// rest of the line after that one space and may be empty.
bool parse_server_line(const std::string &argument, Scenario *scenario,
                       std::string *error)
{
    size_t space = argument.find(' ');
    std::string key_text = argument.substr(0, space);
    std::string value_text =
        space == std::string::npos ? "" : argument.substr(space + 1);
    // An empty key would read as the end of the server section. It arises from "server" alone and
    // from two spaces after the directive.
    if (key_text.empty()) {
        *error = "server needs a key";
        return false;
    }
    std::vector<std::string> key;
    std::vector<std::string> value;
    if (!decode_fields(key_text, false, &key, error) ||
        !decode_fields(value_text, false, &value, error))
        return false;
    scenario->server_pairs.emplace_back(key[0], value[0]);
    return true;
}

// Applies one directive to the scenario.
bool apply_directive(const std::string &directive, const std::string &argument,
                     Scenario *scenario, std::string *error)
{
    std::vector<std::string> values;

    if (directive == "server")
        return parse_server_line(argument, scenario, error);
    if (directive == "player_fields")
        return decode_words(argument, &scenario->player_fields, error);
    if (directive == "team_fields")
        return decode_words(argument, &scenario->team_fields, error);
    if (directive == "player" || directive == "team") {
        // Decoding goes to a local first, so a bad escape adds no partial entry. An empty argument
        // still makes an entry with one empty value.
        if (!decode_fields(argument, true, &values, error))
            return false;
        (directive == "player" ? scenario->players : scenario->teams)
            .push_back(values);
        return true;
    }
    if (directive == "no_teams") {
        if (!split_words(argument).empty()) {
            *error = "no_teams takes no value";
            return false;
        }
        // Team lines before or after this one are still parsed and stored; build_reply just leaves
        // them out.
        scenario->has_team_section = false;
        return true;
    }
    if (directive == "truncate")
        return parse_count(argument, DATAGRAM_CAPACITY,
                           &scenario->truncate_to, error);
    if (directive == "pad")
        return parse_count(argument, DATAGRAM_CAPACITY, &scenario->pad_to,
                           error);
    *error = "unknown directive '" + directive + "'";
    return false;
}

// Handles one line; blank lines and lines starting with '#' do nothing.
bool parse_line(std::string line, Scenario *scenario, std::string *error)
{
    // std::getline removes only the '\n', so without this a value from a CRLF file would end in
    // '\r'.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#')
        return true;

    size_t space = line.find(' ', start);
    // For "  pad 10" start is 2 and space is 5, giving "pad" and "10". Without a space the length
    // is huge and substr stops at the end of the line.
    std::string directive = line.substr(start, space - start);
    std::string argument =
        space == std::string::npos ? "" : line.substr(space + 1);
    return apply_directive(directive, argument, scenario, error);
}

// The reason is taken from errno, so call this directly after the failed open, before another
// library call can change it.
bool open_failure(const std::string &path, std::string *error)
{
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
}

// Ends each string with a NUL but does not end the list; the caller adds the extra NUL where a
// list needs one.
void append_strings(const std::vector<std::string> &strings, std::string *reply)
{
    for (const std::string &text : strings) {
        reply->append(text);
        reply->push_back('\0');
    }
}

void append_count(size_t count, std::string *reply)
{
    // High byte first: 300 is written as 01 2C. Only the low 16 bits of the count are kept.
    reply->push_back(static_cast<char>((count >> 8) & 0xFF));
    reply->push_back(static_cast<char>(count & 0xFF));
}

}  // namespace

Scenario empty_scenario()
{
    // Scenario gives its bool and long members no initial values, so they are indeterminate until
    // they are set here.
    Scenario scenario;
    scenario.player_fields = {"player_", "score_", "ping_", "team_"};
    scenario.team_fields = {"team_t", "score_t"};
    scenario.has_team_section = true;
    // Zero cannot mean "no cut", because "truncate 0" is a valid request for an empty reply.
    scenario.truncate_to = -1;
    scenario.pad_to = -1;
    return scenario;
}

bool decode_fields(const std::string &text, bool split_at_bar,
                   std::vector<std::string> *fields, std::string *error)
{
    // Starting with one empty field keeps back() valid and makes empty text one empty field;
    // "A||B" gives three fields.
    fields->assign(1, std::string());
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (split_at_bar && c == '|') {
            fields->emplace_back();
            continue;
        }
        if (c != '\\') {
            fields->back().push_back(c);
            continue;
        }
        // '\0' stands for "nothing follows the backslash" and selects the end-of-line message
        // below.
        char kind = i + 1 < text.size() ? text[i + 1] : '\0';
        if (kind == '\\' || kind == '|') {
            fields->back().push_back(kind);
            i++;
            continue;
        }
        if (kind != 'x') {
            *error = kind == '\0' ? "bad escape '\\' at end of line"
                                  : std::string("bad escape '\\") + kind + "'";
            return false;
        }
        int high = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
        int low = i + 3 < text.size() ? hex_digit_value(text[i + 3]) : -1;
        if (high < 0 || low < 0) {
            *error = "bad escape '" + text.substr(i, 4) +
                     "': \\x needs two hex digits";
            return false;
        }
        if (high == 0 && low == 0) {
            *error = "bad escape '\\x00': NUL ends a string; "
                     "use truncate or a raw file";
            return false;
        }
        fields->back().push_back(static_cast<char>(high * 16 + low));
        // Together with the loop's own step this passes all four characters of \xHH. \xE9 has
        // given 14 * 16 + 9 = 233.
        i += 3;
    }
    return true;
}

bool parse_scenario(std::istream &input, const std::string &file_name,
                    Scenario *scenario, std::string *error)
{
    std::string line;
    // Blank and comment lines are counted as well, so the number matches an editor's. Directives
    // before a bad line stay applied.
    for (int line_number = 1; std::getline(input, line); line_number++) {
        std::string problem;
        if (!parse_line(line, scenario, &problem)) {
            *error = file_name + ":" + std::to_string(line_number) + ": " +
                     problem;
            return false;
        }
    }
    return true;
}

bool read_scenario_file(const std::string &path, Scenario *scenario,
                        std::string *error)
{
    std::ifstream input(path, std::ios::binary);
    if (!input)
        return open_failure(path, error);
    return parse_scenario(input, path, scenario, error);
}

std::string build_reply(const Scenario &scenario, const std::string &request_id)
{
    std::string reply(1, '\0');
    reply.append(request_id);
    for (const auto &pair : scenario.server_pairs)
        append_strings({pair.first, pair.second}, &reply);
    reply.push_back('\0');   // the empty key ends the server section

    append_count(scenario.players.size(), &reply);
    append_strings(scenario.player_fields, &reply);
    reply.push_back('\0');
    for (const auto &player : scenario.players)
        append_strings(player, &reply);

    // No section differs from no teams: with zero teams the count 00 00 and the field names are
    // still written.
    if (scenario.has_team_section) {
        append_count(scenario.teams.size(), &reply);
        append_strings(scenario.team_fields, &reply);
        reply.push_back('\0');
        for (const auto &team : scenario.teams)
            append_strings(team, &reply);
    }

    // The cut comes before the filler, so truncate 7 with pad 10 keeps 7 reply bytes and adds
    // three 'x'.
    if (scenario.truncate_to >= 0 &&
        reply.size() > static_cast<size_t>(scenario.truncate_to))
        reply.resize(scenario.truncate_to);
    // The sign test must come first: cast to size_t, -1 would be a huge size to fill up to.
    if (scenario.pad_to >= 0 &&
        reply.size() < static_cast<size_t>(scenario.pad_to))
        reply.resize(scenario.pad_to, 'x');
    return reply;
}

std::string standard_request_id()
{
    return std::string(STATUS_QUERY_BYTES + REQUEST_ID_OFFSET,
                       REQUEST_ID_LENGTH);
}

bool parse_hex(std::istream &input, const std::string &file_name,
               std::string *bytes, std::string *error)
{
    std::string line;
    bytes->clear();
    for (int line_number = 1; std::getline(input, line); line_number++) {
        for (const std::string &word : split_words(line)) {
            // Checking the whole word first means that word[i + 1] exists below and
            // hex_digit_value cannot return -1. A byte's two digits must stand in the same word.
            if (word.size() % 2 != 0 ||
                word.find_first_not_of("0123456789abcdefABCDEF") !=
                    std::string::npos) {
                *error = file_name + ":" + std::to_string(line_number) +
                         ": '" + word +
                         "' is not an even number of hex digits";
                return false;
            }
            for (size_t i = 0; i < word.size(); i += 2)
                bytes->push_back(static_cast<char>(
                    hex_digit_value(word[i]) * 16 + hex_digit_value(word[i + 1])));
        }
    }
    return true;
}

bool read_hex_file(const std::string &path, std::string *bytes,
                   std::string *error)
{
    std::ifstream input(path, std::ios::binary);
    if (!input)
        return open_failure(path, error);
    return parse_hex(input, path, bytes, error);
}

bool read_raw_file(const std::string &path, std::string *bytes,
                   std::string *error)
{
    std::ifstream input(path, std::ios::binary);
    if (!input)
        return open_failure(path, error);
    // An empty file also succeeds: inserting nothing sets only the failbit of contents, and str()
    // is then empty.
    std::ostringstream contents;
    contents << input.rdbuf();
    *bytes = contents.str();
    return true;
}
