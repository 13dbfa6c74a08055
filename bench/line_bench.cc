// Throughput of the merge's hot path: the CRC, normalization, and the line
// reader and writer on their stream buffers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "nodelist/crc16.h"
#include "nodelist/line.h"
#include "nodelist/line_read.h"
#include "platform/stream.h"

namespace {

// Lines shaped like a nodelist's: a keyword, numbers, names, a phone
// number, a speed and flags, 60 to 110 bytes, each with CR LF.
std::vector<std::string> nodelist_lines(int count)
{
    static const char* const names[] = {"Cyber_Owl_BBS", "Night_Harbor_Net", "Maple_Byte_Point", "Stone_Echo"};
    static const char* const flags[] = {"CM,XA,V32B,V42B", "XA,V32", "CM,XW,HST,V32B", "CM,XA,HST,H16,V32B,V42B,MNP"};
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "%s,%d,%s,Some_Town_ST,Jane_Sysop,1-%03d-555-%04d,9600,%s\r\n",
                      i % 50 == 0 ? "Host" : "", i, names[i % 4], i % 1000, i % 10000, flags[(i / 4) % 4]);
        lines.push_back(line);
    }
    return lines;
}

void BM_CrcUpdate(benchmark::State& state)
{
    std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    std::uint16_t crc = 0;
    for (auto _ : state) {
        crc = crc_update(crc, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CrcUpdate)->Arg(80)->Arg(255)->Arg(4096);

// Each way of taking the CRC alone, over one output block.
void BM_CrcPath(benchmark::State& state, CrcPath path)
{
    if (!crc_path_available(path)) {
        state.SkipWithError("this processor lacks the instructions");
        return;
    }
    std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    std::uint16_t crc = 0;
    for (auto _ : state) {
        crc = crc_update_path(path, crc, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(BM_CrcPath, table, CrcPath::TABLE)->Arg(4096);
BENCHMARK_CAPTURE(BM_CrcPath, clmul, CrcPath::CLMUL)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_CrcPath, vclmul, CrcPath::VCLMUL)->Arg(128)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_CrcPath, vclmul512, CrcPath::VCLMUL512)->Arg(128)->Arg(1024)->Arg(4096)->Arg(65536);

// Both run on a fresh copy of each line, as the merge does on each line read.
template <typename Step>
void run_lines(benchmark::State& state, Step step)
{
    std::vector<std::string> lines = nodelist_lines(1000);
    std::size_t bytes = 0;
    for (const std::string& l : lines)
        bytes += l.size();
    char buffer[LINE_BUFFER_SIZE];
    for (auto _ : state) {
        for (const std::string& l : lines) {
            std::memcpy(buffer, l.c_str(), l.size() + 1);
            step(buffer, l.size());
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_CrcLine(benchmark::State& state)
{
    std::uint16_t crc = 0;
    run_lines(state, [&](char* line, std::size_t n) { benchmark::DoNotOptimize(crc_line_length(line, n, &crc)); });
}
BENCHMARK(BM_CrcLine);

void BM_NormalizeLine(benchmark::State& state)
{
    run_lines(state, [](char* line, std::size_t) {
        normalize_line(line);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_NormalizeLine);

// Bulk copy of lines already normalized, through stream buffers as the
// merge does it.
void BM_NormalizedRun(benchmark::State& state)
{
    std::string text;
    for (const std::string& l : nodelist_lines(2000))
        text += l;
    char to[STREAM_LINE_BUFFER_SIZE];
    for (auto _ : state) {
        for (std::size_t at = 2; at + STREAM_BUFFER_SIZE <= text.size();) {
            std::size_t lines;
            std::size_t n = copy_normalized_run(text.data() + at, STREAM_BUFFER_SIZE, 1000000, to, sizeof to, &lines);
            benchmark::DoNotOptimize(to);
            at += n > 0 ? n : 1;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size() - 2 - STREAM_BUFFER_SIZE));
}
BENCHMARK(BM_NormalizedRun);

// A file of nodelist lines in memory, about 8 MB.
int memory_nodelist(std::size_t* size)
{
    std::vector<std::string> lines = nodelist_lines(100000);
    int fd = memfd_create("list", 0);
    *size = 0;
    for (const std::string& l : lines) {
        if (write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
            return -1;
        *size += l.size();
    }
    return fd;
}

// Reads the whole in-memory nodelist once an iteration, a line at a time.
template <typename ReadOne>
void read_lines(benchmark::State& state, ReadOne read_one)
{
    std::size_t size;
    int fd = memory_nodelist(&size);
    char buffer[STREAM_READ_BUFFER_SIZE];
    char line[LINE_BUFFER_SIZE];
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        Stream s;
        stream_attach(&s, fd, buffer, false);
        while (std::size_t n = read_one(&s, line))
            benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
    close(fd);
}

void BM_ReadLine(benchmark::State& state)
{
    read_lines(state, [](Stream* s, char* line) { return stream_read_line(s, line); });
}
BENCHMARK(BM_ReadLine);

// The merge's reader of nodediff lines, and its skipper of deleted ones.
void BM_ReadNodelistLine(benchmark::State& state)
{
    read_lines(state, [](Stream* s, char* line) {
        bool plain;
        return read_nodelist_line(s, line, &plain);
    });
}
BENCHMARK(BM_ReadNodelistLine);

void BM_SkipNodelistLine(benchmark::State& state)
{
    read_lines(state, [](Stream* s, char*) { return skip_nodelist_line(s); });
}
BENCHMARK(BM_SkipNodelistLine);

void BM_WriteLine(benchmark::State& state)
{
    std::vector<std::string> lines = nodelist_lines(100000);
    std::size_t size = 0;
    for (const std::string& l : lines)
        size += l.size();
    int fd = memfd_create("out", 0);
    char buffer[STREAM_BUFFER_SIZE];
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        Stream s;
        stream_attach(&s, dup(fd), buffer, true);
        for (const std::string& l : lines)
            stream_write(&s, l.data(), l.size());
        stream_close(&s);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
    close(fd);
}
BENCHMARK(BM_WriteLine);

} // namespace

BENCHMARK_MAIN();
