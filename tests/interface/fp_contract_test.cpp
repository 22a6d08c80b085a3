// The numeric guard of float contraction, for builds whose target has a fused multiply-add
// (aarch64): there, without -ffp-contract=off, the compiler fuses a * b + c below into one
// FMA and the test fails. It checks the flags this test file is compiled with, which come
// from the same top-level add_compile_options as the core's. On the x86-64 host (baseline
// x86-64-v2, no FMA) nothing can be fused, so it passes with or without the flag; there
// the core's own compile commands are checked instead (the ctest core_fp_contract,
// tests/check_fp_contract.cmake).
#include <gtest/gtest.h>

namespace {
float MulAdd(float a, float b, float c) { return a * b + c; }
}  // namespace

TEST(FloatContract, ProductIsRoundedBeforeTheSum) {
    volatile float a = 1.0f + 0x1p-12f;  // a*a = 1 + 2^-11 + 2^-24: the last term is lost
    volatile float c = -(1.0f + 0x1p-11f);
    const float unfused = MulAdd(a, a, c);
    EXPECT_EQ(unfused, 0.0f) << "a*b+c was fused: build with -ffp-contract=off";
}
