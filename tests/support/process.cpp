// Process helpers for the tests: fork and exec with a fixed environment,
// capture of both output streams, and the stand-in game server's life.
#include "process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <arpa/inet.h>
#include <linux/audit.h>
#include <netinet/in.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char *> c_strings(const std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (const std::string &s : strings)
        pointers.push_back(const_cast<char *>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

[[noreturn]] void exec_child(const std::vector<std::string> &argv,
                             const RunOptions &options, int out_fd, int err_fd)
{
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    for (int fd = 3; fd < 1024; fd++)
        close(fd);
    if (!options.working_directory.empty() &&
        chdir(options.working_directory.c_str()) != 0)
        _exit(126);
    if (options.refuse_inet_sockets)
        refuse_inet_sockets();
    std::vector<char *> args = c_strings(argv);
    std::vector<char *> env = c_strings(options.environment);
    execvpe(args[0], args.data(), env.data());
    _exit(127);
}

// Reads both pipes until they close or the deadline passes.
void drain(int out_fd, int err_fd, RunResult &result, Clock::time_point deadline)
{
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    while (open_count > 0) {
        int wait_ms = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - Clock::now()).count();
        if (wait_ms <= 0 || poll(fds, 2, wait_ms) <= 0)
            return;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, (size_t)n);
            } else {
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
}

// Waits until deadline for the process to end by itself, then kills it.
// Returns its wait status.
int reap(Process &process, Clock::time_point deadline)
{
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(process.pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        usleep(1000);
    if (ended == 0) {
        kill(process.pid, SIGKILL);
        waitpid(process.pid, &status, 0);
    }
    process.pid = -1;
    return status;
}

} // namespace

void refuse_inet_sockets()
{
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EMFILE),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(125);
}

RunResult run_program(const std::vector<std::string> &argv, const RunOptions &options)
{
    const Clock::time_point start = Clock::now();
    Process process = launch(argv, options, true);
    if (options.close_stdout_early) {
        close(process.out_fd);
        process.out_fd = -1;
    }

    RunResult result;
    const Clock::time_point deadline =
        start + std::chrono::milliseconds((long)(options.time_limit_seconds * 1000));
    drain(process.out_fd, process.err_fd, result, deadline);
    int status = reap(process, deadline);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    close_pipes(process);
    return result;
}

bool testing_windows_build()
{
    const char *target = getenv("VANTREL_TARGET");
    return target != nullptr && std::string(target) == "windows";
}

std::vector<std::string> vantrel_command(const std::string &binary)
{
    std::vector<std::string> command;
    const char *runner = getenv("VANTREL_RUNNER");
    if (runner != nullptr && runner[0] != '\0') {
        std::istringstream words(runner);
        std::string word;
        while (words >> word)
            command.push_back(word);
    }
    command.push_back(binary);
    return command;
}

// Wine, on a busy machine, now and then fails a process in its loader, when
// a DLL's start-up fails: the process ends at once with the low byte of
// STATUS_DLL_INIT_FAILED (0xC0000142), having written nothing, sent nothing
// and run none of the program's code. vantrel never exits with 66, so such a
// run is Wine's and not the program's.
static bool wine_loader_failed(const RunResult &run)
{
    const int DLL_INIT_FAILED_LOW_BYTE = 0x42;
    return run.exit_status == DLL_INIT_FAILED_LOW_BYTE && run.out.empty() && run.err.empty();
}

