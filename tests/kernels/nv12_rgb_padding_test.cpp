// CvtNV12ToRGBNormQuantPaddingNeon and its scalar twin: equal to the dense conversion when
// canvas and image agree, the image in the top-left corner of a larger canvas with the rest
// untouched, the info and error lines, the size rejections (negative sizes among them), odd
// widths kept inside the buffers, and the NEON form against the scalar twin on random
// images, canvases and parameters (real NEON on aarch64 under qemu, SIMDe on x86-64).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernels/guarded_buffer.h"
#include "kernels/nv12_rgb.h"
#include "kernels/nv12_rgb_padding.h"
#include "support/host_capture.h"
#include "support/log_lines.h"
#include "support/twins.h"

namespace {

using zutest::GuardedBuffer;
using Bytes = std::vector<uint8_t>;
using Padded = decltype(&zu::CvtNV12ToRGBNormQuantPaddingNeon);

// Both the dense and the padded kernel get these values unchanged, so one set drives the two sides
// of a comparison. The constants below fill it by position, so the member order matters.
struct Params {
    float mean[3];
    float std[3];
    float normMin, normSpan, quantMax;
};
// 255 / 1.9921875 is 128, and 128 over a std of 128 gives scale 1. With the mean and normMin this
// becomes v + 0.5 truncated, which is v again, so normalised and plain outputs have the same
// bytes.
constexpr Params kDriver = {{127.5f, 127.5f, 127.5f}, {128, 128, 128}, -1.0f, 1.9921875f, 255.0f};
// 200 / 1.5 is about 133.3, so the three std values give scales near 2.08, 1.04 and 0.52. Each
// channel gets its own scale and offset, so mixed-up channels would change the output.
constexpr Params kSkewed = {{20.0f, 127.5f, 240.0f}, {64, 128, 256}, -0.5f, 1.5f, 200.0f};

// Keeps the low 8 bits of each draw. The generator is passed by reference, so successive calls
// give different bytes, while the fixed seeds in the tests keep every run the same.
Bytes Random(size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

struct Twin {
    // Compared with the operator name in the captured log lines, so it must match the text the
    // kernel logs, letter for letter.
    const char* name;
    Padded padded;
    decltype(&zu::CvtNV12ToRGBNormQuantNeon) dense;
};
// The instantiation below picks entries 0 and 1 by index, so a further entry would not run until
// it is named there too.
const Twin kTwins[] = {
    {"CvtNV12ToRGBNormQuantPaddingNeon", &zu::CvtNV12ToRGBNormQuantPaddingNeon,
     &zu::CvtNV12ToRGBNormQuantNeon},
    {"CvtNV12ToRGBNormQuantPaddingScalar", &zu::CvtNV12ToRGBNormQuantPaddingScalar,
     &zu::CvtNV12ToRGBNormQuantScalar},
};

class BothTwins : public ::testing::TestWithParam<Twin> {};
ZU_INSTANTIATE_TWINS(Nv12RgbPadding, BothTwins, kTwins[0], kTwins[1]);

// Keeps the argument order in one place: the skip byte goes between std and normMin. The kernel's
// own return value is passed back, 0 for a conversion and -1 for a refusal.
int32_t Convert(Padded f, const uint8_t* yuv, uint8_t* rgb, int iw, int ih, int cw, int ch,
            const Params& p, uint8_t skip) {
    return f(yuv, rgb, iw, ih, cw, ch, p.mean, p.std, skip, p.normMin, p.normSpan, p.quantMax);
}

// Requires exactly one line in the capture, so the caller needs a fresh capture for each call it
// checks. The size assertion also guards lines[0]; when it fails it leaves only this helper, and
// the calling test goes on.
void ExpectInfoLine(const zutest::LogCapture& log, const char* op, int iw, int cw) {
    const std::vector<zutest::LogLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    zutest::ExpectLogLine(
        lines[0], "I", op,
        zutest::Format("imgWidth: %d canvasWidth: %d widthMargin: %d", iw, cw, cw - iw));
}

TEST_P(BothTwins, EqualSizesGiveTheDenseOutput) {
    std::mt19937 rng(1);
    // With 16-column blocks, 112 is seven blocks, 20 is one block and 4 tail columns, 8 is tail
    // only, and 50 is three blocks and 2 tail columns.
    for (const auto& s : {std::pair<int, int>{112, 112}, {20, 6}, {8, 2}, {50, 10}}) {
        const Bytes yuv = Random(static_cast<size_t>(s.first) * s.second * 3 / 2, rng);
        for (const Params& p : {kDriver, kSkewed}) {
            for (uint8_t skip : {uint8_t{0}, uint8_t{1}}) {
                // The two outputs start with different bytes, so a byte that neither conversion
                // writes shows up as a difference.
                Bytes dense(static_cast<size_t>(s.first) * s.second * 3, 0x11);
                Bytes padded(dense.size(), 0x22);
                ASSERT_EQ(GetParam().dense(yuv.data(), dense.data(), s.first, s.second, p.mean,
                                           p.std, skip, p.normMin, p.normSpan, p.quantMax),
                          0);
                // Opened after the dense call and renewed in each pass, so the single line
                // expected below can only come from the padded call.
                zutest::LogCapture log;
                ASSERT_EQ(Convert(GetParam().padded, yuv.data(), padded.data(), s.first, s.second,
                              s.first, s.second, p, skip),
                          0);
                ExpectInfoLine(log, GetParam().name, s.first, s.first);
                ASSERT_EQ(padded, dense) << s.first << "x" << s.second << " skip " << int(skip);
            }
        }
    }
}

// 96 x 96 in 112 x 112: columns 0..95 of rows 0..95 as the dense 96 x 96 conversion, the
// last 16 pixels of those rows and rows 96..111 untouched; the info line says 16.
TEST_P(BothTwins, SmallerImageLandsInTheTopLeftCorner) {
    std::mt19937 rng(2);
    const int iw = 96, ih = 96, cw = 112, ch = 112;
    const Bytes yuv = Random(static_cast<size_t>(iw) * ih * 3 / 2, rng);
    Bytes dense(static_cast<size_t>(iw) * ih * 3);
    ASSERT_EQ(GetParam().dense(yuv.data(), dense.data(), iw, ih, kDriver.mean, kDriver.std, 0,
                               kDriver.normMin, kDriver.normSpan, kDriver.quantMax),
              0);
    Bytes canvas(static_cast<size_t>(cw) * ch * 3, 0xC3);
    zutest::LogCapture log;
    ASSERT_EQ(Convert(GetParam().padded, yuv.data(), canvas.data(), iw, ih, cw, ch, kDriver, 0), 0);
    ExpectInfoLine(log, GetParam().name, iw, cw);
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw * 3; ++x) {
            // The two buffers have different row lengths: 288 bytes in the dense image, 336 in the
            // canvas. Canvas byte 336, the start of row 1, is therefore compared with dense byte
            // 288. The bounds are tested first, so the dense buffer is never indexed outside the
            // image.
            const int want = y < ih && x < iw * 3 ? dense[y * iw * 3 + x] : 0xC3;
            ASSERT_EQ(int(canvas[y * cw * 3 + x]), want) << "row " << y << " byte " << x;
        }
    }
}

