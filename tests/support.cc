// Test helpers.
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/console.h"
#include "console/keyboard.h"
#include "driver/run.h"
#include "platform/lock.h"
#include "platform/status.h"

namespace {

// The unprivileged user and group the fault tests drop to when run as root.
constexpr uid_t NOBODY = 65534;

// The command that runs a program built for another CPU (a cross build's
// emulator), one word an element; empty when the build machine runs it.
std::vector<std::string> emulator_command()
{
    // The setting is split at white space, so a command with two options gives three words, and no
    // single word can hold a space.
    std::vector<std::string> words;
#ifdef SPLICER_EMULATOR
    std::istringstream in(SPLICER_EMULATOR);
    for (std::string w; in >> w;)
        words.push_back(w);
#endif
    return words;
}

} // namespace

const char* const LOCK_FILE = ".NODELIST.lock";

const char* const BANNER =
    "\n"
    "Splicer v1.30 \u2219 Mar 30 1991 \u2219 FTSC Nodelist/Nodediff Merge Utility\n"
    "Copyright (c) 2026 the Splicer authors\n"
    "\n";

ScratchDir::ScratchDir() : ScratchDir(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") {}

ScratchDir::ScratchDir(const std::string& parent)
{
    // mkdtemp overwrites the six X's in place, so the template has to be a writable string, and it
    // holds the real path only after the call.
    std::string tmpl = parent + "/splicer-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    path_ = tmpl;
}

ScratchDir::~ScratchDir()
{
    // A test may have taken away the owner's rights to the directory, and without them its entries
    // could not be listed or removed. The error_code overloads report failures through ec, which
    // is not looked at, instead of throwing from a destructor.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
}

void ScratchDir::make_directory(const std::string& name) const
{
    std::filesystem::create_directory(path_ + "/" + name);
}

std::map<std::string, std::string> ScratchDir::files() const
{
    // Only regular files directly in the directory are collected, keyed by bare name;
    // subdirectories and what they hold are left out.
    std::map<std::string, std::string> result;
    for (const auto& e : std::filesystem::directory_iterator(path_))
        if (e.is_regular_file())
            result[e.path().filename().string()] = read_file(e.path().string());
    return result;
}

std::map<std::string, std::string> ScratchDir::files_but_lock() const
{
    std::map<std::string, std::string> result = files();
    result.erase(LOCK_FILE);
    return result;
}

InDirectory::InDirectory(const std::string& dir)
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr || chdir(dir.c_str()) != 0)
        std::abort();
    previous_ = cwd;
}

InDirectory::~InDirectory()
{
    // The working directory belongs to the whole process, so carrying on in the wrong one would
    // misdirect every later relative path.
    if (chdir(previous_.c_str()) != 0)
        std::abort();
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A missing file and an empty one both give an empty string, so a caller that must tell them
    // apart has to check for the file itself.
    s << in.rdbuf();
    return s.str();
}

