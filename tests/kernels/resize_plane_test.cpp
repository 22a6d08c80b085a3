// ResizeUcharPlane: the worked cases, what is read and written, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kernels/resize_plane.h"

namespace {

constexpr uint8_t kSentinel = 0xA5;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(dist(rng));
    return v;
}

int32_t Resize(const uint8_t* src, int32_t sw, int32_t sh, int32_t sstride, uint8_t* dst,
               int32_t dw, int32_t dh, int32_t dstride, int32_t channels) {
    return zu::ResizeUcharPlane(src, sw, sh, sstride, dst, dw, dh, dstride,
                                static_cast<float>(sw) / static_cast<float>(dw),
                                static_cast<float>(sh) / static_cast<float>(dh), channels);
}

TEST(ResizeUcharPlane, EqualSizeCopiesBothPlaneForms) {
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

TEST(ResizeUcharPlane, HalvingIsTheTruncatedMeanOfEachBlock) {
    const uint8_t block[] = {10, 11, 12, 13};
    uint8_t out = 0;
    ASSERT_EQ(zu::ResizeUcharPlane(block, 2, 2, 2, &out, 1, 1, 1, 2.0f, 2.0f, 1), 0);
    EXPECT_EQ(out, 11);

    for (int32_t channels : {1, 2}) {
        const int32_t dw = 9, dh = 7, sw = 2 * dw, sh = 2 * dh, stride = sw * channels;
        const auto src = RandomBytes(static_cast<size_t>(stride) * sh, 10 + channels);
        std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh * channels, kSentinel);
        ASSERT_EQ(zu::ResizeUcharPlane(src.data(), sw, sh, stride, dst.data(), dw, dh,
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
TEST(ResizeUcharPlane, EnlargingRepeatsTheBorderSamples) {
    const int32_t sw = 5, sh = 4, dw = 17, dh = 13;
    const auto src = RandomBytes(sw * sh, 21);
    std::vector<uint8_t> out(dw * dh);
    const float sx = static_cast<float>(sw) / dw, sy = static_cast<float>(sh) / dh;
    ASSERT_EQ(zu::ResizeUcharPlane(src.data(), sw, sh, sw, out.data(), dw, dh, dw, sx, sy, 1),
              0);
    EXPECT_EQ(out[0], src[0]);
    EXPECT_EQ(out[dw - 1], src[sw - 1]);
    EXPECT_EQ(out[(dh - 1) * dw], src[(sh - 1) * sw]);
    EXPECT_EQ(out[dh * dw - 1], src[sh * sw - 1]);

    for (int32_t edge : {0, sw - 1}) {  // first and last column: rows only
        std::vector<uint8_t> col(dh);
        ASSERT_EQ(zu::ResizeUcharPlane(src.data() + edge, 1, sh, sw, col.data(), 1, dh, 1, sx,
                                       sy, 1),
                  0);
        const int32_t outCol = edge == 0 ? 0 : dw - 1;
        for (int32_t y = 0; y < dh; ++y) ASSERT_EQ(out[y * dw + outCol], col[y]) << "row " << y;
    }
    for (int32_t edge : {0, sh - 1}) {  // first and last row: columns only
        std::vector<uint8_t> row(dw);
        ASSERT_EQ(zu::ResizeUcharPlane(src.data() + edge * sw, sw, 1, sw, row.data(), dw, 1, dw,
                                       sx, sy, 1),
                  0);
        const int32_t outRow = edge == 0 ? 0 : dh - 1;
        for (int32_t x = 0; x < dw; ++x) ASSERT_EQ(out[outRow * dw + x], row[x]) << "col " << x;
    }
}

// A source one pixel wide has x0 = x1 = 0 for every column: each output row is constant.
TEST(ResizeUcharPlane, OnePixelWideSource) {
    for (int32_t channels : {1, 2}) {
        const int32_t sh = 6, dw = 7, dh = 11;
        const auto src = RandomBytes(sh * channels, 30 + channels);
        std::vector<uint8_t> wide(dw * dh * channels), narrow(dh * channels);
        ASSERT_EQ(zu::ResizeUcharPlane(src.data(), 1, sh, channels, wide.data(), dw, dh,
                                       dw * channels, 1.0f / dw, float(sh) / dh, channels),
                  0);
        ASSERT_EQ(zu::ResizeUcharPlane(src.data(), 1, sh, channels, narrow.data(), 1, dh,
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
TEST(ResizeUcharPlane, ReadsOnlyTheRegion) {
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

TEST(ResizeUcharPlane, EmptyDestinationWritesNothingEmptySourceIsRefused) {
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
        EXPECT_EQ(zu::ResizeUcharPlane(src.data(), c.sw, c.sh, 8, dst.data(), c.dw, c.dh, 8,
                                       1.0f, 1.0f, c.channels),
                  c.result)
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " ch " << c.channels;
    }
    EXPECT_EQ(dst, std::vector<uint8_t>(64, kSentinel));
}

// Column tables wider than the stack form come from the heap; when that fails the resize
// writes nothing and reports -1. Up to 256 columns the heap is not asked.
TEST(ResizeUcharPlane, ColumnTablesThatCannotBeObtained) {
    static int calls;
    calls = 0;
    auto failing = [](size_t) -> zu::detail::Tap* {
        ++calls;
        return nullptr;
    };
    auto release = [](zu::detail::Tap*) {};
    const auto src = RandomBytes(300 * 2, 60);
    std::vector<uint8_t> dst(300 * 2, kSentinel);
    EXPECT_EQ(zu::detail::ResizeUcharPlaneWith(failing, release, src.data(), 300, 2, 300,
                                               dst.data(), 300, 2, 300, 1.0f, 1.0f, 1),
              -1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dst, std::vector<uint8_t>(300 * 2, kSentinel));

    EXPECT_EQ(zu::detail::ResizeUcharPlaneWith(failing, release, src.data(), 256, 2, 300,
                                               dst.data(), 256, 2, 300, 1.0f, 1.0f, 1),
              0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(std::memcmp(dst.data(), src.data(), 256), 0);

    // The heap form proper, with a width that needs it.
    std::vector<uint8_t> wide(300 * 2, kSentinel);
    EXPECT_EQ(zu::ResizeUcharPlane(src.data(), 300, 2, 300, wide.data(), 300, 2, 300, 1.0f,
                                   1.0f, 1),
              0);
    EXPECT_EQ(wide, src);
}

}  // namespace
