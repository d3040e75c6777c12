// bench/timer.cpp -- times whole runs of programs the way a web server
// starts them, interleaved: every round runs each command once, as a batch
// of back-to-back runs, in an order rotated from round to round, so that
// drift of the machine hits all commands alike.
//
//   bench-timer [--rounds N] [--warmup N] [--batch N] [--title TEXT]
//               [--raw FILE] COMMAND...
//
// COMMAND is "NAME|DIRECTORY|VAR=VALUE ...|PROGRAM ARGUMENT ...": the run
// gets exactly that environment and working directory, standard input and
// output on /dev/null. The first command is the reference: the summary, a
// Markdown table, gives each figure also as a ratio to the reference's
// figure of the same measurement (min to min, median to median, max to max),
// and the median of the ratios of the same round ("paired"), which cancels
// drift slower than a round. A run that does not end with status 0 stops
// the measurement with status 1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Command {
    std::string name;
    std::string directory;
    std::vector<std::string> environment;
    std::vector<std::string> arguments;
};

struct Sample {        // one batch, per run
    double wall_us;
    double cpu_us;     // user plus system time of the runs
};

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> found;
    for (const std::string &word : split(text, ' '))
        if (!word.empty())
            found.push_back(word);
    return found;
}

bool parse_command(const std::string &text, Command *command)
{
    std::vector<std::string> fields = split(text, '|');
    if (fields.size() != 4 || fields[0].empty())
        return false;
    command->name = fields[0];
    command->directory = fields[1].empty() ? "." : fields[1];
    command->environment = words(fields[2]);
    command->arguments = words(fields[3]);
    return !command->arguments.empty();
}

std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> list;
    for (std::string &text : texts)
        list.push_back(&text[0]);
    list.push_back(nullptr);
    return list;
}

double now_us()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

double seconds_us(const timeval &time)
{
    return time.tv_sec * 1e6 + time.tv_usec;
}

// One run; returns its CPU time in microseconds, or -1 when it failed.
double run_once(Command &command, int null_fd)
{
    std::vector<char *> argv = pointers(command.arguments);
    std::vector<char *> envp = pointers(command.environment);
    pid_t pid = fork();
    if (pid == -1)
        return -1;
    if (pid == 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        if (chdir(command.directory.c_str()) == -1)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return seconds_us(usage.ru_utime) + seconds_us(usage.ru_stime);
}

bool run_batch(Command &command, int batch, int null_fd, Sample *sample)
{
    double cpu = 0;
    double start = now_us();
    for (int run = 0; run < batch; run++) {
        double used = run_once(command, null_fd);
        if (used < 0) {
            fprintf(stderr, "bench-timer: a run of %s failed\n", command.name.c_str());
            return false;
        }
        cpu += used;
    }
    sample->wall_us = (now_us() - start) / batch;
    sample->cpu_us = cpu / batch;
    return true;
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

std::string format_spread(const Spread &s, const char *format)
{
    char text[128];
    std::string f = std::string(format) + " / " + format + " / " + format;
    snprintf(text, sizeof text, f.c_str(), s.min, s.median, s.max);
    return text;
}

Spread ratio(const Spread &value, const Spread &reference)
{
    return {value.min / reference.min, value.median / reference.median,
            value.max / reference.max};
}

std::vector<double> column(const std::vector<Sample> &samples, double Sample::*field)
{
    std::vector<double> values;
    for (const Sample &sample : samples)
        values.push_back(sample.*field);
    return values;
}

// The median over rounds of value / reference in the same round.
double paired_median(const std::vector<Sample> &samples, const std::vector<Sample> &reference,
                     double Sample::*field)
{
    std::vector<double> ratios;
    for (size_t round = 0; round < samples.size(); round++)
        ratios.push_back(samples[round].*field / reference[round].*field);
    return spread(ratios).median;
}

void print_summary(const std::vector<Command> &commands,
                   const std::vector<std::vector<Sample>> &samples,
                   const std::string &title, int rounds, int batch)
{
    printf("%s: %d rounds of %d run%s per program, interleaved; "
           "figures per run, min / median / max\n\n",
           title.c_str(), rounds, batch, batch == 1 ? "" : "s");
    const char *reference = commands[0].name.c_str();
    printf("| program | wall µs | wall × %s | paired | CPU µs | CPU × %s | paired |\n",
           reference, reference);
    printf("|---|---|---|---|---|---|---|\n");
    Spread reference_wall = spread(column(samples[0], &Sample::wall_us));
    Spread reference_cpu = spread(column(samples[0], &Sample::cpu_us));
    for (size_t k = 0; k < commands.size(); k++) {
        Spread wall = spread(column(samples[k], &Sample::wall_us));
        Spread cpu = spread(column(samples[k], &Sample::cpu_us));
        printf("| %s | %s | %s | %.2f | %s | %s | %.2f |\n", commands[k].name.c_str(),
               format_spread(wall, "%.0f").c_str(),
               format_spread(ratio(wall, reference_wall), "%.2f").c_str(),
               paired_median(samples[k], samples[0], &Sample::wall_us),
               format_spread(cpu, "%.0f").c_str(),
               format_spread(ratio(cpu, reference_cpu), "%.2f").c_str(),
               paired_median(samples[k], samples[0], &Sample::cpu_us));
    }
    printf("\n");
}

int usage()
{
    fprintf(stderr, "usage: bench-timer [--rounds N] [--warmup N] [--batch N] "
                    "[--title TEXT] [--raw FILE] 'NAME|DIR|ENV|PROGRAM ARGS'...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 20, warmup = 2, batch = 1;
    std::string title = "runs", raw_path;
    std::vector<Command> commands;

    for (int k = 1; k < argc; k++) {
        std::string option = argv[k];
        bool has_value = k + 1 < argc;
        if (option == "--rounds" && has_value)
            rounds = atoi(argv[++k]);
        else if (option == "--warmup" && has_value)
            warmup = atoi(argv[++k]);
        else if (option == "--batch" && has_value)
            batch = atoi(argv[++k]);
        else if (option == "--title" && has_value)
            title = argv[++k];
        else if (option == "--raw" && has_value)
            raw_path = argv[++k];
        else {
            Command command;
            if (!parse_command(option, &command))
                return usage();
            commands.push_back(command);
        }
    }
    if (commands.empty() || rounds < 1 || warmup < 0 || batch < 1)
        return usage();

    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd == -1)
        return 1;
    std::vector<std::vector<Sample>> samples(commands.size());
    for (int round = -warmup; round < rounds; round++) {
        for (size_t k = 0; k < commands.size(); k++) {
            size_t which = (k + (size_t)(round + warmup)) % commands.size();
            Sample sample;
            if (!run_batch(commands[which], batch, null_fd, &sample))
                return 1;
            if (round >= 0)
                samples[which].push_back(sample);
        }
    }

    if (!raw_path.empty()) {
        FILE *raw = fopen(raw_path.c_str(), "w");
        if (raw == nullptr)
            return 1;
        fprintf(raw, "program\tround\tbatch\twall_us\tcpu_us\n");
        for (size_t k = 0; k < commands.size(); k++)
            for (size_t round = 0; round < samples[k].size(); round++)
                fprintf(raw, "%s\t%zu\t%d\t%.3f\t%.3f\n", commands[k].name.c_str(),
                        round, batch, samples[k][round].wall_us, samples[k][round].cpu_us);
        fclose(raw);
    }
    print_summary(commands, samples, title, rounds, batch);
    return 0;
}
