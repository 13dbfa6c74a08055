// Which of the processor's vector instructions the fast paths may use.
#pragma once

struct CpuPaths {
    bool clmul = false;   // x86-64 PCLMULQDQ with SSSE3 (byte shuffles)
    bool vclmul = false;  // x86-64 VPCLMULQDQ on 256-bit registers with AVX2
    bool avx2 = false;    // AVX2 with BMI1 and POPCNT
};

// Set before main from what the processor has, all false when
// SPLICER_PORTABLE is set and not empty: that sends every caller down its
// portable path. A plain variable, since the hot paths ask once a line.
extern CpuPaths cpu_paths;

inline bool cpu_has_clmul() { return cpu_paths.clmul; }
inline bool cpu_has_vclmul() { return cpu_paths.vclmul; }
inline bool cpu_has_avx2() { return cpu_paths.avx2; }

// Takes the portable paths (true) or again those the start chose (false),
// so tests can take both on one machine.
void cpu_force_portable(bool portable);
