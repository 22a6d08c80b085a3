// Advanced SIMD (NEON) intrinsics for the *_neon.cpp kernels: the real <arm_neon.h> on
// 64-bit Arm, SIMDe's portable implementation of the same names everywhere else, so the
// kernel sources are one text for every target.
#pragma once

#if defined(__aarch64__) || defined(__ARM_NEON)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif

// The inner loops that scripts/bench-mca hands to llvm-mca: it compiles the kernels for
// aarch64 with ZU_MCA_REGIONS defined, which marks each such loop body as a code region
// (the name may use %c0, %c1 for the integer constants that follow it). In every other
// build the marks are nothing.
#if defined(ZU_MCA_REGIONS)
#define ZU_MCA_BEGIN(name, ...) __asm__ volatile("// LLVM-MCA-BEGIN " name ::__VA_ARGS__)
#define ZU_MCA_END(name, ...) __asm__ volatile("// LLVM-MCA-END " name ::__VA_ARGS__)
#else
#define ZU_MCA_BEGIN(name, ...) ((void)0)
#define ZU_MCA_END(name, ...) ((void)0)
#endif
