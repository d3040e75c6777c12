// A site in a private network for the tests of vantrel's rows: the
// overview and --check of the site's list, run with only loopback up, a
// DNS server that never answers and four stand-ins on 127.0.0.1, so that
// nothing can leave the machine, whatever the program does.
#ifndef VANTREL_TEST_PRIVATE_SITE_H
#define VANTREL_TEST_PRIVATE_SITE_H

#include "support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Three that answer on 127.0.0.1:2302 to 2304 and a silent one on 2305,
// one refused destination and one name that never resolves.
extern const char *const SITE_LIST;

// The program gives up on what has not answered one second after it
// starts; the silent resolver gives up on a name only after five (glibc's
// default). A run that ends within this bound waited for no lookup, with
// room for a machine busy with other tests to hold it back a few tenths.
const double ENDS_AT_ITS_OWN_WAIT_SECONDS = 2.0;

// Twenty names that never resolve listed first, then twelve entries of a
// name that does (localhost, on the stand-ins that answer): 32 entries.
std::string slow_names_listed_first();

// How vantrel is run: as a web server runs it with a query, or as an
// admin's shell does with arguments.
struct SiteRun {
    const char *query;                    // null: a command line
    std::vector<std::string> arguments;   // for a command line
};

// Runs the site's stand-ins and vantrel in private network and mount
// namespaces (on Linux only: the Windows build is not run there). Skips
// the test where namespaces cannot be had, outside CI.
class PrivateNetworkSite : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    RunResult run(const SiteRun &how, const std::string &servers = SITE_LIST);
    RunResult run(const char *query, const std::string &servers = SITE_LIST)
    {
        return run(SiteRun{query, {}}, servers);
    }
    // How long the program itself ran, in seconds.
    double program_seconds();
    // Runs until the program ends within seconds, at most three times (a
    // loaded machine may hold one run back); the last run.
    RunResult run_within(double seconds, const SiteRun &how,
                         const std::string &servers = SITE_LIST);
    RunResult run_within(double seconds, const char *query,
                         const std::string &servers = SITE_LIST)
    {
        return run_within(seconds, SiteRun{query, {}}, servers);
    }
    std::string directory;
    // Whether the site's DNS server answers a name after-MS.ANYTHING with
    // 127.0.0.1, MS milliseconds after it is asked (it never answers any
    // other name).
    bool resolver_answers_late = false;
};

#endif
