// The model: every step written the plain way, over strings and vectors.
#include "model/model.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/status.h"

namespace {

const std::string IMPROPER_LINE = ";A This nodelist file has an improper CRC!\r\n";
const std::string COPYRIGHT = "Copyright (c) 2026 the Splicer authors";
constexpr int ROW_WIDTH = 80;
constexpr int PERCENT_COLUMN = 13;
constexpr char ESC = 27;
constexpr std::size_t PIECE = 255;
constexpr std::size_t COLON_WINDOW = 80;
constexpr std::size_t CRC_WINDOW = 10;
constexpr std::size_t DAY_WINDOW = 5;
constexpr int YEAR_TURN = 300;

// ---- Text ----

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

char to_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper_cased(std::string s)
{
    for (char& c : s)
        c = to_upper(c);
    return s;
}

bool same_folded(const std::string& a, const std::string& b)
{
    return upper_cased(a) == upper_cased(b);
}

// The text of a piece as the program's string functions see it: up to a NUL.
std::string text_of(const std::string& piece)
{
    return piece.substr(0, piece.find('\0'));
}

// ---- Decimal conversion: white space, one sign, digits ----

struct Digits {
    bool negative = false;
    std::string digits;
};

Digits scan_decimal(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && is_white(text[i]))
        ++i;
    Digits d;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        d.negative = text[i] == '-';
        ++i;
    }
    while (i < text.size() && is_digit(text[i]))
        d.digits += text[i++];
    return d;
}

// Day numbers and checksums: the value cut to 16 bits.
std::int16_t decimal16(const std::string& text)
{
    Digits d = scan_decimal(text);
    unsigned value = 0;
    for (char c : d.digits)
        value = (value * 10 + static_cast<unsigned>(c - '0')) % 65536;
    if (d.negative)
        value = (65536 - value) % 65536;
    return static_cast<std::int16_t>(value >= 32768 ? static_cast<int>(value) - 65536 : static_cast<int>(value));
}

// Counts: 64 bits, a longer run of digits gives the largest value.
std::int64_t decimal64(const std::string& text)
{
    Digits d = scan_decimal(text);
    std::int64_t value = 0;
    for (char c : d.digits) {
        int digit = c - '0';
        if (value > (INT64_MAX - digit) / 10) {
            value = INT64_MAX;
            break;
        }
        value = value * 10 + digit;
    }
    return d.negative ? -value : value;
}

// ---- Lines ----

