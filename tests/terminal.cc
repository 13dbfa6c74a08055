// The pseudo-terminal harness.
#include "terminal.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

namespace {

int count_bell(void* user)
{
    ++*static_cast<int*>(user);
    return 1;
}

// What the shell in the pseudo-terminal writes when its job stops, and
// what it echoes of the command that continues it. The terminal turns each
// "\n" into "\r\n".
constexpr char STOPPED[] = "\n[1]+  Stopped\n";
constexpr char STOPPED_SHOWN[] = "[1]+  Stopped\r\n";
constexpr char FOREGROUND[] = "$ fg\n";
constexpr char BACKGROUND[] = "$ bg\n";

// Like a job-control shell: runs the program as a job, in the terminal's
// foreground or (`background`) not, reports a stop, waits for the word to
// continue ('g' fg: hands the terminal to the job; 'b' bg: keeps it) and
// continues the job. A job stopped again after bg (the terminal stopped it
// for reading from the background) is killed, and 99 returned. Returns the
// job's status.
int run_as_job(char* const argv[], int go_on, bool background)
{
    signal(SIGTTOU, SIG_IGN);  // so that a background shell may take the terminal
    pid_t job = fork();
    if (job == 0) {
        close(go_on);
        setpgid(0, 0);
        if (!background)
            tcsetpgrp(0, getpid());
        signal(SIGTTOU, SIG_DFL);
        execv(argv[0], argv);
        _exit(126);
    }
    setpgid(job, job);
    if (!background)
        tcsetpgrp(0, job);
    bool in_background = false;
    int st = 0;
    while (waitpid(job, &st, WUNTRACED) == job && WIFSTOPPED(st)) {
        if (in_background) {
            kill(job, SIGKILL);
            waitpid(job, &st, 0);
            return 99;
        }
        tcsetpgrp(0, getpgrp());
        char word;
        if (write(1, STOPPED, sizeof STOPPED - 1) < 0 || read(go_on, &word, 1) != 1) {
            kill(job, SIGKILL);
            continue;
        }
        in_background = word == 'b';
        const char* said = in_background ? BACKGROUND : FOREGROUND;
        if (write(1, said, std::strlen(said)) < 0) {
            kill(job, SIGKILL);
            continue;
        }
        if (!in_background)
            tcsetpgrp(0, job);
        kill(-job, SIGCONT);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

} // namespace

Screen run_on_terminal(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                       const TerminalOptions& o)
{
    Screen s;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int gate[2], go_on[2];
    if (pipe(gate) != 0)
        return s;
    if (pipe(go_on) != 0) {
        close(gate[0]);
        close(gate[1]);
        return s;
    }
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(o.columns);
    ws.ws_row = static_cast<unsigned short>(o.rows);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        close(gate[1]);
        close(go_on[1]);
        char go;
        if (read(gate[0], &go, 1) < 0 || chdir(dir.c_str()) != 0)
            _exit(125);
        setenv("TERM", "xterm", 1);
        for (const auto& [name, value] : o.env)
            setenv(name.c_str(), value.c_str(), 1);
        if (o.stop)
            _exit(run_as_job(argv.data(), go_on[0], o.start_in_background));
        close(go_on[0]);
        if (o.background) {
            pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                execv(argv[0], argv.data());
                _exit(126);
            }
            int st = 0;
            waitpid(job, &st, WUNTRACED);
            if (WIFSTOPPED(st)) {  // the terminal stopped it: fail loudly
                kill(job, SIGKILL);
                _exit(99);
            }
            _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
        }
        execv(argv[0], argv.data());
        _exit(126);
    }
    close(gate[0]);
    close(go_on[0]);
    tcgetattr(master, &s.before);
    if (!o.typed_ahead.empty() &&
        write(master, o.typed_ahead.data(), o.typed_ahead.size()) != static_cast<ssize_t>(o.typed_ahead.size()))
        s.problems.push_back("could not type ahead");
    close(gate[1]);  // now the program may start

    VTerm* vt = vterm_new(o.rows, o.columns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    VTermScreenCallbacks callbacks{};
    callbacks.bell = count_bell;
    vterm_screen_set_callbacks(screen, &callbacks, &s.bells);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, o.preamble.data(), o.preamble.size());

    for (int waited_ms = 0; waited_ms < 60000;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 100) == 0) {
            waited_ms += 100;
            continue;
        }
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;  // every holder of the terminal's other side has gone
        s.raw.append(buf, static_cast<std::size_t>(n));
        vterm_input_write(vt, buf, static_cast<std::size_t>(n));
        if (o.stop && !s.stopped && s.raw.find(STOPPED_SHOWN) != std::string::npos) {
            s.stopped = true;
            tcgetattr(master, &s.while_stopped);
            const std::string& keys = o.typed_while_stopped;
            if (!keys.empty() && write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
                s.problems.push_back("could not type while stopped");
            if (write(go_on[1], o.continue_in_background ? "b" : "g", 1) != 1)
                s.problems.push_back("could not continue the program");
        }
    }
    tcgetattr(master, &s.after);
    int st = 0;
    int waited = 0;
    while (waitpid(pid, &st, WNOHANG) == 0 && waited++ < 500)
        usleep(10000);
    if (waited > 500) {
        s.problems.push_back("the program did not end");
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    close(master);
    close(go_on[1]);
    if (o.stop && !s.stopped)
        s.problems.push_back("the program was not stopped");

    for (int r = 0; r < o.rows; ++r) {
        std::u32string row;
        std::vector<int> colors;
        for (int c = 0; c < o.columns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            row += cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
            colors.push_back(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || !VTERM_COLOR_IS_INDEXED(&cell.fg)
                                  ? -1
                                  : cell.fg.indexed.idx);
        }
        s.glyphs.push_back(row);
        s.color.push_back(colors);
    }
    vterm_free(vt);
    return s;
}

