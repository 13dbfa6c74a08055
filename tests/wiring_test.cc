// The wiring the package ships, run by the programs a node really uses:
// the hook under Debian's binkd, receiving over binkp on the loopback from
// a hub; the logrotate stanza under logrotate while runs append; the
// systemd units under systemd-analyze. Each test skips, saying why, where
// its program is missing. Timing comes from the tools' own controls: the
// node's binkd polls the hub once and ends when the session and its execs
// are over (-p), and logrotate rotates when told (-f).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <fcntl.h>
#include <netinet/in.h>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "archives.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

const std::string EXAMPLES = SPLICER_SOURCE_DIR "/examples/wiring/";

// Every occurrence of `what` in `text` replaced.
std::string replaced(std::string text, const std::string& what, const std::string& by)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
        text.replace(at, what.size(), by);
    return text;
}

// Whether a program is on the PATH.
bool have(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A shell command's status.
int shell(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644)
{
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    chmod(path.c_str(), mode);
}

// Every regular file in a directory, by name, hidden ones among them.
Files files_in(const std::string& dir)
{
    Files files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file())
            files[e.path().filename().string()] = read_file(e.path().string());
    return files;
}

// Weeks of a network's list: each adds a node; a nodediff from one week's
// list to the next replaces the body.
std::string body(int week)
{
    std::string b = ";S A test net\r\nHost,100,Net_One,Town,Ann_Host,1-555-0100,9600,CM\r\n";
    for (int i = 1; i <= week; ++i)
        b += "," + std::to_string(i) + ",Node_" + std::to_string(i) + ",Town,Sysop,1-555-0100,9600\r\n";
    return b;
}
std::string list(int week, int day)
{
    return make_nodelist(day, body(week));
}
std::string diff(int week, int from_day, int to_day)
{
    auto lines = [](const std::string& b) { return std::to_string(std::count(b.begin(), b.end(), '\n')); };
    return make_nodediff(header_line(from_day, reference_crc(body(week))), header_line(to_day, reference_crc(body(week + 1))),
                         "D" + lines(body(week)) + "\r\nA" + lines(body(week + 1)) + "\r\n" + body(week + 1));
}

// A port on the loopback that nothing listens on just now.
int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// The hook as shipped, with the node's paths and the built program.
std::string hook_for(const std::string& dir, const std::string& log)
{
    std::string hook = read_file(EXAMPLES + "nodelist-hook");
    hook = replaced(hook, "/usr/bin/splicer", SPLICER_BINARY);
    hook = replaced(hook, "/var/spool/ftn/nodelist", dir);
    return replaced(hook, "/var/log/binkd/splicer.log", log);
}

