// The keyboard over standard input.
//
// A terminal goes into non-canonical mode without echo at the first key
// test, with its signals kept, and is put back when the program ends. Arrow
// and function keys send ESC [ ... or ESC O x; such a sequence is one key
// without a character code and never counts as Esc. Only an ESC that no
// sequence follows within a short wait is Esc. A program in the background
// reads no keys and leaves the terminal alone; whenever it is continued it
// looks again, and takes the keys once it is in the foreground.
//
// A terminal is asked for keys at most once a millisecond: its poll costs
// more than most commands of a merge, and a person cannot tell the wait.
//
// Redirected input is taken byte for byte, 27 included, one test each, and
// once it has ended no key is waiting again, at no cost per test.
#include "console/keyboard.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How long the rest of an escape sequence may take to follow its ESC.
constexpr int SEQUENCE_WAIT_MS = 50;
constexpr int KEY_BUFFER_SIZE = 64;
// How often a terminal is asked at most.
constexpr std::int64_t ASK_INTERVAL_NS = 1'000'000;
// A clock whose ticks are this fine still lets Esc through within a few
// milliseconds; the coarse clock is read at a fraction of the precise one's
// cost, where it is that fine.
constexpr long FINE_ENOUGH_NS = 4'000'000;

enum class Source { UNKNOWN, REDIRECTED, TERMINAL };

int in_fd = 0;
Source source = Source::UNKNOWN;
bool ended = false;
volatile sig_atomic_t modes_changed = 0;  // the signal handlers read it
volatile sig_atomic_t in_foreground = 0;  // as last looked, at the start or a continue
struct termios saved_modes;
struct termios key_modes;  // non-canonical, without echo

unsigned char keys[KEY_BUFFER_SIZE];
int head = 0;
int tail = 0;
int second_code = -1;  // the code that follows a 0 from con_read_key
clockid_t ask_clock = CLOCK_MONOTONIC;
std::int64_t next_ask = INT64_MIN;  // when the terminal may be asked again

// The clock that paces the terminal's polls: the coarse one where its ticks
// are fine enough.
clockid_t pacing_clock()
{
#if defined(CLOCK_MONOTONIC_COARSE)
    struct timespec res;
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) == 0 && res.tv_sec == 0 && res.tv_nsec <= FINE_ENOUGH_NS)
        return CLOCK_MONOTONIC_COARSE;
#endif
    return CLOCK_MONOTONIC;
}

// True when a millisecond has passed since the terminal was last asked (or
// it never was), and the time starts again.
bool may_ask()
{
    struct timespec t;
    clock_gettime(ask_clock, &t);
    std::int64_t now = std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    if (now < next_ask)
        return false;
    next_ask = now + ASK_INTERVAL_NS;
    return true;
}

// In the foreground, takes the terminal's keys: its modes as they are now
// are kept to give back, and keys come unbuffered and unechoed. In the
// background nothing is touched. Safe in a signal handler.
void take_keys()
{
    in_foreground = tcgetpgrp(in_fd) == getpgrp();
    if (!in_foreground || modes_changed)
        return;
    if (tcgetattr(in_fd, &saved_modes) != 0)
        return;
    key_modes = saved_modes;
    key_modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    key_modes.c_cc[VMIN] = 1;
    key_modes.c_cc[VTIME] = 0;
    // Marked before the switch: a Ctrl-Z that lands in between still gives
    // the shell its modes back, and the continue takes the keys again.
    // TCSANOW, not TCSAFLUSH: keys typed ahead must survive the switch.
    modes_changed = 1;
    if (tcsetattr(in_fd, TCSANOW, &key_modes) != 0)
        modes_changed = 0;
}

void set_up()
{
    if (!isatty(in_fd)) {
        source = Source::REDIRECTED;
        return;
    }
    source = Source::TERMINAL;
    ask_clock = pacing_clock();
    take_keys();
}

// Waits up to timeout_ms (0: not at all) for input and takes what is there.
void fill(int timeout_ms)
{
    // Keys are the foreground's: a terminal's input read from the background
    // (after a stop and bg) would stop the program.
    if (ended || (source == Source::TERMINAL && (!modes_changed || !in_foreground)))
        return;
    if (head == tail)
        head = tail = 0;
    if (tail == KEY_BUFFER_SIZE)
        return;
    struct pollfd p = {in_fd, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready <= 0)
        return;
    ssize_t got = read(in_fd, keys + tail, static_cast<std::size_t>(KEY_BUFFER_SIZE - tail));
    if (got > 0)
        tail += static_cast<int>(got);
    else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        ended = true;
}

// The next byte of input, waiting up to timeout_ms for it; -1 if none came.
int next_byte(int timeout_ms)
{
    if (head == tail)
        fill(timeout_ms);
    return head < tail ? keys[head++] : -1;
}

// After ESC: true, with its final byte in *code, when a sequence follows.
bool take_sequence(int* code)
{
    if (head == tail)
        fill(SEQUENCE_WAIT_MS);
    if (head == tail || (keys[head] != '[' && keys[head] != 'O'))
        return false;
    bool ss3 = keys[head++] == 'O';
    int c = next_byte(SEQUENCE_WAIT_MS);
    // CSI: parameter and intermediate bytes run up to a final byte.
    while (!ss3 && c >= 0x20 && c <= 0x3F)
        c = next_byte(SEQUENCE_WAIT_MS);
    *code = c > 0 ? c : 1;
    return true;
}

} // namespace

void keyboard_open(int fd)
{
    in_fd = fd;
    source = Source::UNKNOWN;
    ended = false;
    head = tail = 0;
    second_code = -1;
    next_ask = INT64_MIN;
}

int con_key_waiting()
{
    if (source == Source::UNKNOWN)
        set_up();
    if (second_code >= 0 || head < tail)
        return 1;
    if (ended)
        return 0;
    if (source == Source::TERMINAL && !may_ask())
        return 0;
    fill(0);
    return head < tail;
}

int con_read_key()
{
    if (source == Source::UNKNOWN)
        set_up();
    if (second_code >= 0) {
        int code = second_code;
        second_code = -1;
        return code;
    }
    int c = next_byte(-1);
    if (c < 0)
        return 0;
    int code;
    if (c == KEY_ESC && source == Source::TERMINAL && take_sequence(&code)) {
        second_code = code;
        return 0;
    }
    return c;
}

void keyboard_resume()
{
    if (source == Source::TERMINAL)
        take_keys();
}

void keyboard_restore()
{
    // Only the foreground gives the modes back: in the background the
    // terminal is another program's to set.
    if (modes_changed && tcgetpgrp(in_fd) == getpgrp()) {
        tcsetattr(in_fd, TCSANOW, &saved_modes);
        modes_changed = 0;
    }
}
