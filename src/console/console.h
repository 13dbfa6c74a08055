// The text console: colored output at a cursor that the program keeps
// itself, on a terminal or, when standard output is not one, as plain rows.
#pragma once

// How glyphs reach the screen: 1 builds each call's output and writes it at
// once, 0 writes every glyph as it is drawn. The picture is the same.
extern int direct_video;
// Kept for the old display adapters it served; it changes nothing here.
extern int snow_check;

// Attributes: bits 0-3 foreground (PC palette), 4-6 background, 7 blink.
constexpr int ATTR_CYAN = 3;
constexpr int ATTR_DEFAULT = 7;  // light grey on black, as the console starts
constexpr int ATTR_LIGHT_GREEN = 10;
constexpr int ATTR_LIGHT_CYAN = 11;
constexpr int ATTR_LIGHT_RED = 12;
constexpr int ATTR_YELLOW = 14;
constexpr int ATTR_WHITE = 15;

// Chooses the realization from standard output and the window size, and
// arranges that colors and terminal modes are restored however the program
// ends.
void console_start();

// Directs the console to fd: a terminal of the given size, with or without
// color sequences, or plain rows of 80 cells. console_start uses it; tests
// call it directly.
void console_open(int fd, bool terminal, int columns, int rows, bool colors = true);

// Writes what is still pending: the current plain row when it holds text,
// and on a terminal the reset of its colors. Safe in a signal handler.
void console_finish();

// True when the console draws on a terminal, false for plain rows.
bool con_is_terminal();

// Sets direct_video and snow_check from the low bit of each.
void set_video(int direct, int snow);

// Sets the attribute, then writes text as con_puts does.
void color_puts(int attribute, const char* text);

// Like color_puts for a file name, which is data, not a message: every byte
// is drawn as its glyph, so no name can ring, move or scroll anything.
void color_puts_name(int attribute, const char* name);

// Sets the whole attribute (foreground, background and blink).
void con_attr(int attribute);

// Sets the foreground and blink bits of the attribute, keeping the
// background.
void con_color(int color);

// Writes text at the cursor in the current attribute: BEL rings, BS steps
// back, LF moves down keeping the column, CR returns to column 1, and every
// other byte is drawn as its glyph.
void con_puts(const char* text);

// Formats as printf does (at most 511 bytes) and writes it as con_puts.
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Moves the cursor to a column and row, counted from 1, kept on the screen.
void con_goto(int column, int row);

// The cursor's row, counted from 1.
int con_row();