// A hub (2:1/1) and a node (2:1/2) on the loopback. The hub's binkd serves;
// the node's polls it, receives what the hub's outbound holds for it, runs
// the shipped exec line with the shipped hook, and ends.
class Binkp {
public:
    Binkp()
    {
        root_ = scratch_.path();
        for (const char* d : {"hub", "hub/outb", "hub/inb", "node", "node/outb", "node/inb", "nodelist", "files", "logs"})
            mkdir((root_ + "/" + d).c_str(), 0755);
        port_ = free_port();
        const std::string common = "nodeinfo 115200,TCP,BINKP\nloglevel 4\nconlog 0\nsysop \"Sysop\"\n"
                                   "location \"Loopback\"\n";
        write_file(root_ + "/hub.cfg", "domain fidonet " + root_ + "/hub/outb 2\naddress 2:1/1@fidonet\n"
                                       "sysname \"Hub\"\n" + common + "log " + root_ + "/hub.log\nlisten 127.0.0.1\n"
                                       "iport " + std::to_string(port_) + "\ninbound " + root_ + "/hub/inb\n"
                                       "inbound-nonsecure " + root_ + "/hub/inb\npid-file " + root_ + "/hub.pid\n"
                                       "node 2:1/2@fidonet -\n");
        write_file(root_ + "/nodelist-hook", hook_for(root_ + "/nodelist", log()), 0755);
        // The exec line as shipped, its comments left out, with this node's paths.
        std::string exec;
        for (std::size_t at = 0; at < read_file(EXAMPLES + "binkd.exec").size();) {
            const std::string text = read_file(EXAMPLES + "binkd.exec");
            std::size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            if (!line.empty() && line[0] != '#')
                exec += line + "\n";
        }
        exec = replaced(exec, "/usr/local/bin/nodelist-hook", root_ + "/nodelist-hook");
        exec = replaced(exec, "/var/spool/ftn/inb", root_ + "/node/inb");
        exec_line_ = exec;
        write_file(root_ + "/node.cfg", "domain fidonet " + root_ + "/node/outb 2\naddress 2:1/2@fidonet\n"
                                        "sysname \"Node\"\n" + common + "log " + root_ + "/node.log\n"
                                        "inbound " + root_ + "/node/inb\ninbound-nonsecure " + root_ + "/node/inb\n"
                                        "pid-file " + root_ + "/node.pid\n"
                                        "node 2:1/1@fidonet 127.0.0.1:" + std::to_string(port_) + "\n" + exec);
        hub_ = fork();
        if (hub_ == 0) {
            // Its console says only that it was told to end.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("binkd", "binkd", "-s", (root_ + "/hub.cfg").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The hub listens once its log says so; a bound, not a pace.
        for (int i = 0; i < 600 && read_file_or_empty(root_ + "/hub.log").find("listen on") == std::string::npos; ++i)
            usleep(50'000);
        listening_ = read_file_or_empty(root_ + "/hub.log").find("listen on") != std::string::npos;
    }
    ~Binkp()
    {
        if (hub_ > 0) {
            kill(hub_, SIGTERM);
            waitpid(hub_, nullptr, 0);
        }
    }
    Binkp(const Binkp&) = delete;
    Binkp& operator=(const Binkp&) = delete;

    bool listening() const { return listening_; }
    const std::string& exec_line() const { return exec_line_; }
    std::string nodelist() const { return root_ + "/nodelist"; }
    std::string inbound() const { return root_ + "/node/inb"; }
    std::string log() const { return root_ + "/logs/splicer.log"; }

    // The hub sends these files, in this order, in one session the node
    // calls for; the node's binkd status.
    int session(const std::vector<std::pair<std::string, std::string>>& sent)
    {
        std::string flo;
        for (const auto& [name, bytes] : sent) {
            write_file(root_ + "/files/" + name, bytes);
            flo += "^" + root_ + "/files/" + name + "\n";
        }
        write_file(root_ + "/hub/outb/00010002.flo", flo);
        return shell("timeout 120 binkd -p -P 2:1/1@fidonet " + root_ + "/node.cfg >/dev/null 2>&1");
    }

private:
    static std::string read_file_or_empty(const std::string& path)
    {
        return access(path.c_str(), R_OK) == 0 ? read_file(path) : "";
    }
    ScratchDir scratch_;
    std::string root_, exec_line_;
    int port_ = 0;
    pid_t hub_ = -1;
    bool listening_ = false;
};

// The log's texts (after "C DD Mon HH:MM:SS [PID] ").
std::vector<std::string> log_texts(const std::string& path)
{
    std::vector<std::string> texts;
    const std::string bytes = read_file(path);
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        const std::string line = bytes.substr(at, end - at);
        at = end + 1;
        std::size_t text = line.find("] ");
        texts.push_back(line.substr(0, 2) + (text == std::string::npos ? line : line.substr(text + 2)));
    }
    return texts;
}

bool logged(const std::string& path, const std::string& text)
{
    for (const std::string& t : log_texts(path))
        if (t == text)
            return true;
    return false;
}

const Files START = {{"NODELIST.079", list(0, 79)}, {"FSXNET.029", list(0, 29)}};

void start_node(const Binkp& b)
{
    for (const auto& [name, bytes] : START)
        write_file(b.nodelist() + "/" + name, bytes);
}

// The lists a node holds after each delivery, without its lock files.
Files lists_in(const std::string& dir)
{
    Files files = files_in(dir);
    files.erase(".NODELIST.lock");
    files.erase(".FSXNET.lock");
    return files;
}

// A nodediff and a packed one in one session, in either order; then a
// packed full list; then the same file again. After each session the
// node's lists are the expected ones, its inbound is empty and the log
// says what happened.
TEST(Binkd, NodeReceivesAndTheHookMergesInOneSession)
{
#ifdef SPLICER_EMULATOR
    GTEST_SKIP() << "the built program runs under an emulator here, not from binkd's exec";
#endif
    if (!have("binkd"))
        GTEST_SKIP() << "needs binkd (Debian's binkd), which tools/run-tests installs as root";
    for (bool packed_first : {false, true}) {
        SCOPED_TRACE(packed_first ? "packed nodediff first" : "plain nodediff first");
        Binkp b;
        ASSERT_TRUE(b.listening()) << "the hub's binkd did not start";
        start_node(b);
        std::vector<std::pair<std::string, std::string>> sent = {{"NODEDIFF.086", diff(0, 79, 86)},
                                                                 {"NODEDIFF.Z93", zip_of("NODEDIFF.093", diff(1, 86, 93))},
                                                                 {"FSXNET.Z36", zip_of("FSXNET.036", list(1, 36))}};
        if (packed_first)
            std::swap(sent[0], sent[1]);
        EXPECT_EQ(b.session(sent), 0);
        EXPECT_EQ(lists_in(b.nodelist()), (Files{{"NODELIST.093", list(2, 93)}, {"FSXNET.036", list(1, 36)}}));
        EXPECT_TRUE(files_in(b.inbound()).empty());
        EXPECT_TRUE(logged(b.log(), "- NODELIST.079 + NODEDIFF.086 -> NODELIST.086")) << read_file(b.log());
        EXPECT_TRUE(logged(b.log(), "+ NODELIST.093 created, CRC " + [] {
            char t[8];
            std::snprintf(t, sizeof t, "%05u", static_cast<unsigned>(reference_crc(body(2))));
            return std::string(t);
        }())) << read_file(b.log());
        EXPECT_FALSE(logged(b.log(), "- end, status 1")) << read_file(b.log());

        const std::string full = zip_of("NODELIST.100", list(3, 100));
        EXPECT_EQ(b.session({{"NODELIST.Z00", full}}), 0);
        EXPECT_EQ(lists_in(b.nodelist()), (Files{{"NODELIST.100", list(3, 100)}, {"FSXNET.036", list(1, 36)}}));
        EXPECT_TRUE(files_in(b.inbound()).empty());
        EXPECT_TRUE(logged(b.log(), "- unpack NODELIST.Z00 -> NODELIST.100")) << read_file(b.log());

        // The same file again: nothing changes but that it waits beside the list.
        EXPECT_EQ(b.session({{"NODELIST.Z00", full}}), 0);
        EXPECT_EQ(lists_in(b.nodelist()),
                  (Files{{"NODELIST.100", list(3, 100)}, {"NODELIST.Z00", full}, {"FSXNET.036", list(1, 36)}}));
        EXPECT_TRUE(files_in(b.inbound()).empty());
        EXPECT_TRUE(logged(b.log(), "+ NODELIST.100 is up to date")) << read_file(b.log());
        EXPECT_FALSE(logged(b.log(), "- end, status 1")) << read_file(b.log());
    }
}

// The nodediffs in two sessions, the newer first: it cannot be merged
// alone, and waits; the older one's session catches up through both.
TEST(Binkd, NodeReceivesInTwoSessions)
{
#ifdef SPLICER_EMULATOR
    GTEST_SKIP() << "the built program runs under an emulator here, not from binkd's exec";
#endif
    if (!have("binkd"))
        GTEST_SKIP() << "needs binkd (Debian's binkd), which tools/run-tests installs as root";
    for (bool newer_first : {false, true}) {
        SCOPED_TRACE(newer_first ? "newer nodediff first" : "older nodediff first");
        Binkp b;
        ASSERT_TRUE(b.listening()) << "the hub's binkd did not start";
        start_node(b);
        const std::pair<std::string, std::string> older = {"NODEDIFF.086", diff(0, 79, 86)};
        const std::pair<std::string, std::string> newer = {"NODEDIFF.Z93", zip_of("NODEDIFF.093", diff(1, 86, 93))};
        const int first = b.session({newer_first ? newer : older});
        Files expected = START;
        if (newer_first) {
            // The hook's run fails as it should: a nodediff is missing.
            EXPECT_EQ(first, 0) << "binkd itself failed";
            expected[newer.first] = newer.second;
            EXPECT_TRUE(logged(b.log(), "! NODEDIFF.Z93 doesn't match NODELIST.079. (NODEDIFF.Z93 is for day 086; "
                                        "NODELIST.079 is day 079)"))
                << read_file(b.log());
        } else {
            EXPECT_EQ(first, 0);
            expected = {{"NODELIST.086", list(1, 86)}, {"FSXNET.029", list(0, 29)}};
        }
        EXPECT_EQ(lists_in(b.nodelist()), expected);
        EXPECT_TRUE(files_in(b.inbound()).empty());
        EXPECT_EQ(b.session({newer_first ? older : newer}), 0);
        EXPECT_EQ(lists_in(b.nodelist()), (Files{{"NODELIST.093", list(2, 93)}, {"FSXNET.029", list(0, 29)}}));
        EXPECT_TRUE(files_in(b.inbound()).empty());
    }
}

// The user a mailer runs as, for a test run as root: Debian's binkd runs as
// ftn; elsewhere nobody serves.
std::string mailer_user()
{
    return getpwnam("ftn") != nullptr ? "ftn" : "nobody";
}

// The shipped logrotate stanza, forced again and again while runs append
// to the log as the mailer's user: every run's lines are in the old log or
// the new one, whole, and the new log is the mailer's to write.
TEST(Logrotate, ShippedStanzaLosesNoLine)
{
#ifdef SPLICER_EMULATOR
    GTEST_SKIP() << "the built program runs under an emulator here, not from a shell";
#endif
    if (!have("logrotate"))
        GTEST_SKIP() << "needs logrotate (Debian's logrotate), which tools/run-tests installs as root";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to rotate as root a log the mailer's user writes";
    ScratchDir scratch;
    const std::string root = scratch.path();
    const std::string user = mailer_user();
    const passwd* pw = getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    for (const char* d : {"logs", "nodelist"}) {
        mkdir((root + "/" + d).c_str(), 0755);
        ASSERT_EQ(chown((root + "/" + d).c_str(), pw->pw_uid, pw->pw_gid), 0);
    }
    chmod(root.c_str(), 0755);
    const std::string log = root + "/logs/splicer.log";
    std::string stanza = replaced(read_file(EXAMPLES + "splicer.logrotate"), "/var/log/binkd/splicer.log", log);
    stanza = replaced(stanza, "create 0640 ftn ftn", "create 0640 " + user + " " + std::string(getgrgid(pw->pw_gid)->gr_name));
    // The state file is the test's; compression is left as the stanza has it.
    write_file(root + "/splicer.logrotate", stanza);
    write_file(root + "/nodelist/NODELIST.079", list(0, 79));
    ASSERT_EQ(chown((root + "/nodelist/NODELIST.079").c_str(), pw->pw_uid, pw->pw_gid), 0);
    // Runs as the mailer, each appending its begin and end (a family with
    // nothing to do fails, which the log says too), while root rotates:
    // every fourth run is stopped by the fault shim once it has the log
    // open, just before its first line, and root rotates then, so the
    // rotation falls inside the run whatever the machine's load.
    const std::string nodelists = root + "/nodelist";
    const std::string shim = std::string("LD_PRELOAD=") + FAULT_SHIM;
    const int RUNS = 40;
    int rotations = 0;
    for (int i = 0; i < RUNS; ++i) {
        const bool rotate = i % 4 == 0;
        pid_t p = fork();
        if (p == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(nodelists.c_str()) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
                _exit(126);
            std::vector<std::string> env = {shim, "ASAN_OPTIONS=verify_asan_link_order=0"};
            if (rotate)
                env.push_back("SPLICER_FAULT_STOP=write:1");
            std::vector<char*> envp;
            for (std::string& e : env)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            execle(SPLICER_BINARY, SPLICER_BINARY, "-Q", "-L", log.c_str(), "NODELIST", "NODEDIFF",
                   static_cast<char*>(nullptr), envp.data());
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(p, &status, rotate ? WUNTRACED : 0), p);
        if (rotate) {
            ASSERT_TRUE(WIFSTOPPED(status)) << "the run did not stop with its log open";
            if (shell("logrotate -f -s " + root + "/state " + root + "/splicer.logrotate") == 0)
                ++rotations;
            kill(p, SIGCONT);
            ASSERT_EQ(waitpid(p, &status, 0), p);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "run " << i << " ended " << status;
    }
    // Once more after the last run: what a later run (root's, say) appends
    // to is the log the stanza made, the mailer's.
    EXPECT_EQ(shell("logrotate -f -s " + root + "/state " + root + "/splicer.logrotate"), 0);
    EXPECT_GT(rotations, 0);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0) << "the rotation made no new log";
    EXPECT_EQ(st.st_uid, pw->pw_uid);
    // Every line of every log, the compressed ones read back.
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(root + "/logs")) {
        const std::string path = e.path().string();
        if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
            FILE* p = popen(("gzip -dc " + path).c_str(), "r");
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
                all.append(buffer, n);
            pclose(p);
        } else {
            all += read_file(path);
        }
    }
    std::map<std::string, int> begins, ends;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a log ends inside a line";
        const std::string line = all.substr(at, end - at);
        at = end + 1;
        ++lines;
        std::size_t open = line.find(" ["), close = line.find("] ");
        ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << "a torn line: " << line;
        const std::string pid = line.substr(open + 2, close - open - 2);
        const std::string text = line.substr(close + 2);
        if (text.rfind("begin, splicer 1.30 in ", 0) == 0)
            ++begins[pid];
        else if (text == "end, status 1")
            ++ends[pid];
        else
            EXPECT_EQ(text, "No files exist to update. (nothing matches NODEDIFF.*)") << line;
    }
    EXPECT_EQ(begins.size(), static_cast<std::size_t>(RUNS)) << "a run's lines were lost";
    EXPECT_EQ(begins, ends);
    EXPECT_EQ(lines, 3u * RUNS);
}

// The timer and the service pass systemd's own check.
TEST(Systemd, UnitsVerify)
{
    if (!have("systemd-analyze"))
        GTEST_SKIP() << "needs systemd-analyze (Debian's systemd)";
    ScratchDir dir;
    for (const char* unit : {"splicer.service", "splicer.timer"})
        write_file(dir.path() + "/" + unit, read_file(EXAMPLES + unit));
    // The unit names the program where the package installs it.
    EXPECT_NE(read_file(EXAMPLES + "splicer.service").find("ExecStart=/usr/bin/splicer "), std::string::npos);
    EXPECT_EQ(shell("cd " + dir.path() + " && SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "
                    "./splicer.timer ./splicer.service 2>&1 | grep -v 'Command /usr/bin/splicer is not executable'"
                    " | grep . >&2; test $? -ne 0"),
              0);
}

} // namespace