int memory_file(const std::string& bytes)
{
    int fd = memfd_create("bytes", 0);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    // Writing left the offset at the end; without the rewind the first read would find no bytes.
    // The caller owns the descriptor.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string read_to_end(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Stops at end of file or at an error, keeping what came before. The descriptor is closed
    // afterwards, so the caller must not use it again.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

std::uint16_t reference_crc(const std::string& bytes, std::uint16_t crc)
{
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        // Each byte enters at the top and is shifted out bit by bit. From 0, byte 0x01 gives
        // 0x0100, seven shifts make it 0x8000, and the eighth drops the top bit and leaves 0x1021.
        // Passing one result in as crc continues the sum over the next piece.
        crc = static_cast<std::uint16_t>(crc ^ (b << 8));
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string header_line(int day, std::uint16_t crc)
{
    char line[96];
    std::snprintf(line, sizeof line, ";A Test Nodelist for day %d -- Day number %03d : %u\r\n", day, day,
                  static_cast<unsigned>(crc));
    return line;
}

std::string make_nodelist(int day, const std::string& body, int crc)
{
    // A negative crc means the true sum of the body; any other value is announced as given, right
    // or wrong. Neither the header line nor the closing 0x1a byte is summed.
    std::uint16_t announced = crc >= 0 ? static_cast<std::uint16_t>(crc) : reference_crc(body);
    return header_line(day, announced) + body + "\x1a";
}

std::string make_nodediff(const std::string& old_header, const std::string& new_header,
                          const std::string& commands)
{
    // The old header identifies the list the diff applies to; D1 and A1 then replace that one line
    // with the new header, so commands start at the list's second line.
    return old_header + "D1\r\nA1\r\n" + new_header + commands;
}

Started::Started(Started&& other) noexcept : pid(other.pid), io(std::move(other.io))
{
    // Without this the moved-from object's destructor would kill the child that now belongs to the
    // new one.
    other.pid = -1;
}

Started::~Started()
{
    if (pid > 0) {
        // SIGKILL also ends a stopped child, and the wait reaps it before the io member, and with
        // it the scratch directory, is destroyed.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

Started start_splicer(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdin_bytes, const RunOptions& options)
{
    Started started;
    started.io = std::make_unique<ScratchDir>();
    const ScratchDir& io = *started.io;
    io.write("in", stdin_bytes);
    std::string in = io.path() + "/in", out = io.path() + "/out", err = io.path() + "/err";
    // Under an emulator the program is the emulator's argument: the child
    // names it by the descriptor it opens it on, as it opens the binary.
    std::vector<std::string> emulator = emulator_command();
    // The array only borrows its strings, so emulator and args must stay alive until the exec. The
    // binary's slot is at index emulator.size(), right after the emulator's words.
    std::vector<char*> argv;
    for (const std::string& w : emulator)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(const_cast<char*>(SPLICER_BINARY));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char program_path[32] = "";

    pid_t pid = fork();
    if (pid == 0) {
        int fd_in = open(in.c_str(), O_RDONLY);
        int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Opened now: the path to the binary may be closed to an unprivileged user.
        int binary = open(argv[0], O_RDONLY | O_CLOEXEC);
        // Here argv[0] is the emulator, so binary refers to that. The program's own descriptor is
        // opened without O_CLOEXEC because the emulator must still find it under /proc/self/fd
        // after the exec.
        if (!emulator.empty()) {
            int program = open(SPLICER_BINARY, O_RDONLY);
            std::snprintf(program_path, sizeof program_path, "/proc/self/fd/%d", program);
            argv[emulator.size()] = program_path;
            if (program < 0)
                _exit(125);
        }
        // Status 125 marks a failed setup and 126 a failed exec. _exit keeps the child from
        // running the parent's exit handlers or flushing its copied buffers.
        if (fd_in < 0 || fd_out < 0 || fd_err < 0 || binary < 0 || dup2(fd_in, 0) < 0 ||
            dup2(fd_out, 1) < 0 || dup2(fd_err, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(125);
        // A negative limit means none, while 0 is a real limit. Output and error go to regular
        // files, so it covers them too.
        if (options.file_size_limit >= 0) {
            struct rlimit rl = {static_cast<rlim_t>(options.file_size_limit),
                                static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        // An ignored signal stays ignored across exec, so a write beyond the limit fails with an
        // error instead of killing the program.
        if (options.ignore_sigxfsz)
            signal(SIGXFSZ, SIG_IGN);
        if (options.closed_pipe_output) {
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], 1) < 0)
                _exit(125);
            // With no read end left, the first write to standard output raises SIGPIPE. The
            // default action is restored because an inherited ignore would survive the exec.
            close(ends[0]);
            close(ends[1]);
            signal(SIGPIPE, SIG_DFL);
        }
        if (options.close_standard) {
            close(0);
            close(1);
            close(2);
        }
        // An emulator takes its program's settings apart from its own: the
        // emulator itself must not preload a library built for the target.
        std::string for_target;
        // putenv keeps the pointer rather than a copy, which holds here because the strings last
        // until the exec. For an emulator, A=1 and B=2 are joined as A=1,B=2.
        for (const std::string& setting : options.environment)
            if (emulator.empty())
                putenv(const_cast<char*>(setting.c_str()));
            else
                for_target += (for_target.empty() ? "" : ",") + setting;
        if (!for_target.empty())
            setenv("QEMU_SET_ENV", for_target.c_str(), 1);
        // The group goes first, since after setuid the process may no longer change it. The opens
        // and chdir above have already been done with the original rights.
        if (options.unprivileged && geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
            _exit(125);
        fexecve(binary, argv.data(), environ);
        _exit(126);
    }
    started.pid = pid;
    return started;
}

namespace {

// The result of a program that waitpid reported as ended with wstatus.
RunResult ended_with(Started& started, int wstatus)
{
    RunResult r;
    // A death by signal is reported as a shell does it: SIGKILL, number 9, gives 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = read_file(started.io->path() + "/out");
    r.err = read_file(started.io->path() + "/err");
    // The child has been reaped and its number may be reused, so the destructor must not signal
    // it.
    started.pid = -1;
    return r;
}

} // namespace

bool wait_until_stopped(Started& started, RunResult* ended)
{
    int wstatus = 0;
    *ended = RunResult{};
    // WUNTRACED makes the wait return for a stop as well as an end. After a stop the pid is kept,
    // so the child can still be finished or killed.
    if (started.pid <= 0 || waitpid(started.pid, &wstatus, WUNTRACED) != started.pid)
        return false;
    if (WIFSTOPPED(wstatus))
        return true;
    *ended = ended_with(started, wstatus);
    return false;
}

RunResult finish_splicer(Started& started)
{
    int wstatus = 0;
    // The check on pid matters because waitpid would take -1 to mean any child of the test
    // process.
    if (started.pid <= 0 || waitpid(started.pid, &wstatus, 0) != started.pid)
        return RunResult{};
    return ended_with(started, wstatus);
}

RunResult run_splicer(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdin_bytes, const RunOptions& options)
{
    Started started = start_splicer(dir, args, stdin_bytes, options);
    return finish_splicer(started);
}

int update_in_process(const std::string& dir, bool force, bool keep, bool* active)
{
    InDirectory in(dir);
    int null_fd = open("/dev/null", O_RDWR);
    console_open(null_fd, false, 80, 25);
    keyboard_open(null_fd);
    Options options;
    options.force_update = force ? 1 : 0;
    options.keep_files = keep ? 1 : 0;
    *active = true;
    int status = run_family(options);
    *active = false;
    // Console and keyboard go back to descriptors 1 and 0 before null_fd is closed, so neither is
    // left on a closed descriptor.
    console_open(1, false, 80, 25);
    keyboard_open(0);
    close(null_fd);
    return status;
}
