// ResizeUcharPlane and its scalar twin: the worked cases, what is read and written, the
// refusals, and the vector kernel against the twin on random planes, sizes, scales and
// offsets, in both forms of its rows: NEON (through SIMDe on x86-64, real NEON on aarch64
// under qemu) and, on x86-64 CPUs with AVX2, the 256-bit rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "kernels/resize_plane.h"
#include "support/twins.h"

namespace {

constexpr uint8_t kSentinel = 0xA5;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(dist(rng));
    return v;
}

using Kernel = decltype(&zu::ResizeUcharPlane);

class BothResizes : public ::testing::TestWithParam<Kernel> {
 protected:
    // The kernel with the scale factors src / dst.
    int32_t Resize(const uint8_t* src, int32_t sw, int32_t sh, int32_t sstride, uint8_t* dst,
                   int32_t dw, int32_t dh, int32_t dstride, int32_t channels) {
        return GetParam()(src, sw, sh, sstride, dst, dw, dh, dstride,
                          static_cast<float>(sw) / static_cast<float>(dw),
                          static_cast<float>(sh) / static_cast<float>(dh), channels);
    }
};

ZU_INSTANTIATE_TWINS(ResizeUcharPlane, BothResizes, &zu::ResizeUcharPlane,
                     &zu::ResizeUcharPlaneScalar);

TEST_P(BothResizes, EqualSizeCopiesBothPlaneForms) {
    for (int32_t channels : {1, 2}) {
        const int32_t w = 37, h = 23, sstride = w * channels + 5, dstride = w * channels + 3;
        const auto src = RandomBytes(static_cast<size_t>(sstride) * h, 1 + channels);
        std::vector<uint8_t> dst(static_cast<size_t>(dstride) * h, kSentinel);
        ASSERT_EQ(Resize(src.data(), w, h, sstride, dst.data(), w, h, dstride, channels), 0);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < dstride; ++x) {
                const uint8_t want = x < w * channels ? src[y * sstride + x] : kSentinel;
                ASSERT_EQ(dst[y * dstride + x], want)
                    << "channels " << channels << " row " << y << " byte " << x;
            }
        }
    }
}

TEST_P(BothResizes, HalvingIsTheTruncatedMeanOfEachBlock) {
    const uint8_t block[] = {10, 11, 12, 13};
    uint8_t out = 0;
    ASSERT_EQ(GetParam()(block, 2, 2, 2, &out, 1, 1, 1, 2.0f, 2.0f, 1), 0);
    EXPECT_EQ(out, 11);

    for (int32_t channels : {1, 2}) {
        const int32_t dw = 9, dh = 7, sw = 2 * dw, sh = 2 * dh, stride = sw * channels;
        const auto src = RandomBytes(static_cast<size_t>(stride) * sh, 10 + channels);
        std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh * channels, kSentinel);
        ASSERT_EQ(GetParam()(src.data(), sw, sh, stride, dst.data(), dw, dh,
                                       dw * channels, 2.0f, 2.0f, channels),
                  0);
        for (int32_t y = 0; y < dh; ++y) {
            for (int32_t x = 0; x < dw; ++x) {
                for (int32_t n = 0; n < channels; ++n) {
                    auto at = [&](int32_t yy, int32_t xx) {
                        return src[yy * stride + xx * channels + n];
                    };
                    const int sum = at(2 * y, 2 * x) + at(2 * y, 2 * x + 1) +
                                    at(2 * y + 1, 2 * x) + at(2 * y + 1, 2 * x + 1);
                    ASSERT_EQ(dst[(y * dw + x) * channels + n], sum / 4)
                        << "channels " << channels << " row " << y << " col " << x
                        << " channel " << n;
                }
            }
        }
    }
}

