// The recorder under test: the real vantrel-record, run with a clock and a
// state folder of the test's own, against stand-ins on loopback, and its
// real SQLite file read back.
#ifndef VANTREL_TEST_RECORD_SUPPORT_H
#define VANTREL_TEST_RECORD_SUPPORT_H

#include "support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

const long DAY_START = 1798761600;   // 2027-01-01 00:00:00 UTC

// The result rows of sql on the database at path, each column as text
// ("NULL" for null). Fails the test on an SQL error.
std::vector<std::vector<std::string>> query_rows(const std::string &path, const std::string &sql);
// The single value of sql.
std::string query_value(const std::string &path, const std::string &sql);

// A state folder and a list; runs the recorder in it.
class RecorderTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs vantrel-record at now with list as VANTREL_SERVERS and the
    // extra "NAME=value" settings.
    RunResult record(long now, const std::string &list,
                     const std::vector<std::string> &extra = {}) const;
    // The environment of such a run.
    std::vector<std::string> environment(long now, const std::string &list,
                                         const std::vector<std::string> &extra) const;

    // A stand-in playing the scenario file (standin/scenarios/NAME), on
    // port when given; its HOST:PORT.
    std::string start(const std::string &scenario, int port = 0,
                      const std::vector<std::string> &more = {});
    void stop_all();

    std::string database() const { return state_dir + "/history.sqlite3"; }

    std::string state_dir;
    std::vector<Standin> standins;
};

std::string standin_scenario(const std::string &name);

// Whether text is exactly one line, ending with its line feed.
bool is_one_line(const std::string &text);

// Runs script under sh in a private mount namespace (unshare -rm, which
// also works as root), with RECORDER and the environment given; and
// whether such namespaces can be had here (why not, in why).
RunResult in_private_mounts(const std::string &script, const std::vector<std::string> &environment);
bool mount_namespaces(std::string *why);

#endif
