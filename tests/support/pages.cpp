// The expected pages and the runs of vantrel as a web server runs it
// (pages.h).
#include "pages.h"

#include "build_settings.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void replace_all(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string pages_file(const std::string &file)
{
    return std::string(PAGES_DIRECTORY) + "/" + file;
}

bool file_exists(const std::string &path)
{
    struct stat facts;
    return stat(path.c_str(), &facts) == 0;
}

// The page that a diff is written against: the file its first line names
// ("--- BASE.html").
std::string diff_base(const std::string &diff)
{
    const std::string start = "--- ";
    size_t end = diff.find_first_of("\t\n");
    if (diff.compare(0, start.size(), start) != 0 || end == std::string::npos)
        throw std::runtime_error("a page's diff must begin with --- BASE.html");
    return diff.substr(start.size(), end - start.size());
}

RunResult run_tool(const std::vector<std::string> &argv)
{
    RunOptions options;
    options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    options.time_limit_seconds = 10;
    return run_program(argv, options);
}

// tests/pages/NAME.html, or the page that NAME.diff makes of its base.
std::string stored_page(const std::string &name)
{
    const std::string diff_path = pages_file(name + ".diff");
    if (!file_exists(diff_path))
        return read_file(pages_file(name + ".html"));
    const std::string base = pages_file(diff_base(read_file(diff_path)));
    RunResult patched = run_tool({"patch", "--quiet", "--output=-", "--input=" + diff_path, base});
    if (patched.exit_status != 0)
        throw std::runtime_error(diff_path + " does not apply: " + patched.out + patched.err);
    return patched.out;
}

// A Windows file name cannot hold < > " | ? * or :, so a picture named so
// is never found there and the page shows its folder's Unknown.gif.
void windows_picture_sources(std::string &page)
{
    const std::string start = "<img src=\"./";
    for (size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
        size_t folder = at + start.size();
        size_t slash = page.find('/', folder);
        size_t end = page.find("\"/>", folder);
        if (slash == std::string::npos || end == std::string::npos || slash > end)
            continue;
        std::string name = page.substr(slash + 1, end - slash - 1);
        bool impossible = name.find_first_of("|?*:") != std::string::npos;
        for (const char *entity : {"&lt;", "&gt;", "&quot;"})
            impossible = impossible || name.find(entity) != std::string::npos;
        if (impossible)
            page.replace(slash + 1, end - slash - 1, "Unknown.gif");
    }
}

// The Windows build differs in its version text, its footer (no second
// credit), the time-out sentence, the pictures that its file system cannot
// hold and its line ends.
std::string windows_form(std::string page, bool times_out)
{
    windows_picture_sources(page);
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

std::string expected_page(const std::string &name, int port, bool times_out)
{
    std::string page = stored_page(name);
    replace_all(page, "@HOSTNAME@", shown_host_name());
    replace_all(page, ":@PORT@</td>", ":" + std::to_string(port) + "</td>");
    return testing_windows_build() ? windows_form(page, times_out) : page;
}

void keep_actual_page(const std::string &name, std::string actual, int port)
{
    const char *folder = getenv("VANTREL_ACTUAL_PAGES");
    if (folder == nullptr || testing_windows_build())
        return;
    if (port > 0)
        replace_all(actual, ":" + std::to_string(port) + "</td>", ":@PORT@</td>");
    replace_all(actual, "Report for " + shown_host_name() + "</title>",
                "Report for @HOSTNAME@</title>");
    write_file(std::string(folder) + "/" + name + ".html", actual);
}

std::string vantrel_binary()
{
    const char *binary = getenv("VANTREL_BINARY");
    return binary != nullptr ? binary : VANTREL_BINARY;
}

std::string network_fails_binary()
{
    std::string binary = vantrel_binary();
    size_t slash = binary.rfind('/');
    return binary.substr(0, slash == std::string::npos ? 0 : slash + 1) +
           "vantrel-network-fails.exe";
}

bool can_refuse_sockets()
{
    return !testing_windows_build() || getenv("VANTREL_SOCKETLESS_WINEPREFIX") != nullptr;
}

RunResult run_vantrel(const char *query, const std::string &working_directory,
                      RunOptions options, const std::string &binary)
{
    // What a web server hands a CGI program, less what vantrel never reads,
    // then what the caller adds (it comes first, so it wins over the same
    // name passed on from the test's own environment).
    std::vector<std::string> added = options.environment;
    options.environment = {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET",
                           "SERVER_PROTOCOL=HTTP/1.1", "SCRIPT_NAME=/vantrel",
                           "PATH=/usr/bin:/bin"};
    if (query != nullptr)
        options.environment.push_back(std::string("QUERY_STRING=") + query);
    options.environment.insert(options.environment.end(), added.begin(), added.end());
    for (const std::string &passed : runner_environment(false))
        options.environment.push_back(passed);
    // Wine makes a Windows program's sockets in its server, not in the
    // program: a refused socket needs a server that cannot make them.
    const char *prefix = getenv(options.refuse_inet_sockets && testing_windows_build()
                                    ? "VANTREL_SOCKETLESS_WINEPREFIX"
                                    : "WINEPREFIX");
    if (prefix != nullptr)
        options.environment.push_back(std::string("WINEPREFIX=") + prefix);
    options.working_directory = working_directory;
    std::vector<std::string> command = options.wrapper;
    for (const std::string &word : vantrel_command(binary))
        command.push_back(word);
    return run_vantrel_command(command, options);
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
