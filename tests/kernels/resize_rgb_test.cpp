// ResizeRGBU8 and ResizeAndPadRGBU8: the copy, enlarge and halve cases, sources one pixel
// wide or tall, the padded canvas and its refusals, and both against a plain loop on
// random sizes and rectangles, in buffers that sit against inaccessible pages.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernels/guarded_buffer.h"
#include "kernels/resize_rgb.h"
#include "support/host_capture.h"
#include "support/log_lines.h"

namespace {

using zutest::GuardedBuffer;
using Bytes = std::vector<uint8_t>;
using Edge = GuardedBuffer::Edge;

// Neighbours and weight (of the first, in 1/2048) of destination sample i.
struct Pick {
    // For a source of two or more samples, second is first + 1 and both lie in 0..src - 1. For a
    // source of one sample both are 0.
    int first, second;
    // Between 0 and 2048; the second neighbour takes the remaining 2048 - w, so the two weights
    // sum to 2048.
    unsigned w;
};

// Maps the centre of destination sample i back onto the source and splits its weight between the
// two samples around that position. Going from 2 to 4 samples, i = 1 gives f = 1.5 * 0.5 - 0.5 =
// 0.25, so the neighbours are 0 and 1 and w is 0.75 * 2048 = 1536. Both sizes must be at least 1.
Pick RefPick(int i, int src, int dst) {
    const double f = (i + 0.5) * (static_cast<double>(src) / dst) - 0.5;
    const int f0 = static_cast<int>(std::floor(f));
    Pick p;
    if (f0 < 0) {
        // The position lies before the centre of the first sample, so that sample takes the full
        // weight. From 2 to 4, i = 0 gives f = -0.25.
        p = {0, 1, 2048};
    } else if (f0 >= src - 1) {
        // At or past the centre of the last sample the full weight goes to the second neighbour.
        // Ending the pair at src - 1 keeps the second index inside the source; from 2 to 4, i = 3
        // gives f = 1.25 and the pair 0, 1 with w = 0.
        p = {src - 2, src - 1, 0};
    } else {
        // f - f0 lies in [0, 1), so the product does not exceed 2048, and the cast drops its
        // fraction.
        p = {f0, f0 + 1, static_cast<unsigned>((f0 - f + 1) * 2048)};
    }
    // With src = 1 the branches above give the pair 0, 1 or the pair -1, 0, each with one index
    // outside the source. Once both are 0 the weight no longer matters, as the two parts add up to
    // the same sample.
    if (src == 1) p.first = p.second = 0;  // the one row or column alone
    return p;
}

// Bilinear resize of packed RGB, rows of sw * 3 bytes with no padding, with the picks worked out
// afresh for each pixel. It is slow but plain, and serves as the expected result for the kernel.
Bytes RefResize(const Bytes& src, int sw, int sh, int dw, int dh) {
    Bytes out(static_cast<size_t>(dw) * dh * 3);
    for (int i = 0; i < dh; ++i) {
        const Pick y = RefPick(i, sh, dh);
        for (int j = 0; j < dw; ++j) {
            const Pick x = RefPick(j, sw, dw);
            for (int k = 0; k < 3; ++k) {
                auto at = [&](int row, int col) -> unsigned {
                    return src[(static_cast<size_t>(row) * sw + col) * 3 + k];
                };
                const unsigned A = at(y.first, x.first), B = at(y.first, x.second);
                const unsigned D = at(y.second, x.first), E = at(y.second, x.second);
                // Each direction contributes a factor of 2048 = 2^11, hence the shift by 22, and
                // truncation happens once, at the end. The largest sum is 255 * 2^22, which fits
                // 32 unsigned bits. With A B / D E = 0 64 / 128 255 and both weights 1536, the sum
                // is 65536 * 1536 + 228864 * 512 = 217841664, which shifts down to 51.
                const unsigned v = ((y.w * A + (2048 - y.w) * D) * x.w +
                                    (y.w * B + (2048 - y.w) * E) * (2048 - x.w)) >>
                                   22;
                out[(static_cast<size_t>(i) * dw + j) * 3 + k] = static_cast<uint8_t>(v);
            }
        }
    }
    return out;
}

// Runs the kernel into a fresh output. The 0xEE fill makes a pixel the kernel skipped show up as a
// mismatch wherever the expected byte differs from it.
Bytes Resize(const Bytes& src, int sw, int sh, int dw, int dh) {
    Bytes out(static_cast<size_t>(dw) * dh * 3, 0xEE);
    zu::ResizeRGBU8(src.data(), out.data(), sw, sh, dw, dh);
    return out;
}

// Takes the low byte of each draw. The generator is passed by reference, so successive calls
// continue one sequence.
Bytes Random(size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// At equal sizes f is exactly i, so each output pixel gives its full weight to its own source
// pixel. The bytes include 0 and 255, so the ends of the range must survive too.
TEST(ResizeRGBU8, TwoByTwoCopiesItself) {
    const Bytes src = {1, 2, 3, 40, 50, 60, 200, 201, 202, 250, 0, 255};
    EXPECT_EQ(Resize(src, 2, 2, 2, 2), src);
}

TEST(ResizeRGBU8, EnlargingTwoByTwoHoldsTheBorderRowsAndColumns) {
    // One channel carries the case, A B / D E = 0 64 / 128 255; the others are constant.
    Bytes src(12, 7);
    src[0] = 0;
    src[3] = 64;
    src[6] = 128;
    src[9] = 255;
    const Bytes out = Resize(src, 2, 2, 4, 4);
    // Positions -0.25, 0.25, 0.75, 1.25: weights of the first neighbour 2048, 1536, 512, 0.
    // Interior: (w A + (2048 - w) B) / 2048, truncated, in each direction.
    const int want[4][4] = {{0, 16, 48, 64},
                            {32, 51, 91, 111},
                            {96, 123, 179, 207},
                            {128, 159, 223, 255}};
    // Entry 1,2 traced: rows weigh 1536 and 512, giving 32 on the left and 111.75 on the right;
    // columns weigh 512 and 1536, giving 8 + 83.8125 = 91.8125, stored as 91.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(out[(i * 4 + j) * 3], want[i][j]) << i << "," << j;
            // The weights sum to 2048 in each direction, so a constant channel must come back
            // unchanged. Any other value would mean that channels mix.
            EXPECT_EQ(out[(i * 4 + j) * 3 + 1], 7) << i << "," << j;
        }
    }
}

