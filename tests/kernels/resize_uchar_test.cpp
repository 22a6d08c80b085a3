// The generic 8-bit resize: ResizeUchar, ResizeUcharChl, ResizeNV12OrNV21Uchar and
// CropResizeAndPadUchar. The worked examples, the channel-only writes, the scale factors,
// the padded canvas and its refusals, the error lines (null pointers, failed table
// allocations), and every kernel against a plain per-pixel loop on random sizes, in
// buffers that sit against inaccessible pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/float_convert.h"
#include "kernels/guarded_buffer.h"
#include "kernels/resize_uchar.h"
#include "support/host_capture.h"
#include "support/log_lines.h"

namespace {

using zutest::GuardedBuffer;
using Bytes = std::vector<uint8_t>;
using Edge = GuardedBuffer::Edge;

// ---- plain reference -----------------------------------------------------------------

struct Sample {
    int a, b;  // neighbours
    // Weights of samples a and b. They sum to 1 apart from rounding, but w0 may be zero or
    // negative once b has been clamped.
    float w0, w1;
};

// Destination sample k of `count` over a source of `size` samples, worked out on its own.
Sample RefSample(int k, int size, int count) {
    // Source step per output sample, with no half-pixel shift, so sample 0 lands on source sample
    // 0. For size 4 and count 8 the step is 0.5: k = 3 gives u = 1.5, a = 1, b = 2 and both
    // weights 0.5, so 20 and 30 give 25.
    const float s = static_cast<float>(size) / static_cast<float>(count);
    const float u = s * static_cast<float>(k);
    int a = static_cast<int>(std::trunc(u));
    // Taken from u + 1.0f rather than a + 1: the float sum is rounded, so for u just under a whole
    // number b can come out as a + 2. The weights below follow b, so this choice shows in the
    // result.
    int b = static_cast<int>(std::trunc(u + 1.0f));
    // Clamping holds both neighbours on the border, so a source of one sample uses index 0 twice.
    a = std::max(std::min(a, size - 1), 0);
    b = std::max(std::min(b, size - 1), 0);
    // Uses b after clamping. For size 4, count 8, k = 7: u = 3.5, a = b = 3, w0 = -0.5 and w1 =
    // 1.5; both weights apply to the same pixel, so the sum is still that pixel's value.
    const float w0 = static_cast<float>(b) - u;
    return {a, b, w0, 1.0f - w0};
}

// Byte 0 of every pixel resized, the other bytes of `dst` kept.
void RefResize(const uint8_t* src, uint8_t* dst, int sw, int sh, int dw, int dh, int c) {
    // Rows are packed, sw x c bytes in the source and dw x c in the destination, with no stride.
    // To resize another byte of the pixel the caller advances both pointers by that byte's offset.
    for (int j = 0; j < dh; ++j) {
        const Sample y = RefSample(j, sh, dh);
        for (int i = 0; i < dw; ++i) {
            const Sample x = RefSample(i, sw, dw);
            auto P = [&](int row, int col) {
                return static_cast<float>(src[(static_cast<size_t>(row) * sw + col) * c]);
            };
            // The grouping of the products matters. Float multiplication is not associative, so
            // another order can change the last bit, and the truncation below can turn that into a
            // difference of one level, which the exact comparisons in the tests would report.
            const float v = (x.w0 * P(y.a, x.a)) * y.w0 + y.w0 * (x.w1 * P(y.a, x.b)) +
                            y.w1 * (x.w0 * P(y.b, x.a)) + (x.w1 * y.w1) * P(y.b, x.b);
            // The fraction is dropped, not rounded: halfway between 10 and 11 gives 10.
            dst[(static_cast<size_t>(j) * dw + i) * c] =
                static_cast<uint8_t>(static_cast<int>(std::trunc(v)));
        }
    }
}

// The generator is taken by reference, so consecutive calls continue one sequence. An extra draw
// anywhere changes all data drawn after it in the same test.
Bytes Random(size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Exactly one error line of `op` ending in `what` ("input error!" or "malloc error!"),
// with the source line in both number fields.
void ExpectOneLine(const zutest::LogCapture& log, const char* op, const char* what) {
    const std::vector<zutest::LogLine> lines = log.Lines();
    // Guards the lines[0] below. A failing ASSERT leaves only this helper; the calling test
    // carries on.
    ASSERT_EQ(lines.size(), 1u) << op << " " << what;
    // The line number is taken from the captured record itself, so the check demands that the
    // message repeats it without fixing its value here.
    zutest::ExpectLogLine(lines[0], "E", op,
                          zutest::Format("%s %d %s", op, lines[0].line, what));
}

// ---- documented examples ----------------------------------------------------------------

TEST(ResizeUchar, FourByOneToWidthsTwoAndEight) {
    // Width 2 steps by 2 and lands on samples 0 and 2, giving 10 and 30. Width 8 steps by 0.5; its
    // last position, 3.5, has both neighbours on sample 3, hence the second 40.
    const Bytes src = {10, 20, 30, 40};
    struct {
        int dw;
        Bytes want;
    } const cases[] = {{2, {10, 30}}, {8, {10, 15, 20, 25, 30, 35, 40, 40}}};
    for (const auto& c : cases) {
        Bytes dst(c.want.size(), 0xEE);
        // With one source row both row neighbours are row 0 and the row weights are 0 and 1, so
        // only the column arithmetic shows.
        zu::ResizeUchar(src.data(), dst.data(), 4, 1, c.dw, 1);
        EXPECT_EQ(dst, c.want) << "width " << c.dw;
    }
}

TEST(ResizeUchar, SameSizeCopiesAndHalvingPicksEverySecondPixel) {
    std::mt19937 rng(11);
    for (const auto& s : {std::pair<int, int>{1, 1}, {7, 3}, {64, 40}, {113, 9}}) {
        // Three bytes per pixel so that one buffer serves both forms: ResizeUchar reads the first
        // w x h bytes as a plane, ResizeUcharChl the whole buffer as triples.
        const Bytes src = Random(static_cast<size_t>(s.first) * s.second * 3, rng);
        Bytes dst(src.size(), 0);
        zu::ResizeUchar(src.data(), dst.data(), s.first, s.second, s.first, s.second);
        EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + s.first * s.second, src.begin()))
            << s.first << "x" << s.second;
        Bytes dst3(src.size(), 0);
        zu::ResizeUcharChl(src.data(), dst3.data(), s.first, s.second, s.first, s.second, 3);
        // Only byte 0 of each triple is compared, as the channel form resizes just that one.
        for (size_t i = 0; i < dst3.size(); i += 3) ASSERT_EQ(dst3[i], src[i]) << i;
    }
    // At a step of exactly 2 each position is a whole number, so the first neighbour has weight 1
    // and the second 0. The result is the pixel at (2x, 2y), not a mean of the 2 x 2 block.
    const int w = 40, h = 20;
    const Bytes src = Random(static_cast<size_t>(w) * h, rng);
    Bytes half(static_cast<size_t>(w / 2) * (h / 2));
    zu::ResizeUchar(src.data(), half.data(), w, h, w / 2, h / 2);
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            ASSERT_EQ(half[y * (w / 2) + x], src[(2 * y) * w + 2 * x]) << y << "," << x;
        }
    }
}

