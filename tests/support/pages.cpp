#include "pages.h"

#include "build_settings.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void replace_all(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string page_path(const std::string &name)
{
    return std::string(PAGES_DIRECTORY) + "/" + name + ".html";
}

std::string local_host_name()
{
    char name[256] = {0};
    gethostname(name, sizeof name - 1);
    name[64] = '\0';
    return name;
}

// The Windows build differs in its version text, its footer (no second
// credit), the time-out sentence and its line ends.
std::string windows_form(std::string page, bool times_out)
{
    replace_all(page, "v1.0 Linux/Orsk", "v1.0 Win32");
    replace_all(page, ", <a href=\"" CONTRIBUTOR_URL "\">" CONTRIBUTOR_NAME "</a></div>",
                "</div>");
    if (times_out)
        replace_all(page, "The socket was unable to successfuly receive data from the server.",
                    "A timeout occurred while waiting to recieve data from the server.");
    replace_all(page, "\n", "\r\n");
    return page;
}

} // namespace

bool testing_windows_build()
{
    const char *target = getenv("VANTREL_TARGET");
    return target != nullptr && std::string(target) == "windows";
}

std::string expected_page(const std::string &name, int port, bool times_out)
{
    std::string page = read_file(page_path(name));
    replace_all(page, "@HOSTNAME@", local_host_name());
    replace_all(page, ":@PORT@</td>", ":" + std::to_string(port) + "</td>");
    return testing_windows_build() ? windows_form(page, times_out) : page;
}

bool update_expected_page(const std::string &name, std::string actual, int port)
{
    if (getenv("VANTREL_UPDATE_PAGES") == nullptr || testing_windows_build())
        return false;
    replace_all(actual, ":" + std::to_string(port) + "</td>", ":@PORT@</td>");
    write_file(page_path(name), actual);
    return true;
}

RunResult run_vantrel(const char *query, const std::string &working_directory,
                      RunOptions options)
{
    // What a web server hands a CGI program, less what vantrel never reads.
    options.environment = {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET",
                           "SERVER_PROTOCOL=HTTP/1.1", "SCRIPT_NAME=/vantrel",
                           "PATH=/usr/bin:/bin"};
    if (query != nullptr)
        options.environment.push_back(std::string("QUERY_STRING=") + query);
    for (const char *passed : {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "HOME",
                               "ASAN_OPTIONS", "UBSAN_OPTIONS", "VANTREL_FAIL_NETWORK"}) {
        const char *value = getenv(passed);
        if (value != nullptr)
            options.environment.push_back(std::string(passed) + "=" + value);
    }
    options.working_directory = working_directory;
    const char *binary = getenv("VANTREL_BINARY");
    return run_program(vantrel_command(binary != nullptr ? binary : VANTREL_BINARY), options);
}

int closed_udp_port()
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(sock, (struct sockaddr *)&address, sizeof address) != 0 ||
        getsockname(sock, (struct sockaddr *)&address, &length) != 0)
        throw std::runtime_error("no loopback port");
    close(sock);
    return ntohs(address.sin_port);
}

std::string with_port(const std::string &text, int port)
{
    std::string result = text;
    replace_all(result, "{PORT}", std::to_string(port));
    return result;
}

std::string first_difference(const std::string &expected, const std::string &actual)
{
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        at++;
    size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    return "first difference at byte " + std::to_string(at) + "\n  expected: " +
           expected.substr(line_start, at - line_start + 40) + "\n  actual:   " +
           actual.substr(line_start, at - line_start + 40);
}
