// page/text.cpp -- the writers of text: fixed text and numbers, and the
// text rule for outside text in its five forms (the page's XML, a JSON
// string, a terminal's line, a line of --check's, a Prometheus label
// value).
#include "page/text.h"

#include <cstring>

static FILE *page_stream = nullptr;

void set_page_stream(FILE *stream)
{
    page_stream = stream;
}

static FILE *output(void)
{
    return page_stream != nullptr ? page_stream : stdout;
}

void write_text(const char *text)
{
    (void)fputs(text, output());
}

// Numbers are written digit by digit, and the few byte scans here and in
// report.cpp are plain loops: printf, strcspn and strpbrk would each make a
// run page in another piece of the C library, which costs more than the
// work they would do.
void write_decimal(long number)
{
    // The digits of a 64-bit long (at most 20), its sign and the NUL.
    char digits[22];
    char *first = digits + sizeof digits;
    unsigned long magnitude = number < 0 ? 0UL - (unsigned long)number
                                         : (unsigned long)number;
    *--first = '\0';
    do {
        *--first = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0)
        *--first = '-';
    write_text(first);
}

// Outside text (the server's values, the players' and teams' values, the
// requested address and port) reaches the page through write_escaped alone.
// Halo servers send ISO-8859-1 / windows-1252 text and pad names with
// control bytes, while the page is XML declared UTF-8; so a text is kept as
// it is when it is well-formed UTF-8 and read as windows-1252 otherwise
// (decided for the whole text, never byte by byte), the characters XML does
// not allow are left out, and the four markup characters become entities.
// Everything goes through a small buffer on the stack, written out with one
// fwrite per text (or per buffer-full).

// The forms a text is written in: the page's XML, a JSON string (that is
// also safe inside an HTML script element and a single-quoted attribute), a
// line for a terminal, a line of a monitoring plugin (a terminal's, where
// '|' would start performance data), and a label value of the Prometheus
// text format.
enum TextForm { FORM_XML, FORM_JSON, FORM_PLAIN, FORM_PLUGIN, FORM_LABEL, FORM_COUNT };

// The forms for a terminal's line.
static constexpr bool is_line_form(TextForm form)
{
    return form == FORM_PLAIN || form == FORM_PLUGIN;
}

// What the writer does with each byte, in each reading and form.
enum ByteRule : unsigned char {
    BYTE_KEPT,
    BYTE_LEFT_OUT,      // a control character the form does not allow
    BYTE_MARKUP,        // a character that the form escapes
    BYTE_ENDS,          // the terminating zero
    BYTE_EF,            // UTF-8: may start U+FFFE or U+FFFF, not allowed either
    BYTE_E2,            // UTF-8 in JSON: may start U+2028 or U+2029, escaped
    BYTE_C2,            // UTF-8 on a terminal: may start a C1 control, left out
    BYTE_WINDOWS_1252,  // windows-1252: a byte of 128 or more
};

struct ByteRules {
    ByteRule of[256];
};

// The controls that a form keeps as they are: XML its three white-space
// controls (JSON escapes them); a label the tab (it escapes the line feed,
// which would end its line).
static constexpr const char *kept_controls(TextForm form)
{
    return form == FORM_XML ? "\t\n\r" : form == FORM_LABEL ? "\t" : "";
}

// The characters that a form escapes.
static constexpr const char *markup_of(TextForm form)
{
    return form == FORM_XML    ? "&<>\""
           : form == FORM_JSON  ? "&<>'\"\\\t\n\r"
           : form == FORM_LABEL ? "\\\"\n"
           : form == FORM_PLUGIN ? "|"
                                : "";
}

static constexpr ByteRules make_byte_rules(bool utf8, TextForm form)
{
    ByteRules rules{};
    for (int code = 1; code < 0x20; code++)
        rules.of[code] = BYTE_LEFT_OUT;
    for (const char *kept = kept_controls(form); *kept != '\0'; kept++)
        rules.of[(unsigned char)*kept] = BYTE_KEPT;
    for (const char *m = markup_of(form); *m != '\0'; m++)
        rules.of[(unsigned char)*m] = BYTE_MARKUP;
    if (is_line_form(form))
        rules.of[0x7F] = BYTE_LEFT_OUT;
    rules.of[0] = BYTE_ENDS;
    for (int code = 0x80; code < 0x100; code++)
        rules.of[code] = utf8 ? BYTE_KEPT : BYTE_WINDOWS_1252;
    if (utf8) {
        rules.of[0xEF] = BYTE_EF;
        if (form == FORM_JSON)
            rules.of[0xE2] = BYTE_E2;
        if (is_line_form(form))
            rules.of[0xC2] = BYTE_C2;
    }
    return rules;
}

// Indexed by form, UTF-8 reading first.
static constexpr ByteRules BYTE_RULES[FORM_COUNT][2] = {
    {make_byte_rules(true, FORM_XML), make_byte_rules(false, FORM_XML)},
    {make_byte_rules(true, FORM_JSON), make_byte_rules(false, FORM_JSON)},
    {make_byte_rules(true, FORM_PLAIN), make_byte_rules(false, FORM_PLAIN)},
    {make_byte_rules(true, FORM_PLUGIN), make_byte_rules(false, FORM_PLUGIN)},
    {make_byte_rules(true, FORM_LABEL), make_byte_rules(false, FORM_LABEL)},
};

