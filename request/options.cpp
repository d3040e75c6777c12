// request/options.cpp -- the admin's command line: usage, version, and a
// check of every server on the site's list, made for cron and for
// monitoring (exit 0 all answered, 1 some did not, 2 none did or the list
// cannot be read).
#include "request/options.h"

#include "build_settings.h"
#include "page/page.h"
#include "platform/platform.h"
#include "request/overview.h"
#include "request/servers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char USAGE[] =
    "usage: vantrel [--check | --version | --help]\n"
    "\n"
    "Run by a web server (GATEWAY_INTERFACE set), vantrel answers the request in\n"
    "QUERY_STRING with one page and takes no options. Without a web server:\n"
    "\n"
    "  --check    ask every server of the site's list once, all at once, and print\n"
    "             a line per server; exit 0 when all answered, 1 when some did\n"
    "             not, 2 when none did or the list cannot be read\n"
    "  --version  print the version, the build and its built-in list\n"
    "  --help     print this text\n"
    "\n"
    "The list is VANTREL_SERVERS, or the built-in one when that is unset.\n"
    "Without options and without a web server, vantrel writes the page for\n"
    "QUERY_STRING, as a web server would run it.\n";

bool run_by_web_server(void)
{
    return getenv("GATEWAY_INTERFACE") != nullptr;
}

static bool is_option(const char *argument, const char *long_name, const char *short_name)
{
    return strcmp(argument, long_name) == 0 ||
           (short_name != nullptr && strcmp(argument, short_name) == 0);
}

static int print_usage(FILE *stream, int exit_status)
{
    set_page_stream(stream);
    write_text(USAGE);
    set_page_stream(nullptr);
    return exit_status;
}

static int print_version(void)
{
    write_text("vantrel " VANTREL_VERSION " (" );
    write_text(VERSION_TEXT);
    write_text("), ");
    write_text(BUILD_NAME);
    write_text(" build\nbuilt-in list: ");
    write_text(BUILTIN_SERVERS[0] != '\0' ? BUILTIN_SERVERS : "none (any server may be asked)");
    write_text("\n");
    return 0;
}

// "vantrel: ", the text, a line end; on standard output, where a monitoring
// system reads a check's words.
static void print_line(const char *text)
{
    write_text("vantrel: ");
    write_text(text);
    write_text("\n");
}

static void print_list_problem(const SiteList *list)
{
    char why[ADDRESS_CAPACITY + PORT_CAPACITY + 4096];
    describe_list_problem(list, why, sizeof why);
    write_text("vantrel: this site's list of game servers cannot be read: ");
    write_plain_text(why);
    write_text("\n");
}

// One line: the server's address, then its name, map and players, or the
// sentence its exchange ended with.
static void print_answer(const ServerAnswer *answer)
{
    const char *const *info = answer->status.info;
    write_plain_text(answer->status.address);
    write_text(":");
    write_plain_text(answer->status.port);
    write_text("  ");
    if (answer->message[0] != '\0') {
        write_text(answer->message);
        write_text("\n");
        return;
    }
    write_plain_text(shown_text(info[INFO_SERVER_NAME]));
    write_text("  map ");
    write_plain_text(shown_text(info[INFO_MAP]));
    write_text("  players ");
    write_plain_text(shown_text(info[INFO_NUM_PLAYERS]));
    write_text("/");
    write_plain_text(shown_text(info[INFO_MAX_PLAYERS]));
    write_text("\n");
}

static int check_listed_servers(void)
{
    SiteList list;
    read_site_list(&list);
    if (list.meaning == LIST_ANY_SERVER) {
        print_line("this site has no list of game servers to check "
                   "(set VANTREL_SERVERS)");
        return 2;
    }
    if (list.meaning == LIST_UNREADABLE) {
        print_list_problem(&list);
        return 2;
    }
    ServerAnswer answers[BATCH_CAPACITY];
    const int count = read_listed_servers(&list, 0, answers);
    if (count == 0) {
        print_line("this site's list of game servers is empty");
        return 2;
    }
    if (!start_network()) {
        print_line("WSAStartup failed to initialize.");
        return 2;
    }
    socket_handle sock = open_udp_socket();
    if (sock == INVALID_SOCKET_HANDLE) {
        print_line("The socket was unable to be created.");
        release_network();
        return 2;
    }
    ask_listed_servers(sock, answers, count);
    close_socket(sock);
    release_network();

    int answered = 0;
    for (int k = 0; k < count; k++) {
        print_answer(&answers[k]);
        if (answers[k].message[0] == '\0')
            answered++;
    }
    return answered == count ? 0 : answered > 0 ? 1 : 2;
}

int run_command_line(int argc, char *argv[])
{
    if (argc != 2)
        return print_usage(stderr, 2);
    const char *option = argv[1];
    if (is_option(option, "--help", "-h"))
        return print_usage(stdout, 0);
    if (is_option(option, "--version", "-V"))
        return print_version();
    if (is_option(option, "--check", nullptr))
        return check_listed_servers();
    return print_usage(stderr, 2);
}