TEST_P(BothTwins, RejectedCallsWriteTheirLineAndLeaveTheCanvas) {
    // Larger than any positive size in the table needs, so a case accepted by mistake would show
    // as a failed expectation and not as an overrun.
    const Bytes yuv(200 * 200 * 3 / 2, 128);
    Bytes canvas(200 * 200 * 3, 0x5A);
    const Bytes before = canvas;
    struct {
        // In the last row -16 <= -8, -2 <= 0 and both heights are even, so the parity and fit
        // conditions hold and the refusal has to come from the signs.
        int iw, ih, cw, ch;
    } const sizes[] = {
        {112, 113, 112, 114},  // odd image height
        {112, 112, 112, 113},  // odd canvas height
        {112, 114, 112, 112},  // image taller than the canvas
        {112, 112, 100, 112},  // canvas narrower than the image
        {-4, 8, 16, 8},        // negative sizes pass the comparisons; refused as well
        {8, -2, 16, 8},
        {-16, -2, -8, 0},
    };
    for (const auto& s : sizes) {
        zutest::LogCapture log;
        EXPECT_EQ(Convert(GetParam().padded, yuv.data(), canvas.data(), s.iw, s.ih, s.cw, s.ch,
                      kDriver, 0),
                  -1);
        const std::vector<zutest::LogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        zutest::ExpectLogLine(lines[0], "E", GetParam().name,
                              zutest::Format("invalid param: imgWidth(%d), imgHeight(%d), "
                                             "canvasWidth(%d), canvasHeight(%d)",
                                             s.iw, s.ih, s.cw, s.ch));
        // Compared after each case, so a stray write is reported with the sizes that caused it.
        EXPECT_EQ(canvas, before);
    }
    // Round 0 passes a null image, round 1 a null canvas. The 8 x 8 sizes are valid, which leaves
    // the pointer as the reason for the refusal.
    for (int k = 0; k < 2; ++k) {
        const uint8_t* in = k == 0 ? nullptr : yuv.data();
        uint8_t* out = k == 0 ? canvas.data() : nullptr;
        zutest::LogCapture log;
        EXPECT_EQ(Convert(GetParam().padded, in, out, 8, 8, 8, 8, kDriver, 0), -1);
        const std::vector<zutest::LogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        zutest::ExpectLogLine(lines[0], "E", GetParam().name,
                              zutest::Format("invalid param: pYuv(%p), pRgbU8(%p)",
                                             static_cast<const void*>(in),
                                             static_cast<void*>(out)));
    }
    EXPECT_EQ(canvas, before);
}

