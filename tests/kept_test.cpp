// The answers kept for the runs (VANTREL_ANSWERS_DIR): the real vantrel,
// run as a web server runs it, many at once, killed, against folders and
// entries that are not what they should be, with the stand-in game server
// counting every query it gets.
#include "support/case_name.h"
#include "support/pages.h"
#include "support/private_network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string SCENARIOS = SCENARIOS_DIRECTORY;

std::string queries(int count)
{
    return "queries " + std::to_string(count) + " exact " + std::to_string(count) + " other 0\n";
}

// The environment of a run as a web server gives it (as run_vantrel), for
// runs started side by side.
std::vector<std::string> cgi_environment(const std::string &query,
                                         const std::vector<std::string> &added)
{
    std::vector<std::string> environment = {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET",
                                            "SERVER_PROTOCOL=HTTP/1.1", "SCRIPT_NAME=/vantrel",
                                            "PATH=/usr/bin:/bin", "QUERY_STRING=" + query};
    environment.insert(environment.end(), added.begin(), added.end());
    for (const std::string &passed : runner_environment(true))
        environment.push_back(passed);
    return environment;
}

std::vector<std::string> files_in(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *listing = opendir(folder.c_str());
    if (listing == nullptr)
        return names;
    while (struct dirent *entry = readdir(listing))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.push_back(entry->d_name);
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

bool is_plain_file(const std::string &path)
{
    struct stat facts;
    return lstat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

// The answer with its age left out: what a kept answer must repeat byte for
// byte.
std::string without_age(const std::string &answer)
{
    static const std::regex age_member("\"age_seconds\":[0-9]+\\.[0-9]{6},");
    static const std::regex age_family("# HELP vantrel_answer_age_seconds [^\n]*\n"
                                       "# TYPE vantrel_answer_age_seconds gauge\n"
                                       "(vantrel_answer_age_seconds\\{[^\n]*\n)*");
    return std::regex_replace(std::regex_replace(answer, age_member, ""), age_family, "");
}

// Every age that the answer tells, in seconds.
std::vector<double> ages_of(const std::string &answer)
{
    static const std::regex age("(\"age_seconds\":|vantrel_answer_age_seconds\\{[^}]*\\} )"
                                "([0-9]+\\.[0-9]{6})");
    std::vector<double> ages;
    for (std::sregex_iterator it(answer.begin(), answer.end(), age), end; it != end; ++it)
        ages.push_back(std::stod((*it)[2]));
    return ages;
}

class KeptAnswers : public testing::Test {
  protected:
    void SetUp() override
    {
        directory = make_temp_directory();
        ASSERT_EQ(0, mkdir((directory + "/site").c_str(), 0755));
        make_pictures(directory + "/site", {"mapname/bloodgulch.gif", "gametype/CTF.gif"});
        folder = directory + "/answers";
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    }
    void TearDown() override
    {
        if (standin.process.pid > 0)
            stop_standin(standin);
        remove_tree(directory);
    }

    void start(const std::vector<std::string> &arguments)
    {
        standin = start_standin(arguments);
        port = std::to_string(standin.port);
        list = "VANTREL_SERVERS=127.0.0.1:" + port + " localhost:" + port;
    }
    void start_team_game(const std::vector<std::string> &more = {})
    {
        std::vector<std::string> arguments = {"--scenario", SCENARIOS + "/team-game.txt",
                                              "--lifetime", "60"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        start(arguments);
    }

    RunResult run(const std::string &query, std::vector<std::string> added = {})
    {
        // Fresh for long by default: a slow start of each run (under Wine)
        // never ages an answer out between the runs of a test.
        RunOptions options;
        options.environment = added;
        options.environment.insert(options.environment.end(), {list, "VANTREL_ANSWERS_DIR=" + folder});
        bool period_given = false;
        for (const std::string &setting : added)
            period_given = period_given || setting.rfind("VANTREL_FRESH_SECONDS=", 0) == 0;
        if (!period_given)
            options.environment.push_back("VANTREL_FRESH_SECONDS=60");
        options.wrapper = wrapper;
        return run_vantrel(query.c_str(), directory + "/site", options);
    }

    std::string team_page() const { return expected_page("team-game", standin.port); }

    std::string directory;
    std::string folder;
    std::string port;
    std::string list;
    std::vector<std::string> wrapper;
    Standin standin;
};

// Runs at once for one listed server send it one query between them, and
// every one of them gives the whole page: a server that answers late, and
// one that never answers (the runs wait for the one exchange under way).
struct CrowdCase {
    const char *name;
    std::vector<std::string> standin;
    const char *query;
    const char *page;
    bool times_out;
};

void PrintTo(const CrowdCase &c, std::ostream *out)
{
    *out << c.name;
}


class KeptCrowd : public KeptAnswers, public testing::WithParamInterface<CrowdCase> {};

TEST_P(KeptCrowd, ManyRunsAtOnceSendOneQuery)
{
    const CrowdCase &c = GetParam();
    std::vector<std::string> arguments = c.standin;
    arguments.insert(arguments.end(), {"--lifetime", "120"});
    start(arguments);
    // Under Wine each run costs a Windows process's start: fewer of them.
    const int runs = testing_windows_build() ? 40 : 500;
    RunOptions options;
    options.environment = cgi_environment(
        c.query, {list, "VANTREL_ANSWERS_DIR=" + folder, "VANTREL_FRESH_SECONDS=60"});
    options.working_directory = directory + "/site";
    std::vector<Process> started;
    for (int k = 0; k < runs; k++)
        started.push_back(launch(vantrel_command(vantrel_binary()), options));
    const std::string expected = expected_page(c.page, standin.port, c.times_out);
    int right = 0;
    for (Process &process : started) {
        const std::string page = read_output(process.out_fd, false, 60000);
        const int status = wait_for_process(process, 60);
        close_pipes(process);
        right += status == 0 && page == expected;
        if (status != 0 || page != expected)
            ADD_FAILURE() << "exit " << status << ": " << first_difference(expected, page);
    }
    EXPECT_EQ(runs, right);
    EXPECT_EQ(queries(1), stop_standin(standin));
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, KeptCrowd,
    testing::Values(
        CrowdCase{"late-reply", {"--scenario", SCENARIOS + "/team-game.txt", "--delay", "300"}, "",
                  "team-game", false},
        CrowdCase{"silent", {"--silent", "--hex", SCENARIOS + "/empty.hex"}, "refresh=30",
                  "silent-server-refresh", true}),
    NamedAfterCase());

// An answer shown again is the fresh one byte for byte, in every form, but
// for its age: 0 when just asked, the time since when kept.
struct FormCase {
    const char *name;
    const char *query;
    int servers;            // asked by the first run
    const char *answered;   // in the answer of a server that answered
};

void PrintTo(const FormCase &c, std::ostream *out)
{
    *out << c.name;
}


class KeptForm : public KeptAnswers, public testing::WithParamInterface<FormCase> {};

TEST_P(KeptForm, KeptAnswerIsTheFreshOne)
{
    const FormCase &c = GetParam();
    start_team_game();
    RunResult fresh = run(c.query);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RunResult kept = run(c.query);
    EXPECT_EQ(0, fresh.exit_status);
    EXPECT_EQ(0, kept.exit_status);
    EXPECT_NE(std::string::npos, fresh.out.find(c.answered)) << fresh.out;
    EXPECT_EQ(without_age(fresh.out), without_age(kept.out));
    for (double age : ages_of(fresh.out))
        EXPECT_EQ(0.0, age);
    const std::vector<double> kept_ages = ages_of(kept.out);
    for (double age : kept_ages) {
        EXPECT_GE(age, 0.04);
        EXPECT_LT(age, 5.0);
    }
    const bool tells_age = std::string(c.query).find("format=") != std::string::npos;
    EXPECT_EQ(tells_age ? (size_t)c.servers : 0u, kept_ages.size()) << kept.out;
    EXPECT_EQ(queries(c.servers), stop_standin(standin));
}

INSTANTIATE_TEST_SUITE_P(Forms, KeptForm,
                         testing::Values(
        FormCase{"page", "", 1, "Kestrel"},
        FormCase{"json", "format=json", 1, "\"ok\":true"},
        FormCase{"metrics", "address=localhost&format=metrics", 1, "vantrel_players{"},
        FormCase{"overview", "refresh=60&view=all", 2, "bloodgulch</td>"},
        FormCase{"overview-json", "view=all&format=json", 2, "\"ok\":true"},
        FormCase{"overview-metrics", "view=all&format=metrics", 2, "vantrel_players{"}),
                         NamedAfterCase());

// Every form of a request for one listed server shares its entry.
TEST_F(KeptAnswers, EveryFormOfARequestSharesTheEntry)
{
    start_team_game();
    for (const std::string &query : std::vector<std::string>{"", "address=127.0.0.1", "address=127.0.0.1&port=" + port,
                                    "port=" + port, "address=127.0.0.1&format=json"}) {
        RunResult page = run(query);
        EXPECT_EQ(0, page.exit_status);
        EXPECT_NE(std::string::npos, page.out.find("Kestrel")) << query;
    }
    RunResult upper = run("address=LOCALHOST&port=" + port);
    RunResult lower = run("address=localhost");
    EXPECT_NE(std::string::npos, upper.out.find("Kestrel"));
    EXPECT_EQ(queries(2), stop_standin(standin));
}

// An answer is fresh for VANTREL_FRESH_SECONDS and no longer.
TEST_F(KeptAnswers, FreshPeriodEdge)
{
    // The answer is taken within the first run, so it is at most as old as
    // the time since that run began, and at least as old as the time since
    // it ended: the second run comes well within the period, the third
    // well past it, however long a run takes on a busy machine.
    start_team_game();
    const auto first = std::chrono::steady_clock::now();
    EXPECT_EQ(team_page(), run("", {"VANTREL_FRESH_SECONDS=2"}).out);
    const auto first_ended = std::chrono::steady_clock::now();
    EXPECT_EQ(team_page(), run("", {"VANTREL_FRESH_SECONDS=2"}).out);
    EXPECT_LT(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(1900))
        << "the second run came too late to show the fresh answer";
    std::this_thread::sleep_until(first_ended + std::chrono::milliseconds(2100));
    EXPECT_EQ(team_page(), run("", {"VANTREL_FRESH_SECONDS=2"}).out);
    EXPECT_EQ(queries(2), stop_standin(standin));
}

// A folder that the runs cannot trust is not used: every run asks, and
// --version says why.
struct RefusedCase {
    const char *name;
    const char *why;     // in vantrel --version
    const char *setup;   // sh, in the test's folder; answers is the folder
    std::vector<std::string> environment;
    bool needs_root;
    const char *not_under_wine = nullptr;   // why Wine cannot show it
};

void PrintTo(const RefusedCase &c, std::ostream *out)
{
    *out << c.name;
}


class KeptRefused : public KeptAnswers, public testing::WithParamInterface<RefusedCase> {};

TEST_P(KeptRefused, EveryRunAsksAndVersionSaysWhy)
{
    const RefusedCase &c = GetParam();
    if (c.needs_root && geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder away";
    if (c.not_under_wine != nullptr && testing_windows_build())
        GTEST_SKIP() << c.not_under_wine;
    RunOptions shell;
    shell.environment = {"PATH=/usr/bin:/bin"};
    shell.working_directory = directory;
    ASSERT_EQ(0, run_program({"/bin/sh", "-ec", c.setup}, shell).exit_status);
    start_team_game();
    for (int k = 0; k < 2; k++) {
        RunResult page = run("", c.environment);
        EXPECT_EQ(0, page.exit_status);
        EXPECT_EQ(team_page(), page.out);
    }
    EXPECT_EQ(queries(2), stop_standin(standin));

    RunOptions admin;
    admin.environment = {"VANTREL_ANSWERS_DIR=" + folder};
    admin.environment.insert(admin.environment.end(), c.environment.begin(), c.environment.end());
    for (const std::string &passed : runner_environment(true))
        admin.environment.push_back(passed);
    std::vector<std::string> command = vantrel_command(vantrel_binary());
    command.push_back("--version");
    RunResult version = run_vantrel_command(command, admin);
    EXPECT_EQ(0, version.exit_status);
    EXPECT_NE(std::string::npos,
              version.out.find("kept answers: " + folder + " is not used: " + c.why +
                               " (every run asks its server)" +
                               (testing_windows_build() ? "\r\n" : "\n")))
        << version.out;
    EXPECT_TRUE(files_in(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, KeptRefused,
    testing::Values(
        RefusedCase{"open-to-others", "others than its owner may write into it",
                    "chmod 0777 answers", {}, false},
        RefusedCase{"open-to-its-group", "others than its owner may write into it",
                    "chmod 0730 answers", {}, false,
                    "Wine gives a file's group no entry in its access list"},
        RefusedCase{"a-link", "it is not a folder (or is a link)",
                    "rmdir answers; mkdir -m 700 elsewhere; ln -s elsewhere answers", {}, false},
        RefusedCase{"a-file", "it is not a folder (or is a link)", "rmdir answers; touch answers",
                    {}, false},
        RefusedCase{"missing", "it does not exist or cannot be entered", "rmdir answers", {},
                    false},
        RefusedCase{"another-owner", "it is owned by another user than this one",
                    "chown 65534 answers", {}, true},
        RefusedCase{"period-too-long",
                    "VANTREL_FRESH_SECONDS is not a number of seconds from 1 to 60", "true",
                    {"VANTREL_FRESH_SECONDS=61"}, false},
        RefusedCase{"period-not-a-number",
                    "VANTREL_FRESH_SECONDS is not a number of seconds from 1 to 60", "true",
                    {"VANTREL_FRESH_SECONDS=5s"}, false}),
    NamedAfterCase());

// An entry that is not a whole answer of its own server is never shown: the
// run asks, and its answer replaces the entry, which the next run takes.
// Nothing is written through a link planted in the folder.
struct DamageCase {
    const char *name;
    const char *damage;   // sh in the folder: s0 is the entry of 127.0.0.1, s1 of localhost
    const char *not_under_wine = nullptr;   // why Wine cannot show it
};

const char *const WINE_FOLLOWS_LINKS = "Wine shows a Unix link as the file it leads to, not as a link";

void PrintTo(const DamageCase &c, std::ostream *out)
{
    *out << c.name;
}


class KeptDamage : public KeptAnswers, public testing::WithParamInterface<DamageCase> {};

TEST_P(KeptDamage, IsIgnoredAndReplaced)
{
    const DamageCase &c = GetParam();
    if (c.not_under_wine != nullptr && testing_windows_build())
        GTEST_SKIP() << c.not_under_wine;
    start_team_game();
    write_file(directory + "/victim", "not for vantrel\n");
    ASSERT_EQ(team_page(), run("").out);
    ASSERT_EQ(0, run("address=localhost").exit_status);
    ASSERT_EQ(std::vector<std::string>({"s0", "s1"}), files_in(folder));
    RunOptions shell;
    shell.environment = {"PATH=/usr/bin:/bin"};
    shell.working_directory = folder;
    ASSERT_EQ(0, run_program({"/bin/sh", "-ec", c.damage}, shell).exit_status);

    EXPECT_EQ(team_page(), run("").out);
    EXPECT_EQ(team_page(), run("").out);
    EXPECT_EQ(queries(3), stop_standin(standin));
    EXPECT_TRUE(is_plain_file(folder + "/s0"));
    EXPECT_EQ("not for vantrel\n", read_file(directory + "/victim"));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, KeptDamage,
    testing::Values(
        DamageCase{"empty", ": > s0"},
        DamageCase{"cut-short", "head -c 100 s0 > cut; mv cut s0"},
        DamageCase{"one-byte-changed",
                   "size=$(wc -c < s0); printf X | dd of=s0 bs=1 seek=$((size - 30)) "
                   "conv=notrunc 2>/dev/null"},
        DamageCase{"one-byte-longer", "printf X >> s0"},
        DamageCase{"far-too-long", "head -c 1000000 /dev/zero >> s0"},
        DamageCase{"another-servers-entry", "cp s1 s0"},
        DamageCase{"old-tail-after-it", "printf 'the end of a longer entry' >> s0"},
        DamageCase{"planted-link", "mv s0 ../kept-s0; ln -s ../kept-s0 s0", WINE_FOLLOWS_LINKS},
        DamageCase{"link-to-another-file", "rm s0; ln -s ../victim s0", WINE_FOLLOWS_LINKS},
        DamageCase{"a-fifo", "rm s0; mkfifo s0", "a FIFO is the POSIX build's"},
        DamageCase{"an-empty-folder", "rm s0; mkdir s0", "a folder in its place is the POSIX build's"}),
    NamedAfterCase());

// A run killed while it holds a server's lock holds it no longer: the next
// run asks at once rather than waiting for it.
TEST_F(KeptAnswers, RunKilledHoldingTheLock)
{
    start({"--silent", "--hex", SCENARIOS + "/empty.hex", "--lifetime", "60"});
    RunOptions options;
    options.environment = cgi_environment("", {list, "VANTREL_ANSWERS_DIR=" + folder});
    options.working_directory = directory + "/site";
    Process asking = launch(vantrel_command(vantrel_binary()), options);
    // Its entry is made and held just before the query goes out; the wait
    // for the reply lasts a second.
    const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access((folder + "/s0").c_str(), F_OK) != 0 &&
           std::chrono::steady_clock::now() < given_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(0, kill(asking.pid, SIGKILL));
    EXPECT_EQ(-1, wait_for_process(asking, 10));
    close_pipes(asking);
    EXPECT_EQ(queries(1), stop_standin(standin))
        << "the run was killed before it asked";

    start({"--silent", "--hex", SCENARIOS + "/empty.hex", "--lifetime", "60"});
    // The new stand-in's port is another server: its entry is s0 again.
    RunResult next = run("refresh=30");
    EXPECT_EQ(expected_page("silent-server-refresh", standin.port, true), next.out);
    // A lock that outlived its run would cost the wait for it, 2.5 s more.
    EXPECT_LT(next.seconds, testing_windows_build() ? 3.0 : 2.2)
        << "waited for a lock of a run that had ended";
    EXPECT_EQ(queries(1), stop_standin(standin));
}

// A run killed at any moment leaves nothing that a later run takes for an
// answer, and no lock: each later run's page is right, and comes without a
// wait.
TEST_F(KeptAnswers, RunsKilledAtAnyMoment)
{
    start_team_game();
    RunOptions options;
    options.environment =
        cgi_environment("", {list, "VANTREL_ANSWERS_DIR=" + folder, "VANTREL_FRESH_SECONDS=1"});
    options.working_directory = directory + "/site";
    const int step_us = testing_windows_build() ? 20000 : 150;
    // Each killed run finds no entry, or one that is whole but no longer
    // fresh, and so writes the one it asks for.
    ASSERT_EQ(team_page(), run("").out);
    const std::string stale = read_file(folder + "/s0");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (int k = 0; k < 30; k++) {
        if (k % 2 == 0)
            unlink((folder + "/s0").c_str());
        else
            write_file(folder + "/s0", stale);
        Process killed = launch(vantrel_command(vantrel_binary()), options);
        std::this_thread::sleep_for(std::chrono::microseconds(k * step_us));
        kill(killed.pid, SIGKILL);
        (void)wait_for_process(killed, 10);
        close_pipes(killed);
        RunResult next = run("");
        EXPECT_EQ(team_page(), next.out) << "killed after " << k * step_us << " us";
        EXPECT_LT(next.seconds, 2.0) << "killed after " << k * step_us << " us";
    }
}

// A run that holds a server's entry and never ends its exchange (stopped
// here) costs the others a bounded wait: the exchange's own two seconds and
// a little more, then each asks by itself.
TEST_F(KeptAnswers, WaitForAHungRunIsBounded)
{
    if (testing_windows_build())
        GTEST_SKIP() << "a Wine process is not stopped as one program";
    start({"--silent", "--hex", SCENARIOS + "/empty.hex", "--lifetime", "60"});
    RunOptions options;
    options.environment = cgi_environment("refresh=30", {list, "VANTREL_ANSWERS_DIR=" + folder});
    options.working_directory = directory + "/site";
    Process hung = launch(vantrel_command(vantrel_binary()), options);
    const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access((folder + "/s0").c_str(), F_OK) != 0 &&
           std::chrono::steady_clock::now() < given_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(0, kill(hung.pid, SIGSTOP));
    RunResult next = run("refresh=30");
    EXPECT_EQ(expected_page("silent-server-refresh", standin.port, true), next.out);
    EXPECT_LT(next.seconds, 6.0) << "waited for a run that never ended its exchange";
    kill(hung.pid, SIGKILL);
    (void)wait_for_process(hung, 10);
    close_pipes(hung);
    EXPECT_EQ(queries(2), stop_standin(standin));
}

// A server that answered and then falls silent: once its answer is stale
// the page tells the failure (never the old answer), and the failure is kept
// in its turn.
TEST_F(KeptAnswers, ServerFallenSilentIsToldSo)
{
    start_team_game();
    EXPECT_EQ(team_page(), run("", {"VANTREL_FRESH_SECONDS=1"}).out);
    const int silent_port = standin.port;
    EXPECT_EQ(queries(1), stop_standin(standin));
    start({"--port", std::to_string(silent_port), "--silent", "--hex", SCENARIOS + "/empty.hex",
           "--lifetime", "60"});
    ASSERT_EQ(silent_port, standin.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string silent_page = expected_page("silent-server-refresh", standin.port, true);
    EXPECT_EQ(silent_page, run("refresh=30", {"VANTREL_FRESH_SECONDS=1"}).out);
    EXPECT_EQ(silent_page, run("refresh=30").out);
    EXPECT_EQ(queries(1), stop_standin(standin));
}

// Rewrites the time an entry was taken (the one field that holds about the
// present in microseconds since 1970) to now + shift, and its closing
// checksum (FNV-1a, 64 bits, over all before it): a whole entry of another
// time. False when no such field is found.
bool retime_entry(const std::string &path, long long shift_us)
{
    std::string entry = read_file(path);
    const long long now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    auto get = [&](size_t at) {
        unsigned long long value = 0;
        for (int k = 7; k >= 0; k--)
            value = (value << 8) | (unsigned char)entry[at + k];
        return (long long)value;
    };
    auto put = [&](size_t at, unsigned long long value) {
        for (int k = 0; k < 8; k++, value >>= 8)
            entry[at + k] = (char)(value & 0xFF);
    };
    if (entry.size() < 16)
        return false;
    const size_t body = entry.size() - 8;
    size_t at = 0;
    // Bounds on the field rather than its difference from now, which
    // overflows for bytes that read as a large negative number.
    const long long earliest = now_us - 120LL * 1000000, latest = now_us + 120LL * 1000000;
    while (at + 8 <= body && (get(at) < earliest || get(at) > latest))
        at++;
    if (at + 8 > body)
        return false;
    put(at, (unsigned long long)(now_us + shift_us));
    unsigned long long hash = 14695981039346656037ULL;
    for (size_t k = 0; k < body; k++)
        hash = (hash ^ (unsigned char)entry[k]) * 1099511628211ULL;
    put(body, hash);
    write_file(path, entry);
    return true;
}

// An entry taken "later" than now (the clock was set back since) is no
// fresh answer, however long its period: the run asks. The same entry
// taken just now is shown again, which shows that the rewrite is whole.
TEST_F(KeptAnswers, EntryFromTheFutureIsNotFresh)
{
    start_team_game();
    ASSERT_EQ(team_page(), run("").out);
    ASSERT_TRUE(retime_entry(folder + "/s0", -100000));
    EXPECT_EQ(team_page(), run("").out);
    EXPECT_EQ(queries(1), stop_standin(standin)) << "an entry just taken was not shown again";

    start_team_game();
    ASSERT_EQ(team_page(), run("").out);
    ASSERT_TRUE(retime_entry(folder + "/s0", 3600LL * 1000000));
    EXPECT_EQ(team_page(), run("").out);
    EXPECT_EQ(team_page(), run("").out);
    EXPECT_EQ(queries(2), stop_standin(standin));
}

// A site that lets any server be asked keeps a fixed number of entries,
// however many servers the visitors name.
TEST_F(KeptAnswers, AnyServerSiteKeepsAFixedNumber)
{
    start_team_game();
    list = "VANTREL_SERVERS=*";
    const int closed = closed_udp_port();
    const int names = testing_windows_build() ? 40 : 400;
    for (int k = 0; k < names; k++) {
        const std::string query = "address=127.0." + std::to_string(k / 250) + "." +
                                  std::to_string(1 + k % 250) + "&port=" + std::to_string(closed);
        ASSERT_EQ(0, run(query).exit_status) << query;
    }
    std::vector<std::string> files = files_in(folder);
    EXPECT_LE(files.size(), 256u);
    for (const std::string &file : files)
        EXPECT_TRUE(std::regex_match(file, std::regex("a[0-9]{1,3}"))) << file;
    // Host names are kept in lower case: another spelling is no new server.
    EXPECT_EQ(team_page(), run("address=127.0.0.1&port=" + port).out);
    EXPECT_NE(std::string::npos, run("address=LocalHost&port=" + port).out.find("Kestrel"));
    EXPECT_NE(std::string::npos, run("address=localhost&port=" + port).out.find("Kestrel"));
    EXPECT_EQ(queries(2), stop_standin(standin));
}

// A full disk or a read-only folder: every page comes, asked afresh, and
// nothing half-written stays (tmpfs in a private mount namespace).
struct DiskCase {
    const char *name;
    const char *mount;        // sh: mounts the folder $ANSWERS
    const char *files_left;   // ls -A of it after two runs
};

void PrintTo(const DiskCase &c, std::ostream *out)
{
    *out << c.name;
}


class KeptDisk : public KeptAnswers, public testing::WithParamInterface<DiskCase> {};

TEST_P(KeptDisk, PagesStillCome)
{
    if (testing_windows_build())
        GTEST_SKIP() << "the mounts are the POSIX build's";
    RunOptions probe;
    probe.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    RunResult mounts =
        run_program({"unshare", "-rm", "mount", "-t", "tmpfs", "tmpfs", "/tmp"}, probe);
    if (mounts.exit_status != 0)
        SKIP_OUTSIDE_CI("private mount namespaces with tmpfs are not available here: "
                        << mounts.err);
    start_team_game();
    RunOptions options;
    options.environment = cgi_environment(
        "", {list, "VANTREL_ANSWERS_DIR=" + folder, "ANSWERS=" + folder, "OUT=" + directory,
             "VANTREL=" + vantrel_binary()});
    options.working_directory = directory + "/site";
    const std::string script = std::string(GetParam().mount) +
                               "\n\"$VANTREL\" > \"$OUT/first\"; \"$VANTREL\" > \"$OUT/second\"\n"
                               "ls -A \"$ANSWERS\" > \"$OUT/files\"\n";
    RunResult run = run_program({"unshare", "-rm", "/bin/sh", "-ec", script}, options);
    ASSERT_EQ(0, run.exit_status) << run.err;
    EXPECT_EQ(team_page(), read_file(directory + "/first"));
    EXPECT_EQ(team_page(), read_file(directory + "/second"));
    EXPECT_EQ(GetParam().files_left, read_file(directory + "/files"));
    EXPECT_EQ(queries(2), stop_standin(standin));
}

INSTANTIATE_TEST_SUITE_P(
    Disks, KeptDisk,
    testing::Values(
        DiskCase{"full",
                 "mount -t tmpfs -o size=8k,mode=0700 tmpfs \"$ANSWERS\"\n"
                 "cat /dev/zero > \"$ANSWERS/filler\" 2>/dev/null || true",
                 "filler\ns0\n"},
        DiskCase{"read-only", "mount -t tmpfs -o ro,mode=0700 tmpfs \"$ANSWERS\"", ""}),
    NamedAfterCase());

} // namespace