TEST(ResizeUchar, ChannelFormWritesOnlyTheFirstByteOfEachPixel) {
    std::mt19937 rng(12);
    const int sw = 9, sh = 5, dw = 13, dh = 7;
    const Bytes src = Random(static_cast<size_t>(sw) * sh * 3, rng);
    Bytes plane(static_cast<size_t>(sw) * sh);
    // Pulls byte 0 of each pixel into a plane of its own, so the one-channel resize supplies the
    // expected values for the channel form.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = src[3 * i];
    Bytes want(static_cast<size_t>(dw) * dh);
    zu::ResizeUchar(plane.data(), want.data(), sw, sh, dw, dh);
    // The fill value marks bytes 1 and 2 of every pixel, which must still hold it afterwards.
    Bytes dst(static_cast<size_t>(dw) * dh * 3, 0x5C);
    zu::ResizeUcharChl(src.data(), dst.data(), sw, sh, dw, dh, 3);
    for (size_t p = 0; p < want.size(); ++p) {
        ASSERT_EQ(dst[3 * p], want[p]) << "pixel " << p;
        ASSERT_EQ(dst[3 * p + 1], 0x5C) << "pixel " << p;
        ASSERT_EQ(dst[3 * p + 2], 0x5C) << "pixel " << p;
    }
}

