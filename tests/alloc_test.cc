// The merge allocates nothing of its own, whatever the size of the files:
// malloc is replaced here to count every allocation made during a run and
// to tell who made it. The only ones are the C library's own (the directory
// enumeration's buffer, each time a search opens the directory).
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <string>
#include <unistd.h>

#include "platform/status.h"
#include "support.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

constexpr int MAX_RECORDED = 256;
bool counting = false;
int allocations = 0;
void* callers[MAX_RECORDED];

void record(void* caller)
{
    if (!counting)
        return;
    if (allocations < MAX_RECORDED)
        callers[allocations] = caller;
    ++allocations;
}

} // namespace

extern "C" {
void* malloc(std::size_t n)
{
    record(__builtin_return_address(0));
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t m)
{
    record(__builtin_return_address(0));
    return __libc_calloc(n, m);
}
void* realloc(void* p, std::size_t n)
{
    record(__builtin_return_address(0));
    return __libc_realloc(p, n);
}
int posix_memalign(void** p, std::size_t align, std::size_t n)
{
    record(__builtin_return_address(0));
    *p = __libc_memalign(align, n);
    return *p != nullptr ? 0 : 12;
}
void free(void* p)
{
    __libc_free(p);
}
}

namespace {

struct Count {
    int total = 0;
    std::map<std::string, int> by_library;  // the shared object the call came from
};

// Merges a pair with a body of `lines` lines in a scratch directory and
// counts the allocations of the run.
Count count_merge(int lines)
{
    std::string body;
    for (int i = 0; i < lines; ++i)
        body.append(",").append(std::to_string(i)).append(",Node,Town,Sysop,1-555-0100,9600,CM\r\n");
    ScratchDir dir;
    dir.write("NODELIST.081", make_nodelist(81, body));
    dir.write("NODEDIFF.088", make_nodediff(header_line(81, reference_crc(body)), header_line(88, reference_crc(body)),
                                            "C" + std::to_string(lines) + "\r\n"));
    allocations = 0;
    EXPECT_EQ(update_in_process(dir.path(), false, true, &counting), SUCCESS);

    Count c;
    c.total = allocations;
    for (int i = 0; i < allocations && i < MAX_RECORDED; ++i) {
        Dl_info info{};
        dladdr(callers[i], &info);
        std::string library = info.dli_fname != nullptr ? info.dli_fname : "?";
        c.by_library[library.substr(library.rfind('/') + 1)]++;
    }
    return c;
}

bool from_c_library(const std::string& library)
{
    return library.rfind("libc.so", 0) == 0;
}

// What one directory search costs: opendir's buffer.
int allocations_of_one_search()
{
    allocations = 0;
    counting = true;
    DIR* d = opendir(".");
    counting = false;
    if (d != nullptr)
        closedir(d);
    return allocations;
}

TEST(Allocations, NoneOfItsOwnAndTheSameAtAnySize)
{
    Count small = count_merge(100);
    Count large = count_merge(100000);  // about 5 MB
    for (const auto& [library, n] : large.by_library)
        EXPECT_TRUE(from_c_library(library)) << n << " allocations from " << library;
    EXPECT_EQ(small.total, large.total);
    // The run reads the directory six times: for what killed runs left, as
    // soon as it holds the lock, for the nodediffs a new list may supersede,
    // then for the nodelist, the nodediff, an existing new nodelist and the
    // other nodediffs of the day; the stream layer uses no stdio.
    int per_search = allocations_of_one_search();
    EXPECT_EQ(large.total, 6 * per_search);
    std::printf("  %d allocation(s) in a merge, all by opendir (%d per directory search)\n", large.total,
                per_search);
}

} // namespace
