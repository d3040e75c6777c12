// record/outside_text.h -- text from a game server, made safe for a line of
// text outside a page: the page's text rule with controls left out.
#ifndef VANTREL_RECORD_OUTSIDE_TEXT_H
#define VANTREL_RECORD_OUTSIDE_TEXT_H

#include <cstddef>

// Writes text (absent: the empty text) into out as write_plain_text makes
// it, cut at a character's end to fit capacity with its NUL.
void rule_plain_text(const char *text, char *out, size_t capacity);

#endif
