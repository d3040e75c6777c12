// The site in a private network for the row tests (see private_site.h).
#include "support/private_site.h"

#include "support/pages.h"
#include "support/private_network.h"

namespace {

const std::string SCENARIOS = SCENARIOS_DIRECTORY;
const std::string STANDIN_SCENARIOS = STANDIN_SCENARIOS_DIRECTORY;

// Whether this machine gives a test private network namespaces; under CI
// it must, so there the lack of them fails the test.
bool namespaces_available(std::string *why)
{
    RunOptions probe_options;
    probe_options.environment = {"PATH=/usr/bin:/bin"};
    probe_options.time_limit_seconds = 10;
    RunResult probe = run_program({"unshare", "-rnm", "true"}, probe_options);
    *why = "private network namespaces are not available here (unshare -rnm: " + probe.err + ")";
    return probe.exit_status == 0;
}

// Runs vantrel in private network and mount namespaces with only loopback
// up, a DNS server that never answers (but for names that say when, with
// answer_late: see with_silent_resolver.cpp), and four stand-ins on the fixed
// ports 2302 to 2305 of 127.0.0.1 (the last one silent). Each stand-in's
// report lands in DIRECTORY/standin-PORT.out, and the program's own run
// time (without the stand-ins' start) in DIRECTORY/elapsed-ms.
RunResult run_in_private_network(const SiteRun &how, const std::string &servers,
                                 const std::string &directory, bool answer_late)
{
    const std::string script =
        "d=\"$1\"; shift\n"
        "start() { port=$1; shift; \"$STANDIN\" --port $port --lifetime 20 \"$@\" "
        ">\"$d/standin-$port.out\" 2>&1 & pids=\"$pids $!\"; }\n"
        "start 2302 --scenario \"$A\"\n"
        "start 2303 --scenario \"$B\"\n"
        "start 2304 --scenario \"$C\"\n"
        "start 2305 --scenario \"$A\" --silent\n"
        "for port in 2302 2303 2304 2305; do\n"
        "  n=0; until grep -q '^listening' \"$d/standin-$port.out\" 2>/dev/null; do\n"
        "    n=$((n+1)); [ $n -le 200 ] || exit 96; sleep 0.01; done\n"
        "done\n"
        "t0=$(date +%s%N); \"$@\"; rc=$?; t1=$(date +%s%N)\n"
        "echo $(( (t1 - t0) / 1000000 )) >\"$d/elapsed-ms\"\n"
        "kill $pids; wait\n"
        "exit $rc\n";
    RunOptions options;
    options.wrapper = {"unshare", "-rnm", WITH_SILENT_RESOLVER};
    if (answer_late)
        options.wrapper.push_back("--answer-late");
    options.wrapper.insert(options.wrapper.end(), {"/bin/sh", "-c", script, "sh", directory});
    options.environment = {"VANTREL_SERVERS=" + servers, "STANDIN=" STANDIN_BINARY,
                           "A=" + STANDIN_SCENARIOS + "/team-game.txt",
                           "B=" + STANDIN_SCENARIOS + "/free-for-all.txt",
                           "C=" + SCENARIOS + "/markup.txt"};
    options.time_limit_seconds = 20;
    if (how.query != nullptr)
        return run_vantrel(how.query, directory, options);

    // An admin's shell: no web server's variables.
    options.environment.push_back("PATH=/usr/bin:/bin");
    for (const std::string &passed : runner_environment(true))
        options.environment.push_back(passed);
    options.working_directory = directory;
    std::vector<std::string> command = options.wrapper;
    for (const std::string &word : vantrel_command(vantrel_binary()))
        command.push_back(word);
    command.insert(command.end(), how.arguments.begin(), how.arguments.end());
    return run_vantrel_command(command, options);
}

}  // namespace

const char *const SITE_LIST =
    "127.0.0.1:2302, localhost:2303 127.0.0.1:2304 127.0.0.1:2305 0.0.0.0:2306 "
    "slow.example:2307";

std::string slow_names_listed_first()
{
    std::string servers;
    for (int k = 1; k <= 20; k++)
        servers += "slow" + std::to_string(k) + ".example:2302 ";
    for (int k = 0; k < 12; k++)
        servers += "localhost:" + std::to_string(2302 + k % 3) + " ";
    return servers;
}

void PrivateNetworkSite::SetUp()
{
    if (testing_windows_build())
        GTEST_SKIP() << "private network namespaces are a Linux test's";
    std::string why;
    if (!namespaces_available(&why))
        SKIP_OUTSIDE_CI(why);
    directory = make_temp_directory();
}

void PrivateNetworkSite::TearDown()
{
    if (!directory.empty())
        remove_tree(directory);
}

RunResult PrivateNetworkSite::run(const SiteRun &how, const std::string &servers)
{
    RunResult result = run_in_private_network(how, servers, directory, resolver_answers_late);
    if (result.exit_status == 97 || result.exit_status == 96)
        ADD_FAILURE() << "the private network could not be set up: " << result.err;
    return result;
}

double PrivateNetworkSite::program_seconds()
{
    return std::stod(read_file(directory + "/elapsed-ms")) / 1000;
}

RunResult PrivateNetworkSite::run_within(double seconds, const SiteRun &how,
                                         const std::string &servers)
{
    RunResult result;
    for (int attempt = 0; attempt < 3; attempt++) {
        result = run(how, servers);
        // A run that could not end as the program ends is not tried again.
        const bool ended = result.signal == 0 && result.exit_status != 96 &&
                           result.exit_status != 97;
        if (!ended || program_seconds() < seconds)
            break;
    }
    return result;
}
