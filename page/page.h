// page/page.h -- the XHTML page: its frame (CGI header, head, ERROR line,
// footer) and the status report between head and footer.
#ifndef VANTREL_PAGE_H
#define VANTREL_PAGE_H

#include "request/status.h"

#include <cstdio>

const int IMAGE_PATH_CAPACITY = 32;   // a picture path keeps 31 characters

// Where the page goes; standard output unless a caller (a test, a
// benchmark) hands another stream. Null restores standard output.
void set_page_stream(FILE *stream);

// The CGI header and the page down to the first rule of the body, with a
// reload element when refresh is not 0 and the server's name in the title
// (the requested address when the record holds no name).
void write_page_head(const ServerStatus *status, long refresh);

// One line: the ERROR label and message, a fixed sentence of the program.
void write_error_line(const char *message);

// The footer with the credits; closes the page.
void write_page_foot(void);

// Writes a text from outside the program: well-formed UTF-8 keeps its
// characters, any other text is read as windows-1252; characters XML does
// not allow are left out, &, <, > and " become entities; out comes UTF-8.
void write_escaped(const char *text);

// The same text, under the same rule, as a JSON string (quotes included;
// the characters that break out of a JavaScript string or an HTML script
// element escaped), or null when text is absent.
void write_json_string(const char *text);

// The same text for one line of a terminal: no controls, no markup escaped.
void write_plain_text(const char *text);

// The same text inside the quotes of a label value of the Prometheus text
// format: no controls but the tab, with \, " and the line feed escaped; an
// absent text is the empty value.
void write_label_value(const char *text);

// The report body: server table, pictures, team table, player table.
void write_status_report(const ServerStatus *status);

// Writes the path of the picture for value (pattern holds one %s), or
// fallback when value is absent, is no plain name that fits the path whole,
// or names no regular file that opens for reading.
void write_image_source(const char *pattern, const char *value,
                        const char *fallback);

// The page of every server of the site's list, answers in list order: the
// frame of the single page around one table, a row per server.
void write_overview_page(const ServerAnswer answers[], int count, long refresh);

// The head of that page: the single page's head with the site's title.
void write_overview_head(long refresh);

// What became of one server: its record, and the sentence its exchange (or
// the request's refusal) ended with, the empty text when the record holds
// the decoded reply; the word for why the exchange failed, the empty text
// when it did not fail or did not happen; the round trip in microseconds,
// -1 when no reply came.
struct ServerOutcome {
    const ServerStatus *status;
    const char *message;
    const char *reason;
    long round_trip_us;
};

// The outcome of one server of an overview.
ServerOutcome outcome_of(const ServerAnswer *answer);

// The status as JSON, CGI header included: one server's object, or
// {"servers":[...]} of an overview's answers.
void write_json_answer(const ServerOutcome *outcome);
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

// page/frame.cpp's own writers of fixed text and of numbers in signed
// decimal, shared with the report.
void write_text(const char *text);
void write_decimal(long number);

#endif