// At a factor of 2 the position is 2i + 0.5, so each weight is 1024 and each of the four samples
// counts 2^20 out of 2^22: exactly a quarter, truncated.
TEST(ResizeRGBU8, HalvingAveragesTwoByTwoBlocksTruncated) {
    std::mt19937 rng(3);
    const Bytes src = Random(4 * 4 * 3, rng);
    const Bytes out = Resize(src, 4, 4, 2, 2);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            for (int k = 0; k < 3; ++k) {
                auto s = [&](int y, int x) { return src[(y * 4 + x) * 3 + k]; };
                const int sum = s(2 * i, 2 * j) + s(2 * i, 2 * j + 1) + s(2 * i + 1, 2 * j) +
                                s(2 * i + 1, 2 * j + 1);
                EXPECT_EQ(out[(i * 2 + j) * 3 + k], sum / 4) << i << "," << j << "," << k;
            }
        }
    }
    // The sum is 46 and 46 / 4 = 11.5, so rounding to nearest would give 12 here.
    EXPECT_EQ(Resize({10, 10, 10, 11, 11, 11, 12, 12, 12, 13, 13, 13}, 2, 2, 1, 1),
              (Bytes{11, 11, 11}));
}

// A source one pixel wide or tall has no second column or row: the one it has is used
// alone, and nothing before or after the source is read (guarded buffers).
TEST(ResizeRGBU8, OnePixelSourcesUseTheirOnlyRowOrColumn) {
    std::mt19937 rng(4);
    struct {
        int sw, sh, dw, dh;
    } const cases[] = {{1, 1, 3, 5}, {1, 6, 4, 3}, {6, 1, 3, 4}, {1, 1, 1, 1}, {5, 1, 9, 1}};
    for (const auto& c : cases) {
        // Each case runs with both placements of the buffers, so that a stray access on either
        // side can be caught.
        for (Edge edge : {Edge::kFront, Edge::kBack}) {
            GuardedBuffer src(static_cast<size_t>(c.sw) * c.sh * 3, edge);
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(rng());
            // Copied before the call, so the reference works from the source bytes as they were
            // then.
            const Bytes copy(src.data(), src.data() + src.size());
            GuardedBuffer dst(static_cast<size_t>(c.dw) * c.dh * 3, edge);
            zu::ResizeRGBU8(src.data(), dst.data(), c.sw, c.sh, c.dw, c.dh);
            const Bytes want = RefResize(copy, c.sw, c.sh, c.dw, c.dh);
            EXPECT_EQ(Bytes(dst.data(), dst.data() + dst.size()), want)
                << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
        }
    }
    // A single pixel spreads unchanged; a single row is resized along its length only.
    const Bytes one = {9, 99, 199};
    EXPECT_EQ(Resize(one, 1, 1, 2, 3), (Bytes{9, 99, 199, 9, 99, 199, 9, 99, 199, 9, 99, 199,
                                              9, 99, 199, 9, 99, 199}));
    // Width stays 2, so the columns copy themselves and each of the three output rows must equal
    // the source row.
    const Bytes row = {0, 0, 0, 200, 200, 200};
    const Bytes tall = Resize(row, 2, 1, 2, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Bytes(tall.begin() + 6 * i, tall.begin() + 6 * i + 6), row);
    }
}

