// page/text.h -- the writers of text that every answer goes through: fixed
// text, numbers, and outside text under the text rule of docs/text.md.
#ifndef VANTREL_TEXT_H
#define VANTREL_TEXT_H

#include <cstddef>
#include <cstdio>

// Where the answer goes; standard output unless a caller (a test, a
// benchmark) hands another stream. Null restores standard output.
void set_page_stream(FILE *stream);

// Fixed text of the program, written as it stands.
void write_text(const char *text);
// A number in signed decimal.
void write_decimal(long number);

// Writes a text from outside the program: well-formed UTF-8 keeps its
// characters, any other text is read as windows-1252; characters XML does
// not allow are left out, &, <, > and " become entities; out comes UTF-8.
void write_escaped(const char *text);

// The same text, under the same rule, as a JSON string (quotes included;
// the characters that break out of a JavaScript string, an HTML script
// element or a single-quoted attribute escaped), or null when text is absent.
void write_json_string(const char *text);

// What write_json_string writes between the quotes, into buffer (capacity
// at least 1): cut to capacity - 1 bytes and terminated. Returns its whole
// length, so that a result below capacity is the whole text. Six bytes for
// each byte of text always suffice.
size_t json_text_into(const char *text, char *buffer, size_t capacity);

// The same text for one line of a terminal: no controls, no markup escaped.
void write_plain_text(const char *text);

// The same text for a line of --check's output, which a monitoring system
// reads: as write_plain_text, with '|', which would start performance
// data, written as U+00A6 (a broken bar).
void write_plugin_text(const char *text);

// What write_plain_text writes, into buffer (capacity at least 1), cut at
// the end of a character to fit with its NUL; an absent text is the empty
// text. Returns the whole text's length.
size_t plain_text_into(const char *text, char *buffer, size_t capacity);

// The key of a JSON object's member, quoted, with its colon (the keys are
// the program's own names, never outside text).
void write_key(const char *key);

// The same text inside the quotes of a label value of the Prometheus text
// format: no controls but the tab, with \, " and the line feed escaped; an
// absent text is the empty value.
void write_label_value(const char *text);

#endif