// Enlarging: the outer output columns and rows fall outside the source and are held at its
// border, so they equal the resize of the source's border column or row alone.
TEST_P(BothResizes, EnlargingRepeatsTheBorderSamples) {
    const int32_t sw = 5, sh = 4, dw = 17, dh = 13;
    const auto src = RandomBytes(sw * sh, 21);
    std::vector<uint8_t> out(dw * dh);
    const float sx = static_cast<float>(sw) / dw, sy = static_cast<float>(sh) / dh;
    ASSERT_EQ(GetParam()(src.data(), sw, sh, sw, out.data(), dw, dh, dw, sx, sy, 1),
              0);
    EXPECT_EQ(out[0], src[0]);
    EXPECT_EQ(out[dw - 1], src[sw - 1]);
    EXPECT_EQ(out[(dh - 1) * dw], src[(sh - 1) * sw]);
    EXPECT_EQ(out[dh * dw - 1], src[sh * sw - 1]);

    for (int32_t edge : {0, sw - 1}) {  // first and last column: rows only
        std::vector<uint8_t> col(dh);
        ASSERT_EQ(GetParam()(src.data() + edge, 1, sh, sw, col.data(), 1, dh, 1, sx,
                                       sy, 1),
                  0);
        const int32_t outCol = edge == 0 ? 0 : dw - 1;
        for (int32_t y = 0; y < dh; ++y) ASSERT_EQ(out[y * dw + outCol], col[y]) << "row " << y;
    }
    for (int32_t edge : {0, sh - 1}) {  // first and last row: columns only
        std::vector<uint8_t> row(dw);
        ASSERT_EQ(GetParam()(src.data() + edge * sw, sw, 1, sw, row.data(), dw, 1, dw,
                                       sx, sy, 1),
                  0);
        const int32_t outRow = edge == 0 ? 0 : dh - 1;
        for (int32_t x = 0; x < dw; ++x) ASSERT_EQ(out[outRow * dw + x], row[x]) << "col " << x;
    }
}

// A source one pixel wide has x0 = x1 = 0 for every column: each output row is constant.
TEST_P(BothResizes, OnePixelWideSource) {
    for (int32_t channels : {1, 2}) {
        const int32_t sh = 6, dw = 7, dh = 11;
        const auto src = RandomBytes(sh * channels, 30 + channels);
        std::vector<uint8_t> wide(dw * dh * channels), narrow(dh * channels);
        ASSERT_EQ(GetParam()(src.data(), 1, sh, channels, wide.data(), dw, dh,
                                       dw * channels, 1.0f / dw, float(sh) / dh, channels),
                  0);
        ASSERT_EQ(GetParam()(src.data(), 1, sh, channels, narrow.data(), 1, dh,
                                       channels, 1.0f / dw, float(sh) / dh, channels),
                  0);
        for (int32_t y = 0; y < dh; ++y)
            for (int32_t x = 0; x < dw; ++x)
                for (int32_t n = 0; n < channels; ++n)
                    ASSERT_EQ(wide[(y * dw + x) * channels + n], narrow[y * channels + n])
                        << "channels " << channels << " row " << y << " col " << x;
    }
}

// Only the first srcWidth x channels bytes of each source row are read: the source sits in a
// heap block that ends right after the last row's last read byte (ASan sees any overrun),
// and the padding between rows does not change the result.
TEST_P(BothResizes, ReadsOnlyTheRegion) {
    const int32_t channels = 2, sw = 13, sh = 9, stride = 40, dw = 21, dh = 5;
    const size_t size = static_cast<size_t>(stride) * (sh - 1) + sw * channels;
    std::vector<uint8_t> outs[2];
    for (int pass = 0; pass < 2; ++pass) {
        std::unique_ptr<uint8_t[]> src(new uint8_t[size]);
        const auto values = RandomBytes(size, 40);
        for (size_t k = 0; k < size; ++k) {
            const bool padding = static_cast<int32_t>(k % stride) >= sw * channels;
            src[k] = padding ? static_cast<uint8_t>(pass * 255) : values[k];
        }
        outs[pass].assign(dw * dh * channels, kSentinel);
        ASSERT_EQ(Resize(src.get(), sw, sh, stride, outs[pass].data(), dw, dh, dw * channels,
                         channels),
                  0);
    }
    EXPECT_EQ(outs[0], outs[1]);
}

