// Fuzzes the option parser. The input is a NUL-separated argument list; the
// table knows every 7-bit letter in all four kinds, so only a byte of 0x80 or
// above could end the program, and such inputs are passed over.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "args/getargs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::int16_t numbers[128];
    static const char* texts[128];
    static ArgDesc table[127];
    static bool ready = [] {
        for (int c = 1; c < 128; ++c) {
            unsigned kind = static_cast<unsigned>(c) % 4;
            table[c - 1].letter = static_cast<std::uint16_t>(c);
            table[c - 1].kind = static_cast<std::uint16_t>(kind);
            table[c - 1].target = kind == ARG_TEXT ? static_cast<void*>(&texts[c]) : &numbers[c];
        }
        return true;
    }();
    (void)ready;

    std::vector<std::string> args{"splicer"};
    std::string current;
    for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);

    std::vector<std::string> expected;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool option = !a.empty() && (a[0] == '-' || a[0] == '/');
        if (!option) {
            expected.push_back(a);
            continue;
        }
        for (char c : a)
            if (static_cast<unsigned char>(c) >= 0x80)
                return 0;
    }

    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int count = getargs(static_cast<int>(args.size()), argv.data(), table, 127, 1);
    if (count != static_cast<int>(expected.size()) + 1)
        std::abort();
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != argv[i + 1])
            std::abort();
    return 0;
}
