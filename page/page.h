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

// Whether value is such a name that fits the path from pattern (one %s) in
// capacity, and that path (then in path) names a regular file that opens
// for reading.
bool find_picture(const char *pattern, const char *value, char *path, size_t capacity);

// The page of every server of the site's list, answers in list order: the
// frame of the single page around one table, a row per server.
void write_overview_page(const ServerAnswer answers[], int count, long refresh);

// The head of that page: the single page's head with the site's title.
void write_overview_head(long refresh);

// The status as JSON, CGI header included: one server's object (message is
// the exchange's outcome, the empty text when status holds the reply), or
// {"servers":[...]} of an overview's answers.
void write_json_answer(const ServerStatus *status, const char *message);
void write_json_overview(const ServerAnswer answers[], int count);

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
