// Fuzzes option M over random pairs of lists. The input is a byte of
// settings, two bytes of the old body's length, the old body, and edits
// that make the new body from it (keep, drop, add or change lines, any
// bytes in them). The lists' headers mostly announce the checksums a merge
// would find, else those of the bytes as they stand, or wrong ones; whatever the pair, M must decide as the model does, and a
// nodediff it makes, merged by the model with the old list, must give the
// new list as a merge writes it; a pair it refuses leaves no file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/make_diff.h"
#include "merge_support.h"
#include "model/model.h"

namespace {

// A working directory of its own, entered for each input and left after
// it, since libFuzzer's own paths are relative to where it was started.
class InScratch {
public:
    InScratch()
    {
        static const int scratch = [] {
            char dir[] = "/tmp/fuzz_make_diff.XXXXXX";
            if (mkdtemp(dir) == nullptr)
                std::abort();
            return open(dir, O_RDONLY | O_DIRECTORY);
        }();
        here_ = open(".", O_RDONLY | O_DIRECTORY);
        if (scratch < 0 || here_ < 0 || fchdir(scratch) != 0)
            std::abort();
    }
    ~InScratch()
    {
        if (fchdir(here_) != 0)
            std::abort();
        close(here_);
    }

private:
    int here_;
};

std::vector<std::string> lines_of(const std::string& body)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t end = body.find('\n', at);
        end = end == std::string::npos ? body.size() : end + 1;
        lines.push_back(body.substr(at, end - at));
        at = end;
    }
    return lines;
}

// A list of the day: a header, naming the day unless told otherwise, with
// the checksum of the body as a merge would write it, or as it stands
// (which no merge gives where a line has trailing blanks or a LF alone), or
// a wrong one.
std::string list_of(int day, const std::string& body, bool right_day, bool right_crc, bool as_it_stands)
{
    std::string merged = model_merged_form(";\r\n" + body);
    merged = merged.substr(3, merged.size() - 4);
    unsigned crc = (as_it_stands ? model_crc(body) : model_crc(merged)) ^ (right_crc ? 0u : 1u);
    char header[80];
    std::snprintf(header, sizeof header, ";A Fuzz Nodelist -- Day number %03d : %05u\r\n", right_day ? day : day + 1,
                  crc);
    return header + body;
}

void write(const char* name, const std::string& bytes)
{
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        std::abort();
}

std::string read(const char* name, bool* there)
{
    FILE* f = std::fopen(name, "rb");
    *there = f != nullptr;
    std::string bytes;
    if (f == nullptr)
        return bytes;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
        bytes.append(block, n);
    std::fclose(f);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet_console();
    if (size < 3)
        return 0;
    InScratch in_scratch;
    const std::uint8_t settings = data[0];
    std::size_t old_size = data[1] | static_cast<std::size_t>(data[2]) << 8;
    data += 3;
    size -= 3;
    if (old_size > size)
        old_size = size;
    const std::string old_body(reinterpret_cast<const char*>(data), old_size);
    std::vector<std::string> old_lines = lines_of(old_body);

    // Edits: a byte whose low two bits say what and whose rest say how many.
    std::string new_body;
    std::size_t line = 0;
    for (std::size_t at = old_size; at < size;) {
        const std::uint8_t op = data[at++];
        std::size_t n = op >> 2;
        switch (op & 3) {
        case 0:  // keep n lines
            for (; n > 0 && line < old_lines.size(); --n)
                new_body += old_lines[line++];
            break;
        case 1:  // drop n lines
            line += std::min(n, old_lines.size() - line);
            break;
        default: {  // add (or, with 3, change) a line of the bytes up to a LF
            std::size_t end = at;
            while (end < size && data[end] != '\n')
                ++end;
            end = end < size ? end + 1 : end;
            new_body.append(reinterpret_cast<const char*>(data) + at, end - at);
            at = end;
            if ((op & 3) == 3 && line < old_lines.size())
                ++line;
        }
        }
    }
    for (; line < old_lines.size(); ++line)
        new_body += old_lines[line];

    const bool end_marks = settings & 1;
    const bool as_it_stands = settings & 32;
    const std::string old_list =
        list_of(36, old_body, !(settings & 2), !(settings & 4), as_it_stands) + (end_marks ? "\x1a" : "");
    const std::string new_list =
        list_of(43, new_body, !(settings & 8), !(settings & 16), as_it_stands) + (end_marks ? "\x1a" : "");
    write("NODELIST.036", old_list);
    write("NODELIST.043", new_list);

    MakeNames names{"NODELIST.036", "NODELIST.043"};
    Options o;
    int status = make_nodediff(names, o);
    bool made;
    std::string diff = read("NODEDIFF.043", &made);
    std::remove("NODEDIFF.043");

    const ModelMake verdict = model_make(old_list, 36, new_list, 43);
    if ((verdict == ModelMake::MADE) != (status == 0) || made != (status == 0))
        std::abort();
    if (made && model_merge(old_list, diff, 36).made != model_merged_form(new_list))
        std::abort();
    return 0;
}
