// The model of reading a request that the fuzz targets hold read_request to.
#include "request_checks.h"

#include "checks.h"
#include "list/servers.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <regex>

std::string take_text(InputCursor *input)
{
    const void *zero = memchr(input->at, 0, input->left);
    size_t length = zero != nullptr ? (size_t)(static_cast<const uint8_t *>(zero) - input->at)
                                    : input->left;
    std::string text(reinterpret_cast<const char *>(input->at), length);
    size_t taken = std::min(input->left, length + 1);
    input->at += taken;
    input->left -= taken;
    return text;
}

int take_byte(InputCursor *input)
{
    if (input->left == 0)
        return -1;
    input->left--;
    return *input->at++;
}

std::string take_bytes(InputCursor *input, size_t count)
{
    count = std::min(count, input->left);
    std::string bytes(reinterpret_cast<const char *>(input->at), count);
    input->at += count;
    input->left -= count;
    return bytes;
}

namespace {

// The value after the first occurrence of name, up to the next '&', cut to
// capacity - 1 bytes; found tells whether name occurs at all.
std::string value_of(const OptionalText &query, const char *name, size_t capacity,
                     bool *found = nullptr)
{
    size_t at = query.present ? query.text.find(name) : std::string::npos;
    if (found != nullptr)
        *found = at != std::string::npos;
    if (at == std::string::npos)
        return "";
    std::string value = query.text.substr(at + strlen(name));
    return value.substr(0, std::min(value.find('&'), capacity - 1));
}

const std::string &local_name()
{
    static const std::string name = [] {
        char text[ADDRESS_CAPACITY] = {0};
        local_host_name(text, sizeof text);
        return std::string(text);
    }();
    return name;
}

bool is_list_separator(char c)
{
    return strchr(" \t\n\v\f\r,", c) != nullptr && c != '\0';
}

bool readable_port(const std::string &port)
{
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long value = std::stol(port);
    return value >= 1 && value <= 65535;
}

// A host that a list takes: a dotted address of four numbers 0 to 255
// without leading zeros, or a lower-case name of labels [a-z0-9-] (no '-' at
// a label's ends) that is not digits and dots alone.
bool listable_host(const std::string &host)
{
    static const std::regex DOTTED("(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}");
    static const std::regex NAME("[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*");
    if (host.empty() || host.size() > ADDRESS_CAPACITY - 1)
        return false;
    if (host.find_first_not_of("0123456789.") == std::string::npos) {
        if (!std::regex_match(host, DOTTED))
            return false;
        for (size_t at = 0; at < host.size(); at = host.find('.', at) + 1) {
            if (std::stoi(host.substr(at)) > 255)
                return false;
            if (host.find('.', at) == std::string::npos)
                break;
        }
        return true;
    }
    return std::regex_match(host, NAME);
}

std::string ascii_lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

// What the request asked for, as the query text gives it.
struct AskedValues {
    std::string address, port, view, format;
    bool names_address, names_port, names_view, names_format, names_refresh;
    std::string refresh;
};

AskedValues asked_values(const OptionalText &query)
{
    AskedValues asked;
    asked.address = value_of(query, "address=", ADDRESS_CAPACITY, &asked.names_address);
    asked.port = value_of(query, "port=", PORT_CAPACITY, &asked.names_port);
    asked.view = value_of(query, "view=", VIEW_TEXT_CAPACITY, &asked.names_view);
    asked.format = value_of(query, "format=", FORMAT_TEXT_CAPACITY, &asked.names_format);
    asked.refresh = value_of(query, "refresh=", REFRESH_TEXT_CAPACITY, &asked.names_refresh);
    return asked;
}

// The refusal the model gives a single-server request under a list that
// holds servers back, with the server it stands for in *address, *port.
const char *model_held_request(const AskedValues &asked, const std::string &list,
                               std::string *address, std::string *port)
{
    std::vector<ModelEntry> entries;
    if (!model_list(list, &entries))
        return SERVER_LIST_UNREADABLE_MESSAGE;
    for (const ModelEntry &entry : entries) {
        if (asked.address.empty()) {
            *address = entry.host;
            *port = entry.port;
            return "";
        }
        if (ascii_lower(entry.host) == ascii_lower(asked.address) &&
            (asked.port.empty() || asked.port == entry.port)) {
            *port = asked.port.empty() ? entry.port : asked.port;
            return "";
        }
    }
    return SERVER_NOT_LISTED_MESSAGE;
}

void require_target(const ServerStatus &status, const std::string &address,
                    const std::string &port, const char *what)
{
    require(status.address == address, what, std::string("address ") + status.address);
    require(status.port == port, what, std::string("port ") + status.port);
}

} // namespace