// An odd image width passes the checks; only whole 2 x 2 blocks are converted, so the last
// column is neither read nor written. The image buffer ends where its chroma plane ends and
// the canvas where its last row ends.
TEST_P(BothTwins, OddImageWidthStaysInsideTheBuffers) {
    std::mt19937 rng(3);
    // 7 is tail only, 23 is one block and a tail, and 33 leaves just the odd column after two
    // blocks.
    for (int iw : {7, 23, 33}) {
        const int ih = 6, cw = iw + 3, ch = 8;
        for (auto edge : {GuardedBuffer::Edge::kFront, GuardedBuffer::Edge::kBack}) {
            // A chroma row is iw bytes here, not rounded up to a whole pair: width 7 gives 42 + 21
            // = 63 bytes. A kernel that read an eighth chroma byte in the last row would hit the
            // back guard.
            GuardedBuffer yuv(static_cast<size_t>(iw) * ih + static_cast<size_t>(ih / 2) * iw,
                              edge);
            for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = static_cast<uint8_t>(rng());
            GuardedBuffer canvas(static_cast<size_t>(cw) * ch * 3, edge, 0x77);
            zutest::LogCapture log;
            ASSERT_EQ(Convert(GetParam().padded, yuv.data(), canvas.data(), iw, ih, cw, ch,
                              kDriver, 1),
                      0);
            // The even part equals the conversion of the same image cut to even width.
            const int ew = iw - 1;
            Bytes even(static_cast<size_t>(ew) * ih * 3 / 2);
            for (int y = 0; y < ih; ++y) {
                for (int x = 0; x < ew; ++x) even[y * ew + x] = yuv[y * iw + x];
            }
            // Chroma starts at iw * ih and also has a stride of iw. The byte dropped from each row
            // is the first half of an incomplete pair.
            for (int r = 0; r < ih / 2; ++r) {
                for (int x = 0; x < ew; ++x) even[ew * ih + r * ew + x] = yuv[iw * ih + r * iw + x];
            }
            Bytes want(static_cast<size_t>(ew) * ih * 3);
            // Skip is 1 as in the padded call, so the three zeros are not used. Cutting 7, 23 and
            // 33 to 6, 22 and 32 keeps the same number of 16-column blocks, which matters because
            // block and tail results can differ by one.
            ASSERT_EQ(GetParam().dense(even.data(), want.data(), ew, ih, kDriver.mean, kDriver.std,
                                       1, 0, 0, 0),
                      0);
            for (int y = 0; y < ch; ++y) {
                for (int x = 0; x < cw * 3; ++x) {
                    // For width 7 the canvas row has 30 bytes: 0..17 are converted, while 18..29,
                    // the odd column and the margin, must keep the fill.
                    const int w = y < ih && x < ew * 3 ? want[y * ew * 3 + x] : 0x77;
                    ASSERT_EQ(int(canvas[static_cast<size_t>(y) * cw * 3 + x]), w)
                        << "width " << iw << " row " << y << " byte " << x;
                }
            }
        }
    }
}

