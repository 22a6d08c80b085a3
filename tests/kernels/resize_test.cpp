// ResizeUcharPlane, CropResizeAndPad and ResizeNV12OrNV21Image: the worked cases, the
// border of the canvas, what is read and written, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kernels/resize.h"

namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr int32_t kCanvas = 112;
constexpr size_t kCanvasBytes = kCanvas * kCanvas * 3 / 2;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(dist(rng));
    return v;
}

// An NV12 frame: height luma rows then height / 2 chroma rows, all `stride` bytes.
struct Frame {
    int32_t width, height, stride;
    std::vector<uint8_t> data;
    Frame(int32_t w, int32_t h, int32_t s) : width(w), height(h), stride(s) {
        data.assign(static_cast<size_t>(s) * h * 3 / 2, 0);
    }
    uint8_t* Y(int32_t row = 0) { return data.data() + row * stride; }
    uint8_t* UV(int32_t row = 0) { return data.data() + (height + row) * stride; }
    // Luma values in [ylo, yhi], chroma in [clo, chi], padding bytes 0xEE.
    void Fill(uint32_t seed, int ylo = 0, int yhi = 255, int clo = 0, int chi = 255) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> y(ylo, yhi), c(clo, chi);
        for (int32_t r = 0; r < height; ++r)
            for (int32_t x = 0; x < stride; ++x)
                Y(r)[x] = x < width ? static_cast<uint8_t>(y(rng)) : 0xEE;
        for (int32_t r = 0; r < height / 2; ++r)
            for (int32_t x = 0; x < stride; ++x)
                UV(r)[x] = x < width ? static_cast<uint8_t>(c(rng)) : 0xEE;
    }
};

struct Crop {
    int32_t result;
    float scaleW, scaleH;
};

Crop RunCrop(Frame& f, uint8_t* canvas, const Rect& expand, const Rect& src, const Rect& dst) {
    Crop c{-99, -1.0f, -1.0f};
    c.result = zu::CropResizeAndPad(f.data.data(), f.width, f.height, f.stride, canvas, kCanvas,
                                    kCanvas, &expand, &src, &dst, &c.scaleW, &c.scaleH);
    return c;
}

int32_t Resize(const uint8_t* src, int32_t sw, int32_t sh, int32_t sstride, uint8_t* dst,
               int32_t dw, int32_t dh, int32_t dstride, int32_t channels) {
    return zu::ResizeUcharPlane(src, sw, sh, sstride, dst, dw, dh, dstride,
                                static_cast<float>(sw) / static_cast<float>(dw),
                                static_cast<float>(sh) / static_cast<float>(dh), channels);
}

// ---- ResizeUcharPlane ----------------------------------------------------------------------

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
    auto failing = [](size_t) -> zu::detail::ColumnTap* {
        ++calls;
        return nullptr;
    };
    auto release = [](zu::detail::ColumnTap*) {};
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

// ---- CropResizeAndPad ----------------------------------------------------------------------

// Luma from [200, 250] and chroma from [30, 60], so resized bytes (which stay within one
// below the source range) never look like a border byte or the sentinel.
class CropResizeAndPadTest : public ::testing::Test {
 protected:
    Frame frame{200, 160, 208};
    std::vector<uint8_t> canvas = std::vector<uint8_t>(kCanvasBytes, kSentinel);
    void SetUp() override { frame.Fill(7, 200, 250, 30, 60); }
    uint8_t Luma(int32_t row, int32_t col) const { return canvas[row * kCanvas + col]; }
    uint8_t Chroma(int32_t row, int32_t byte) const {
        return canvas[(kCanvas + row) * kCanvas + byte];
    }
};

TEST_F(CropResizeAndPadTest, BorderLiesExactlyOutsideTheDestination) {
    const Rect dst{10, 20, 101, 91};
    const Crop c = RunCrop(frame, canvas.data(), {0, 0, 223, 447}, {4, 6, 187, 149}, dst);
    ASSERT_EQ(c.result, 0);
    for (int32_t i = 0; i < kCanvas; ++i) {
        for (int32_t k = 0; k < kCanvas; ++k) {
            const bool border = i <= 19 || i >= 92 || k <= 9 || k >= 102;
            const uint8_t v = Luma(i, k);
            if (border) {
                ASSERT_EQ(v, 16) << "luma row " << i << " col " << k;
            } else {
                ASSERT_TRUE(v >= 199 && v <= 250) << "luma row " << i << " col " << k << ": "
                                                  << int(v);
            }
        }
    }
    for (int32_t r = 0; r < kCanvas / 2; ++r) {
        for (int32_t k = 0; k < kCanvas; ++k) {
            const bool border = r <= 9 || r >= 46 || k <= 9 || k >= 102;
            const uint8_t v = Chroma(r, k);
            if (border) {
                ASSERT_EQ(v, 128) << "chroma row " << r << " byte " << k;
            } else {
                ASSERT_TRUE(v >= 29 && v <= 60) << "chroma row " << r << " byte " << k << ": "
                                                << int(v);
            }
        }
    }
}