TEST(ResizeNV12OrNV21Uchar, ScalesAndPlanes) {
    std::mt19937 rng(13);
    const int sw = 224, sh = 224, dw = 112, dh = 112;
    const Bytes src = Random(static_cast<size_t>(sw) * sh * 3 / 2, rng);
    Bytes dst(static_cast<size_t>(dw) * dh * 3 / 2, 0);
    // Starting from -1, a factor that is not written cannot pass. The factors are destination over
    // source, 112 / 224 = 0.5, the inverse of the sampling step.
    float scaleW = -1.0f, scaleH = -1.0f;
    zu::ResizeNV12OrNV21Uchar(src.data(), dst.data(), sw, sh, dw, dh, &scaleW, &scaleH);
    EXPECT_EQ(scaleW, 0.5f);
    EXPECT_EQ(scaleH, 0.5f);
    Bytes want(dst.size(), 0);
    RefResize(src.data(), want.data(), sw, sh, dw, dh, 1);
    // Chroma is a half-size image of two-byte pixels. Each pass resizes one byte of the pair, so
    // the two components never mix and their order is kept.
    for (int k = 0; k < 2; ++k) {
        RefResize(src.data() + sw * sh + k, want.data() + dw * dh + k, sw / 2, sh / 2, dw / 2,
                  dh / 2, 2);
    }
    EXPECT_EQ(dst, want);
    // Only the destination rows of a non-square resize.
    float w2 = 0.0f, h2 = 0.0f;
    // Width and height scale in opposite directions, 448 / 224 = 2 and 56 / 224 = 0.25, so swapped
    // factors would be noticed. The pixels are not compared here.
    Bytes wide(static_cast<size_t>(448) * 56 * 3 / 2);
    zu::ResizeNV12OrNV21Uchar(src.data(), wide.data(), sw, sh, 448, 56, &w2, &h2);
    EXPECT_EQ(w2, 2.0f);
    EXPECT_EQ(h2, 0.25f);
}

// ---- failures -----------------------------------------------------------------------

TEST(ResizeUcharErrors, NullPointersAndEmptySourcesWriteTheInputLine) {
    Bytes src(64, 9), dst(64, 0x77);
    const Bytes before = dst;
    struct {
        const uint8_t* s;
        uint8_t* d;
        int sw, sh, c;
    } const cases[] = {
        {nullptr, dst.data(), 4, 4, 1}, {src.data(), nullptr, 4, 4, 1},
        {src.data(), dst.data(), 0, 4, 1}, {src.data(), dst.data(), 4, -3, 1},
        {src.data(), dst.data(), 4, 4, 0}, {src.data(), dst.data(), 4, 4, -2},
        // Source offsets (size - 1) x channels beyond the int32 range of the table entries:
        // refused before anything is read.
        {src.data(), dst.data(), 1 << 30, 1, 3}, {src.data(), dst.data(), 2, 0x40000001, 2},
    };
    // The two oversized rows give (2^30 - 1) x 3 = 3221225469 and 2^30 x 2 = 2147483648, the
    // latter just one above the int32 maximum. The buffers hold 64 bytes, so these calls must
    // return on the sizes alone.
    for (const auto& c : cases) {
        {
            // The inner scope ends this capture before the next one begins, so each call is
            // matched against its own single line.
            zutest::LogCapture log;
            // ResizeUchar has no channel argument, so only the one-channel rows apply to it.
            if (c.c == 1) {
                zu::ResizeUchar(c.s, c.d, c.sw, c.sh, 4, 4);
                ExpectOneLine(log, "ResizeUchar", "input error!");
            }
        }
        zutest::LogCapture log;
        zu::ResizeUcharChl(c.s, c.d, c.sw, c.sh, 4, 4, c.c);
        ExpectOneLine(log, "ResizeUcharChl", "input error!");
        EXPECT_EQ(dst, before);
    }
    // An empty destination is no error: nothing written, nothing logged.
    zutest::LogCapture log;
    zu::ResizeUchar(src.data(), dst.data(), 4, 4, 0, 4);
    // Source and destination are both empty here. The absence of a log line shows that the empty
    // destination decides before the source size is judged.
    zu::ResizeUcharChl(src.data(), dst.data(), 0, 0, 4, -1, 2);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(dst, before);
}

