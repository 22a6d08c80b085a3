// The build must not contract a*b+c into a fused multiply-add: every float path is stated
// with one rounding per operation. With contraction the product below loses its rounding
// and the result changes (aarch64 always has FMA; x86-64 with -mfma would too).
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
