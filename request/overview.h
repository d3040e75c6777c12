// request/overview.h -- the overview request: every server of the site's
// list, asked at once and answered on one page (or its JSON or metrics).
#ifndef VANTREL_OVERVIEW_H
#define VANTREL_OVERVIEW_H

#include "list/servers.h"
#include "request/answer.h"
#include "request/params.h"

// The whole run of an overview request that read_request let through, its
// servers asked through ask and decoded: writes the answer and returns the
// exit status.
int answer_overview(const SiteList *list, const Request *request, AskServers ask, void *context);

#endif
