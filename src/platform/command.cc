// The command over fork and exec: a pipe that closes on exec tells the
// parent whether the shell was started, and if not, why.
#include "platform/command.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/eintr.h"
#include "platform/reason.h"

extern char** environ;

namespace {

// Where close_range is missing, the descriptors closed one by one go no
// further than this.
constexpr int MOST_DESCRIPTORS = 65536;

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void exec_shell(const char* command, const char* name, int report)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) {
        int error = errno;
        (void)!write(report, &error, sizeof error);
        _exit(127);
    }
    // Everything the run holds open, but standard output and error and the
    // pipe (which closes itself on exec), goes.
    if (close_range(3, static_cast<unsigned>(report) - 1, 0) != 0 ||
        close_range(static_cast<unsigned>(report) + 1, ~0U, 0) != 0) {
        long last = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < last && fd < MOST_DESCRIPTORS; ++fd)
            if (fd != report)
                close(fd);
    }
    const char* argv[] = {"sh", "-c", command, "sh", name, nullptr};
    execve("/bin/sh", const_cast<char* const*>(argv), environ);
    int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

} // namespace

CommandEnd run_command(const char* command, const char* name)
{
    CommandEnd end;
    reason_clear();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        reason_note_error(errno);
        return end;
    }
    // The environment is set before the fork: the child may not allocate.
    if (setenv("SPLICER_NODELIST", name, 1) != 0) {
        reason_note_error(errno);
        close(report[0]);
        close(report[1]);
        return end;
    }
    pid_t pid = fork();
    if (pid == 0)
        exec_shell(command, name, report[1]);
    int fork_error = errno;
    close(report[1]);
    unsetenv("SPLICER_NODELIST");
    if (pid < 0) {
        close(report[0]);
        reason_note_error(fork_error);
        return end;
    }
    int exec_error = 0;
    ssize_t got = retry_on_eintr([&] { return read(report[0], &exec_error, sizeof exec_error); });
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        reason_note_error(exec_error);
        return end;
    }
    end.started = true;
    end.signaled = WIFSIGNALED(status);
    end.code = end.signaled ? WTERMSIG(status) : WEXITSTATUS(status);
    return end;
}
