// Running programs the way a web server runs a CGI program: a chosen
// environment and working directory, standard output captured, the exit
// status taken; and the stand-in game server on loopback.
#ifndef VANTREL_TEST_PROCESS_H
#define VANTREL_TEST_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

struct RunOptions {
    std::vector<std::string> environment;   // "NAME=value", the whole environment
    std::string working_directory;          // empty: the test's own
    bool refuse_inet_sockets = false;       // socket(AF_INET, ...) fails in the child
    bool close_stdout_early = false;        // the reader goes away before the child writes
    std::vector<std::string> wrapper;       // run_vantrel: words put before the command
    double time_limit_seconds = 20;
};

struct RunResult {
    std::string out;
    std::string err;
    int exit_status = -1;      // -1 when killed by a signal
    int signal = 0;
    double seconds = 0;
};

RunResult run_program(const std::vector<std::string> &argv, const RunOptions &options);

// A program started in the background, its standard output on a pipe.
struct Process {
    pid_t pid = -1;
    int out_fd = -1;   // read end of its standard output
    int err_fd = -1;   // read end of its standard error; -1 when it went to /dev/null
};

// Starts argv[0] (looked up on PATH) with the options' environment and
// working directory. With capture_stderr its standard error comes on a pipe
// too, else it goes to /dev/null.
Process launch(const std::vector<std::string> &argv, const RunOptions &options,
               bool capture_stderr = false);

// Waits up to seconds for the process to end by itself, then kills it.
// Returns its exit status, or -1 when it ended by a signal or was killed.
int wait_for_process(Process &process, double seconds);

// Stops it by its pid: SIGTERM, up to seconds for it to end, then SIGKILL.
// Returns what wait_for_process returns. Its pipes stay open for reading.
int stop_process(Process &process, double seconds = 10);

// Reads from fd until a line feed (not kept) when stop_at_line, or else to
// the end, for at most timeout_ms.
std::string read_output(int fd, bool stop_at_line, int timeout_ms);

// Closes the pipes of a process that has ended.
void close_pipes(Process &process);

// Makes every later socket(AF_INET, ...) of this process and of the
// programs it starts fail with EMFILE, as when the process has run out of
// descriptors; everything else, the dynamic loader included, runs as usual.
// Ends the process with status 125 when the filter cannot be set.
void refuse_inet_sockets();

// Whether the program under test is the Windows build (VANTREL_TARGET=windows).
bool testing_windows_build();

// The command that runs the program under test: VANTREL_RUNNER (for example
// "wine") when set, then the binary.
std::vector<std::string> vantrel_command(const std::string &binary);

// The settings of the test's own environment that the program under test
// needs passed on, as NAME=VALUE: Wine's (its server's socket lies under
// TMPDIR) and the sanitizers'; WINEPREFIX too when with_wine_prefix.
std::vector<std::string> runner_environment(bool with_wine_prefix);

// Runs a command of vantrel_command as run_program does. Under a runner
// (Wine), a start that its loader failed before the program ran is tried
// again, up to twice more: see process.cpp.
RunResult run_vantrel_command(const std::vector<std::string> &command,
                              const RunOptions &options);

struct Standin {
    Process process;
    int port = 0;
};

// Starts halo-standin with the given arguments and waits for its port line.
Standin start_standin(const std::vector<std::string> &arguments);
// Stops it by its pid and returns what it printed after the port line (the
// report "queries N exact M other K").
std::string stop_standin(Standin &standin);

// The local host's name as the program shows it: at most 64 characters.
std::string shown_host_name();

// Lays out the picture folder of a run under directory, the folders on the
// way included: each picture is a small file; "fifo:PATH" makes a FIFO,
// "PATH/" a folder and "PATH->TARGET" a symbolic link instead.
void make_pictures(const std::string &directory, const std::vector<std::string> &pictures);

// A loopback UDP port that nothing listens on.
int closed_udp_port();

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
std::string make_temp_directory();
void remove_tree(const std::string &path);

#endif
