// request/main.cpp -- vantrel, a CGI program: asks a Halo game server for
// its status and answers the request with one XHTML page (or its JSON).
//
// Every decision about the answer is taken before its first byte is
// written, so the web server gets the whole page at once.
#include "command/options.h"
#include "list/ask.h"
#include "list/kept.h"
#include "list/servers.h"
#include "platform/platform.h"
#include "query/query.h"
#include "request/answer.h"
#include "request/params.h"
#include "request/status.h"

#include <cstdlib>

int main(int argc, char *argv[])
{
    protect_output();
    if (!run_by_web_server() && argc > 1)
        return run_command_line(argc, argv);

    ServerStatus status;
    clear_status(&status);

    if (!start_network()) {
        write_network_failure_page(&status);
        return 1;
    }

    // A request that the site does not answer, or for a server not on its
    // list, is refused before any socket is made.
    Request request;
    SiteList list;
    read_site_list(&list);
    const char *refusal = read_request(getenv("QUERY_STRING"), &list, &status, &request);
    // A server's answer is shared with the other runs through the folder of
    // kept answers, where the site has one; else every run asks.
    KeptAnswers kept;
    open_kept_answers(&kept, &list);
    const int exit_status =
        answer_request(&status, &request, refusal, &list, ask_keeping, &kept);
    close_private_folder();
    release_network();
    return exit_status;
}
