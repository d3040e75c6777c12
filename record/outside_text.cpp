// record/outside_text.cpp -- the page's own writer, aimed at a buffer.
#include "record/outside_text.h"

#include "page/page.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void rule_plain_text(const char *text, char *out, size_t capacity)
{
    char *written = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&written, &length);
    if (stream == nullptr) {
        out[0] = '\0';
        return;
    }
    set_page_stream(stream);
    write_plain_text(text != nullptr ? text : "");
    set_page_stream(nullptr);
    fclose(stream);
    if (length >= capacity) {
        length = capacity - 1;
        // Back to the start of a UTF-8 sequence, so nothing is cut in two.
        while (length > 0 && ((unsigned char)written[length] & 0xC0) == 0x80)
            length--;
    }
    memcpy(out, written, length);
    out[length] = '\0';
    free(written);
}
