// Run-time choice of vector paths: the binary itself targets any x86-64.
#include "platform/cpu.h"

#include <cstdlib>

namespace {

CpuPaths detect()
{
    CpuPaths f;
    const char* portable = std::getenv("SPLICER_PORTABLE");
    if (portable != nullptr && *portable != '\0')
        return f;
#if defined(__x86_64__)
    __builtin_cpu_init();
    // Every processor with AVX2 has these too; the vector paths use them.
    f.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
    f.clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    f.vclmul = f.avx2 && f.clmul && __builtin_cpu_supports("vpclmulqdq");
    f.vclmul512 = f.vclmul && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
    return f;
}

const CpuPaths chosen = detect();

} // namespace

CpuPaths cpu_paths = chosen;

void cpu_force_portable(bool portable)
{
    cpu_paths = portable ? CpuPaths{} : chosen;
}
