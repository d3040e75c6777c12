// Whole pages: the real vantrel binary run as a web server runs it, and
// the expected pages kept as files beside the tests.
#ifndef VANTREL_TEST_PAGES_H
#define VANTREL_TEST_PAGES_H

#include "process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The expected pages are kept in the POSIX build's form and turned into the
// Windows build's form when testing_windows_build() (process.h).

// The expected page for the build under test, from tests/pages/<name>.html,
// or for a page that differs from another in a few lines, from
// tests/pages/<name>.diff: a unified diff against the page that its first
// line names, applied with patch.
// The tokens @HOSTNAME@ and @PORT@ stand for the local host's name and the
// game server's port, which differ from run to run.
std::string expected_page(const std::string &name, int port, bool times_out = false);

// Keeps actual, the page that a test made, as VANTREL_ACTUAL_PAGES/<name>.html
// when that folder is set (the POSIX build only), with the game server's
// port as @PORT@ and the local host's name in the title as @HOSTNAME@, for scripts/refresh-pages.sh to turn into expected pages.
// The test still compares the page; no test writes tests/pages/.
void keep_actual_page(const std::string &name, std::string actual, int port);

// The program under test: VANTREL_BINARY, else this tree's POSIX build.
std::string vantrel_binary();

// The Windows build's test twin whose network start-up is refused; it lies
// beside vantrel.exe.
std::string network_fails_binary();

// Whether a run can be denied its socket. Under Wine that needs the prefix
// named by VANTREL_SOCKETLESS_WINEPREFIX, whose wineserver runs under
// without-inet-sockets (scripts/test-windows.sh sets it up).
bool can_refuse_sockets();

// Runs binary with QUERY_STRING (unset when query is null) in the given
// working directory; options.environment holds variables to add.
RunResult run_vantrel(const char *query, const std::string &working_directory,
                      RunOptions options = RunOptions(),
                      const std::string &binary = vantrel_binary());

// Replaces every "{PORT}" in text.
std::string with_port(const std::string &text, int port);

// Shows where two pages first differ.
std::string first_difference(const std::string &expected, const std::string &actual);

// A test of one case that runs vantrel in a working directory of its own,
// perhaps against a stand-in game server; both go when the test ends.
template <typename Case>
class CgiRunTest : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override { directory = make_temp_directory(); }
    void TearDown() override
    {
        if (standin.process.pid > 0)
            stop_standin(standin);
        remove_tree(directory);
    }

    std::string directory;
    Standin standin;
};

#endif