// An allocator that fails its n-th call and counts what is outstanding.
struct FailingAllocator {
    // The functions are handed over without an object, so their state has to be static. It
    // survives from test to test and must be reset before use.
    static int failAt;
    static int calls;
    static int outstanding;
    static void* Alloc(size_t bytes) {
        // The count goes up before the comparison, so the first call is number 1 and failAt = 0
        // never fails a call. A failed call does not count as outstanding.
        if (++calls == failAt) return nullptr;
        ++outstanding;
        return std::malloc(bytes);
    }
    static void Release(void* p) {
        // Counts down for a null pointer too, so releasing a table that was never obtained would
        // leave -1 and fail the check for 0.
        --outstanding;
        std::free(p);
    }
};
int FailingAllocator::failAt = 0;
int FailingAllocator::calls = 0;
int FailingAllocator::outstanding = 0;

TEST(ResizeUcharErrors, FailedTableAllocationWritesTheMallocLineAndReleasesTheOther) {
    const zu::detail::TableHeap tables = {FailingAllocator::Alloc, FailingAllocator::Release};
    const Bytes src(16 * 16, 3);
    // With 1 the first table is refused and there is nothing to give back. With 2 the first table
    // is already held and must be released on the way out.
    for (int failAt : {1, 2}) {
        FailingAllocator::failAt = failAt;
        FailingAllocator::calls = 0;
        FailingAllocator::outstanding = 0;
        Bytes dst(8 * 8, 0x42);
        zutest::LogCapture log;
        EXPECT_EQ(zu::detail::ResizeUcharChlWith(tables, "ResizeUchar", src.data(), dst.data(), 16,
                                                 16, 8, 8, 1),
                  zu::detail::ResizeStatus::kMallocError);
        ExpectOneLine(log, "ResizeUchar", "malloc error!");
        EXPECT_EQ(FailingAllocator::outstanding, 0) << "fail at " << failAt;
        EXPECT_EQ(dst, Bytes(8 * 8, 0x42));
    }
    FailingAllocator::failAt = 0;
    FailingAllocator::calls = 0;
    Bytes dst(8 * 8, 0x42);
    EXPECT_EQ(zu::detail::ResizeUcharChlWith(tables, "ResizeUchar", src.data(), dst.data(), 16, 16,
                                             8, 8, 1),
              zu::detail::ResizeStatus::kDone);
    EXPECT_EQ(FailingAllocator::calls, 2);  // one allocation per table
    EXPECT_EQ(FailingAllocator::outstanding, 0);
    // A constant source stays constant, because the step of 2 puts all the weight on one pixel.
    EXPECT_EQ(dst, Bytes(8 * 8, 3));
}