// The characters of windows-1252's bytes 0x80 to 0x9F (the WHATWG table;
// its five undefined bytes stand for the C1 controls of the same number).
// Bytes 0xA0 to 0xFF are U+00A0 to U+00FF.
static const unsigned short WINDOWS_1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// What may follow a lead byte in well-formed UTF-8 (RFC 3629): the length
// of its sequence (0: no lead byte) and the range of the second byte, which
// rules out overlong forms, surrogates and code points above U+10FFFF.
struct LeadByte {
    size_t length;
    unsigned char low, high;
};

static LeadByte lead_byte(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};   // no overlong forms
    if (lead == 0xED)
        return {3, 0x80, 0x9F};   // no surrogates
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3, 0x80, 0xBF};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};   // no overlong forms
    if (lead == 0xF4)
        return {4, 0x80, 0x8F};   // nothing above U+10FFFF
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, 0x80, 0xBF};
    return {0, 0, 0};
}

// The length of the well-formed UTF-8 sequence at text, or 0.
static size_t utf8_sequence_length(const unsigned char *text)
{
    const LeadByte lead = lead_byte(text[0]);
    if (lead.length == 0 || text[1] < lead.low || text[1] > lead.high)
        return 0;
    for (size_t k = 2; k < lead.length; k++)
        if (text[k] < 0x80 || text[k] > 0xBF)
            return 0;
    return lead.length;
}

static bool is_well_formed_utf8(const unsigned char *text)
{
    for (;;) {
        while (*text != 0 && *text < 0x80)
            text++;
        if (*text == 0)
            return true;
        const size_t length = utf8_sequence_length(text);
        if (length == 0)
            return false;
        text += length;
    }
}

// Where a text goes in place of the stream: capacity bytes at bytes, kept
// terminated; length counts all that was put, kept or not.
struct TextInto {
    char *bytes;
    size_t capacity;
    size_t length;
};

// Big enough that a usual value leaves in one write, small enough for any
// stack; a longer text leaves in several.
struct EscapeBuffer {
    char bytes[512];
    size_t used;
    TextForm form;
    TextInto *into;   // null: the stream
};

static void emit(EscapeBuffer *out, const void *bytes, size_t length)
{
    TextInto *into = out->into;
    if (into == nullptr) {
        (void)fwrite(bytes, 1, length, output());
        return;
    }
    const size_t room = into->length < into->capacity - 1 ? into->capacity - 1 - into->length : 0;
    const size_t kept = length < room ? length : room;
    memcpy(into->bytes + into->length, bytes, kept);
    into->bytes[into->length + kept] = '\0';
    into->length += length;
}

// The longest piece put in at once: "&quot;", "\u2028".
const size_t ESCAPE_ROOM = 6;

static void flush_escaped(EscapeBuffer *out)
{
    if (out->used > 0)
        emit(out, out->bytes, out->used);
    out->used = 0;
}

static void put_piece(EscapeBuffer *out, const char *piece, size_t length)
{
    if (out->used + ESCAPE_ROOM > sizeof out->bytes)
        flush_escaped(out);
    for (size_t k = 0; k < length; k++)
        out->bytes[out->used + k] = piece[k];
    out->used += length;
}

// A run of bytes kept as they are, the common case, copied at once.
static void put_run(EscapeBuffer *out, const unsigned char *run, size_t length)
{
    if (out->used + length > sizeof out->bytes) {
        flush_escaped(out);
        if (length > sizeof out->bytes) {
            emit(out, run, length);
            return;
        }
    }
    memcpy(out->bytes + out->used, run, length);
    out->used += length;
}

static const char HEX_DIGITS[] = "0123456789abcdef";

static void put_json_escape(EscapeBuffer *out, unsigned char markup)
{
    if (markup == '"' || markup == '\\') {
        const char escaped[2] = {'\\', (char)markup};
        put_piece(out, escaped, 2);
        return;
    }
    // <, >, &, ' and the controls below U+0020 as \u00XX.
    const char escaped[6] = {'\\', 'u', '0', '0', HEX_DIGITS[markup >> 4],
                             HEX_DIGITS[markup & 0xF]};
    put_piece(out, escaped, 6);
}

// A label value's three escapes: \\, \" and \n.
static void put_label_escape(EscapeBuffer *out, unsigned char markup)
{
    const char escaped[2] = {'\\', markup == '\n' ? 'n' : (char)markup};
    put_piece(out, escaped, 2);
}

