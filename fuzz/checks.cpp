// The invariants that the fuzz targets share.
#include "checks.h"

#include "build_settings.h"
#include "page/page.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

void require(bool holds, const char *what, std::string_view detail)
{
    if (holds)
        return;
    fprintf(stderr, "broken: %s\n", what);
    if (!detail.empty())
        fprintf(stderr, "--- detail ---\n%.*s\n--------------\n", (int)detail.size(), detail.data());
    abort();
}

ExactCopy::ExactCopy(const unsigned char *data, size_t size_)
    : bytes(static_cast<char *>(malloc(size_))), size(size_)
{
    // Under ASan even malloc(0) gives a distinct pointer that no byte of
    // may be read.
    require(bytes != nullptr, "malloc");
    if (size > 0)
        memcpy(bytes, data, size);
}

ExactCopy::~ExactCopy()
{
    free(bytes);
}

static char *current_query_entry = nullptr;

void set_query_string(const unsigned char *data, size_t size)
{
    char *&current = current_query_entry;
    const char prefix[] = "QUERY_STRING=";
    size_t text_length = strnlen(reinterpret_cast<const char *>(data), size);
    char *entry = static_cast<char *>(malloc(sizeof prefix + text_length));
    memcpy(entry, prefix, sizeof prefix - 1);
    memcpy(entry + sizeof prefix - 1, data, text_length);
    entry[sizeof prefix - 1 + text_length] = '\0';
    putenv(entry);   // the environment now refers to entry, not to current
    free(current);
    current = entry;
}

void unset_query_string()
{
    (void)unsetenv("QUERY_STRING");
    free(current_query_entry);
    current_query_entry = nullptr;
}

namespace {

void check_reference(const char *text, const char *reply, size_t size, const char *what)
{
    if (text == nullptr)
        return;
    require(text >= reply && text < reply + size, what, "reference outside the reply");
    size_t room = (size_t)(reply + size - text);
    require(memchr(text, '\0', room) != nullptr, what, "no terminator inside the reply");
}

} // namespace

void check_references(const ServerStatus &status, const char *reply, size_t size)
{
    for (int i = 0; i < INFO_COUNT; i++) {
        check_reference(status.info[i], reply, size, "info reference");
        require(i == 0 || status.info[i] == nullptr || status.info[i - 1] != nullptr,
                "the present server values are the first ones");
    }

    // The pairs after the 16th: each key and value a whole string of the
    // reply, one after the other.
    require((status.more_pairs == nullptr) == (status.more_pair_count == 0),
            "further pairs are there when counted");
    const char *pair = status.more_pairs;
    for (int k = 0; k < 2 * status.more_pair_count; k++) {
        check_reference(pair, reply, size, "further pair reference");
        require(pair[0] != '\0' || k % 2 == 1, "a further key is not empty");
        pair += strlen(pair) + 1;
    }

    bool stored = true;
    for (int k = 0; k < PLAYER_SLOT_COUNT; k++) {
        const PlayerSlot &slot = status.players[k];
        check_reference(slot.name, reply, size, "player name reference");
        check_reference(slot.score, reply, size, "player score reference");
        check_reference(slot.aux, reply, size, "player aux reference");
        check_reference(slot.team, reply, size, "player team reference");
        if (slot.name == nullptr)
            stored = false;
        require(stored || slot.name == nullptr, "stored player slots are a prefix");
        // An entry's values are taken in order until the entry or the
        // reply ends, so the present ones are the first ones.
        require((slot.name != nullptr || slot.score == nullptr) &&
                    (slot.score != nullptr || slot.aux == nullptr) &&
                    (slot.aux != nullptr || slot.team == nullptr),
                "the present values of a slot are its first ones");
    }

    const TeamSlot &teams = status.teams;
    check_reference(teams.redName, reply, size, "team reference");
    check_reference(teams.redScore, reply, size, "team reference");
    check_reference(teams.blueName, reply, size, "team reference");
    check_reference(teams.blueScore, reply, size, "team reference");
    // Red is the first team entry and blue the second, each name before its
    // score; an entry of one value has no score.
    require((teams.redScore == nullptr || teams.redName != nullptr) &&
                (teams.blueName == nullptr || teams.redName != nullptr) &&
                (teams.blueScore == nullptr ||
                 (teams.blueName != nullptr && teams.redScore != nullptr)),
            "blue follows red, a name comes before its score");
}

