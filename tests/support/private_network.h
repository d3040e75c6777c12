// Private network namespaces for the tests that check that nothing is sent
// to an address outside 127.0.0.0/8: there only the loopback interface is
// up, so a refusal that breaks makes the test fail and sends nothing off
// the machine.
#ifndef VANTREL_TEST_PRIVATE_NETWORK_H
#define VANTREL_TEST_PRIVATE_NETWORK_H

#include <functional>
#include <string>

// Whether this process's network has no interface but loopback, as in a
// private network namespace (scripts/test-windows.sh runs its suites in one).
bool in_loopback_only_network();

// Moves this process into a new network namespace with loopback up (unless
// its network is loopback only already) and, when hosts is not empty, into a
// mount namespace whose /etc/hosts holds hosts. Uses a user namespace where
// the process may not make the others by itself. Returns "" on success, or
// why it failed.
std::string enter_private_network(const std::string &hosts = "");

// Brings the loopback interface up; "" on success, or why it failed.
std::string bring_loopback_up();

// Why the tests cannot run bodies in a private network here, or "" when
// they can. Under Wine a Windows program's sockets are made by Wine's
// server, so that needs the whole suite inside one.
std::string private_network_unavailable();

// Whether the tests run in CI (CI=true), where a test that cannot have what
// it needs fails instead of skipping.
bool running_in_ci();

// Runs body in a child process inside a private network (see
// enter_private_network), with the stand-in and the programs it starts
// there too. Its failures are reported as it makes them; the calling test
// fails when body failed, or did not end within seconds.
void in_private_network(const std::function<void()> &body, const std::string &hosts = "",
                        double seconds = 30);

// Skips the test for why, or fails it in CI.
#define SKIP_OUTSIDE_CI(why)                     \
    do {                                         \
        if (running_in_ci())                     \
            GTEST_FAIL() << why;                 \
        GTEST_SKIP() << why;                     \
    } while (0)

// Skips the test, or fails it in CI, when private networks are not to be had.
#define REQUIRE_PRIVATE_NETWORK()                                                   \
    do {                                                                            \
        const std::string unavailable_ = private_network_unavailable();             \
        if (!unavailable_.empty())                                                  \
            SKIP_OUTSIDE_CI("needs a private network namespace: " << unavailable_); \
    } while (0)

#endif
