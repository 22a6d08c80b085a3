// CropResizeAndPad and ResizeNV12OrNV21Image: the border of the canvas, the scale factors,
// what is read and written, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "kernels/crop_resize_pad.h"
#include "support/nv12_frame.h"

namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr int32_t kCanvas = 112;
constexpr size_t kCanvasBytes = kCanvas * kCanvas * 3 / 2;

// An NV12 frame: height luma rows then height / 2 chroma rows, all `stride` bytes.
// Frames hold exactly the bytes the kernels may read: the chroma plane's height / 2 rows
// follow height luma rows of `stride` bytes.
using zutest::Nv12Frame;
Nv12Frame MakeFrame(int32_t w, int32_t h, int32_t stride) {
    const uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(h) * 3 / 2;
    return Nv12Frame::WithDataSize(w, h, stride, h, bytes);
}

struct Crop {
    int32_t result;
    float scaleW, scaleH;
};

Crop RunCrop(Nv12Frame& f, uint8_t* canvas, const Rect& expand, const Rect& src, const Rect& dst) {
    Crop c{-99, -1.0f, -1.0f};
    c.result = zu::CropResizeAndPad(f.data.data(), f.img.width, f.img.height, f.img.strideWidth,
                                    canvas, kCanvas,
                                    kCanvas, &expand, &src, &dst, &c.scaleW, &c.scaleH);
    return c;
}

// Luma from [200, 250] and chroma from [30, 60], so resized bytes (which stay within one
// below the source range) never look like a border byte or the sentinel.
class CropResizeAndPadTest : public ::testing::Test {
 protected:
    Nv12Frame frame = MakeFrame(200, 160, 208);
    std::vector<uint8_t> canvas = std::vector<uint8_t>(kCanvasBytes, kSentinel);
    void SetUp() override { frame.FillPlanes(7, 200, 250, 30, 60); }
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
            ASSERT_EQ(Luma(i, k), frame.LumaRow(24 + i)[40 + k])
                << "luma row " << i << " col " << k;
    for (int32_t r = 0; r < kCanvas / 2; ++r)
        for (int32_t k = 0; k < kCanvas; ++k)
            ASSERT_EQ(Chroma(r, k), frame.ChromaRow(12 + r)[40 + k])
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
    Nv12Frame nv21 = MakeFrame(200, 160, 208);
    nv21.CopyFrom(frame);
    for (int32_t r = 0; r < 160 / 2; ++r)
        for (int32_t x = 0; x + 1 < 200; x += 2)
            std::swap(nv21.ChromaRow(r)[x], nv21.ChromaRow(r)[x + 1]);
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
    Nv12Frame frame = MakeFrame(70, 50, 76);
    frame.FillPlanes(70, 0, 255, 0, 255);
    std::vector<uint8_t> viaCrop(kCanvasBytes, kSentinel), whole(kCanvasBytes, kSentinel);
    const Rect all{0, 0, 69, 49}, canvasRect{0, 0, 111, 111};
    ASSERT_EQ(RunCrop(frame, viaCrop.data(), all, all, canvasRect).result, 0);
    ASSERT_EQ(zu::ResizeNV12OrNV21Image(frame.Luma(), frame.Chroma(), 70, 50, 76, whole.data(),
                                        whole.data() + kCanvas * kCanvas, kCanvas, kCanvas,
                                        kCanvas),
              0);
    EXPECT_EQ(viaCrop, whole);

    // Separate planes, a destination stride wider than its width: the gaps stay untouched.
    const int32_t dw = 30, dh = 20, dstride = 33;
    std::vector<uint8_t> y(dstride * dh, kSentinel), uv(dstride * dh / 2, kSentinel);
    ASSERT_EQ(zu::ResizeNV12OrNV21Image(frame.Luma(), frame.Chroma(), 70, 50, 76, y.data(),
                                        uv.data(),
                                        dw, dh, dstride),
              0);
    for (int32_t r = 0; r < dh; ++r)
        for (int32_t x = dw; x < dstride; ++x) ASSERT_EQ(y[r * dstride + x], kSentinel);
    for (int32_t r = 0; r < dh / 2; ++r)
        for (int32_t x = dw; x < dstride; ++x) ASSERT_EQ(uv[r * dstride + x], kSentinel);
}

}  // namespace
