// RotateRGBU8 and its scalar twin: the worked turns, round trips, the copy for other
// angles, what is read, empty sizes, and the NEON kernel against the twin on random images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZU_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZU_TEST_ASAN 1
#endif
#if defined(ZU_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include "kernels/rotate.h"
#include "support/twins.h"

namespace {

constexpr uint8_t kSentinel = 0xA5;

// Pixels as 3-byte groups; pixel p of a test image holds bytes (p, p + 100, p + 200) mod 256
// so that a swapped channel shows too.
std::vector<uint8_t> Image(const std::vector<int>& pixels) {
    std::vector<uint8_t> v;
    for (int p : pixels) {
        v.push_back(static_cast<uint8_t>(p));
        v.push_back(static_cast<uint8_t>(p + 100));
        v.push_back(static_cast<uint8_t>(p + 200));
    }
    return v;
}

using Kernel = decltype(&zu::RotateRGBU8);

std::vector<uint8_t> Rotate(Kernel kernel, int32_t rotation, const std::vector<uint8_t>& src,
                            int32_t w, int32_t h, int32_t stride) {
    std::vector<uint8_t> dst(static_cast<size_t>(w) * h * 3, kSentinel);
    kernel(rotation, src.data(), w, h, stride, dst.data());
    return dst;
}

class BothRotations : public ::testing::TestWithParam<Kernel> {
 protected:
    std::vector<uint8_t> Rotate(int32_t rotation, const std::vector<uint8_t>& src, int32_t w,
                                int32_t h, int32_t stride) {
        return ::Rotate(GetParam(), rotation, src, w, h, stride);
    }
};

ZU_INSTANTIATE_TWINS(RotateRGBU8, BothRotations, &zu::RotateRGBU8, &zu::RotateRGBU8Scalar);

std::vector<uint8_t> RandomImage(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST_P(BothRotations, WorkedTurns) {
    enum { A = 1, B, P, Q, X, Y, Z };
    const auto square = Image({A, B, P, Q});  // A B / P Q
    EXPECT_EQ(Rotate(90, square, 2, 2, 2), Image({P, A, Q, B}));
    EXPECT_EQ(Rotate(180, square, 2, 2, 2), Image({Q, P, B, A}));
    EXPECT_EQ(Rotate(270, square, 2, 2, 2), Image({B, Q, A, P}));

    const auto row = Image({X, Y, Z});  // 3 x 1: one column of three rows after a quarter turn
    EXPECT_EQ(Rotate(90, row, 3, 1, 3), Image({X, Y, Z}));
    EXPECT_EQ(Rotate(270, row, 3, 1, 3), Image({Z, Y, X}));
    EXPECT_EQ(Rotate(180, row, 3, 1, 3), Image({Z, Y, X}));
}

TEST_P(BothRotations, RoundTrips) {
    const int32_t w = 7, h = 4;
    const auto src = RandomImage(w, h, 1);
    const auto r90 = Rotate(90, src, w, h, w);        // h x w... now w rows of h pixels
    EXPECT_EQ(Rotate(270, r90, h, w, h), src);
    EXPECT_EQ(Rotate(90, r90, h, w, h), Rotate(180, src, w, h, w));
    EXPECT_EQ(Rotate(180, Rotate(180, src, w, h, w), w, h, w), src);
    EXPECT_EQ(Rotate(90, Rotate(270, src, w, h, w), h, w, h), src);
}

// Angles other than 90, 180, 270 copy width x height x 3 bytes, the source taken as dense.
TEST_P(BothRotations, OtherAnglesCopy) {
    const int32_t w = 5, h = 3, stride = 8;
    const auto src = RandomImage(stride, h, 2);
    const std::vector<uint8_t> dense(src.begin(), src.begin() + w * h * 3);
    for (int32_t rotation : {0, 360, -90, 45, -270, 450}) {
        EXPECT_EQ(Rotate(rotation, src, w, h, stride), dense) << "rotation " << rotation;
    }
}

// The pixels beyond width in each source row are never read: the source block ends right
// after the last row's last pixel, and under ASan the gaps between rows are poisoned.
TEST_P(BothRotations, ReadsOnlyWidthPixelsOfEachRow) {
    const int32_t w = 6, h = 5, stride = 9;
    const size_t size = (static_cast<size_t>(stride) * (h - 1) + w) * 3;
    std::unique_ptr<uint8_t[]> src(new uint8_t[size]);
    std::vector<uint8_t> dense(static_cast<size_t>(w) * h * 3);
    std::mt19937 rng(3);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t b = 0; b < stride * 3 && static_cast<size_t>(y * stride * 3 + b) < size; ++b) {
            const uint8_t v = static_cast<uint8_t>(rng());
            src[y * stride * 3 + b] = v;
            if (b < w * 3) dense[(y * w) * 3 + b] = v;
        }
    }
#if defined(ZU_TEST_ASAN)
    for (int32_t y = 0; y + 1 < h; ++y)
        ASAN_POISON_MEMORY_REGION(src.get() + (y * stride + w) * 3, (stride - w) * 3);
#endif
    for (int32_t rotation : {90, 180, 270}) {
        std::vector<uint8_t> got(dense.size(), kSentinel);
        GetParam()(rotation, src.get(), w, h, stride, got.data());
        EXPECT_EQ(got, Rotate(rotation, dense, w, h, w)) << "rotation " << rotation;
    }
#if defined(ZU_TEST_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(src.get(), size);
#endif
}

