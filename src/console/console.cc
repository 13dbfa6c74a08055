// The console on a terminal (ECMA-48 sequences) and as plain rows.
//
// On a terminal the cursor is modelled here, not left to the terminal: a
// line feed keeps the column (sent as IND, ESC D), and a glyph in the last
// column wraps at once (CR, IND) instead of the terminal's deferred wrap.
// Attributes become one SGR sequence when they change; CHA moves along the
// row and CUU/CUD between rows. Every byte that is not BEL, BS, LF or CR is
// drawn as its code page 437 glyph in UTF-8, so no byte of a message or file
// name can act as a control character.
//
// Elsewhere the current row is kept as 80 cells and written, without
// trailing blanks, when a line feed or the end of the row closes it: a log
// holds each row's final state.
//
// NO_COLOR (set and not empty) keeps every color sequence off the terminal;
// TERM=dumb, a terminal that understands no sequences, gets the plain rows.
// Continued after a stop in the foreground, the current row is drawn again
// from column 1 as it stood, since the shell has written below it meanwhile.
#include "console/console.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/cp437.h"
#include "console/keyboard.h"

int direct_video = 0;
int snow_check = 0;

namespace {

constexpr int PLAIN_COLUMNS = 80;
constexpr int DEFAULT_COLUMNS = 80;
constexpr int DEFAULT_ROWS = 25;
// The longest formatted message is well under this.
constexpr std::size_t PRINTF_BUFFER_SIZE = 512;
// Terminal output gathered before one write; a glyph with its color change
// takes under 32 bytes.
constexpr std::size_t OUT_BUFFER_SIZE = 2048;
constexpr std::size_t OUT_RESERVE = 32;
// The current terminal row is kept this far, to be drawn again after a stop.
constexpr int KEPT_COLUMNS = 512;
constexpr short UNDRAWN = -1;

// Signals whose default action ends the program; the terminal is restored
// first.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGXCPU, SIGALRM};

int out_fd = 1;
bool terminal = false;
int columns = PLAIN_COLUMNS;
int rows = DEFAULT_ROWS;
int column = 1;
int row = 1;
int attribute = ATTR_DEFAULT;
int shown_attribute = -1;  // what the terminal shows; -1 is its own default
bool color = true;

// The current terminal row: each cell's glyph and attribute, or UNDRAWN.
unsigned char row_glyphs[KEPT_COLUMNS];
short row_attributes[KEPT_COLUMNS];

// A console call is under way (its output may be half built), or a redraw
// waits for the call to end.
volatile sig_atomic_t drawing = 0;
volatile sig_atomic_t redraw_due = 0;

char out[OUT_BUFFER_SIZE];
std::size_t out_len = 0;

unsigned char cells[PLAIN_COLUMNS];

// Writes all of it, waiting while a non-blocking output is full. Any other
// failure (a reader that has gone) drops the write: the console only tells,
// and the merge must go on to its end whoever reads.
void write_all(const char* bytes, std::size_t n)
{
    while (n > 0) {
        ssize_t done = write(out_fd, bytes, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd p = {out_fd, POLLOUT, 0};
                poll(&p, 1, -1);
                continue;
            }
            return;
        }
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
}

void flush_out()
{
    write_all(out, out_len);
    out_len = 0;
}

void emit(const char* bytes, std::size_t n)
{
    if (out_len + n > OUT_BUFFER_SIZE)
        flush_out();
    std::memcpy(out + out_len, bytes, n);
    out_len += n;
}

void emit_str(const char* s)
{
    emit(s, std::strlen(s));
}

// Appends n in decimal.
void emit_number(int n)
{
    char digits[12];
    int i = sizeof digits;
    do {
        digits[--i] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && i > 0);
    emit(digits + i, sizeof digits - static_cast<std::size_t>(i));
}

void emit_sgr(int a)
{
    // PC color order (blue first) to ANSI order (red first).
    static constexpr int ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    emit_str("\x1b[0;");
    if (a & 0x80)
        emit_str("5;");
    int fg = a & 0x0F;
    emit_number((fg & 8 ? 90 : 30) + ANSI[fg & 7]);
    emit_str(";");
    emit_number(40 + ANSI[(a >> 4) & 7]);
    emit_str("m");
}

void clear_kept_row()
{
    for (short& a : row_attributes)
        a = UNDRAWN;
}

void next_row()
{
    if (row < rows)
        ++row;
    clear_kept_row();
}

// The plain row's length without its trailing blanks.
std::size_t row_length()
{
    std::size_t n = PLAIN_COLUMNS;
    while (n > 0 && cells[n - 1] == ' ')
        --n;
    return n;
}

// Writes the plain row without its trailing blanks, then starts a blank one.
void end_plain_row()
{
    char line[PLAIN_COLUMNS * 3 + 1];
    std::size_t n = 0;
    std::size_t used = row_length();
    for (std::size_t i = 0; i < used; ++i)
        n += cp437_to_utf8(cells[i], line + n);
    line[n++] = '\n';
    write_all(line, n);
    std::memset(cells, ' ', sizeof cells);
    next_row();
}

// Adds one glyph in the given attribute at the terminal's cursor.
void emit_glyph(unsigned char c, int a)
{
    if (out_len + OUT_RESERVE > OUT_BUFFER_SIZE)
        flush_out();
    if (color && a != shown_attribute) {
        emit_sgr(a);
        shown_attribute = a;
    }
    out_len += cp437_to_utf8(c, out + out_len);
}

// Puts the terminal's colors back to its own; the next glyph sets its
// color again.
void reset_colors()
{
    if (terminal && shown_attribute != -1) {
        write_all("\x1b[0m", 4);
        shown_attribute = -1;
    }
}

// Adds the return to the terminal's own colors, when they are not shown.
void emit_default_colors()
{
    if (shown_attribute != -1) {
        emit_str("\x1b[0m");
        shown_attribute = -1;
    }
}

// Draws the current row again from column 1, clears the rest of it, and
// puts the cursor back in its column.
void redraw_row()
{
    flush_out();
    reset_colors();
    emit("\r", 1);
    int drawn = 0;
    for (int i = 0; i < KEPT_COLUMNS && i < columns - 1; ++i)
        if (row_attributes[i] != UNDRAWN)
            drawn = i + 1;
    for (int i = 0; i < drawn; ++i) {
        if (row_attributes[i] != UNDRAWN) {
            emit_glyph(row_glyphs[i], row_attributes[i]);
            continue;
        }
        emit_default_colors();
        emit(" ", 1);
    }
    emit_default_colors();  // so that the erased rest of the row has them too
    emit_str("\x1b[K\x1b[");
    emit_number(column);
    emit_str("G");
    flush_out();
}

// Marks a console call, so that a redraw asked for by a signal in the
// middle of it waits until its output is complete.
struct Drawing {
    Drawing() { drawing = 1; }
    ~Drawing()
    {
        for (;;) {
            drawing = 0;
            if (!redraw_due)
                return;
            drawing = 1;
            redraw_due = 0;
            redraw_row();
        }
    }
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;
};

// Draws one byte; with `literal`, control bytes are drawn as glyphs too.
void put_terminal(unsigned char c, bool literal)
{
    switch (literal ? -1 : c) {
    case '\a':
        emit("\a", 1);
        break;
    case '\b':
        if (column > 1) {
            --column;
            emit("\b", 1);
        }
        break;
    case '\n':
        emit("\x1b" "D", 2);
        next_row();
        break;
    case '\r':
        column = 1;
        emit("\r", 1);
        break;
    default:
        emit_glyph(c, attribute);
        if (column <= KEPT_COLUMNS) {
            row_glyphs[column - 1] = c;
            row_attributes[column - 1] = static_cast<short>(attribute);
        }
        if (++column > columns) {
            emit("\r\x1b" "D", 3);
            column = 1;
            next_row();
        }
    }
    if (!direct_video)
        flush_out();
}

void put_plain(unsigned char c, bool literal)
{
    switch (literal ? -1 : c) {
    case '\a':
        break;
    case '\b':
        if (column > 1)
            --column;
        break;
    case '\n':
        end_plain_row();
        break;
    case '\r':
        column = 1;
        break;
    default:
        cells[column - 1] = c;
        if (++column > PLAIN_COLUMNS) {
            end_plain_row();
            column = 1;
        }
    }
}

// Writes text at the cursor; with `literal`, every byte is drawn as a glyph.
void put_text(const char* text, bool literal)
{
    Drawing d;
    for (const char* p = text; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (terminal)
            put_terminal(c, literal);
        else
            put_plain(c, literal);
    }
    if (terminal)
        flush_out();
}

extern "C" void end_by_signal(int sig)
{
    int saved = errno;
    console_finish();
    keyboard_restore();
    errno = saved;
    // The handler was reset on entry, and the signal stays blocked until the
    // handler returns; then its default action ends the program.
    raise(sig);
}

// Ctrl-Z: the shell gets its terminal back as it was, colors included, and
// the keys are taken again when the program is continued.
extern "C" void stop_by_signal(int sig)
{
    int saved = errno;
    reset_colors();
    keyboard_restore();
    struct sigaction dfl {}, ours {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, &ours);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, sig);
    sigprocmask(SIG_UNBLOCK, &mask, nullptr);
    raise(sig);  // stops here until continued
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    sigaction(sig, &ours, nullptr);
    keyboard_resume();
    errno = saved;
}