// Separates two outcomes that both leave the destination alone: an empty destination is nothing to
// do and passes silently, while a null pointer or an empty source with a real destination is an
// error and is logged.
TEST(ResizeRGBU8, EmptyDestinationOrSourceWritesNothing) {
    Bytes src(48, 5), dst(48, 0xEE);
    zutest::LogCapture quiet;
    zu::ResizeRGBU8(src.data(), dst.data(), 4, 4, 0, 4);
    zu::ResizeRGBU8(src.data(), dst.data(), 4, 4, 4, -1);
    // Null pointers with an empty destination must also stay silent, so the kernel has to test the
    // destination size before the pointers.
    zu::ResizeRGBU8(nullptr, nullptr, 4, 4, 0, 0);
    EXPECT_TRUE(quiet.Lines().empty());
    struct {
        const uint8_t* s;
        uint8_t* d;
        int sw, sh;
    } const cases[] = {{nullptr, dst.data(), 4, 4}, {src.data(), nullptr, 4, 4},
                       {src.data(), dst.data(), 0, 4}, {src.data(), dst.data(), 4, -2}};
    for (const auto& c : cases) {
        // A fresh capture for each case ties the single expected line to this call.
        zutest::LogCapture log;
        zu::ResizeRGBU8(c.s, c.d, c.sw, c.sh, 4, 4);
        const std::vector<zutest::LogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        // The expected text is built from the captured line's own number, so no particular number
        // is fixed here.
        zutest::ExpectLogLine(lines[0], "E", "ResizeRGBU8",
                              zutest::Format("ResizeRGBU8 %d input error!", lines[0].line));
    }
    EXPECT_EQ(dst, Bytes(48, 0xEE));
}

// ---- ResizeAndPadRGBU8 ---------------------------------------------------------------

Bytes RefResizeAndPad(const Bytes& src, const Rect& s, const Rect& d, int cw, int ch) {
    // Rect edges are inclusive, hence the + 1: left 100 and right 129 make 30 columns.
    const int dw = d.right - d.left + 1, dh = d.bottom - d.top + 1;
    // Only the size of s is used. src holds just the pixels of that rectangle, packed from index
    // 0, so its position must not enter the indexing.
    const Bytes r = RefResize(src, s.right - s.left + 1, s.bottom - s.top + 1, dw, dh);
    // Pixels outside d keep this zero, which is the padding the kernel must produce.
    Bytes canvas(static_cast<size_t>(cw) * ch * 3, 0);
    // Nothing here checks bounds: d must lie inside the canvas, or the writes below leave the
    // vector.
    for (int y = d.top; y <= d.bottom; ++y) {
        for (int x = d.left; x <= d.right; ++x) {
            for (int k = 0; k < 3; ++k) {
                canvas[(static_cast<size_t>(y) * cw + x) * 3 + k] =
                    r[(static_cast<size_t>(y - d.top) * dw + (x - d.left)) * 3 + k];
            }
        }
    }
    return canvas;
}

