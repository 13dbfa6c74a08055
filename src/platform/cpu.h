// Which of the processor's vector instructions the fast paths may use.
#pragma once

// Each is true when the processor has the instructions and SPLICER_PORTABLE
// is unset or empty; set, it sends every caller down its portable path.
bool cpu_has_clmul();   // x86-64 PCLMULQDQ with SSSE3 (byte shuffles)
bool cpu_has_vclmul();  // x86-64 VPCLMULQDQ on 256-bit registers with AVX2
bool cpu_has_avx2();

// Makes the functions above answer false (true) or as the processor does
// (false), so tests can take both paths on one machine.
void cpu_force_portable(bool portable);