// A null source or destination stops the whole-image resize after the luma line: no chroma
// pointer is derived from it (under ASan a wild pointer would be reported).
TEST(ResizeUcharErrors, Nv12StopsAtANullPointer) {
    Bytes img(8 * 8 * 3 / 2, 0x33);
    for (int which = 0; which < 2; ++which) {
        // A second attempt, on the chroma plane, would add another line and break the one-line
        // check.
        zutest::LogCapture log;
        float sw = 0.0f, sh = 0.0f;
        zu::ResizeNV12OrNV21Uchar(which == 0 ? nullptr : img.data(),
                                  which == 0 ? img.data() : nullptr, 8, 8, 8, 8, &sw, &sh);
        ExpectOneLine(log, "ResizeUchar", "input error!");
        EXPECT_EQ(img, Bytes(img.size(), 0x33));
        // The scale factors are written even though the image is refused: 8 / 8 = 1 replaces the
        // initial 0.
        EXPECT_EQ(sw, 1.0f);
    }
}

// ---- CropResizeAndPadUchar -------------------------------------------------------------

struct PadCase {
    // Edges are inclusive, so 0 to 159 is 160 pixels. Expand serves only the scale factors, src
    // only gives the size of the packed input image, and dst is the position on the canvas.
    Rect expand, src, dst;
    int cw, ch;
};

// The canvas as the operation describes it, built without staging: resize each plane into
// its own buffer, then place it.
Bytes RefCropResizeAndPad(const Bytes& src, const PadCase& c) {
    const int sw = c.src.right - c.src.left + 1, sh = c.src.bottom - c.src.top + 1;
    const int dw = c.dst.right - c.dst.left + 1, dh = c.dst.bottom - c.dst.top + 1;
    Bytes y(static_cast<size_t>(dw) * dh), uv(static_cast<size_t>(dw) * dh / 2);
    RefResize(src.data(), y.data(), sw, sh, dw, dh, 1);
    for (int k = 0; k < 2; ++k) {
        // A chroma row is sw / 2 whole pairs, packed. For an odd width of 5 that is 4 bytes, not
        // 5, so chroma rows are then shorter than luma rows.
        RefResize(src.data() + sw * sh + k, uv.data() + k, sw / 2, sh / 2, dw / 2, dh / 2, 2);
    }
    Bytes canvas(static_cast<size_t>(c.cw) * c.ch * 3 / 2);
    const Rect& d = c.dst;
    for (int i = 0; i < c.ch; ++i) {
        for (int j = 0; j < c.cw; ++j) {
            const bool in = d.top <= i && i <= d.bottom && d.left <= j && j <= d.right;
            canvas[i * c.cw + j] = in ? y[(i - d.top) * dw + (j - d.left)] : 16;
        }
    }
    // Here j is a luma row and j / 2 the chroma row, so the rectangle is tested in luma
    // coordinates. With top = 3 and bottom = 6, rows 4 and 6 are inside and take chroma rows 0 and
    // 1.
    for (int j = 0; j < c.ch; j += 2) {
        for (int k = 0; k < c.cw; ++k) {
            const bool in = d.top <= j && j <= d.bottom && d.left <= k && k <= d.right;
            // Columns are not halved: a two-byte pair spans two luma columns. With an odd left
            // edge a pair therefore starts at an odd canvas byte.
            canvas[c.cw * c.ch + (j / 2) * c.cw + k] =
                in ? uv[((j - d.top) / 2) * dw + (k - d.left)] : 128;
        }
    }
    return canvas;
}

