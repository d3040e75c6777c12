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

// The report body: server table, pictures, team table, player table.
void write_status_report(const ServerStatus *status);

// Writes the path of the picture for value (pattern holds one %s), or
// fallback when value is absent, is no plain name that fits the path whole,
// or names no regular file that opens for reading.
void write_image_source(const char *pattern, const char *value,
                        const char *fallback);

// page/frame.cpp's own writers of fixed text and of numbers in signed
// decimal, shared with the report.
void write_text(const char *text);
void write_decimal(long number);

#endif