TEST_P(BothResizes, EmptyDestinationWritesNothingEmptySourceIsRefused) {
    const auto src = RandomBytes(64, 50);
    std::vector<uint8_t> dst(64, kSentinel);
    const struct {
        int32_t sw, sh, dw, dh, channels, result;
    } cases[] = {
        {4, 4, 0, 4, 1, 0},  {4, 4, 4, 0, 1, 0},  {4, 4, -3, 4, 1, 0}, {4, 4, 4, 4, 0, 0},
        {0, 4, 4, 4, 1, -1}, {4, 0, 4, 4, 2, -1}, {-1, 4, 4, 4, 1, -1},
        {0, 0, 0, 0, 1, 0},  // empty both ways: nothing to do
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetParam()(src.data(), c.sw, c.sh, 8, dst.data(), c.dw, c.dh, 8,
                                       1.0f, 1.0f, c.channels),
                  c.result)
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " ch " << c.channels;
    }
    EXPECT_EQ(dst, std::vector<uint8_t>(64, kSentinel));
}

// Tables longer than the stack form come from the heap; when that fails the resize writes
// nothing and reports -1. Up to its stack limit the heap is not asked: destination rows of
// 128 bytes for the NEON kernel, 256 columns for the twin.
TEST(ResizeUcharPlaneHeap, TablesThatCannotBeObtained) {
    static int calls;
    const zu::detail::TableHeap failing = {[](size_t) -> void* {
                                               ++calls;
                                               return nullptr;
                                           },
                                           [](void*) {}};
    using With = decltype(&zu::detail::ResizeUcharPlaneWith);
    const struct {
        const char* name;
        With with;
        int32_t stackWidth, channels;  // widest destination on the stack
    } kernels[] = {
        {"Neon", &zu::detail::ResizeUcharPlaneWith, 128, 1},
        {"Neon", &zu::detail::ResizeUcharPlaneWith, 64, 2},
        {"Scalar", &zu::detail::ResizeUcharPlaneScalarWith, 256, 1},
        {"Scalar", &zu::detail::ResizeUcharPlaneScalarWith, 256, 2},
    };
    for (const auto& k : kernels) {
        const int32_t ch = k.channels, wide = k.stackWidth + 1, stride = 300 * ch;
        const auto src = RandomBytes(static_cast<size_t>(stride) * 2, 60);
        std::vector<uint8_t> dst(src.size(), kSentinel);
        calls = 0;
        EXPECT_EQ(k.with(failing, src.data(), wide, 2, stride, dst.data(), wide, 2, stride, 1.0f,
                         1.0f, ch),
                  -1)
            << k.name << " channels " << ch;
        EXPECT_EQ(calls, 1) << k.name;
        EXPECT_EQ(dst, std::vector<uint8_t>(src.size(), kSentinel)) << k.name;

        EXPECT_EQ(k.with(failing, src.data(), k.stackWidth, 2, stride, dst.data(), k.stackWidth,
                         2, stride, 1.0f, 1.0f, ch),
                  0)
            << k.name << " channels " << ch;
        EXPECT_EQ(calls, 1) << k.name;
        EXPECT_EQ(std::memcmp(dst.data(), src.data(), static_cast<size_t>(k.stackWidth) * ch), 0)
            << k.name;

        // The heap form proper, with a width that needs it.
        std::vector<uint8_t> heapDst(src.size(), kSentinel);
        EXPECT_EQ(k.with(zu::detail::DefaultTableHeap(), src.data(), 300, 2, stride,
                         heapDst.data(), 300, 2, stride, 1.0f, 1.0f, ch),
                  0)
            << k.name;
        EXPECT_EQ(heapDst, src) << k.name;
    }
}

// ---- NEON kernel against the scalar twin -----------------------------------------------

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct TwinCase {
    int32_t sw, sh, dw, dh, channels;
    float scaleX, scaleY;
    int32_t srcPad, dstPad;  // bytes beyond a row's pixels
};

void CompareOutputs(const TwinCase& c, const std::vector<uint8_t>& a,
                    const std::vector<uint8_t>& b, const char* form);