TEST(CropResizeAndPadUchar, MarginsOfAnInnerRectangle) {
    std::mt19937 rng(14);
    const PadCase c = {{0, 0, 159, 223}, {0, 0, 159, 223}, {16, 0, 95, 111}, 112, 112};
    const Bytes src = Random(160 * 224 * 3 / 2, rng);
    Bytes canvas(112 * 112 * 3 / 2, 0xAB);
    float scaleW = 0.0f, scaleH = 0.0f;
    zu::CropResizeAndPadUchar(src.data(), canvas.data(), &c.expand, &c.src, &c.dst, 112, 112,
                              &scaleW, &scaleH);
    // The factors relate the canvas to the expand rectangle, 112 / 160 and 112 / 224; the 80-pixel
    // width of the destination plays no part.
    EXPECT_EQ(scaleW, 0.7f);
    EXPECT_EQ(scaleH, 0.5f);
    for (int i = 0; i < 112; ++i) {
        for (int j = 0; j < 112; ++j) {
            if (j < 16 || j > 95) {
                ASSERT_EQ(canvas[i * 112 + j], 16) << "luma " << i << "," << j;
            }
        }
    }
    for (int r = 0; r < 56; ++r) {
        for (int k = 0; k < 112; ++k) {
            if (k < 16 || k > 95) {
                ASSERT_EQ(canvas[112 * 112 + r * 112 + k], 128) << "chroma " << r << "," << k;
            }
        }
    }
    EXPECT_EQ(canvas, RefCropResizeAndPad(src, c));
    // The canvas-wide rectangle leaves no border byte: the same as the whole-image resize.
    const PadCase whole = {{0, 0, 159, 223}, {0, 0, 159, 223}, {0, 0, 111, 111}, 112, 112};
    // The canvas still holds the previous result, border included, so a byte this call failed to
    // write could show up in the comparison.
    zu::CropResizeAndPadUchar(src.data(), canvas.data(), &whole.expand, &whole.src, &whole.dst,
                              112, 112, &scaleW, &scaleH);
    Bytes resized(canvas.size());
    // The scale outputs are optional; null is passed for both.
    zu::ResizeNV12OrNV21Uchar(src.data(), resized.data(), 160, 224, 112, 112, nullptr, nullptr);
    EXPECT_EQ(canvas, resized);
}

// Rectangles the staging cannot serve write nothing but the input line.
TEST(CropResizeAndPadUchar, RefusedRectanglesWriteNothing) {
    const Bytes src(64 * 64 * 3 / 2, 50);
    const Rect e = {0, 0, 63, 63};
    const Rect s = {0, 0, 63, 63};
    struct {
        const char* what;
        // Most rows break one rule only: 4 to 33 is an even 30 wide but passes column 31. In the
        // wrapping row the width is 4294967294, which in 32 bits becomes -2, so a plain int
        // subtraction cannot be relied on to judge it.
        Rect src, dst;
        int cw, ch;
    } const cases[] = {
        {"left of the canvas", s, {-2, 0, 29, 31}, 32, 32},
        {"above the canvas", s, {0, -2, 31, 29}, 32, 32},
        {"past the right edge", s, {4, 0, 33, 31}, 32, 32},
        {"past the bottom edge", s, {0, 4, 31, 33}, 32, 32},
        {"wholly outside", s, {40, 40, 47, 47}, 32, 32},
        {"empty", s, {10, 10, 9, 9}, 32, 32},
        {"odd width", s, {0, 0, 30, 31}, 32, 32},
        {"odd height", s, {0, 0, 31, 30}, 32, 32},
        {"odd canvas height", s, {0, 0, 31, 29}, 32, 31},
        {"canvas of no pixels", s, {0, 0, 1, 1}, 0, 0},
        {"source one pixel wide", {5, 0, 5, 63}, {0, 0, 31, 31}, 32, 32},
        {"source one row tall", {0, 5, 63, 5}, {0, 0, 31, 31}, 32, 32},
        {"wrapping edges", s, {INT32_MIN + 1, 0, INT32_MAX - 1, 31}, 32, 32},
    };
    for (const auto& c : cases) {
        // Has the 32 x 32 size even for rows that state a smaller canvas, so the whole buffer can
        // be checked for stray writes.
        Bytes canvas(32 * 32 * 3 / 2, 0xAB);
        float scaleW = -1.0f, scaleH = -1.0f;
        zutest::LogCapture log;
        zu::CropResizeAndPadUchar(src.data(), canvas.data(), &e, &c.src, &c.dst, c.cw, c.ch,
                                  &scaleW, &scaleH);
        ExpectOneLine(log, "CropResizeAndPadUchar", "input error!");
        EXPECT_EQ(canvas, Bytes(canvas.size(), 0xAB)) << c.what;
        // The refusal comes before the scale factors are stored, unlike in ResizeNV12OrNV21Uchar.
        EXPECT_EQ(scaleW, -1.0f) << c.what;
    }
    Bytes canvas(32 * 32 * 3 / 2, 0xAB);
    const Rect d = {0, 0, 31, 31};
    // The rectangles are valid here, which leaves the null pointer as the only cause of the
    // refusal.
    for (int k = 0; k < 2; ++k) {
        zutest::LogCapture log;
        zu::CropResizeAndPadUchar(k == 0 ? nullptr : src.data(), k == 0 ? canvas.data() : nullptr,
                                  &e, &s, &d, 32, 32, nullptr, nullptr);
        ExpectOneLine(log, "CropResizeAndPadUchar", "input error!");
    }
    EXPECT_EQ(canvas, Bytes(canvas.size(), 0xAB));
}

