// screen_shot: runs a program on a pseudo-terminal and writes its final
// screen as text (glyphs, then PC colors) and as an ImageMagick drawing.
//
//   screen_shot COLUMNS ROWS DIR FONT TEXT_OUT MVG_OUT PROMPT PROGRAM [ARGS...]
//
// PROMPT is a line shown on the terminal before the program runs.
//
// tools/make-screenshot turns the drawing into the README's picture; a test
// compares the text with the program as it runs today.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "terminal.h"

namespace {

// The PC palette, by PC color number.
const char* const PALETTE[16] = {"#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA",
                                 "#AA5500", "#AAAAAA", "#555555", "#5555FF", "#55FF55", "#55FFFF",
                                 "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};

// The terminal's color index back to the PC color it stands for; the
// terminal's default is light grey.
int pc_color(int index)
{
    static constexpr int PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return index < 0 ? 7 : PC[index & 7] + (index & 8);
}

std::string utf8(char32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 9) {
        std::fputs("usage: screen_shot COLUMNS ROWS DIR FONT TEXT_OUT MVG_OUT PREAMBLE PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    TerminalOptions o;
    o.columns = std::atoi(argv[1]);
    o.rows = std::atoi(argv[2]);
    o.preamble = std::string(argv[7]) + "\r\n";  // a line shown before the program starts
    std::vector<std::string> args(argv + 9, argv + argc);
    Screen s = run_on_terminal(argv[8], argv[3], args, o);
    for (const std::string& p : s.problems)
        std::fprintf(stderr, "screen_shot: %s\n", p.c_str());

    FILE* text = std::fopen(argv[5], "w");
    FILE* mvg = std::fopen(argv[6], "w");
    if (text == nullptr || mvg == nullptr) {
        std::perror("screen_shot");
        return 1;
    }
    constexpr int CELL_W = 10, CELL_H = 20, BASELINE = 15, MARGIN = 12;
    int width = o.columns * CELL_W + 2 * MARGIN, height = o.rows * CELL_H + 2 * MARGIN;
    std::fprintf(mvg, "viewbox 0 0 %d %d\nfill '#000000' rectangle 0,0 %d,%d\nfont '%s'\nfont-size 16\n", width,
                 height, width, height, argv[4]);
    std::string colors;
    for (int r = 0; r < o.rows; ++r) {
        std::string row, shades;
        for (int c = 0; c < o.columns; ++c) {
            char32_t g = s.glyphs[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            int pc = pc_color(s.color[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
            row += utf8(g);
            shades += g == U' ' ? '.' : "0123456789ABCDEF"[pc];
            if (g == U' ')
                continue;
            std::string glyph = utf8(g);
            if (glyph == "'" || glyph == "\\")
                glyph = "\\" + glyph;
            std::fprintf(mvg, "fill '%s' text %d,%d '%s'\n", PALETTE[pc], MARGIN + c * CELL_W,
                         MARGIN + r * CELL_H + BASELINE, glyph.c_str());
        }
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        while (!shades.empty() && shades.back() == '.')
            shades.pop_back();
        std::fprintf(text, "%s\n", row.c_str());
        colors += shades + "\n";
    }
    std::fprintf(text, "--- colors (PC palette, . for blank)\n%s", colors.c_str());
    std::fclose(text);
    std::fclose(mvg);
    return s.problems.empty() ? 0 : 1;
}
