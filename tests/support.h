// Helpers shared by the tests: scratch directories, files, a reference
// checksum, and running the built program.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

// A fresh directory under TMPDIR, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    explicit ScratchDir(const std::string& parent);  // inside parent instead of TMPDIR
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& bytes) const;
    void make_directory(const std::string& name) const;
    // Every regular file in the directory, by name.
    std::map<std::string, std::string> files() const;
    // The same without the default family's lock file, which every run
    // leaves behind.
    std::map<std::string, std::string> files_but_lock() const;

private:
    std::string path_;
};

// Changes into a directory for the lifetime of the object.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir);
    ~InDirectory();
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    std::string previous_;
};

std::string read_file(const std::string& path);

// A file in memory holding bytes, open for reading from its start.
int memory_file(const std::string& bytes);

// Everything fd yields up to its end; fd is closed then.
std::string read_to_end(int fd);

// CRC-16/XMODEM bit by bit, independent of the program's table, from crc.
std::uint16_t reference_crc(const std::string& bytes, std::uint16_t crc = 0);

// A small xorshift generator: the same numbers from a seed on every machine
// and with every standard library.
struct Rng {
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

// A nodelist of the given day: its header announces the body's checksum
// (or `crc` when given), and a 0x1A ends it.
std::string make_nodelist(int day, const std::string& body, int crc = -1);
std::string header_line(int day, std::uint16_t crc);

// A nodediff for the list whose first line is `old_header`: it opens with
// that line, its first commands replace it with `new_header`, and the rest
// follow.
std::string make_nodediff(const std::string& old_header, const std::string& new_header,
                          const std::string& commands);

struct RunResult {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;  // standard output
    std::string err;  // standard error
};

// How the program is started, beyond its arguments and input.
struct RunOptions {
    long file_size_limit = -1;   // RLIMIT_FSIZE in bytes, or -1 for none
    bool ignore_sigxfsz = false; // so that writes past the limit fail instead
    bool unprivileged = false;   // when run as root, as user nobody
    bool close_standard = false; // start it with descriptors 0, 1 and 2 closed
    bool closed_pipe_output = false;  // standard output a pipe that nobody reads
    std::vector<std::string> environment;  // NAME=VALUE settings added to its environment
};

// Runs the built splicer in dir with args, standard input from stdin_bytes
// (a file) and standard output and error captured in files.
RunResult run_splicer(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdin_bytes = "", const RunOptions& options = {});

// A program started by start_splicer and not yet waited for to its end;
// one still there when this goes is killed.
struct Started {
    Started() = default;
    Started(Started&& other) noexcept;
    Started& operator=(Started&&) = delete;
    ~Started();
    pid_t pid = -1;
    std::unique_ptr<ScratchDir> io;  // its standard input, output and error
};

// Starts the program as run_splicer does, without waiting for it.
Started start_splicer(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdin_bytes = "", const RunOptions& options = {});

// Waits until the program stops (true) or ends (false; *ended holds its result then).
bool wait_until_stopped(Started& started, RunResult* ended);

// Waits for the program to end; its result.
RunResult finish_splicer(Started& started);

// The lock file of the default family: empty, made by the first run and
// never deleted.
extern const char* const LOCK_FILE;

// What every run shows first, in plain mode.
extern const char* const BANNER;

// Runs the update in this process, in dir, with the console and keyboard on
// /dev/null and options F and K as given; *active is true just while it
// runs, for a test that intercepts library calls. Returns its status.
int update_in_process(const std::string& dir, bool force, bool keep, bool* active);
