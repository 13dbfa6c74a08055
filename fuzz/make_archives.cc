// Writes a file packed in each way the packed reader's fuzzing starts from:
// DIR/packed.zip, packed.stored (ZIP, stored), packed.7z and packed.lha, each
// holding FILE as the member MEMBER.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "archives.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_archives DIR FILE MEMBER\n");
        return 1;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string dir = argv[1], member = argv[3], text = bytes.str();
    const std::pair<const char*, std::string> archives[] = {
        {"zip", zip_of(member, text)},
        {"stored", zip_of(member, text, true)},
        {"7z", seven_zip_of(member, text)},
        {"lha", lha_of(member, text)},
    };
    for (const auto& [extension, archive] : archives)
        std::ofstream(dir + "/packed." + extension, std::ios::binary) << archive;
    return in ? 0 : 1;
}
