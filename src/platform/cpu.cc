// Run-time choice of vector paths: the binary itself targets any x86-64.
#include "platform/cpu.h"

#include <cstdlib>

namespace {

struct Features {
    bool clmul = false;
    bool vclmul = false;
    bool avx2 = false;
};

Features detect()
{
    Features f;
#if defined(__x86_64__)
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2");
    f.clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    f.vclmul = f.avx2 && f.clmul && __builtin_cpu_supports("vpclmulqdq");
#endif
    return f;
}

const Features& present()
{
    static const Features f = detect();
    return f;
}

bool portable_from_environment()
{
    const char* v = std::getenv("SPLICER_PORTABLE");
    return v != nullptr && *v != '\0';
}

bool forced = portable_from_environment();

} // namespace

bool cpu_has_clmul() { return !forced && present().clmul; }
bool cpu_has_vclmul() { return !forced && present().vclmul; }
bool cpu_has_avx2() { return !forced && present().avx2; }

void cpu_force_portable(bool portable)
{
    forced = portable || portable_from_environment();
}