// ---- random sizes against the plain loop, in guarded buffers ------------------------------

TEST(ResizeUcharRandom, MatchesThePlainLoop) {
    // The seed is fixed and the output of mt19937 is set by the standard, so each run repeats the
    // same rounds and a failure can be reproduced.
    std::mt19937 rng(20251);
    for (int round = 0; round < 160; ++round) {
        const int sw = 1 + static_cast<int>(rng() % 70), sh = 1 + static_cast<int>(rng() % 40);
        const int dw = 1 + static_cast<int>(rng() % 90), dh = 1 + static_cast<int>(rng() % 50);
        const int c = 1 + static_cast<int>(rng() % 4);
        const int k = static_cast<int>(rng() % c);
        // Alternates the guarded side, as one buffer position cannot catch accesses past both
        // ends.
        const Edge edge = round % 2 ? Edge::kFront : Edge::kBack;
        GuardedBuffer src(static_cast<size_t>(sw) * sh * c, edge);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(rng());
        GuardedBuffer dst(static_cast<size_t>(dw) * dh * c, edge, 0x3C);
        Bytes want(dst.size(), 0x3C);
        // Starts from the same fill as dst, so the comparison below also covers the bytes of each
        // pixel that must not be written.
        RefResize(src.data() + k, want.data() + k, sw, sh, dw, dh, c);
        if (c == 1) {
            zu::ResizeUchar(src.data(), dst.data(), sw, sh, dw, dh);
        } else {
            // With offset k the last byte touched is (dw x dh - 1) x c + k, which stays within the
            // buffer because k is below c.
            zu::ResizeUcharChl(src.data() + k, dst.data() + k, sw, sh, dw, dh, c);
        }
        for (size_t i = 0; i < want.size(); ++i) {
            const size_t px = i / c;
            // The int casts make a failure print numbers instead of characters.
            ASSERT_EQ(int(dst[i]), int(want[i]))
                << sw << "x" << sh << " -> " << dw << "x" << dh << " channels " << c << " offset "
                << k << " row " << px / dw << " column " << px % dw << " byte " << i % c;
        }
    }
}