// Reads a string the way the program's line reader reads a file: pieces of
// at most 255 bytes, each ending after a LF or where the bytes end.
class LineReader {
public:
    explicit LineReader(const std::string& bytes) : bytes_(bytes) {}
    bool read(std::string& piece)
    {
        if (at_ >= bytes_.size())
            return false;
        std::size_t end = at_;
        while (end < bytes_.size() && end - at_ < PIECE) {
            ++end;
            if (bytes_[end - 1] == '\n')
                break;
        }
        piece = bytes_.substr(at_, end - at_);
        at_ = end;
        return true;
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

std::string first_line_of(const std::string& bytes)
{
    LineReader reader(bytes);
    std::string piece;
    reader.read(piece);
    return text_of(piece);
}

// ---- The nodediff's first line ----

struct DiffHeader {
    bool has_colon = false;
    std::int16_t day = 0;
    std::uint16_t crc = 0;
};

DiffHeader read_diff_header(const std::string& text)
{
    DiffHeader h;
    std::size_t colon = text.substr(0, COLON_WINDOW).rfind(':');
    if (colon == std::string::npos)
        return h;
    h.has_colon = true;
    h.crc = static_cast<std::uint16_t>(decimal16(text.substr(colon + 1, CRC_WINDOW)));
    std::size_t from = colon >= DAY_WINDOW ? colon - DAY_WINDOW : 0;
    h.day = decimal16(text.substr(from, colon - from));
    return h;
}

// ---- Names and days ----

std::string extension_of(const std::string& name)
{
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

struct Day {
    bool numbered = false;
    std::int16_t value = 0;
};

Day day_of(const std::string& name)
{
    Day d;
    if (name.find('.') == std::string::npos)
        return d;
    std::string ext = extension_of(name);
    if (ext.empty() || !is_digit(ext[0]))
        return d;
    d.numbered = true;
    d.value = decimal16(ext);
    return d;
}

// Whether a name of day d replaces a choice of day best.
bool is_newer(Day d, Day best)
{
    if (d.numbered != best.numbered)
        return d.numbered;
    int a = d.value, b = best.value;
    return (a > b && a - b < YEAR_TURN) || (a < b && b - a > YEAR_TURN);
}

// A short name BASE or BASE.EXT (EXT of up to three characters and no
// dot), letters folded.
bool is_family_member(const std::string& name, const std::string& base)
{
    if (name == "." || name == ".." || name.size() > 12)
        return false;
    std::string folded = upper_cased(name);
    if (folded == base)
        return true;
    if (folded.size() < base.size() + 1 || folded.compare(0, base.size(), base) != 0 || folded[base.size()] != '.')
        return false;
    std::string ext = folded.substr(base.size() + 1);
    return ext.size() <= 3 && ext.find('.') == std::string::npos;
}

// ---- The screen, as rows of 80 cells written out when they end ----

std::string utf8_of(unsigned char glyph)
{
    if (glyph == 0xF9)
        return "\u2219";
    if (glyph >= 0x20 && glyph < 0x7F)
        return std::string(1, static_cast<char>(glyph));
    return "<glyph " + std::to_string(glyph) + " not in the model>";
}

class PlainScreen {
public:
    void write(const std::string& text)
    {
        for (char ch : text) {
            auto b = static_cast<unsigned char>(ch);
            if (b == '\r') {
                column_ = 1;
            } else if (b == '\b') {
                if (column_ > 1)
                    --column_;
            } else if (b == '\n') {
                end_row();
            } else if (b == 7) {
                // no bell in a log
            } else {
                row_[static_cast<std::size_t>(column_ - 1)] = b;
                if (column_ == ROW_WIDTH) {
                    end_row();
                    column_ = 1;
                } else {
                    ++column_;
                }
            }
        }
    }
    void move_to_column(int column) { column_ = column; }
    // What the rows add up to once the program ends.
    std::string finish()
    {
        if (row_has_content())
            end_row();
        return out_;
    }

private:
    bool row_has_content() const
    {
        return std::any_of(row_.begin(), row_.end(), [](unsigned char c) { return c != ' '; });
    }
    void end_row()
    {
        std::size_t used = row_.size();
        while (used > 0 && row_[used - 1] == ' ')
            --used;
        for (std::size_t i = 0; i < used; ++i)
            out_ += utf8_of(row_[i]);
        out_ += '\n';
        row_.assign(ROW_WIDTH, ' ');
    }

    std::vector<unsigned char> row_ = std::vector<unsigned char>(ROW_WIDTH, ' ');
    int column_ = 1;
    std::string out_;
};

class Keys {
public:
    explicit Keys(std::string bytes) : bytes_(std::move(bytes)) {}
    bool waiting() const { return at_ < bytes_.size(); }
    char take() { return bytes_[at_++]; }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

// ---- The merge ----

enum class MergeEnd { MATCH, IMPROPER, STOPPED };

struct MergeResult {
    std::string made;
    std::uint16_t actual_crc = 0;
    std::uint16_t official_crc = 0;
    MergeEnd end = MergeEnd::MATCH;
};

std::string two_digit_percent(std::int64_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d%%", static_cast<int>(value));
    return text;
}

// Applies the commands that follow the first line. Screen and keys may be
// absent (the merge alone).
MergeResult apply_commands(const std::string& old_bytes, LineReader& diff, std::uint16_t official_crc,
                           PlainScreen* screen, Keys* keys)
{
    auto show = [&](const std::string& text) {
        if (screen != nullptr)
            screen->write(text);
    };
    MergeResult r;
    r.official_crc = official_crc;
    LineReader old_list(old_bytes);
    const auto total = static_cast<std::int64_t>(old_bytes.size());
    std::int64_t written = 0;
    std::int64_t last_shown = -1;
    bool first_added = true;

    show("Progress... ");
    std::string piece;
    while (diff.read(piece)) {
        const std::string command = text_of(piece);
        const char letter = command.empty() ? '\0' : command[0];
        if (letter == ';')
            continue;
        if (letter == 'A' || letter == 'C' || letter == 'D') {
            const std::int64_t count = decimal64(command.substr(1));
            for (std::int64_t i = 0; i < count; ++i) {
                std::string line;
                if (!(letter == 'A' ? diff.read(line) : old_list.read(line)))
                    break;
                if (letter == 'D')
                    continue;
                std::string text = text_of(line);
                if (letter == 'A' && first_added) {
                    first_added = false;
                    std::size_t colon = text.rfind(':');
                    if (colon != std::string::npos)
                        r.official_crc = static_cast<std::uint16_t>(decimal16(text.substr(colon + 1)));
                } else {
                    text = model_normalize(text);
                    r.actual_crc = model_crc(text, r.actual_crc);
                }
                r.made += text;
                written += static_cast<std::int64_t>(text.size());
            }
        } else {
            show("   Invalid line encountered!\r\n");
            show("Progress... ");
        }
        std::int64_t percent = total == 0 ? 0 : std::min<std::int64_t>(99, written * 100 / total);
        if (percent != last_shown) {
            if (screen != nullptr)
                screen->move_to_column(PERCENT_COLUMN);
            show(two_digit_percent(percent));
            last_shown = percent;
        }
        if (keys != nullptr && keys->waiting() && keys->take() == ESC) {
            show("\r\n\nProgram terminated by user.\r\n");
            r.made += '\x1a';
            r.end = MergeEnd::STOPPED;
            return r;
        }
    }
    if (screen != nullptr)
        screen->move_to_column(PERCENT_COLUMN);
    show("*DONE*\r\n\n");
    if (r.actual_crc != r.official_crc) {
        r.made += IMPROPER_LINE;
        r.end = MergeEnd::IMPROPER;
    }
    r.made += '\x1a';
    return r;
}

// ---- The whole run ----

enum class Placement { FIRST, LAST };

class Run {
public:
    Run(const ModelCase& c, Placement placement) : dir_(c.entries), args_(c.args), keys_(c.keys), placement_(placement)
    {
    }

    ModelOutcome execute()
    {
        ModelOutcome o;
        o.status = run_program();
        o.out = screen_.finish();
        o.err = err_;
        o.notes = notes_;
        for (const ModelEntry& e : dir_)
            if (e.directory)
                o.directories.insert(e.name);
            else
                o.files[e.name] = e.bytes;
        return o;
    }

private:
    using Found = std::optional<std::size_t>;  // an index into dir_

    int run_program()
    {
        screen_.write("\r\nSplicer v1.30");
        screen_.write(" \xF9 Mar 30 1991 \xF9 ");
        screen_.write("FTSC Nodelist/Nodediff Merge Utility\r\n");
        screen_.write(COPYRIGHT + "\r\n\n");

        std::vector<std::string> names;
        for (const std::string& arg : args_) {
            if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
                for (std::size_t i = 1; i < arg.size(); ++i) {
                    char letter = to_upper(arg[i]);
                    if (letter == 'B')
                        continue;
                    if (letter == 'C')
                        catch_up_ = true;
                    else if (letter == 'F')
                        force_ = true;
                    else if (letter == 'K')
                        keep_ = true;
                    else {
                        err_ += std::string("Parameter '") + arg[i] + "' invalid\n";
                        return FAILURE;
                    }
                }
            } else {
                names.push_back(arg);
            }
        }
        if ((!names.empty() && !names[0].empty() && names[0][0] == '?') || (names.size() != 0 && names.size() != 2)) {
            show_usage();
            return FAILURE;
        }
        if (names.size() == 2) {
            list_base_ = upper_cased(names[0].substr(0, 8));
            diff_base_ = upper_cased(names[1].substr(0, 8));
        }
        // One run at a time: the family's lock file, empty, is left in place.
        const std::string lock = "." + list_base_ + ".lock";
        if (!find_exact(lock))
            dir_.push_back({lock, false, ""});
        return catch_up_ ? catch_up() : ordinary_run(true);
    }

    void show_usage()
    {
        screen_.write("Syntax:  SPLICER [options] [nodelist nodediff]\r\n\n"
                      "-B   Use BIOS for video output.\r\n"
                      "-C   Catch up through every waiting nodediff.\r\n"
                      "-F   Force merge even if new nodelist file exists.\r\n"
                      "-K   Keep old nodelist and nodediff files.\r\n\n"
                      "nodelist   Specifies an alternate nodelist file (default=NODELIST).\r\n"
                      "nodediff   Specifies an alternate nodediff file (default=NODEDIFF).\r\n\n"
                      "Refer to the documentation for more complete information.\r\n");
    }

    const std::string& name(std::size_t i) const { return dir_[i].name; }

    // The newest member of a family in directory order, passing over the
    // entries spelled like `skip` when it is given.
    Found find_newest(const std::string& base, const std::string& skip = "") const
    {
        Found best;
        for (std::size_t i = 0; i < dir_.size(); ++i) {
            if (!is_family_member(name(i), base) || (!skip.empty() && same_folded(name(i), skip)))
                continue;
            if (!best || is_newer(day_of(name(i)), day_of(name(*best))))
                best = i;
        }
        return best;
    }

    std::size_t find_named(const std::string& wanted) const
    {
        return static_cast<std::size_t>(
            std::find_if(dir_.begin(), dir_.end(), [&](const ModelEntry& e) { return e.name == wanted; }) -
            dir_.begin());
    }

    // The first entry whose name is `wanted`, letters folded.
    Found find_exact(const std::string& wanted) const
    {
        for (std::size_t i = 0; i < dir_.size(); ++i)
            if (same_folded(name(i), wanted))
                return i;
        return std::nullopt;
    }

    // The nodediff a catching-up run applies to the nodelist named `list`:
    // the newest of those whose first line names its day and that are newer.
    Found find_waiting(const std::string& list) const
    {
        const Day base = day_of(list);
        Found best;
        for (std::size_t i = 0; i < dir_.size(); ++i) {
            if (!is_family_member(name(i), diff_base_) || dir_[i].directory)
                continue;
            DiffHeader h = read_diff_header(first_line_of(dir_[i].bytes));
            if (!h.has_colon || h.day != base.value || !is_newer(day_of(name(i)), base))
                continue;
            if (!best || is_newer(day_of(name(i)), day_of(name(*best))))
                best = i;
        }
        return best;
    }

    void report_could_not(const std::string& verb, const std::string& what)
    {
        screen_.write("Could not " + verb + " " + what + ".\r\n");
    }

    void report_mismatch(const std::string& diff, const std::string& list)
    {
        screen_.write(diff + " doesn't match " + list + ".\r\n");
    }

    std::string output_for(const std::string& diff) const
    {
        std::string out = list_base_ + ".";
        if (diff.find('.') != std::string::npos)
            out += extension_of(diff);
        return out;
    }

    // Without C: the newest nodediff with the newest nodelist, or with the
    // newest one F leaves when it passes over an existing new nodelist.
    int ordinary_run(bool may_hint)
    {
        const Found newest_list = find_newest(list_base_);
        const Found diff = find_newest(diff_base_);
        if (!diff) {
            screen_.write("No files exist to update.\r\n");
            return FAILURE;
        }
        const std::string output = output_for(name(*diff));
        const Found existing = find_exact(output);
        Found previous = newest_list;
        if (existing) {
            if (!force_)
                return report_existing(output);
            previous = find_newest(list_base_, output);
        }
        bool hint = may_hint && newest_list && find_waiting(name(*newest_list));
        return update(previous, *diff, output, existing, hint);
    }

    int report_existing(const std::string& output)
    {
        screen_.write(output + " already exists.\r\n\n");
        screen_.write("Use the \"-F\" option to force an update.\r\n");
        return FAILURE;
    }

    // One update from opening to clean-up. `hint`: a mismatch is followed by
    // the advice to catch up.
    int update(Found previous, std::size_t diff, const std::string& output, Found existing, bool hint)
    {
        if (!previous) {
            report_could_not("open", list_base_ + ".*");
            return FAILURE;
        }
        const std::string list_name = name(*previous), diff_name = name(diff);
        if (dir_[*previous].directory) {
            report_could_not("open", list_name);
            return FAILURE;
        }
        if (dir_[diff].directory) {
            report_could_not("open", diff_name);
            return FAILURE;
        }
        const std::string old_bytes = dir_[*previous].bytes, diff_bytes = dir_[diff].bytes;
        LineReader diff_reader(diff_bytes);
        std::string first;
        diff_reader.read(first);
        DiffHeader h = read_diff_header(text_of(first));
        if (!h.has_colon || h.day != day_of(list_name).value) {
            report_mismatch(diff_name, list_name);
            if (hint)
                screen_.write("\nUse the \"-C\" option to catch up through the waiting nodediffs.\r\n");
            return FAILURE;
        }
        if (existing && !can_replace(*existing, diff, output)) {
            report_could_not("create", output);
            return FAILURE;
        }
        screen_.write("Previous nodelist file... " + list_name);
        screen_.write("\r\n Current nodediff file... " + diff_name);
        screen_.write("\r\nCreating nodelist file... " + output);
        screen_.write("\r\n\n");

        MergeResult m = apply_commands(old_bytes, diff_reader, h.crc, &screen_, &keys_);
        if (m.end == MergeEnd::STOPPED) {
            if (!existing)
                add_file(output, m.made);
            return FAILURE;
        }
        if (m.end == MergeEnd::IMPROPER) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "This nodelist file has an improper CRC.\r\nPlease check out the problem and correct "
                          "it.\r\n(Official CRC = %u / Actual CRC = %u)\r\n",
                          static_cast<unsigned>(m.official_crc), static_cast<unsigned>(m.actual_crc));
            screen_.write(text);
        }
        if (existing)
            remove_entry(dir_[*existing].name);
        add_file(output, m.made);
        if (m.end == MergeEnd::IMPROPER)
            return FAILURE;
        screen_.write(output + " created.\r\n");
        if (!keep_) {
            remove_entry(list_name);
            remove_entry(diff_name);
        }
        made_ = output;
        return SUCCESS;
    }

    // With F, the new nodelist takes the place of the entry found under its
    // name: never of a directory, nor of the nodediff itself, and never
    // when that entry is spelled otherwise and the new name, as spelled,
    // is taken as well.
    bool can_replace(std::size_t existing, std::size_t diff, const std::string& output) const
    {
        if (dir_[existing].directory || existing == diff)
            return false;
        if (name(existing) == output)
            return true;
        return find_named(output) == dir_.size();
    }

    int catch_up()
    {
        const Found base = find_newest(list_base_);
        const Found first = base ? find_waiting(name(*base)) : std::nullopt;
        if (!first)
            return ordinary_run(false);
        int status = catch_up_step(*base, *first);
        std::set<std::string> made_before;
        while (status == SUCCESS) {
            const std::string base_name = made_;
            if (!made_before.insert(upper_cased(base_name)).second) {
                notes_.insert(NOTE_ENDLESS_CHAIN);
                return status;
            }
            if (name(*find_newest(list_base_)) != base_name)
                notes_.insert(NOTE_CHAIN_BASE_NOT_NEWEST);
            const Found next = find_waiting(base_name);
            if (!next) {
                const Found newest_diff = find_newest(diff_base_);
                const Found newest_list = find_newest(list_base_);
                if (newest_diff && is_newer(day_of(name(*newest_diff)), day_of(name(*newest_list)))) {
                    screen_.write("\r\n");
                    report_mismatch(name(*newest_diff), name(*newest_list));
                    return FAILURE;
                }
                return SUCCESS;
            }
            screen_.write("\r\n");
            status = catch_up_step(find_named(base_name), *next);
        }
        return status;
    }

    int catch_up_step(std::size_t base, std::size_t diff)
    {
        const std::string output = output_for(name(diff));
        const Found existing = find_exact(output);
        if (existing && !force_)
            return report_existing(output);
        return update(base, diff, output, existing, false);
    }

    void remove_entry(const std::string& gone)
    {
        dir_.erase(dir_.begin() + static_cast<std::ptrdiff_t>(find_named(gone)));
    }

    // A new file's place in the directory is unknown: first or last.
    void add_file(const std::string& file, const std::string& bytes)
    {
        ModelEntry e{file, false, bytes};
        if (placement_ == Placement::FIRST)
            dir_.insert(dir_.begin(), e);
        else
            dir_.push_back(e);
    }

    std::vector<ModelEntry> dir_;
    std::vector<std::string> args_;
    Keys keys_;
    Placement placement_;
    PlainScreen screen_;
    std::string err_;
    std::string list_base_ = "NODELIST";
    std::string diff_base_ = "NODEDIFF";
    bool catch_up_ = false, force_ = false, keep_ = false;
    std::string made_;  // the new nodelist of the last successful update
    std::set<std::string> notes_;
};

bool same_outcome(const ModelOutcome& a, const ModelOutcome& b)
{
    return a.status == b.status && a.out == b.out && a.err == b.err && a.files == b.files &&
           a.directories == b.directories;
}

} // namespace