// The list's entry texts, comments ("#" to the line's end) left out.
std::vector<std::string> model_entry_texts(const std::string &list)
{
    std::vector<std::string> texts;
    size_t at = 0;
    while (at < list.size()) {
        if (list[at] == '#') {
            while (at < list.size() && list[at] != '\n')
                at++;
            continue;
        }
        if (is_list_separator(list[at])) {
            at++;
            continue;
        }
        size_t end = at;
        while (end < list.size() && !is_list_separator(list[end]) && list[end] != '#')
            end++;
        texts.push_back(list.substr(at, end - at));
        at = end;
    }
    return texts;
}

bool model_list(const std::string &list, std::vector<ModelEntry> *entries, bool *any)
{
    entries->clear();
    const std::vector<std::string> texts = model_entry_texts(list);
    if (any != nullptr)
        *any = texts.size() == 1 && texts[0] == "*";
    if (texts.size() == 1 && texts[0] == "*")
        return true;
    for (const std::string &entry : texts) {
        if (entry.find('*') != std::string::npos)
            return false;
        size_t colon = entry.find(':');
        ModelEntry server = {entry.substr(0, colon),
                             colon == std::string::npos ? DEFAULT_PORT : entry.substr(colon + 1)};
        if (!listable_host(server.host) || !readable_port(server.port))
            return false;
        entries->push_back(server);
    }
    return true;
}

bool model_lists_any(const OptionalText &list)
{
    std::vector<ModelEntry> entries;
    bool any = false;
    return !list.present || (model_list(list.text, &entries, &any) && any);
}

void check_request_reading(const OptionalText &query, const OptionalText &list,
                           const ServerStatus &status, const Request &request,
                           const char *refusal)
{
    check_target_fields(status);
    const AskedValues asked = asked_values(query);
    require(request.refresh == (asked.names_refresh ? leading_integer(asked.refresh.c_str()) : 0),
            "refresh is the number at the start of its first value, cut to 10", asked.refresh);

    const bool json = asked.names_format && asked.format == "json";
    const bool metrics = asked.names_format && asked.format == "metrics";
    const bool other_form = (asked.names_view && asked.view != "all") ||
                            (asked.names_format && !json && !metrics);
    const bool all = asked.names_view && asked.view == "all";
    if (other_form || (all && (asked.names_address || asked.names_port))) {
        require(strcmp(refusal, REQUEST_NOT_ANSWERED_MESSAGE) == 0,
                "a request of another form is not answered", refusal);
        require(!request.json && !request.metrics, "a request refused for its form gets the page");
        require_target(status, asked.address, asked.port, "a refusal shows what was asked");
        return;
    }
    require(request.all_servers == all, "view=all asks for every server");
    if (all) {
        std::vector<ModelEntry> entries;
        const bool readable = !list.present || model_list(list.text, &entries);
        const bool servers = readable && list.present && !entries.empty();
        require(strcmp(refusal, servers    ? ""
                                : readable ? NO_SERVER_LIST_MESSAGE
                                           : SERVER_LIST_UNREADABLE_MESSAGE) == 0,
                "an overview needs a list that names servers", refusal);
        require(request.json == (json && servers) && request.metrics == (metrics && servers),
                "an overview's format is the one asked for");
        require_target(status, "", "", "an overview leaves the record empty");
        return;
    }
    require(request.json == json, "format=json asks for JSON");
    require(request.metrics == metrics, "format=metrics asks for metrics");
    if (model_lists_any(list)) {
        require(refusal[0] == '\0', "any server may be asked without a list", refusal);
        require_target(status, asked.address.empty() ? local_name() : asked.address,
                       asked.port.empty() ? std::string(DEFAULT_PORT) : asked.port,
                       "the address and port asked for, or the local name and 2302");
        return;
    }
    std::string address = asked.address, port = asked.port;
    const char *expected = model_held_request(asked, list.text, &address, &port);
    require(strcmp(refusal, expected) == 0, "the list holds the request", refusal);
    require_target(status, address, port,
                   expected[0] == '\0' ? "an answered request names a listed server"
                                       : "a refusal shows what was asked");
}