// One random plane resized by the scalar twin and by each form of the vector kernel's rows
// (the NEON rows, and the form ResizeUcharPlane takes: on x86-64 CPUs with AVX2, the 256-bit
// rows wherever they apply) into outputs pre-filled with different bytes. The source sits
// in a heap block that ends with its last read byte (ASan sees an overrun); rows are srcPad
// bytes longer than their pixels. Every written byte must agree and every byte between rows
// must keep its fill.
void CompareTwins(const TwinCase& c, std::mt19937& rng) {
    const int32_t sstride = c.sw * c.channels + c.srcPad;
    const int32_t dstride = c.dw * c.channels + c.dstPad;
    const size_t srcSize = static_cast<size_t>(sstride) * (c.sh - 1) + c.sw * c.channels;
    std::unique_ptr<uint8_t[]> src(new uint8_t[srcSize]);
    // Mostly random bytes; sometimes only the extremes, which stress the clamp to 255.
    const bool extremes = rng() % 4 == 0;
    for (size_t k = 0; k < srcSize; ++k) {
        src[k] = extremes ? static_cast<uint8_t>((rng() & 1) * 255) : static_cast<uint8_t>(rng());
    }
    const size_t dstSize = static_cast<size_t>(dstride) * c.dh;
    std::vector<uint8_t> b(dstSize, 0xEE);
    ASSERT_EQ(zu::ResizeUcharPlaneScalar(src.get(), c.sw, c.sh, sstride, b.data(), c.dw, c.dh,
                                         dstride, c.scaleX, c.scaleY, c.channels),
              0);
    for (const auto form : {zu::detail::PlaneForm::kNeon, zu::detail::PlaneForm::kBest}) {
        std::vector<uint8_t> a(dstSize, 0x11);
        ASSERT_EQ(zu::detail::ResizeUcharPlaneForm(form, zu::detail::DefaultTableHeap(),
                                                   src.get(), c.sw, c.sh, sstride, a.data(), c.dw,
                                                   c.dh, dstride, c.scaleX, c.scaleY, c.channels),
                  0);
        ASSERT_NO_FATAL_FAILURE(CompareOutputs(c, a, b, form == zu::detail::PlaneForm::kNeon
                                                            ? "NEON rows"
                                                            : "ResizeUcharPlane's rows"));
    }
}

// The vector output `a` (filled with 0x11) against the twin's `b` (filled with 0xEE).
void CompareOutputs(const TwinCase& c, const std::vector<uint8_t>& a,
                    const std::vector<uint8_t>& b, const char* form) {
    const int32_t dstride = c.dw * c.channels + c.dstPad;
    auto where = [&c, form](int32_t y, int32_t x) {
        return std::string(form) + ": " + std::to_string(c.sw) + "x" + std::to_string(c.sh) +
               " -> " + std::to_string(c.dw) + "x" + std::to_string(c.dh) + " ch " +
               std::to_string(c.channels) + " scale " + std::to_string(c.scaleX) + "/" +
               std::to_string(c.scaleY) + " row " + std::to_string(y) + " byte " +
               std::to_string(x);
    };
    for (int32_t y = 0; y < c.dh; ++y) {
        for (int32_t x = 0; x < dstride; ++x) {
            const size_t at = static_cast<size_t>(y) * dstride + x;
            if (x < c.dw * c.channels) {
                ASSERT_EQ(int(a[at]), int(b[at])) << where(y, x);
            } else {
                ASSERT_EQ(a[at], 0x11) << where(y, x) << " (gap written)";
                ASSERT_EQ(b[at], 0xEE) << where(y, x) << " (gap written)";
            }
        }
    }
}