const char* const NOTE_CHAIN_BASE_NOT_NEWEST = "chain base is not the newest nodelist";
const char* const NOTE_ENDLESS_CHAIN = "endless chain";

std::uint16_t model_crc(const std::string& bytes, std::uint16_t crc)
{
    for (char ch : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            bool in = ((static_cast<unsigned char>(ch) >> bit) & 1) != 0;
            bool top = (crc & 0x8000) != 0;
            crc = static_cast<std::uint16_t>(crc << 1);
            if (in != top)
                crc ^= 0x1021;
        }
    }
    return crc;
}

std::string model_normalize(const std::string& line)
{
    std::string text = text_of(line);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    text += "\r\n";
    for (char& c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    return text;
}

ModelOutcome model_run(const ModelCase& c)
{
    ModelOutcome first = Run(c, Placement::FIRST).execute();
    ModelOutcome last = Run(c, Placement::LAST).execute();
    first.order_dependent = !same_outcome(first, last);
    first.notes.insert(last.notes.begin(), last.notes.end());
    return first;
}

ModelMerge model_merge(const std::string& old_list, const std::string& diff, int nodelist_day)
{
    ModelMerge m;
    LineReader reader(diff);
    std::string first;
    reader.read(first);
    DiffHeader h = read_diff_header(text_of(first));
    if (!h.has_colon || h.day != static_cast<std::int16_t>(nodelist_day))
        return m;
    m.paired = true;
    MergeResult r = apply_commands(old_list, reader, h.crc, nullptr, nullptr);
    m.made = r.made;
    m.actual_crc = r.actual_crc;
    return m;
}
