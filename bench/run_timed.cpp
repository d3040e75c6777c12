// run-timed PROGRAM ARGUMENT...: runs the program and prints, on standard
// error, its wall time in seconds, its CPU time (user plus system, from
// wait4) in milliseconds and its exit status; exits with that status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

static double seconds_now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    const double start = seconds_now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return 2;
    const double cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    fprintf(stderr, "%.3f %.2f %d\n", seconds_now() - start, cpu_ms, exit_status);
    return exit_status;
}