TEST_F(CropResizeAndPadTest, ScaleFactorsRelateTheCanvasToTheEnlargedRectangle) {
    const struct {
        Rect expand;
        float scaleW, scaleH;
    } cases[] = {
        {{0, 0, 223, 447}, 0.5f, 0.25f},
        {{72, 72, 231, 231}, 112.0f / 160.0f, 112.0f / 160.0f},
        {{-266, -92, 69, 393}, 112.0f / 336.0f, 112.0f / 486.0f},
    };
    for (const auto& c : cases) {
        const Crop r = RunCrop(frame, canvas.data(), c.expand, {0, 0, 111, 111}, {0, 0, 111, 111});
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.scaleW, c.scaleW);
        EXPECT_EQ(r.scaleH, c.scaleH);
    }
}

// Equal sizes copy the region byte for byte in both planes; the whole canvas is then the
// copy and no border byte is left.
TEST_F(CropResizeAndPadTest, FullCanvasAtEqualSizeIsACopyWithoutBorder) {
    const Rect src{40, 24, 151, 135};
    ASSERT_EQ(RunCrop(frame, canvas.data(), src, src, {0, 0, 111, 111}).result, 0);
    for (int32_t i = 0; i < kCanvas; ++i)
        for (int32_t k = 0; k < kCanvas; ++k)
            ASSERT_EQ(Luma(i, k), frame.Y(24 + i)[40 + k]) << "luma row " << i << " col " << k;
    for (int32_t r = 0; r < kCanvas / 2; ++r)
        for (int32_t k = 0; k < kCanvas; ++k)
            ASSERT_EQ(Chroma(r, k), frame.UV(12 + r)[40 + k])
                << "chroma row " << r << " byte " << k;
}