static void put_entity(EscapeBuffer *out, unsigned char markup)
{
    if (out->form == FORM_JSON) {
        put_json_escape(out, markup);
        return;
    }
    if (out->form == FORM_LABEL) {
        put_label_escape(out, markup);
        return;
    }
    if (out->form == FORM_PLUGIN) {
        // '|' as U+00A6 BROKEN BAR, which reads the same.
        put_piece(out, "\xC2\xA6", 2);
        return;
    }
    switch (markup) {
    case '&': put_piece(out, "&amp;", 5); break;
    case '<': put_piece(out, "&lt;", 4); break;
    case '>': put_piece(out, "&gt;", 4); break;
    default: put_piece(out, "&quot;", 6); break;
    }
}

// A character of windows-1252's upper half, in UTF-8.
static void put_windows_1252(EscapeBuffer *out, unsigned char octet)
{
    // 0x80 to 0x9F: their low five bits index the table.
    const unsigned code = octet >= 0xA0 ? octet : WINDOWS_1252_HIGH[octet & 0x1F];
    // The five undefined bytes stand for C1 controls, which a terminal obeys.
    if (is_line_form(out->form) && code < 0xA0)
        return;
    char utf8[3];   // windows-1252 has nothing above U+FFFF
    if (code < 0x800) {
        utf8[0] = (char)(0xC0 | code >> 6);
        utf8[1] = (char)(0x80 | (code & 0x3F));
        put_piece(out, utf8, 2);
    } else {
        utf8[0] = (char)(0xE0 | code >> 12);
        utf8[1] = (char)(0x80 | (code >> 6 & 0x3F));
        utf8[2] = (char)(0x80 | (code & 0x3F));
        put_piece(out, utf8, 3);
    }
}

// Puts the character at text, which is not kept as it is; returns how many
// bytes it took, 0 at the end of the text.
static size_t put_other(EscapeBuffer *out, const unsigned char *text, ByteRule rule)
{
    switch (rule) {
    case BYTE_ENDS: return 0;
    case BYTE_LEFT_OUT: return 1;
    case BYTE_MARKUP: put_entity(out, *text); return 1;
    case BYTE_WINDOWS_1252: put_windows_1252(out, *text); return 1;
    case BYTE_EF:
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF; any other EF starts a
        // character that stays.
        if (text[1] == 0xBF && (text[2] == 0xBE || text[2] == 0xBF))
            return 3;
        break;
    case BYTE_E2:
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; JavaScript takes them
        // for line ends inside a string.
        if (text[1] == 0x80 && (text[2] == 0xA8 || text[2] == 0xA9)) {
            put_piece(out, text[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
            return 3;
        }
        break;
    case BYTE_C2:
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (text[1] >= 0x80 && text[1] <= 0x9F)
            return 2;
        break;
    case BYTE_KEPT: break;
    }
    put_piece(out, (const char *)text, 1);
    return 1;
}

static void write_in_form(const char *text, TextForm form, TextInto *into = nullptr)
{
    const unsigned char *at = (const unsigned char *)text;
    const ByteRules &rules = BYTE_RULES[form][is_well_formed_utf8(at) ? 0 : 1];
    EscapeBuffer out;
    out.used = 0;
    out.form = form;
    out.into = into;
    for (;;) {
        const unsigned char *run = at;
        while (rules.of[*at] == BYTE_KEPT)
            at++;
        put_run(&out, run, (size_t)(at - run));
        const size_t taken = put_other(&out, at, rules.of[*at]);
        if (taken == 0)
            break;
        at += taken;
    }
    flush_escaped(&out);
}

void write_escaped(const char *text)
{
    write_in_form(text, FORM_XML);
}

void write_json_string(const char *text)
{
    if (text == nullptr) {
        write_text("null");
        return;
    }
    write_text("\"");
    write_in_form(text, FORM_JSON);
    write_text("\"");
}

size_t json_text_into(const char *text, char *buffer, size_t capacity)
{
    TextInto into = {buffer, capacity, 0};
    buffer[0] = '\0';
    write_in_form(text, FORM_JSON, &into);
    return into.length;
}

void write_plain_text(const char *text)
{
    write_in_form(text, FORM_PLAIN);
}

void write_plugin_text(const char *text)
{
    write_in_form(text, FORM_PLUGIN);
}

// Where UTF-8 text cut after kept bytes ends whole: before a sequence that
// lost its end.
static size_t whole_characters(const char *text, size_t kept)
{
    size_t start = kept;
    while (start > 0 && kept - start < 3 && ((unsigned char)text[start - 1] & 0xC0) == 0x80)
        start--;
    if (start == 0)
        return kept;
    const unsigned char lead = (unsigned char)text[start - 1];
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return kept - (start - 1) < length ? start - 1 : kept;
}

size_t plain_text_into(const char *text, char *buffer, size_t capacity)
{
    TextInto into = {buffer, capacity, 0};
    buffer[0] = '\0';
    write_in_form(text != nullptr ? text : "", FORM_PLAIN, &into);
    if (into.length >= capacity)
        buffer[whole_characters(buffer, capacity - 1)] = '\0';
    return into.length;
}

void write_key(const char *key)
{
    write_text("\"");
    write_text(key);
    write_text("\":");
}

void write_label_value(const char *text)
{
    write_in_form(text != nullptr ? text : "", FORM_LABEL);
}