TEST(ResizeAndPadRGBU8, WholeCanvasRectangleLeavesNoZeroPixel) {
    std::mt19937 rng(5);
    Bytes src = Random(30 * 20 * 3, rng);
    // Setting the low bit makes each source byte at least 1. A weighted mean of such bytes,
    // truncated, is still at least 1, so a zero in the canvas can only be a pixel that was not
    // written.
    for (uint8_t& b : src) b |= 1;
    // The source rectangle starts at 100, 50 although the buffer holds just 30 x 20 pixels, so a
    // kernel that indexed by its position would read past the end.
    const Rect s = {100, 50, 129, 69}, d = {0, 0, 15, 23};
    Bytes canvas(16 * 24 * 3, 0);
    zu::ResizeAndPadRGBU8(src.data(), canvas.data(), &s, &d, 16, 24);
    EXPECT_EQ(canvas, Resize(src, 30, 20, 16, 24));
    for (uint8_t b : canvas) ASSERT_NE(b, 0);
}

TEST(ResizeAndPadRGBU8, RectanglesOutsideTheCanvasWriteNothing) {
    const Bytes src(8 * 8 * 3, 9);
    const Rect s = {0, 0, 7, 7};
    // The edges being inclusive, a right edge of 8 is already outside a canvas 8 wide, and {3, 3,
    // 2, 2} has width 2 - 3 + 1 = 0. In the wrapping case right - left + 1 is 2^32, which 32 bits
    // cannot hold, so the check must not rest on a 32-bit width.
    struct {
        const char* what;
        Rect src, dst;
        int cw, ch;
    } const cases[] = {
        {"left of the canvas", s, {-1, 0, 5, 5}, 8, 8},
        {"above the canvas", s, {0, -3, 5, 5}, 8, 8},
        {"past the right edge", s, {4, 0, 8, 5}, 8, 8},
        {"past the bottom edge", s, {0, 4, 5, 9}, 8, 8},
        {"wholly outside", s, {20, 20, 25, 25}, 8, 8},
        {"empty", s, {3, 3, 2, 2}, 8, 8},
        {"no canvas", s, {0, 0, 0, 0}, 0, 8},
        {"empty source", {4, 4, 3, 7}, {0, 0, 5, 5}, 8, 8},
        {"wrapping edges", s, {INT32_MIN, 0, INT32_MAX, 5}, 8, 8},
    };
    for (const auto& c : cases) {
        // The fill must survive whole: a refusal has to come before the canvas is cleared, not
        // just before the pixels are placed.
        Bytes canvas(8 * 8 * 3, 0xAB);
        zutest::LogCapture log;
        zu::ResizeAndPadRGBU8(src.data(), canvas.data(), &c.src, &c.dst, c.cw, c.ch);
        const std::vector<zutest::LogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        zutest::ExpectLogLine(lines[0], "E", "ResizeAndPadRGBU8",
                              zutest::Format("ResizeAndPadRGBU8 %d input error!", lines[0].line));
        EXPECT_EQ(canvas, Bytes(canvas.size(), 0xAB)) << c.what;
    }
    Bytes canvas(8 * 8 * 3, 0xAB);
    const Rect d = {0, 0, 7, 7};
    // One capture spans the three calls below, so each null argument must log one line of its own.
    zutest::LogCapture log;
    zu::ResizeAndPadRGBU8(nullptr, canvas.data(), &s, &d, 8, 8);
    zu::ResizeAndPadRGBU8(src.data(), canvas.data(), nullptr, &d, 8, 8);
    zu::ResizeAndPadRGBU8(src.data(), canvas.data(), &s, nullptr, 8, 8);
    EXPECT_EQ(log.Lines().size(), 3u);
    EXPECT_EQ(canvas, Bytes(canvas.size(), 0xAB));
}

// ---- random sizes against the plain loop ---------------------------------------------

TEST(ResizeRgbRandom, ResizeMatchesThePlainLoop) {
    // The fixed seed and the plain use of rng() with % repeat the same sizes and bytes on each
    // run, so a failing round can be reproduced.
    std::mt19937 rng(777);
    for (int round = 0; round < 150; ++round) {
        const int sw = 1 + static_cast<int>(rng() % 50), sh = 1 + static_cast<int>(rng() % 40);
        // Every tenth round allows widths up to 300, for long output rows; the others stay at 60
        // or less.
        const int dw = 1 + static_cast<int>(rng() % (round % 10 == 0 ? 300 : 60));
        const int dh = 1 + static_cast<int>(rng() % 50);
        const Edge edge = round % 2 ? Edge::kFront : Edge::kBack;
        GuardedBuffer src(static_cast<size_t>(sw) * sh * 3, edge);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(rng());
        const Bytes copy(src.data(), src.data() + src.size());
        GuardedBuffer dst(static_cast<size_t>(dw) * dh * 3, edge, 0xEE);
        zu::ResizeRGBU8(src.data(), dst.data(), sw, sh, dw, dh);
        const Bytes want = RefResize(copy, sw, sh, dw, dh);
        for (size_t i = 0; i < want.size(); ++i) {
            const size_t p = i / 3;
            // The casts to int make a failure print numbers instead of characters.
            ASSERT_EQ(int(dst[i]), int(want[i])) << sw << "x" << sh << " -> " << dw << "x" << dh
                                                 << " row " << p / dw << " column " << p % dw
                                                 << " channel " << i % 3;
        }
    }
}