TEST_P(BothRotations, EmptySizesWriteNothing) {
    const auto src = RandomImage(4, 4, 4);
    for (int32_t rotation : {90, 180, 270, 0}) {
        for (auto wh : {std::pair<int32_t, int32_t>{0, 4}, {4, 0}, {0, 0}, {-2, 4}}) {
            std::vector<uint8_t> dst(48, kSentinel);
            GetParam()(rotation, src.data(), wh.first, wh.second, 4, dst.data());
            EXPECT_EQ(dst, std::vector<uint8_t>(48, kSentinel))
                << "rotation " << rotation << " " << wh.first << "x" << wh.second;
        }
    }
}

// The vector kernel against the twin, in both forms of its turns (the one it takes: on
// x86-64 CPUs with AVX2, 8 x 8 blocks; and the NEON turns always): random sizes around the
// 4 x 4 and 8 x 8 blocks and the shortest vector rows, strides wider than the rows, every
// angle. The source sits in a block that ends with the last row's last pixel (ASan sees an
// overrun); the outputs start with different fills so an unwritten byte shows.
TEST(RotateRGBU8Twin, VectorTurnsMatchScalarOnRandomImages) {
    std::mt19937 rng(20240613);
    std::vector<std::pair<int32_t, int32_t>> sizes = {
        {112, 112}, {1, 1}, {5, 9}, {6, 6}, {7, 4}, {8, 13}, {4, 3},
        {33, 2},    {8, 8}, {9, 16}, {16, 9}, {17, 17}};
    for (int k = 0; k < 60; ++k) {
        sizes.push_back({1 + static_cast<int32_t>(rng() % 40), 1 + static_cast<int32_t>(rng() % 40)});
    }
    for (const auto& wh : sizes) {
        const int32_t w = wh.first, h = wh.second;
        const int32_t stride = w + static_cast<int32_t>(rng() % 4);
        const size_t size = (static_cast<size_t>(stride) * (h - 1) + w) * 3;
        std::unique_ptr<uint8_t[]> src(new uint8_t[size]);
        for (size_t b = 0; b < size; ++b) src[b] = static_cast<uint8_t>(rng());
        for (int32_t rotation : {90, 180, 270, 0}) {
            const size_t out = static_cast<size_t>(w) * h * 3;
            std::vector<uint8_t> a(out, 0x11), neon(out, 0x11), b(out, 0xEE);
            zu::RotateRGBU8(rotation, src.get(), w, h, stride, a.data());
            zu::detail::RotateRGBU8Form(zu::detail::RotateForm::kNeon, rotation, src.get(), w, h,
                                        stride, neon.data());
            zu::RotateRGBU8Scalar(rotation, src.get(), w, h, stride, b.data());
            for (const auto* form : {&a, &neon}) {
                for (size_t i = 0; i < out; ++i) {
                    ASSERT_EQ(int((*form)[i]), int(b[i]))
                        << (form == &a ? "the kernel's turns: " : "NEON turns: ") << w << "x"
                        << h << " stride " << stride << " rotation " << rotation
                        << " destination pixel " << i / 3 << " byte " << i % 3;
                }
            }
        }
    }
}

}  // namespace