void check_target_fields(const ServerStatus &status)
{
    require(memchr(status.address, '\0', sizeof status.address) != nullptr,
            "address terminated inside its field");
    require(memchr(status.port, '\0', sizeof status.port) != nullptr,
            "port terminated inside its field");
}

std::string capture_page(const std::function<void()> &write)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    require(stream != nullptr, "open_memstream");
    set_page_stream(stream);
    write();
    set_page_stream(nullptr);
    fclose(stream);
    std::string page(buffer, size);
    free(buffer);
    return page;
}

namespace {

using Tags = std::set<std::string, std::less<>>;

// Every tag the program writes, attributes and all; the build settings are
// the program's own text.
const Tags &fixed_tags()
{
    static const Tags tags = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\"\n"
        "    \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">",
        "<html>", "</html>", "<head>", "</head>",
        "<meta http-equiv=\"content-type\" content=\"text/html;charset=UTF-8\"/>",
        "<meta name=\"author\" content=\"" AUTHOR_NAME "\"/>",
        "<meta name=\"email\" content=\"" AUTHOR_EMAIL "\"/>",
        "<meta name=\"copyright\" content=\"" AUTHOR_NAME "\"/>",
        std::string("<meta name=\"generator\" content=\"Vantrel ") + VERSION_TEXT + "\"/>",
        "<meta name=\"language\" content=\"EN-US\"/>",
        "<meta name=\"robots\" content=\"nofollow,noindex\"/>",
        "<title>", "</title>", "<style type=\"text/css\">", "</style>",
        "<body class=\"all\">", "</body>",
        "<div class=\"title\">", "<div class=\"info\">", "<div class=\"infotext\">", "</div>",
        "<hr/>", "<br/>", "<span class=\"ltblue\">", "</span>",
        "<a href=\"mailto:" AUTHOR_EMAIL "\">", "<a href=\"" CONTRIBUTOR_URL "\">", "</a>",
        "<table>", "</table>", "<tr>", "<tr class=\"ltblue\">", "</tr>",
        "<td>", "<td class=\"layouttd\">", "<td class=\"ltblue\">", "<td class=\"red\">",
        "<td class=\"blue\">", "<td colspan=\"4\">", "</td>",
        // The overview's head and its table, laid out by its own rules.
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">",
        "<meta http-equiv=\"content-type\" content=\"application/xhtml+xml;charset=UTF-8\"/>",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>",
        "<table class=\"servers\" style=\"width: 100%\">", "<caption>", "</caption>",
        "<tr class=\"head\">", "<th scope=\"col\">", "</th>", "<td class=\"line\">",
        "<td colspan=\"3\">",
    };
    return tags;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Outside text as write_escaped leaves it: an ampersand only as the start of
// one of the four entities, and no angle bracket or double quote at all.
bool escaped_text(std::string_view text)
{
    static const std::string_view entities[] = {"&amp;", "&lt;", "&gt;", "&quot;"};
    for (size_t at = text.find_first_of("&<>\""); at != std::string_view::npos;
         at = text.find_first_of("&<>\"", at + 1)) {
        if (text[at] != '&')
            return false;
        bool known = false;
        for (std::string_view entity : entities)
            known = known || starts_with(text.substr(at), entity);
        if (!known)
            return false;
    }
    return true;
}

// The page is well-formed UTF-8 (RFC 3629) and holds no character that XML
// does not allow, whatever bytes came in.
bool xml_characters_only(std::string_view page)
{
    for (size_t at = 0; at < page.size();) {
        const unsigned char lead = (unsigned char)page[at];
        size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                                        : lead >= 0xE0 && lead <= 0xEF ? 3
                                        : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || at + length > page.size())
            return false;
        unsigned long code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; k++) {
            const unsigned char next = (unsigned char)page[at + k];
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        static const unsigned long SHORTEST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < SHORTEST[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
            code == 0xFFFE || code == 0xFFFF ||
            (code < 0x20 && code != '\t' && code != '\n' && code != '\r'))
            return false;
        at += length;
    }
    return true;
}