TEST(ResizeUcharPlaneTwin, VectorRowsMatchScalarOnRandomPlanes) {
    std::mt19937 rng(20240612);
    auto size = [&](int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
    };
    std::vector<TwinCase> cases = {
        {320, 320, 112, 112, 1, 320.0f / 112, 320.0f / 112, 0, 0},  // a 200 px face
        {160, 160, 56, 56, 2, 320.0f / 112, 320.0f / 112, 0, 0},
        {96, 96, 110, 110, 1, 96.0f / 110, 96.0f / 110, 5, 2},      // a 60 px face, enlarged
        {640, 640, 112, 112, 1, 640.0f / 112, 640.0f / 112, 0, 0},  // 400 px: wide windows
        {7, 5, 112, 112, 2, 7.0f / 112, 5.0f / 112, 1, 0},          // tiny source
        {1, 1, 9, 3, 1, 1.0f / 9, 1.0f / 3, 0, 0},
        {17, 3, 200, 4, 1, 17.0f / 200, 0.75f, 3, 7},               // heap tables
        // Destination rows computed in pairs that share source rows: enlarging (both rows
        // of a pair from the same two source rows, or the second's upper row the first's
        // lower one), shrinking by less than 2 (the latter), and odd heights (a last row
        // alone).
        {40, 20, 48, 81, 1, 40.0f / 48, 20.0f / 81, 0, 0},
        {24, 30, 33, 47, 2, 24.0f / 33, 30.0f / 47, 2, 1},
        {90, 60, 70, 45, 1, 90.0f / 70, 60.0f / 45, 0, 3},
        {60, 45, 40, 31, 2, 60.0f / 40, 45.0f / 31, 1, 0},
    };
    // Scale factors that have nothing to do with the sizes, and the odd ones.
    const float odd[] = {0.0f, -1.5f, kNaN, kInf, -kInf, 1e-30f, 1e30f, 0.3f, 7.9f, 1.0f};
    for (int round = 0; round < 160; ++round) {
        TwinCase c;
        c.channels = 1 + static_cast<int32_t>(rng() % 3 == 0);
        c.sw = size(1, round % 8 == 0 ? 400 : 90);
        c.sh = size(1, 60);
        c.dw = size(1, round % 5 == 0 ? 150 : 70);
        c.dh = size(1, 40);
        c.scaleX = static_cast<float>(c.sw) / static_cast<float>(c.dw);
        c.scaleY = static_cast<float>(c.sh) / static_cast<float>(c.dh);
        if (round % 7 == 3) c.scaleX = odd[rng() % 10];
        if (round % 7 == 5) c.scaleY = odd[rng() % 10];
        if (round % 11 == 4) c.channels = 3;
        c.srcPad = size(0, 9);
        c.dstPad = size(0, 5);
        cases.push_back(c);
    }
    for (const TwinCase& c : cases) ASSERT_NO_FATAL_FAILURE(CompareTwins(c, rng));
}

// On x86-64 CPUs with AVX2, ResizeUcharPlane takes the 256-bit rows for the face canvas's
// planes (so the comparison above covers them there), one- and two-register windows alike,
// and the NEON rows where those do not apply.
TEST(ResizeUcharPlaneTwin, FaceCanvasPlanesTakeTheAvx2RowsWhereTheCpuHasThem) {
    using zu::detail::PlaneFormIsAvx2;
#if defined(__x86_64__)
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this CPU has no AVX2";
    EXPECT_TRUE(PlaneFormIsAvx2(320, 112, 320.0f / 112, 1));   // 200 px face, luma
    EXPECT_TRUE(PlaneFormIsAvx2(160, 56, 320.0f / 112, 2));    // its chroma pairs
    EXPECT_TRUE(PlaneFormIsAvx2(640, 112, 640.0f / 112, 1));   // 400 px: 32-byte windows
    EXPECT_TRUE(PlaneFormIsAvx2(96, 110, 96.0f / 110, 1));     // enlarged
    EXPECT_FALSE(PlaneFormIsAvx2(3000, 112, 3000.0f / 112, 1));  // groups read loose bytes
    EXPECT_FALSE(PlaneFormIsAvx2(10, 112, 10.0f / 112, 1));      // rows shorter than a window
#else
    EXPECT_FALSE(PlaneFormIsAvx2(320, 112, 320.0f / 112, 1));
#endif
}

}  // namespace
