// The keyboard over standard input.
//
// A terminal goes into non-canonical mode without echo at the first key
// test, with its signals kept, and is put back when the program ends. Arrow
// and function keys send ESC [ ... or ESC O x; such a sequence is one key
// without a character code and never counts as Esc. Only an ESC that no
// sequence follows within a short wait is Esc. A program in the background
// reads no keys and leaves the terminal alone.
//
// Redirected input is taken byte for byte, 27 included, and once it has
// ended no key is waiting again, at no cost per test.
#include "console/keyboard.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How long the rest of an escape sequence may take to follow its ESC.
constexpr int SEQUENCE_WAIT_MS = 50;
constexpr int KEY_BUFFER_SIZE = 64;

enum class Source { UNKNOWN, NONE, REDIRECTED, TERMINAL };

int in_fd = 0;
Source source = Source::UNKNOWN;
bool ended = false;
volatile sig_atomic_t modes_changed = 0;  // the signal handlers read it
struct termios saved_modes;
struct termios key_modes;  // non-canonical, without echo

unsigned char keys[KEY_BUFFER_SIZE];
int head = 0;
int tail = 0;
int second_code = -1;  // the code that follows a 0 from con_read_key

void set_up()
{
    if (!isatty(in_fd)) {
        source = Source::REDIRECTED;
        return;
    }
    if (tcgetpgrp(in_fd) != getpgrp() || tcgetattr(in_fd, &saved_modes) != 0) {
        source = Source::NONE;
        return;
    }
    key_modes = saved_modes;
    key_modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    key_modes.c_cc[VMIN] = 1;
    key_modes.c_cc[VTIME] = 0;
    // Marked before the switch: a Ctrl-Z that lands in between still gives
    // the shell its modes back, and the continue takes the keys again.
    // TCSANOW, not TCSAFLUSH: keys typed ahead must survive the switch.
    source = Source::TERMINAL;
    modes_changed = 1;
    if (tcsetattr(in_fd, TCSANOW, &key_modes) != 0)
        modes_changed = 0;
}

// Waits up to timeout_ms (0: not at all) for input and takes what is there.
void fill(int timeout_ms)
{
    // Keys are the foreground's: a terminal's input read from the background
    // (after Ctrl-Z and bg) would stop the program.
    if (ended || (source == Source::TERMINAL && !modes_changed))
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
}

int con_key_waiting()
{
    if (source == Source::UNKNOWN)
        set_up();
    if (second_code >= 0 || head < tail)
        return 1;
    if (source == Source::NONE || ended)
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
    if (source == Source::NONE)
        return 0;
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
    // Only in the foreground: setting the modes from the background would
    // stop the program again.
    if (source == Source::TERMINAL && !modes_changed && tcgetpgrp(in_fd) == getpgrp() &&
        tcsetattr(in_fd, TCSANOW, &key_modes) == 0)
        modes_changed = 1;
}

void keyboard_restore()
{
    if (modes_changed) {
        tcsetattr(in_fd, TCSANOW, &saved_modes);
        modes_changed = 0;
    }
}
