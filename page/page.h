// page/page.h -- the XHTML page: its frame (CGI header, head, ERROR line,
// footer) and the status report between head and footer.
#ifndef VANTREL_PAGE_H
#define VANTREL_PAGE_H

#include "page/text.h"
#include "request/status.h"

const int IMAGE_PATH_CAPACITY = 32;   // a picture path keeps 31 characters

// Whether a cache may keep an answer: a refusal (a request that the site
// does not answer, a server not on its list, a list that cannot be read or
// is missing) says Cache-Control: no-store right after its Content-type.
enum Caching { CACHE_AS_USUAL, CACHE_NO_STORE };

// The CGI header: the Content-type line, the Cache-Control line of a
// refusal, the empty line.
void write_cgi_header(const char *content_type, Caching caching);

// The CGI header and the page down to the first rule of the body, with a
// reload element when refresh is not 0 and the server's name in the title
// (the requested address when the record holds no name).
void write_page_head(const ServerStatus *status, long refresh,
                     Caching caching = CACHE_AS_USUAL);

// One line: the ERROR label and message, a fixed sentence of the program.
void write_error_line(const char *message);

// The footer with the credits; closes the page.
void write_page_foot(void);

// The report body: server table, pictures, team table, player table.
void write_status_report(const ServerStatus *status);

// Writes the path of the picture for value (pattern holds one %s), or
// fallback when value is absent, is no plain name that fits the path whole,
// or names no regular file that opens for reading.
void write_image_source(const char *pattern, const char *value,
                        const char *fallback);

// Whether value is a plain name that a picture may have, with at most
// longest characters: nothing that leaves the folder, hides, or reaches a
// device on Windows.
bool is_plain_picture_name(const char *value, size_t longest);

// The name of a server's history files (the recorder's pictures), HOST-PORT,
// into name of HISTORY_NAME_CAPACITY; the overview looks for them by it.
const int HISTORY_NAME_CAPACITY = ADDRESS_CAPACITY + PORT_CAPACITY;
void history_file_name(const char *address, const char *port, char *name);

// Whether value is such a name that fits the path from pattern (one %s) in
// capacity, and that path (then in path) names a regular file that opens
// for reading.
bool find_picture(const char *pattern, const char *value, char *path, size_t capacity);

// The page of every server of the site's list, answers in list order: the
// frame of the single page around one table, a row per server.
void write_overview_page(const ServerAnswer answers[], int count, long refresh);

// The head of that page: the single page's head with the site's title,
// the language, the viewport setting of a phone and more_style's rules
// after the stylesheet's own.
void write_overview_head(long refresh, const char *more_style);

// What became of one server: its record, and the sentence its exchange (or
// the request's refusal) ended with, the empty text when the record holds
// the decoded reply; the word for why the exchange failed, the empty text
// when it did not fail or did not happen; the round trip in microseconds,
// -1 when no reply came; the age of the answer in microseconds where the
// site keeps answers (0 for one just asked), -1 where it does not, and the
// answer then tells no age.
struct ServerOutcome {
    const ServerStatus *status;
    const char *message;
    const char *reason;
    long round_trip_us;
    long age_us;
};

// The outcome of one server of an overview.
ServerOutcome outcome_of(const ServerAnswer *answer);

// The status as JSON, CGI header included: one server's object, or
// {"servers":[...]} of an overview's answers.
void write_json_answer(const ServerOutcome *outcome, Caching caching = CACHE_AS_USUAL);
void write_json_overview(const ServerAnswer answers[], int count);

// A count from outside as JSON: the number when its text is a clean
// decimal count, else the text as a string (null when absent).
void write_json_count(const char *text);

// The status as Prometheus metrics (the text exposition format 0.0.4), CGI
// header included: of one server, or of every answer of an overview (a
// server listed twice is written once).
void write_metrics_answer(const ServerOutcome *outcome);
void write_metrics_overview(const ServerAnswer answers[], int count);

// Microseconds as seconds in decimal, six places after the point.
void write_seconds(long microseconds);

// What the page shows of a value: its text, or the empty text when the
// reply did not reach it.
const char *shown_text(const char *text);

// How many rows the player table has: the player count, held to the slots
// that the decoder stored (at most PLAYER_SLOT_COUNT); 0 for a count of 0 or
// less.
int shown_player_rows(const ServerStatus *status);

// The server's address and port as the page shows them: HOST:PORT.
void write_server_address(const ServerStatus *status);

#endif