// The tags that carry a value: the reload seconds (signed decimal, not 0,
// no leading zeros), a picture path inside one of the two folders, and the
// overview's link to a server's own page.
bool valued_tag(std::string_view tag)
{
    const std::string_view refresh_open = "<meta http-equiv=\"refresh\" content=\"";
    const std::string_view image_open = "<img src=\"";
    const std::string_view link_open = "<a href=\"?address=";
    const std::string_view close = "\"/>";
    if (starts_with(tag, link_open) && ends_with(tag, "\">")) {
        // The overview's link to a server's own page: escaped text only.
        std::string_view target = tag.substr(link_open.size(),
                                             tag.size() - link_open.size() - 2);
        return target.find("&amp;port=") != std::string_view::npos && escaped_text(target);
    }
    if (!ends_with(tag, close))
        return false;
    if (starts_with(tag, refresh_open)) {
        std::string_view value = tag.substr(refresh_open.size(),
                                            tag.size() - refresh_open.size() - close.size());
        size_t digits = starts_with(value, "-") ? 1 : 0;
        return value.size() > digits && value[digits] >= '1' && value[digits] <= '9' &&
               value.find_first_not_of("0123456789", digits) == std::string_view::npos;
    }
    if (starts_with(tag, image_open)) {
        std::string_view path = tag.substr(image_open.size(),
                                           tag.size() - image_open.size() - close.size());
        return (path == "./mapname/bloodgulch.gif" || path == "./mapname/Unknown.gif" ||
                path == "./gametype/CTF.gif" || path == "./gametype/Slayer.gif" ||
                path == "./gametype/Unknown.gif");
    }
    return false;
}

std::string_view element_name(std::string_view tag)
{
    size_t start = tag[1] == '/' ? 2 : 1;
    size_t end = tag.find_first_of(" />", start);
    return tag.substr(start, end - start);
}

} // namespace

void check_page(const std::string &page_text)
{
    const std::string_view page = page_text;
    // The overview is served as XHTML, every other page as HTML.
    const std::string_view overview = "Content-type: application/xhtml+xml; charset=utf-8\n\n";
    const std::string_view header = starts_with(page, "Content-type: text/html\nCache-Control")
                                        ? "Content-type: text/html\nCache-Control: no-store\n\n"
                                    : starts_with(page, overview) ? overview
                                                                  : "Content-type: text/html\n\n";
    require(starts_with(page, header), "the page begins with the CGI header", page_text);
    static const std::string footer = capture_page(write_page_foot);
    require(ends_with(page, footer), "the page ends with the footer", page_text);
    require(xml_characters_only(page), "the page is UTF-8 of characters XML allows", page_text);

    std::vector<std::string_view> open_elements;
    bool in_style = false;
    size_t at = header.size();
    while (at < page.size()) {
        size_t tag_start = page.find('<', at);
        std::string_view text = page.substr(at, tag_start == std::string_view::npos
                                                    ? std::string_view::npos : tag_start - at);
        require(in_style || escaped_text(text), "outside text is escaped", text);
        if (tag_start == std::string_view::npos)
            break;
        size_t tag_end = page.find('>', tag_start);
        require(tag_end != std::string_view::npos, "every tag is closed",
                page.substr(tag_start));
        std::string_view tag = page.substr(tag_start, tag_end + 1 - tag_start);
        require(fixed_tags().find(tag) != fixed_tags().end() || valued_tag(tag),
                "every tag is one of the page's own", tag);
        at = tag_end + 1;

        if (tag[1] == '?' || tag[1] == '!' || ends_with(tag, "/>"))
            continue;
        std::string_view name = element_name(tag);
        if (tag[1] == '/') {
            require(!open_elements.empty() && open_elements.back() == name,
                    "elements close in the order they opened", tag);
            open_elements.pop_back();
        } else {
            open_elements.push_back(name);
        }
        in_style = name == "style" && tag[1] != '/';
    }
    require(open_elements.empty(), "every element is closed", page_text);
}

