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
