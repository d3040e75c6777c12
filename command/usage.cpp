// command/usage.cpp -- the texts of --help, --version and the short usage.
// Every line fits 80 columns.
#include "command/usage.h"

#include "build_settings.h"
#include "list/kept.h"
#include "page/page.h"
#include "platform/platform.h"

static const char SYNOPSIS[] =
    "usage: vantrel --check [-v] [-H HOST [-p PORT]] [-w RANGE] [-c RANGE]\n"
    "                       [-t SECONDS]\n"
    "       vantrel --version\n"
    "       vantrel --help\n";

static const char HELP[] =
    "\n"
    "Run by a web server (GATEWAY_INTERFACE set), vantrel answers the request in\n"
    "QUERY_STRING with one page and takes no options. Without a web server:\n"
    "\n"
    "  --check                ask every server of the site's list (or the one of\n"
    "                         -H) at once and report as a monitoring plugin: a\n"
    "                         first line with the state and performance data,\n"
    "                         then a line per server\n"
    "  -H, --hostname=HOST    check this server alone, listed or not\n"
    "  -p, --port=PORT        its port (default 2302)\n"
    "  -w, --warning=RANGE    WARNING when the players are outside RANGE\n"
    "  -c, --critical=RANGE   CRITICAL when the players are outside RANGE (tested\n"
    "                         before -w); RANGE: 10 means 0 to 10; 10:, ~:10,\n"
    "                         10:20; @10:20 inside; quote it: -c '~:15'\n"
    "  -t, --timeout=SECONDS  the deadline of the whole check, 1 to 10 (default\n"
    "                         1); a server still silent is asked again each second\n"
    "  -v, --verbose          each server's state and why; -vv and -vvv more\n"
    "  -V, --version          print the version, the build, its list file,\n"
    "                         built-in list and folder of kept answers\n"
    "  -h, --help             print this text\n"
    "\n"
    "Exit status:\n"
    "  0  --check: OK; --help, --version and a page: written\n"
    "  1  --check: WARNING; a page: no socket could be made\n"
    "  2  --check: CRITICAL, a server did not answer or its players are outside -c\n"
    "  3  --check: UNKNOWN, nothing could be checked; a bad option; output that\n"
    "     could not be written\n"
    "\n"
    "The list is VANTREL_SERVERS, else the build's list file, else its built-in list\n"
    "(vantrel --version names the two). Without options and without a web server,\n"
    "vantrel writes the page for QUERY_STRING, as a web server would run it.\n"
    "More in the manual page: man vantrel.\n";

void print_help(void)
{
    write_text(SYNOPSIS);
    write_text(HELP);
}

void write_short_usage(void)
{
    write_text(SYNOPSIS);
    write_text("The whole help: vantrel --help, or man vantrel.\n");
}

void print_version(void)
{
    write_text("vantrel " VANTREL_VERSION " (");
    write_text(VERSION_TEXT);
    write_text("), ");
    write_text(BUILD_NAME);
    write_text(" build\nlist file: ");
    write_text(SERVERS_FILE[0] != '\0' ? SERVERS_FILE : "none");
    write_text("\nbuilt-in list: ");
    write_text(BUILTIN_SERVERS[0] != '\0' ? BUILTIN_SERVERS : "none (any server may be asked)");
    // The folder as this user's runs find it (the web server's user may
    // differ: sudo -u www-data vantrel --version).
    SiteList list;
    read_site_list(&list);
    KeptAnswers kept;
    open_kept_answers(&kept, &list);
    char keeping[2 * FOLDER_PATH_CAPACITY];
    describe_keeping(&kept, keeping, sizeof keeping);
    close_private_folder();
    write_text("\nkept answers: ");
    write_plain_text(keeping);
    write_text("\n");
}
