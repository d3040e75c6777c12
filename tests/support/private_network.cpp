// Running a test in a private network namespace (private_network.h).
#include "private_network.h"

#include "process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string failed(const std::string &what)
{
    return what + ": " + strerror(errno);
}

bool write_text_file(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY);
    if (fd == -1)
        return false;
    bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return written;
}

// Root of the user namespace just made: this process's own user and group,
// the only ones mapped.
std::string map_own_user(uid_t uid, gid_t gid)
{
    if (!write_text_file("/proc/self/setgroups", "deny") ||
        !write_text_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return failed("mapping the user namespace");
    return "";
}

// unshare, in a user namespace of its own when the process lacks the right
// to make the namespaces otherwise.
std::string unshare_namespaces(int flags)
{
    if (unshare(flags) == 0)
        return "";
    if (errno != EPERM)
        return failed("unshare");
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(flags | CLONE_NEWUSER) != 0)
        return failed("unshare with a user namespace");
    return map_own_user(uid, gid);
}

// The file is unlinked once mounted: the mount keeps it for the namespace.
std::string bind_hosts_file(const std::string &hosts)
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making the mounts private");
    char path[] = "/tmp/vantrel-hosts-XXXXXX";
    int fd = mkstemp(path);
    if (fd == -1)
        return failed("mkstemp");
    bool written = write(fd, hosts.data(), hosts.size()) == (ssize_t)hosts.size();
    close(fd);
    bool mounted = written && mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    std::string why = mounted ? "" : failed("binding a hosts file over /etc/hosts");
    unlink(path);
    return why;
}

// Runs enter_private_network in a child once: whether it can be done here.
std::string probe_private_network()
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return failed("pipe");
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        std::string why = enter_private_network("127.0.0.1 probe.test\n");
        if (write(pipe_fds[1], why.data(), why.size()) < 0)
            _exit(2);
        _exit(why.empty() ? 0 : 1);
    }
    close(pipe_fds[1]);
    std::string why;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        why.append(buffer, (size_t)n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (why.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        why = "the probe ended with status " + std::to_string(status);
    return why;
}

} // namespace

bool in_loopback_only_network()
{
    struct if_nameindex *interfaces = if_nameindex();
    if (interfaces == nullptr)
        return false;
    bool loopback_only = true;
    for (struct if_nameindex *at = interfaces; at->if_index != 0; at++)
        loopback_only = loopback_only && strcmp(at->if_name, "lo") == 0;
    if_freenameindex(interfaces);
    return loopback_only;
}

std::string bring_loopback_up()
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock == -1)
        return failed("socket");
    struct ifreq request = {};
    strcpy(request.ifr_name, "lo");
    std::string why;
    if (ioctl(sock, SIOCGIFFLAGS, &request) == -1)
        why = failed("reading the flags of lo");
    request.ifr_flags |= IFF_UP;
    if (why.empty() && ioctl(sock, SIOCSIFFLAGS, &request) == -1)
        why = failed("bringing lo up");
    close(sock);
    return why;
}

std::string enter_private_network(const std::string &hosts)
{
    int flags = in_loopback_only_network() ? 0 : CLONE_NEWNET;
    if (!hosts.empty())
        flags |= CLONE_NEWNS;
    std::string why = flags == 0 ? "" : unshare_namespaces(flags);
    if (why.empty())
        why = bring_loopback_up();
    if (why.empty() && !hosts.empty())
        why = bind_hosts_file(hosts);
    return why;
}

std::string private_network_unavailable()
{
    if (testing_windows_build() && !in_loopback_only_network())
        return "vantrel.exe's sockets are made by Wine's server, outside any namespace a "
               "test makes: the suite must run in a private network "
               "(scripts/test-windows.sh runs it so)";
    static const std::string why = probe_private_network();
    return why;
}

bool running_in_ci()
{
    const char *ci = getenv("CI");
    return ci != nullptr && strcmp(ci, "true") == 0;
}

void in_private_network(const std::function<void()> &body, const std::string &hosts,
                        double seconds)
{
    fflush(nullptr);   // nothing buffered is written twice
    pid_t child = fork();
    ASSERT_NE(-1, child) << strerror(errno);
    if (child == 0) {
        const std::string why = enter_private_network(hosts);
        if (!why.empty())
            ADD_FAILURE() << "entering a private network: " << why;
        else
            body();
        fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the private network's run did not end within " << seconds << " s";
        return;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the run in the private network failed (see above), status " << status;
}
