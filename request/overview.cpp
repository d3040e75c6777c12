// request/overview.cpp -- the overview request: the list's servers asked
// through the run's AskServers, then one answer about all of them.
#include "request/overview.h"

#include "list/ask.h"

int answer_overview(const SiteList *list, const Request *request, AskServers ask, void *context)
{
    ServerAnswer answers[BATCH_CAPACITY];
    ServerStatus no_server;
    clear_status(&no_server);

    const int count = read_listed_servers(list, 0, answers);
    if (count <= 0) {
        Request as_page = *request;
        // An overview without a list is refused with the page.
        as_page.json = false;
        as_page.metrics = false;
        write_refusal(&no_server, &as_page,
                      list->meaning == LIST_UNREADABLE ? SERVER_LIST_UNREADABLE_MESSAGE
                                                       : NO_SERVER_LIST_MESSAGE);
        return 0;
    }

    const bool asked = ask(answers, count, context);
    decode_answers(answers, count);
    write_overview_answer(answers, count, request);
    return asked ? 0 : 1;
}