// Two rounds in three place the rectangle inside the canvas; the third anywhere (crossing
// or outside), which must be refused unless it happens to lie inside.
TEST(ResizeRgbRandom, ResizeAndPadMatchesThePlainCanvas) {
    std::mt19937 rng(778);
    for (int round = 0; round < 220; ++round) {
        const int cw = 1 + static_cast<int>(rng() % 40), ch = 1 + static_cast<int>(rng() % 40);
        const int sw = 1 + static_cast<int>(rng() % 50), sh = 1 + static_cast<int>(rng() % 50);
        // The width is at most cw and left at most cw - dw, so left + dw <= cw; the same holds for
        // the height. These rectangles are inside by construction.
        int dw = 1 + static_cast<int>(rng() % cw), dh = 1 + static_cast<int>(rng() % ch);
        int left = static_cast<int>(rng() % (cw - dw + 1));
        int top = static_cast<int>(rng() % (ch - dh + 1));
        if (round % 3 == 2) {
            dw = 1 + static_cast<int>(rng() % (cw + 8));
            dh = 1 + static_cast<int>(rng() % (ch + 8));
            // Left ranges over -dw..cw + dw - 1. With cw = 10 and dw = 4 that is -4..13, from just
            // off the left side to well past the right one. The cast comes before the subtraction
            // so that the result can be negative.
            left = static_cast<int>(rng() % (cw + 2 * dw)) - dw;
            top = static_cast<int>(rng() % (ch + 2 * dh)) - dh;
        }
        // Here left + dw is one past the last column, so equality with cw still counts as inside.
        const bool inside = left >= 0 && top >= 0 && left + dw <= cw && top + dh <= ch;
        // The offset 7, 3 is arbitrary and must not affect the result, since src holds just the
        // rectangle's own pixels.
        const Rect s = {7, 3, 7 + sw - 1, 3 + sh - 1};
        const Rect d = {left, top, left + dw - 1, top + dh - 1};
        // The placement alternates by 2 and the kind of rectangle by 3, so both kinds meet both
        // placements.
        const Edge edge = round % 2 ? Edge::kFront : Edge::kBack;
        GuardedBuffer src(static_cast<size_t>(sw) * sh * 3, edge);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(rng());
        const Bytes copy(src.data(), src.data() + src.size());
        // The fill is not zero, so padding the kernel failed to clear differs from the expected 0.
        GuardedBuffer canvas(static_cast<size_t>(cw) * ch * 3, edge, 0xEE);
        zutest::LogCapture log;
        zu::ResizeAndPadRGBU8(src.data(), canvas.data(), &s, &d, cw, ch);
        ASSERT_EQ(log.Lines().size(), inside ? 0u : 1u);
        // A refused rectangle must leave the whole canvas as it was. The reference cannot be run
        // for it, as it would index outside its canvas.
        if (!inside) {
            for (size_t i = 0; i < canvas.size(); ++i) {
                ASSERT_EQ(canvas[i], 0xEE) << "refused rectangle " << left << "," << top << " "
                                           << dw << "x" << dh << " wrote byte " << i;
            }
            continue;
        }
        const Bytes want = RefResizeAndPad(copy, s, d, cw, ch);
        for (size_t i = 0; i < want.size(); ++i) {
            const size_t p = i / 3;
            ASSERT_EQ(int(canvas[i]), int(want[i]))
                << "canvas " << cw << "x" << ch << " rect " << left << "," << top << " " << dw
                << "x" << dh << " source " << sw << "x" << sh << " row " << p / cw << " column "
                << p % cw << " channel " << i % 3;
        }
    }
}

}  // namespace