// Continued (after Ctrl-Z, or a stop that could not be caught): in the
// foreground the row is drawn again and the keys are taken again. Continued
// in the background, that waits for the continue that brings it to the
// foreground.
extern "C" void continue_by_signal(int)
{
    int saved = errno;
    if (terminal && tcgetpgrp(out_fd) == getpgrp()) {
        if (drawing) {
            redraw_due = 1;
        } else {
            drawing = 1;
            redraw_row();
            drawing = 0;
        }
    }
    keyboard_resume();  // it takes the keys only in the foreground
    errno = saved;
}

// Installs handler for sig, unless the signal is ignored: an ignored signal
// stays ignored, as nohup meant.
void catch_signal(int sig, void (*handler)(int), int flags)
{
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

} // namespace

void console_open(int fd, bool is_terminal, int width, int height, bool colors)
{
    out_fd = fd;
    terminal = is_terminal;
    color = colors;
    columns = is_terminal && width > 0 ? width : PLAIN_COLUMNS;
    rows = height > 0 ? height : DEFAULT_ROWS;
    column = 1;
    row = 1;
    attribute = ATTR_DEFAULT;
    shown_attribute = -1;
    out_len = 0;
    std::memset(cells, ' ', sizeof cells);
    clear_kept_row();
}

void console_start()
{
    const char* term = std::getenv("TERM");
    const char* no_color = std::getenv("NO_COLOR");
    bool is_terminal = isatty(1) != 0 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    int width = DEFAULT_COLUMNS;
    int height = DEFAULT_ROWS;
    struct winsize ws;
    if (is_terminal && ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        width = ws.ws_col;
        height = ws.ws_row;
    }
    console_open(1, is_terminal, width, height, no_color == nullptr || *no_color == '\0');
    std::atexit([] {
        console_finish();
        keyboard_restore();
    });
    // A closed output does not stop the merge: its writes fail and are dropped.
    signal(SIGPIPE, SIG_IGN);
    for (int sig : ENDING_SIGNALS)
        catch_signal(sig, end_by_signal, static_cast<int>(SA_RESETHAND));
    catch_signal(SIGTSTP, stop_by_signal, SA_RESTART);
    catch_signal(SIGCONT, continue_by_signal, SA_RESTART);
}