std::vector<std::string> runner_environment(bool with_wine_prefix)
{
    std::vector<std::string> environment;
    for (const char *passed : {"WINEDEBUG", "WINEDLLOVERRIDES", "HOME", "TMPDIR", "WINEPREFIX",
                               "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char *value = getenv(passed);
        if (value != nullptr && (with_wine_prefix || strcmp(passed, "WINEPREFIX") != 0))
            environment.push_back(std::string(passed) + "=" + value);
    }
    return environment;
}

RunResult run_vantrel_command(const std::vector<std::string> &command,
                              const RunOptions &options)
{
    const char *runner = getenv("VANTREL_RUNNER");
    const bool under_runner = runner != nullptr && runner[0] != '\0';
    RunResult run = run_program(command, options);
    for (int retry = 1; retry <= 2 && under_runner && wine_loader_failed(run); retry++) {
        std::string words;
        for (const std::string &word : command)
            words += (words.empty() ? "" : " ") + word;
        std::cerr << "the runner's loader failed the start of " << words.substr(0, 200)
                  << " (exit status 66, nothing written): starting it again\n";
        run = run_program(command, options);
    }
    return run;
}

Process launch(const std::vector<std::string> &argv, const RunOptions &options,
               bool capture_stderr)
{
    int out_pipe[2], err_pipe[2] = {-1, -1};
    if (pipe(out_pipe) != 0 || (capture_stderr && pipe(err_pipe) != 0))
        throw std::runtime_error("pipe failed");

    Process process;
    process.pid = fork();
    if (process.pid == 0) {
        int err_fd = capture_stderr ? err_pipe[1] : open("/dev/null", O_WRONLY);
        exec_child(argv, options, out_pipe[1], err_fd);
    }
    close(out_pipe[1]);
    process.out_fd = out_pipe[0];
    if (capture_stderr) {
        close(err_pipe[1]);
        process.err_fd = err_pipe[0];
    }
    return process;
}

int wait_for_process(Process &process, double seconds)
{
    if (process.pid <= 0)
        return -1;
    int status = reap(process, Clock::now() + std::chrono::milliseconds((long)(seconds * 1000)));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int stop_process(Process &process, double seconds)
{
    if (process.pid <= 0)
        return -1;
    kill(process.pid, SIGTERM);
    return wait_for_process(process, seconds);
}

std::string read_output(int fd, bool stop_at_line, int timeout_ms)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string text;
    for (;;) {
        long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - Clock::now()).count();
        struct pollfd readable = {fd, POLLIN, 0};
        if (left <= 0 || poll(&readable, 1, (int)left) <= 0)
            return text;
        char c;
        if (read(fd, &c, 1) != 1)
            return text;
        if (stop_at_line && c == '\n')
            return text;
        text.push_back(c);
    }
}

void close_pipes(Process &process)
{
    for (int *fd : {&process.out_fd, &process.err_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

Standin start_standin(const std::vector<std::string> &arguments)
{
    std::vector<std::string> argv = {STANDIN_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunOptions options;
    options.environment = {"PATH=/usr/bin:/bin"};

    Standin standin;
    standin.process = launch(argv, options);
    // The first line is "listening 127.0.0.1 PORT".
    std::string line = read_output(standin.process.out_fd, true, 5000);
    if (sscanf(line.c_str(), "listening %*s %d", &standin.port) != 1) {
        stop_standin(standin);
        throw std::runtime_error("halo-standin did not start: '" + line + "'");
    }
    return standin;
}

std::string stop_standin(Standin &standin)
{
    stop_process(standin.process);
    std::string rest;
    if (standin.process.out_fd >= 0)
        rest = read_output(standin.process.out_fd, false, 1000);
    close_pipes(standin.process);
    return rest;
}

std::string shown_host_name()
{
    char name[256] = {0};
    gethostname(name, sizeof name - 1);
    name[64] = '\0';
    return name;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string make_temp_directory()
{
    char path[] = "/tmp/vantrel-test-XXXXXX";
    if (mkdtemp(path) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return path;
}

void remove_tree(const std::string &path)
{
    if (path.rfind("/tmp/vantrel-test-", 0) != 0)
        return;
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) {
        // Leftovers in /tmp do no harm.
    }
}

void make_pictures(const std::string &directory, const std::vector<std::string> &pictures)
{
    const std::string fifo = "fifo:", arrow = "->";
    for (const std::string &picture : pictures) {
        const bool is_fifo = picture.compare(0, fifo.size(), fifo) == 0;
        std::string entry = picture.substr(is_fifo ? fifo.size() : 0), target;
        const size_t link = entry.find(arrow);
        if (link != std::string::npos) {
            target = entry.substr(link + arrow.size());
            entry.erase(link);
        }
        const std::string path = directory + "/" + entry;
        for (size_t slash = path.find('/', directory.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0755);
        if (is_fifo)
            ASSERT_EQ(0, mkfifo(path.c_str(), 0644)) << path;
        else if (!target.empty())
            ASSERT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
        else if (path.back() != '/')
            write_file(path, "GIF89a");
    }
}

int closed_udp_port()
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(sock, (struct sockaddr *)&address, sizeof address) != 0 ||
        getsockname(sock, (struct sockaddr *)&address, &length) != 0)
        throw std::runtime_error("no loopback port");
    close(sock);
    return ntohs(address.sin_port);
}