// Whatever the destination, every canvas byte is written: nothing of an earlier face stays.
TEST_F(CropResizeAndPadTest, EveryCanvasByteIsWritten) {
    const struct {
        Rect src, dst;
    } cases[] = {
        {{0, 0, 199, 159}, {0, 0, 111, 111}},     // full canvas, shrinking
        {{0, 0, 199, 159}, {88, 22, 111, 111}},   // a corner
        {{10, 10, 29, 49}, {20, 20, 89, 89}},     // enlarging into the middle
        {{0, 0, 69, 93}, {0, 10, 85, 109}},
        {{0, 0, 199, 159}, {112, 0, 111, 111}},   // empty: all border
        {{0, 0, 199, 159}, {0, 112, 111, 111}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> fresh(kCanvasBytes, kSentinel);
        ASSERT_EQ(RunCrop(frame, fresh.data(), {0, 0, 223, 223}, c.src, c.dst).result, 0);
        for (size_t k = 0; k < kCanvasBytes; ++k) {
            ASSERT_NE(fresh[k], kSentinel) << "byte " << k << " of dst (" << c.dst.left << ", "
                                           << c.dst.top << ", " << c.dst.right << ", "
                                           << c.dst.bottom << ")";
        }
    }
}

// NV12 and NV21 of the same frame: the same luma, chroma pairs in swapped order.
TEST_F(CropResizeAndPadTest, Nv21KeepsItsChromaOrder) {
    Frame nv21 = frame;
    for (int32_t r = 0; r < nv21.height / 2; ++r)
        for (int32_t x = 0; x + 1 < nv21.width; x += 2) std::swap(nv21.UV(r)[x], nv21.UV(r)[x + 1]);
    std::vector<uint8_t> other(kCanvasBytes, kSentinel);
    const Rect src{6, 8, 177, 131}, dst{4, 10, 105, 95};
    ASSERT_EQ(RunCrop(frame, canvas.data(), {0, 0, 199, 159}, src, dst).result, 0);
    ASSERT_EQ(RunCrop(nv21, other.data(), {0, 0, 199, 159}, src, dst).result, 0);
    ASSERT_EQ(std::memcmp(canvas.data(), other.data(), kCanvas * kCanvas), 0);
    for (int32_t r = 0; r < kCanvas / 2; ++r) {
        for (int32_t k = 0; k < kCanvas; k += 2) {
            ASSERT_EQ(Chroma(r, k), other[(kCanvas + r) * kCanvas + k + 1]) << r << ", " << k;
            ASSERT_EQ(Chroma(r, k + 1), other[(kCanvas + r) * kCanvas + k]) << r << ", " << k;
        }
    }
}

// Regions that would make the resize read outside the frame or write outside the canvas
// are refused before anything is written. The odd-width frame sits in a buffer of exactly
// stride x height x 3 / 2 bytes, so ASan would see a read past its end.
TEST(CropResizeAndPad, RegionsOutsideTheBuffersAreRefused) {
    const int32_t w = 641, h = 480;
    std::unique_ptr<uint8_t[]> img(new uint8_t[static_cast<size_t>(w) * h * 3 / 2]());
    const struct {
        Rect src, dst;
        const char* what;
    } cases[] = {
        // A crop of a face at the right edge of an odd-width frame: AlignEven(641) - 1 =
        // 641 is one column beyond it; with stride 641 the last chroma row's pair would be
        // read one byte past the frame.
        {{590, 400, 641, 479}, {0, 10, 85, 109}, "source one byte beyond the frame"},
        {{0, 470, 63, 481}, {0, 0, 111, 111}, "source rows below the frame"},
        {{-2, 0, 63, 63}, {0, 0, 111, 111}, "source before the frame"},
        {{0, 0, 63, 63}, {0, 0, 113, 111}, "destination wider than the canvas"},
        {{0, 0, 63, 63}, {-2, 0, 109, 111}, "destination left of the canvas"},
        {{0, 0, 63, 63}, {0, 2, 111, 113}, "destination below the canvas"},
        {{10, 0, 9, 63}, {0, 0, 111, 111}, "empty source, destination not empty"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> canvas(kCanvasBytes, kSentinel);
        float sw = -1.0f, sh = -1.0f;
        const Rect expand{0, 0, 223, 223};
        EXPECT_EQ(zu::CropResizeAndPad(img.get(), w, h, w, canvas.data(), kCanvas, kCanvas,
                                       &expand, &c.src, &c.dst, &sw, &sh),
                  -1)
            << c.what;
        EXPECT_EQ(canvas, std::vector<uint8_t>(kCanvasBytes, kSentinel)) << c.what;
        EXPECT_EQ(sw, -1.0f) << c.what;
    }
    // The same crop one column narrower is inside and works.
    std::vector<uint8_t> canvas(kCanvasBytes, kSentinel);
    float sw = 0, sh = 0;
    const Rect expand{590, 400, 653, 479}, src{590, 400, 639, 479}, dst{0, 10, 85, 109};
    EXPECT_EQ(zu::CropResizeAndPad(img.get(), w, h, w, canvas.data(), kCanvas, kCanvas, &expand,
                                   &src, &dst, &sw, &sh),
              0);
}

// ---- ResizeNV12OrNV21Image -------------------------------------------------------------------

// The whole-image form is the crop of the whole frame onto the whole destination.
TEST(ResizeNV12OrNV21Image, MatchesTheCropOfTheWholeFrame) {
    Frame frame(70, 50, 76);
    frame.Fill(70);
    std::vector<uint8_t> viaCrop(kCanvasBytes, kSentinel), whole(kCanvasBytes, kSentinel);
    const Rect all{0, 0, 69, 49}, canvasRect{0, 0, 111, 111};
    ASSERT_EQ(RunCrop(frame, viaCrop.data(), all, all, canvasRect).result, 0);
    ASSERT_EQ(zu::ResizeNV12OrNV21Image(frame.Y(), frame.UV(), 70, 50, 76, whole.data(),
                                        whole.data() + kCanvas * kCanvas, kCanvas, kCanvas,
                                        kCanvas),
              0);
    EXPECT_EQ(viaCrop, whole);

    // Separate planes, a destination stride wider than its width: the gaps stay untouched.
    const int32_t dw = 30, dh = 20, dstride = 33;
    std::vector<uint8_t> y(dstride * dh, kSentinel), uv(dstride * dh / 2, kSentinel);
    ASSERT_EQ(zu::ResizeNV12OrNV21Image(frame.Y(), frame.UV(), 70, 50, 76, y.data(), uv.data(),
                                        dw, dh, dstride),
              0);
    for (int32_t r = 0; r < dh; ++r)
        for (int32_t x = dw; x < dstride; ++x) ASSERT_EQ(y[r * dstride + x], kSentinel);
    for (int32_t r = 0; r < dh / 2; ++r)
        for (int32_t x = dw; x < dstride; ++x) ASSERT_EQ(uv[r * dstride + x], kSentinel);
}

}  // namespace