bool con_is_terminal()
{
    return terminal;
}

void console_finish()
{
    if (terminal) {
        flush_out();
        reset_colors();
        return;
    }
    if (row_length() > 0)
        end_plain_row();
}

void set_video(int direct, int snow)
{
    direct_video = direct & 1;
    snow_check = snow & 1;
}

void color_puts(int a, const char* text)
{
    con_attr(a);
    con_puts(text);
}

void color_puts_name(int a, const char* name)
{
    con_attr(a);
    put_text(name, true);
}

void con_puts(const char* text)
{
    put_text(text, false);
}

void con_attr(int a)
{
    attribute = a & 0xFF;
}

void con_color(int c)
{
    attribute = (attribute & 0x70) | (c & 0x8F);
}

void con_printf(const char* format, ...)
{
    char text[PRINTF_BUFFER_SIZE];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    con_puts(text);
}

void con_goto(int col, int r)
{
    int limit = terminal ? columns : PLAIN_COLUMNS;
    col = col < 1 ? 1 : (col > limit ? limit : col);
    r = r < 1 ? 1 : (r > rows ? rows : r);
    if (!terminal) {
        column = col;
        row = r;
        return;
    }
    Drawing d;
    if (r != row) {
        clear_kept_row();
        emit_str("\x1b[");
        emit_number(r < row ? row - r : r - row);
        emit_str(r < row ? "A" : "B");
    }
    emit_str("\x1b[");
    emit_number(col);
    emit_str("G");
    flush_out();
    column = col;
    row = r;
}

int con_row()
{
    return row;
}