namespace {

const char *const PICTURES[] = {"mapname/Unknown.gif", "mapname/bloodgulch.gif",
                                "mapname/<a&\"b\">.gif", "gametype/Unknown.gif",
                                "gametype/CTF.gif", "gametype/Slayer.gif"};
// Under pictures' names, but no pictures: a run that took one for a picture,
// or blocked on the FIFO, would be a finding.
const char FOLDER_PICTURE[] = "mapname/putput.gif";
const char FIFO_PICTURE[] = "gametype/Oddball.gif";
char picture_folder[] = "/tmp/vantrel-fuzz-XXXXXX";

void remove_picture_folder()
{
    for (const char *picture : PICTURES)
        (void)unlink(picture);
    (void)rmdir(FOLDER_PICTURE);
    (void)unlink(FIFO_PICTURE);
    (void)rmdir("mapname");
    (void)rmdir("gametype");
    (void)rmdir(picture_folder);
}

} // namespace

void enter_picture_folder()
{
    require(mkdtemp(picture_folder) != nullptr, "mkdtemp");
    require(chdir(picture_folder) == 0, "chdir");
    atexit(remove_picture_folder);
    mkdir("mapname", 0755);
    mkdir("gametype", 0755);
    for (const char *picture : PICTURES) {
        FILE *file = fopen(picture, "wb");
        require(file != nullptr, "making a picture", picture);
        fclose(file);
    }
    require(mkdir(FOLDER_PICTURE, 0755) == 0, "making a folder", FOLDER_PICTURE);
    require(mkfifo(FIFO_PICTURE, 0644) == 0, "making a FIFO", FIFO_PICTURE);
}

namespace {

bool is_metric_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || c == '_';
}

// Moves at past a label value's text up to its closing quote; false when
// the value holds a C0 control other than the tab, or a backslash that
// starts no escape of the format.
bool skip_label_value(std::string_view line, size_t *at)
{
    while (*at < line.size() && line[*at] != '"') {
        const unsigned char c = (unsigned char)line[*at];
        if (c == '\\') {
            if (*at + 1 >= line.size() || std::string_view("\\\"n").find(line[*at + 1]) ==
                                              std::string_view::npos)
                return false;
            *at += 2;
            continue;
        }
        if (c < 0x20 && c != '\t')
            return false;
        (*at)++;
    }
    return *at < line.size();
}

// A sample line: a metric name, its labels, a space and a number.
bool is_sample_line(std::string_view line)
{
    size_t at = 0;
    while (at < line.size() && is_metric_name_character(line[at]))
        at++;
    if (!starts_with(line, "vantrel_") || at >= line.size() || line[at] != '{')
        return false;
    for (at++; at < line.size() && line[at] != '}';) {
        const size_t name = at;
        while (at < line.size() && is_metric_name_character(line[at]))
            at++;
        if (at == name || line.substr(at, 2) != "=\"")
            return false;
        at += 2;
        if (!skip_label_value(line, &at))
            return false;
        at++;   // the closing quote
        if (at < line.size() && line[at] == ',')
            at++;
    }
    if (line.substr(at, 2) != "} " || at + 2 >= line.size())
        return false;
    const std::string_view number = line.substr(at + 2);
    return number.find_first_not_of("-0123456789.") == std::string_view::npos;
}

} // namespace

void check_metrics(const std::string &answer_text)
{
    const std::string_view answer = answer_text;
    const std::string_view header = "Content-type: text/plain; version=0.0.4; charset=utf-8\n\n";
    require(starts_with(answer, header), "metrics begin with their CGI header", answer);
    std::string_view body = answer.substr(header.size());
    require(!body.empty() && body.back() == '\n', "the metrics end with a line end", answer);
    require(xml_characters_only(body), "the metrics are well-formed UTF-8 without controls",
            answer);
    for (size_t at = 0; at < body.size();) {
        const size_t end = body.find('\n', at);
        const std::string_view line = body.substr(at, end - at);
        const bool help = starts_with(line, "# HELP vantrel_");
        const bool type = starts_with(line, "# TYPE vantrel_") && ends_with(line, " gauge");
        require(help || type || is_sample_line(line), "a line of the text format", line);
        at = end + 1;
    }
}
