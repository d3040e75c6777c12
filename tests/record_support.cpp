// The recorder under test (record_support.h): running it, its stand-ins and
// reading back its database.
#include "record_support.h"

#include <sqlite3.h>

std::vector<std::vector<std::string>> query_rows(const std::string &path, const std::string &sql)
{
    std::vector<std::vector<std::string>> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << path << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    } else {
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int k = 0; k < sqlite3_column_count(statement); k++) {
                const unsigned char *text = sqlite3_column_text(statement, k);
                row.push_back(text != nullptr ? (const char *)text : "NULL");
            }
            rows.push_back(row);
        }
        if (step != SQLITE_DONE)
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

std::string query_value(const std::string &path, const std::string &sql)
{
    auto rows = query_rows(path, sql);
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "(no single value)";
}

std::string standin_scenario(const std::string &name)
{
    return std::string(STANDIN_SCENARIOS_DIRECTORY) + "/" + name;
}

void RecorderTest::SetUp()
{
    state_dir = make_temp_directory();
}

void RecorderTest::TearDown()
{
    stop_all();
    remove_tree(state_dir);
}

std::vector<std::string> RecorderTest::environment(long now, const std::string &list,
                                                   const std::vector<std::string> &extra) const
{
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "VANTREL_STATE_DIR=" + state_dir,
                                            "VANTREL_NOW=" + std::to_string(now),
                                            "VANTREL_SERVERS=" + list};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

RunResult RecorderTest::record(long now, const std::string &list,
                               const std::vector<std::string> &extra) const
{
    RunOptions options;
    options.environment = environment(now, list, extra);
    options.time_limit_seconds = 30;
    return run_program({RECORDER_BINARY}, options);
}

std::string RecorderTest::start(const std::string &scenario, int port,
                                const std::vector<std::string> &more)
{
    std::vector<std::string> arguments = {"--scenario", standin_scenario(scenario),
                                          "--lifetime", "120"};
    if (port != 0) {
        arguments.push_back("--port");
        arguments.push_back(std::to_string(port));
    }
    arguments.insert(arguments.end(), more.begin(), more.end());
    standins.push_back(start_standin(arguments));
    return "127.0.0.1:" + std::to_string(standins.back().port);
}

void RecorderTest::stop_all()
{
    for (Standin &standin : standins)
        stop_standin(standin);
    standins.clear();
}

bool is_one_line(const std::string &text)
{
    return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

RunResult in_private_mounts(const std::string &script, const std::vector<std::string> &environment)
{
    RunOptions options;
    options.environment = environment;
    options.environment.push_back("RECORDER=" RECORDER_BINARY);
    options.time_limit_seconds = 60;
    return run_program({"unshare", "-rm", "/bin/sh", "-c", script}, options);
}

bool mount_namespaces(std::string *why)
{
    RunOptions probe;
    probe.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    RunResult run = run_program({"unshare", "-rm", "mount", "-t", "tmpfs", "-o", "size=64k",
                                 "tmpfs", "/tmp"}, probe);
    *why = "private mount namespaces with tmpfs are not available here: " + run.err;
    return run.exit_status == 0;
}

