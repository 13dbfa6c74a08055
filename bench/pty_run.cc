// Runs a command the way a person at a terminal runs it, or redirected, and
// prints how long it took and the processor time it used, in milliseconds.
//
//   pty_run [--redirected] [--esc-after MS] [--cpu N] COMMAND [ARG...]
//
// At a terminal the command's standard input, output and error are one
// pseudo-terminal whose output is read as it comes. --redirected gives it
// /dev/null for input and a pipe for its output and errors, read the same
// way, so the two runs differ only in what the program sees. --esc-after
// types Esc (and a letter, so that no wait for an escape sequence follows)
// MS milliseconds after the start and prints, after the times, how many
// milliseconds passed until the program said it stopped. --cpu puts the
// command on processor N, so that the runner, reading its output, can be
// on another one, as a terminal is.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int command_cpu = -1;

// In the child, before its exec.
void pin_command()
{
    if (command_cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(command_cpu), &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        _exit(126);
}

double now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::exit(2);
}

// Starts argv with its output on a pipe and /dev/null as its input; the
// pipe's reading end is in *out.
pid_t start_redirected(char** argv, int* out)
{
    int p[2];
    if (pipe(p) != 0)
        fail("pipe");
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        pin_command();
        int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0 || dup2(p[1], 1) < 0 || dup2(p[1], 2) < 0)
            _exit(126);
        close(null);
        close(p[0]);
        close(p[1]);
        execvp(argv[0], argv);
        _exit(127);
    }
    close(p[1]);
    *out = p[0];
    return pid;
}

// Starts argv as the foreground job of a new terminal, whose other side is
// in *out.
pid_t start_on_terminal(char** argv, int* out)
{
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 25;
    pid_t pid = forkpty(out, nullptr, nullptr, &ws);
    if (pid < 0)
        fail("forkpty");
    if (pid == 0) {
        pin_command();
        execvp(argv[0], argv);
        _exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char** argv)
{
    bool redirected = false;
    double esc_after = -1;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--redirected") == 0)
            redirected = true;
        else if (std::strcmp(argv[i], "--esc-after") == 0 && i + 1 < argc)
            esc_after = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--cpu") == 0 && i + 1 < argc)
            command_cpu = std::atoi(argv[++i]);
        else
            break;
    }
    if (i == argc || (redirected && esc_after >= 0)) {
        std::fprintf(stderr, "usage: pty_run [--redirected] [--esc-after MS] [--cpu N] COMMAND [ARG...]\n");
        return 2;
    }

    double start = now_ms();
    int out = -1;
    pid_t pid = redirected ? start_redirected(argv + i, &out) : start_on_terminal(argv + i, &out);
    std::string seen;
    double typed = -1, stopped = -1;
    for (;;) {
        int wait = -1;
        if (esc_after >= 0 && typed < 0) {
            double left = start + esc_after - now_ms();
            wait = left > 0 ? static_cast<int>(left) + 1 : 0;
        }
        struct pollfd p = {out, POLLIN, 0};
        int ready = poll(&p, 1, wait);
        if (ready == 0 || (esc_after >= 0 && typed < 0 && now_ms() >= start + esc_after)) {
            if (write(out, "\x1bx", 2) != 2)
                fail("write");
            typed = now_ms();
            if (ready == 0)
                continue;
        }
        char buf[4096];
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0)
            break;  // the program and everything it started have let go
        if (typed >= 0 && stopped < 0) {
            seen.append(buf, static_cast<std::size_t>(n));
            if (seen.find("terminated") != std::string::npos)
                stopped = now_ms();
        }
    }
    int st = 0;
    struct rusage used {};
    if (wait4(pid, &st, 0, &used) != pid)
        fail("wait4");
    double end = now_ms();
    close(out);
    auto ms = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    std::printf("%.3f %.3f", end - start, ms(used.ru_utime) + ms(used.ru_stime));
    if (esc_after >= 0)
        std::printf(" %.3f", stopped >= 0 ? stopped - typed : -1.0);
    std::printf("\n");
    if (esc_after >= 0)
        return stopped >= 0 ? 0 : 1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