// ---- NEON against the scalar twin -------------------------------------------------------

TEST(Nv12RgbPaddingTwin, NeonMatchesScalarOnRandomImagesAndCanvases) {
    std::mt19937 rng(20240612);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    zutest::LogCapture log;  // the info line of every call
    for (int round = 0; round < 120; ++round) {
        // Widths run from 1 to 70. Width 1 has no whole 2 x 2 block, so the call must succeed and
        // write nothing.
        const int iw = 1 + static_cast<int>(rng() % 70);
        const int ih = 2 * (1 + static_cast<int>(rng() % 12));
        const int cw = iw + static_cast<int>(rng() % 20);
        // The extra rows are added in twos, since an odd canvas height would be refused.
        const int ch = ih + 2 * static_cast<int>(rng() % 4);
        Params p = kDriver;
        // Every third round keeps the driver's parameters. The others draw their own, with
        // negative std values when round % 7 is 1; std stays at least 0.5 in magnitude and
        // normSpan at least 0.25, so neither is zero.
        if (round % 3 != 0) {
            for (int n = 0; n < 3; ++n) {
                p.mean[n] = 255.0f * unit(rng);
                p.std[n] = (round % 7 == 1 ? -1.0f : 1.0f) * (0.5f + 200.0f * unit(rng));
            }
            p.normMin = -2.0f * unit(rng);
            p.normSpan = 0.25f + 4.0f * unit(rng);
            p.quantMax = 1.0f + 510.0f * unit(rng);
        }
        const uint8_t skip = round % 5 == 0 ? 1 : 0;
        const Bytes yuv =
            Random(static_cast<size_t>(iw) * ih + static_cast<size_t>(ih / 2) * iw, rng);
        Bytes a(static_cast<size_t>(cw) * ch * 3, 0x11), b(a.size(), 0xEE);
        ASSERT_EQ(Convert(&zu::CvtNV12ToRGBNormQuantPaddingNeon, yuv.data(), a.data(), iw, ih, cw,
                          ch, p, skip),
                  0);
        ASSERT_EQ(Convert(&zu::CvtNV12ToRGBNormQuantPaddingScalar, yuv.data(), b.data(), iw, ih, cw,
                      ch, p, skip),
                  0);
        // Clearing the low bit drops an odd last column: width 33 gives 32 columns, or 96 bytes
        // per row.
        const int written = (iw & ~1) * 3;
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw * 3; ++x) {
                const size_t i = static_cast<size_t>(y) * cw * 3 + x;
                if (y < ih && x < written) {
                    ASSERT_EQ(int(a[i]), int(b[i]))
                        << "image " << iw << "x" << ih << " canvas " << cw << "x" << ch
                        << " row " << y << " column " << x / 3 << " channel " << x % 3
                        << (x / 3 < iw / 16 * 16 ? " (block)" : " (tail)");
                } else {
                    // Outside the image each output is checked against its own fill, because the
                    // two fills differ.
                    ASSERT_EQ(a[i], 0x11) << "NEON wrote outside the image, row " << y << " byte "
                                          << x;
                    ASSERT_EQ(b[i], 0xEE) << "scalar wrote outside the image, row " << y
                                          << " byte " << x;
                }
            }
        }
    }
}

}  // namespace
