// Which of the processor's vector instructions the fast paths may use.
#pragma once

struct CpuPaths {
    bool clmul = false;   // x86-64 PCLMULQDQ with SSSE3 (byte shuffles)
    bool vclmul = false;  // x86-64 VPCLMULQDQ on 256-bit registers with AVX2
    bool vclmul512 = false;  // and on 512-bit registers, with AVX-512F and BW
    bool avx2 = false;    // AVX2 with BMI1 and POPCNT
};

// Set before main from what the processor has, all false when
// SPLICER_PORTABLE is set and not empty: that sends every caller down its
// portable path. A plain variable, since the hot paths ask once a line.
extern CpuPaths cpu_paths;

inline bool cpu_has_clmul() { return cpu_paths.clmul; }
inline bool cpu_has_vclmul() { return cpu_paths.vclmul; }
inline bool cpu_has_vclmul512() { return cpu_paths.vclmul512; }
inline bool cpu_has_avx2() { return cpu_paths.avx2; }

// Takes the portable paths (true) or again those the start chose (false),
// so tests can take both on one machine.
void cpu_force_portable(bool portable);

#if defined(__x86_64__)
// Code built for one of the paths above, called only when cpu_has_* says
// the processor has it; the rest of the binary runs on any x86-64.
#define SPLICER_CLMUL __attribute__((target("pclmul,ssse3")))
#define SPLICER_VCLMUL __attribute__((target("vpclmulqdq,avx2,pclmul")))
#define SPLICER_VCLMUL512 __attribute__((target("vpclmulqdq,avx512f,avx512bw,avx2,pclmul")))
#define SPLICER_AVX2 __attribute__((target("avx2,bmi,popcnt")))
#endif