// Two rounds in three place an even rectangle inside the canvas and compare with the plain
// canvas; the third draws any rectangle (crossing or outside the canvas, odd sizes), which
// must be refused unless it happens to be inside and even.
TEST(CropResizeAndPadUcharRandom, MatchesThePlainCanvas) {
    std::mt19937 rng(20252);
    for (int round = 0; round < 180; ++round) {
        PadCase c;
        c.cw = 2 + static_cast<int>(rng() % 60);
        // The canvas height is kept even, since an odd one is refused; the width may be odd.
        c.ch = 2 * (1 + static_cast<int>(rng() % 30));
        // At least 2 each way, so that the chroma plane has at least one pair and one row.
        const int sw = 2 + static_cast<int>(rng() % 60), sh = 2 + static_cast<int>(rng() % 60);
        c.src = {3, 5, 3 + sw - 1, 5 + sh - 1};  // only its size counts
        c.expand = {0, 0, sw + static_cast<int>(rng() % 9), sh + static_cast<int>(rng() % 9)};
        int dw = 2 * (1 + static_cast<int>(rng() % (c.cw / 2)));
        int dh = 2 * (1 + static_cast<int>(rng() % (c.ch / 2)));
        // Left and top may be odd; only the destination's width and height have to be even.
        int left = static_cast<int>(rng() % (c.cw - dw + 1));
        int top = static_cast<int>(rng() % (c.ch - dh + 1));
        if (round % 3 == 2) {
            dw = 1 + static_cast<int>(rng() % (c.cw + 8));
            dh = 1 + static_cast<int>(rng() % (c.ch + 8));
            // Ranges from -dw, wholly left of the canvas, to cw + dw - 1, beyond its right edge,
            // so inside, crossing and outside rectangles can all occur.
            left = static_cast<int>(rng() % (c.cw + 2 * dw)) - dw;
            top = static_cast<int>(rng() % (c.ch + 2 * dh)) - dh;
        }
        c.dst = {left, top, left + dw - 1, top + dh - 1};
        // The acceptance rule restated on its own. The source and canvas drawn above already
        // satisfy theirs, so only the destination can cause a refusal.
        const bool accepted = left >= 0 && top >= 0 && left + dw <= c.cw && top + dh <= c.ch &&
                              dw % 2 == 0 && dh % 2 == 0;
        const Edge edge = round % 2 ? Edge::kFront : Edge::kBack;
        // Exactly what the resize may read: the luma plane and sh / 2 rows of sw / 2 pairs.
        GuardedBuffer src(static_cast<size_t>(sw) * sh + (sw / 2) * 2 * (sh / 2), edge);
        Bytes srcCopy(src.size());
        // The reference takes a plain vector, so the same bytes are kept in both forms.
        for (size_t i = 0; i < src.size(); ++i) srcCopy[i] = src[i] = static_cast<uint8_t>(rng());
        GuardedBuffer canvas(static_cast<size_t>(c.cw) * c.ch * 3 / 2, edge, 0xA5);
        float scaleW = 0.0f, scaleH = 0.0f;
        zutest::LogCapture log;
        zu::CropResizeAndPadUchar(src.data(), canvas.data(), &c.expand, &c.src, &c.dst, c.cw,
                                  c.ch, &scaleW, &scaleH);
        if (!accepted) {
            ExpectOneLine(log, "CropResizeAndPadUchar", "input error!");
            for (size_t i = 0; i < canvas.size(); ++i) {
                ASSERT_EQ(canvas[i], 0xA5) << "refused rectangle " << left << "," << top << " "
                                           << dw << "x" << dh << " wrote byte " << i;
            }
            continue;
        }
        EXPECT_TRUE(log.Lines().empty());
        // Built only for accepted rectangles: the reference indexes its planes on the assumption
        // of even sizes.
        const Bytes want = RefCropResizeAndPad(srcCopy, c);
        for (size_t i = 0; i < want.size(); ++i) {
            const bool luma = i < static_cast<size_t>(c.cw) * c.ch;
            // Offset within the plane; both planes have rows of cw bytes, so one division gives
            // row and byte for the message.
            const size_t off = luma ? i : i - static_cast<size_t>(c.cw) * c.ch;
            ASSERT_EQ(int(canvas[i]), int(want[i]))
                << "canvas " << c.cw << "x" << c.ch << " dst " << left << "," << top << " "
                << dw << "x" << dh << " src " << sw << "x" << sh << (luma ? " luma" : " chroma")
                << " row " << off / c.cw << " byte " << off % c.cw;
        }
        // Expand starts at 0, so its inclusive width is right + 1.
        EXPECT_EQ(scaleW, static_cast<float>(c.cw) / static_cast<float>(c.expand.right + 1));
        EXPECT_EQ(scaleH, static_cast<float>(c.ch) / static_cast<float>(c.expand.bottom + 1));
    }
}

}  // namespace
