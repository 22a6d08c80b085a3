// Region crops of NV12 / NV21 and RGB images: the documented layouts of the 8 x 8 and
// 4 x 4 examples, the rejections, the memcpy_s failure line, and every crop against a
// plain loop on random frames and rectangles (inside, crossing and outside the frame), in
// buffers that end exactly where the crop may stop reading or writing.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "kernels/crop_region.h"
#include "kernels/guarded_buffer.h"
#include "support/host_capture.h"
#include "support/log_lines.h"

namespace {

using zutest::GuardedBuffer;
using Bytes = std::vector<uint8_t>;
using Edge = GuardedBuffer::Edge;

// An NV12 frame whose luma byte at (y, x) is y x 16 + x and chroma byte (r, c) 100 + r x
// stride + c (for frames up to 8 wide: every byte tells where it came from).
Bytes LabelledNv12(int w, int h, int stride) {
    // The chroma row count rounds up so that the last luma row of an odd height still has its
    // chroma. An 8 x 8 frame with stride 8 takes 64 + 32 = 96 bytes.
    Bytes f(static_cast<size_t>(stride) * h + static_cast<size_t>(stride) * ((h + 1) / 2), 0);
    for (int y = 0; y < h; ++y) {
        // Labels run over the whole stride, so a crop that strays into the gap after the width
        // copies gap labels and not zeros.
        for (int x = 0; x < stride; ++x) f[y * stride + x] = static_cast<uint8_t>(y * 16 + x);
    }
    for (int r = 0; r < (h + 1) / 2; ++r) {
        for (int c = 0; c < stride; ++c) {
            f[h * stride + r * stride + c] = static_cast<uint8_t>(100 + r * stride + c);
        }
    }
    (void)w;
    return f;
}

TEST(CropUcharNV12OrNV21, InnerRectangleOfAnEightByEightFrame) {
    const Bytes frame = LabelledNv12(8, 8, 8);
    // Rect edges are inclusive: 2..5 is 4 columns by 4 rows, which gives 16 luma bytes and 2
    // chroma rows of 4 bytes. The 4 extra bytes keep the fill value unless the crop writes too
    // far.
    Bytes dst(16 + 8 + 4, 0xEE);
    ASSERT_EQ(zu::CropUcharNV12OrNV21(frame.data(), 8, 8, 8, dst.data(), Rect{2, 2, 5, 5}), 0);
    Bytes want;
    for (int y = 2; y <= 5; ++y) {
        for (int x = 2; x <= 5; ++x) want.push_back(static_cast<uint8_t>(y * 16 + x));
    }
    // One chroma row serves two luma rows, so luma rows 2..5 need chroma rows 1 and 2. Columns are
    // not halved, because the two chroma bytes of a pair lie side by side; the first expected byte
    // is 100 + 8 + 2 = 110.
    for (int r = 1; r <= 2; ++r) {
        for (int c = 2; c <= 5; ++c) want.push_back(static_cast<uint8_t>(100 + r * 8 + c));
    }
    for (int i = 0; i < 4; ++i) want.push_back(0xEE);  // nothing past the 24 bytes
    EXPECT_EQ(dst, want);
}

// Because edges are inclusive, the last valid column or row of the 8 x 8 frame is 7, and an edge
// of 8 is already outside. Equal edges would describe a single column or row, and these crops
// refuse that too. For the extreme edges, right - left + 1 does not fit an int, so the answer must
// not depend on that width.
TEST(CropUcharNV12OrNV21, RejectedRectanglesWriteNothing) {
    const Bytes frame = LabelledNv12(8, 8, 8);
    struct {
        const char* what;
        Rect r;
        int stride;
    } const cases[] = {
        {"right equal to left", {3, 2, 3, 5}, 8},
        {"bottom equal to top", {2, 4, 5, 4}, 8},
        {"right left of left", {5, 2, 2, 5}, 8},
        {"left -1", {-1, 2, 5, 5}, 8},
        {"right past the frame", {2, 2, 8, 5}, 8},
        {"top -1", {2, -1, 5, 5}, 8},
        {"bottom past the frame", {2, 2, 5, 8}, 8},
        {"extreme edges", {INT32_MIN, 0, INT32_MAX, 5}, 8},
        {"stride below the width", {2, 2, 5, 5}, 7},
    };
    for (const auto& c : cases) {
        Bytes dst(64, 0xEE);
        EXPECT_EQ(zu::CropUcharNV12OrNV21(frame.data(), 8, 8, c.stride, dst.data(), c.r), -1)
            << c.what;
        // The NV12 frame has only 96 bytes, whereas an 8 x 8 RGB image needs 192. It can stand in
        // as the source here because each of these rectangles has to be refused before a pixel is
        // read.
        EXPECT_EQ(zu::CropUcharRGB(frame.data(), dst.data(), 8, 8, c.stride, &c.r), -1)
            << c.what;
        EXPECT_EQ(dst, Bytes(64, 0xEE)) << c.what;
    }
    Bytes dst(64, 0xEE);
    const Rect r = {2, 2, 5, 5};
    EXPECT_EQ(zu::CropUcharNV12OrNV21(nullptr, 8, 8, 8, dst.data(), r), -1);
    EXPECT_EQ(zu::CropUcharNV12OrNV21(frame.data(), 8, 8, 8, nullptr, r), -1);
    EXPECT_EQ(zu::CropUcharRGB(nullptr, dst.data(), 8, 8, 8, &r), -1);
    EXPECT_EQ(zu::CropUcharRGB(frame.data(), nullptr, 8, 8, 8, &r), -1);
    EXPECT_EQ(zu::CropUcharRGB(frame.data(), dst.data(), 8, 8, 8, nullptr), -1);
    EXPECT_EQ(zu::CropPadUcharRGB(nullptr, dst.data(), 8, 8, 8, 8, 8, &r), -1);
    EXPECT_EQ(zu::CropPadUcharRGB(frame.data(), nullptr, 8, 8, 8, 8, 8, &r), -1);
    EXPECT_EQ(zu::CropPadUcharRGB(frame.data(), dst.data(), 8, 8, 8, 8, 8, nullptr), -1);
    // The padded crop accepts edges outside the image, but it still needs right > left and bottom
    // > top. The call after these two has a valid rectangle and fails on its stride, 7 pixels for
    // a width of 8.
    const Rect thin = {2, 2, 2, 5}, flat = {2, 2, 5, 2};
    EXPECT_EQ(zu::CropPadUcharRGB(frame.data(), dst.data(), 8, 8, 8, 8, 8, &thin), -1);
    EXPECT_EQ(zu::CropPadUcharRGB(frame.data(), dst.data(), 8, 8, 8, 8, 8, &flat), -1);
    EXPECT_EQ(zu::CropPadUcharRGB(frame.data(), dst.data(), 8, 8, 8, 8, 7, &r), -1);
    // A row of 3 x 800000000 bytes exceeds BOUNDED_MAX_LEN: refused, not copied row by row.
    const Rect wide = {0, 0, 799999999, 1};
    // The rectangle lies within the claimed INT32_MAX x 2 image, so the edge checks pass and the
    // row length alone is the ground for refusal. The real buffers are tiny, and any attempt to
    // copy would run far past them.
    EXPECT_EQ(zu::CropUcharRGB(frame.data(), dst.data(), INT32_MAX, 2, INT32_MAX, &wide), -1);
    EXPECT_EQ(dst, Bytes(64, 0xEE));
}

// A destination that overlaps the source makes memcpy_s refuse the copy (182): the crop
// reports it with its line and returns -1 at once.
TEST(CropUcharNV12OrNV21, FailedCopyWritesTheMemcpyLine) {
    Bytes frame = LabelledNv12(8, 8, 8);
    zutest::LogCapture log;
    // The first row copies bytes 0..5 onto bytes 2..7 of the same buffer, so source and
    // destination share bytes 2..5.
    EXPECT_EQ(zu::CropUcharNV12OrNV21(frame.data(), 8, 8, 8, frame.data() + 2, Rect{0, 0, 5, 5}),
              -1);
    const std::vector<zutest::LogLine> lines = log.Lines();
    // Exactly one line is expected: the crop stops at the first refused copy and does not go on to
    // report later rows.
    ASSERT_EQ(lines.size(), 1u);
    zutest::ExpectLogLine(lines[0], "E", "CropUcharNV12OrNV21",
                          "CropUcharNV12OrNV21 memcpy_s failed with errorId 182!");
}

TEST(CropPadUcharNV12OrNV21, RectangleAroundAFourByFourFrame) {
    const Bytes frame = LabelledNv12(4, 4, 4);
    Bytes dst(64 + 32 + 8, 0xEE);
    // The rectangle spans -2..5 both ways, so the output is 8 x 8 and the frame's pixel (0, 0)
    // lands at row 2, column 2. Luma outside the frame becomes 16 and chroma 128, which is black
    // in video range.
    zu::CropPadUcharNV12OrNV21(frame.data(), 4, 4, 8, 8, 4, dst.data(), Rect{-2, -2, 5, 5});
    for (int r = 0; r < 8; ++r) {
        for (int q = 0; q < 8; ++q) {
            const bool in = r >= 2 && r <= 5 && q >= 2 && q <= 5;
            ASSERT_EQ(dst[r * 8 + q], in ? (r - 2) * 16 + (q - 2) : 16) << "luma " << r << "," << q;
        }
    }
    for (int r = 0; r < 4; ++r) {
        for (int q = 0; q < 8; ++q) {
            // Output chroma row r belongs to luma row -2 + 2r. Rows 1 and 2 therefore come from
            // luma rows 0 and 2, inside the frame, while rows 0 and 3 come from luma rows -2 and 4
            // and are padding.
            const bool in = (r == 1 || r == 2) && q >= 2 && q <= 5;
            ASSERT_EQ(dst[64 + r * 8 + q], in ? 100 + (r - 1) * 4 + (q - 2) : 128)
                << "chroma " << r << "," << q;
        }
    }
    for (int i = 96; i < 104; ++i) ASSERT_EQ(dst[i], 0xEE) << i;
    // Limits cut the output; an empty one writes nothing.
    Bytes cut(16 + 8, 0xEE);
    // Limits of 4 x 3 keep the top left part of the 8 x 8 output: 12 luma bytes, then (3 + 1) / 2
    // = 2 chroma rows of 4 bytes. That makes 20 bytes, and the last 4 of the buffer must stay
    // untouched.
    zu::CropPadUcharNV12OrNV21(frame.data(), 4, 4, 4, 3, 4, cut.data(), Rect{-2, -2, 5, 5});
    EXPECT_EQ(Bytes(cut.begin(), cut.begin() + 4), Bytes(4, 16));
    EXPECT_EQ(Bytes(cut.begin() + 8, cut.begin() + 12), (Bytes{16, 16, 0, 1}));  // frame row 0
    EXPECT_EQ(Bytes(cut.begin() + 12, cut.begin() + 16), Bytes(4, 128));  // from luma row -2
    EXPECT_EQ(cut[16 + 2], 100);                                       // from luma row 0
    EXPECT_EQ(Bytes(cut.begin() + 20, cut.end()), Bytes(4, 0xEE));
    Bytes none(8, 0xEE);
    zu::CropPadUcharNV12OrNV21(frame.data(), 4, 4, 0, 8, 4, none.data(), Rect{0, 0, 3, 3});
    // The bottom edge lies above the top one, so the height is 0 - 3 + 1 = -2 and nothing may be
    // written, just as with the zero width limit before.
    zu::CropPadUcharNV12OrNV21(frame.data(), 4, 4, 8, 8, 4, none.data(), Rect{0, 3, 3, 0});
    EXPECT_EQ(none, Bytes(8, 0xEE));
}

TEST(CropPadUcharNV12OrNV21, NullPointerOrShortRowsWriteTheInputLine) {
    const Bytes frame = LabelledNv12(8, 8, 8);
    Bytes dst(128, 0xEE);
    struct {
        const uint8_t* s;
        uint8_t* d;
        int stride;
    } const cases[] = {
        {nullptr, dst.data(), 8}, {frame.data(), nullptr, 8}, {frame.data(), dst.data(), 7}};
    for (const auto& c : cases) {
        zutest::LogCapture log;
        zu::CropPadUcharNV12OrNV21(c.s, 8, 8, 8, 8, c.stride, c.d, Rect{0, 0, 3, 3});
        const std::vector<zutest::LogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        // The message carries the source line number, so the expected text is built from the
        // number recorded with the captured line itself. The test then keeps passing when code
        // moves within the kernel's source.
        zutest::ExpectLogLine(
            lines[0], "E", "CropPadUcharNV12OrNV21",
            zutest::Format("CropPadUcharNV12OrNV21 %d input error!", lines[0].line));
        EXPECT_EQ(dst, Bytes(128, 0xEE));
    }
}

TEST(CropPadUcharRGB, RectanglePastTheRightEdgeEndsEachRowWithZero) {
    const int w = 5, h = 4, stride = 6;
    Bytes img(static_cast<size_t>(stride) * h * 3);
    // The 72 bytes hold 1..72, none of them zero, so a zero in the output can only be padding.
    // Column 5 exists in memory as the gap between width 5 and stride 6; padding must therefore be
    // decided by the width, or gap bytes would show up.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i + 1);
    const Rect r = {2, 1, 5, 3};  // columns 2..5, column 5 beyond the image
    Bytes dst(4 * 3 * 3, 0xEE);
    ASSERT_EQ(zu::CropPadUcharRGB(img.data(), dst.data(), w, h, 8, 8, stride, &r), 0);
    for (int row = 0; row < 3; ++row) {
        for (int q = 0; q < 4; ++q) {
            for (int b = 0; b < 3; ++b) {
                // The RGB stride counts pixels, not bytes, hence the factor 3 around the whole
                // pixel index. The first expected byte is img[(1 * 6 + 2) * 3] = img[24], which is
                // 25.
                const int want = q == 3 ? 0 : img[((1 + row) * stride + 2 + q) * 3 + b];
                ASSERT_EQ(dst[(row * 4 + q) * 3 + b], want) << row << "," << q << "," << b;
            }
        }
    }
    // The strict crop takes the inside part and copies the same bytes.
    const Rect inside = {2, 1, 4, 3};
    Bytes strict(3 * 3 * 3, 0xEE);
    ASSERT_EQ(zu::CropUcharRGB(img.data(), strict.data(), w, h, stride, &inside), 0);
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; i < 9; ++i) ASSERT_EQ(strict[row * 9 + i], dst[row * 12 + i]);
    }
}

// ---- random frames and rectangles against plain loops -------------------------------------

struct Frame {
    int w, h, stride;
};

Rect RandomRect(const Frame& f, std::mt19937& rng) {
    // An edge falls between -6 and size + 5, and the width and height that follow range from 0 to
    // the frame's size plus 3. This mixes empty, single column, inside, crossing and fully outside
    // rectangles.
    auto edge = [&](int size) { return static_cast<int>(rng() % (size + 12)) - 6; };
    Rect r;
    r.left = edge(f.w);
    r.top = edge(f.h);
    r.right = r.left + static_cast<int>(rng() % (f.w + 4)) - 1;
    r.bottom = r.top + static_cast<int>(rng() % (f.h + 4)) - 1;
    return r;
}

TEST(CropRegionRandom, Nv12CropsMatchThePlainLoop) {
    // The fixed seed gives the same frames and rectangles on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(31337);
    for (int round = 0; round < 400; ++round) {
        const Frame f = {1 + static_cast<int>(rng() % 30), 1 + static_cast<int>(rng() % 24), 0};
        const int stride = f.w + static_cast<int>(rng() % 5);
        const Edge edge = round % 2 ? Edge::kFront : Edge::kBack;
        const Rect r = RandomRect(f, rng);
        const int maxW = 1 + static_cast<int>(rng() % 40), maxH = 1 + static_cast<int>(rng() % 30);
        // Luma plane, then the chroma rows that serve the frame's rows, the last one ending
        // at the frame's width.
        const int chromaRows = (f.h + 1) / 2;
        // The last chroma row stops at the width, without its stride gap. A 5 x 3 frame with
        // stride 7 gets 21 + 7 + 5 = 33 bytes, so copying a full stride from that last row would
        // leave the buffer.
        GuardedBuffer src(static_cast<size_t>(stride) * f.h +
                              static_cast<size_t>(stride) * (chromaRows - 1) + f.w,
                          edge);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(rng());
        auto luma = [&](int y, int x) { return src[static_cast<size_t>(y) * stride + x]; };
        auto chroma = [&](int row, int x) {
            return src[static_cast<size_t>(stride) * f.h + static_cast<size_t>(row) * stride + x];
        };

        // Strict crop.
        const bool inside = r.left >= 0 && r.right < f.w && r.top >= 0 && r.bottom < f.h &&
                            r.right > r.left && r.bottom > r.top;
        const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
        {
            // The strict crop rounds its chroma rows down: a height of 3 yields one row, whereas
            // the padded crop below yields two. A refused crop gets 16 bytes that must all keep
            // the fill value.
            const size_t bytes =
                inside ? static_cast<size_t>(w) * h + static_cast<size_t>(h / 2) * w : 16;
            GuardedBuffer dst(bytes, edge, 0xEE);
            const int rc = zu::CropUcharNV12OrNV21(src.data(), f.w, f.h, stride, dst.data(), r);
            ASSERT_EQ(rc, inside ? 0 : -1) << f.w << "x" << f.h << " rect " << r.left << ","
                                           << r.top << "," << r.right << "," << r.bottom;
            for (size_t i = 0; i < bytes; ++i) {
                int want = 0xEE;
                if (inside) {
                    const int row = static_cast<int>(i) / w, q = static_cast<int>(i) % w;
                    // Chroma starts at row top / 2, so an odd top of 3 starts at chroma row 1,
                    // which serves luma rows 2 and 3.
                    want = row < h ? luma(r.top + row, r.left + q)
                                   : chroma(r.top / 2 + (row - h), r.left + q);
                }
                ASSERT_EQ(int(dst[i]), want) << "strict crop, byte " << i;
            }
        }

        // Padded crop.
        const int pw = std::min(w, maxW), ph = std::min(h, maxH);
        // An empty rectangle gives a size of 0, so the comparison loop, which divides by pw, never
        // runs.
        const size_t padBytes = pw >= 1 && ph >= 1 ? static_cast<size_t>(pw) * ph +
                                                         static_cast<size_t>((ph + 1) / 2) * pw
                                                   : 0;
        GuardedBuffer dst(padBytes, edge, 0xEE);
        zu::CropPadUcharNV12OrNV21(src.data(), f.w, f.h, maxW, maxH, stride, dst.data(), r);
        for (size_t i = 0; i < padBytes; ++i) {
            const int row = static_cast<int>(i) / pw, q = static_cast<int>(i) % pw;
            const int x = r.left + q;
            int want;
            if (row < ph) {
                const int y = r.top + row;
                want = y >= 0 && y < f.h && x >= 0 && x < f.w ? luma(y, x) : 16;
            } else {
                const int y = r.top + 2 * (row - ph);
                // The range check has to use y before it is halved, because -1 / 2 is 0 in C++ and
                // would pick a real chroma row. With top = -1 the first output row is padding,
                // although luma row 0 also falls in that pair, and the second comes from luma row
                // 1, chroma row 0.
                want = y >= 0 && y < f.h && x >= 0 && x < f.w ? chroma(y / 2, x) : 128;
            }
            ASSERT_EQ(int(dst[i]), want) << "padded crop " << f.w << "x" << f.h << " rect "
                                         << r.left << "," << r.top << "," << r.right << ","
                                         << r.bottom << " limits " << maxW << "x" << maxH
                                         << " row " << row << " column " << q;
        }
    }
}

TEST(CropRegionRandom, RgbCropsMatchThePlainLoop) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 400; ++round) {
        const Frame f = {1 + static_cast<int>(rng() % 30), 1 + static_cast<int>(rng() % 24), 0};
        const int stride = f.w + static_cast<int>(rng() % 5);
        const Edge edge = round % 2 ? Edge::kFront : Edge::kBack;
        const Rect r = RandomRect(f, rng);
        const int maxW = 1 + static_cast<int>(rng() % 40), maxH = 1 + static_cast<int>(rng() % 30);
        // Rows of stride pixels; the last ends at the image's width.
        GuardedBuffer src((static_cast<size_t>(stride) * (f.h - 1) + f.w) * 3, edge);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(rng());
        auto px = [&](int y, int x, int b) {
            return src[(static_cast<size_t>(y) * stride + x) * 3 + b];
        };
        const bool inside = r.left >= 0 && r.right < f.w && r.top >= 0 && r.bottom < f.h &&
                            r.right > r.left && r.bottom > r.top;
        const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
        {
            const size_t bytes = inside ? static_cast<size_t>(w) * h * 3 : 16;
            GuardedBuffer dst(bytes, edge, 0xEE);
            ASSERT_EQ(zu::CropUcharRGB(src.data(), dst.data(), f.w, f.h, stride, &r),
                      inside ? 0 : -1);
            for (size_t i = 0; i < bytes; ++i) {
                const int p = static_cast<int>(i / 3);
                // i / 3 is the pixel and i % 3 its channel. With w = 4, byte 17 is channel 2 of
                // pixel 5, which sits in row 1, column 1 of the crop.
                const int want = inside ? px(r.top + p / w, r.left + p % w, i % 3) : 0xEE;
                ASSERT_EQ(int(dst[i]), want) << "strict RGB crop, byte " << i;
            }
        }
        // Unlike the padded NV12 crop, which does write a rectangle one column wide or one row
        // high, the padded RGB crop refuses it with -1. An accepted one has w and h of at least 2
        // and limits of at least 1, so pw is never 0 as a divisor below.
        const bool accepted = r.right > r.left && r.bottom > r.top;
        const int pw = std::min(w, maxW), ph = std::min(h, maxH);
        const size_t padBytes = accepted ? static_cast<size_t>(pw) * ph * 3 : 16;
        GuardedBuffer dst(padBytes, edge, 0xEE);
        ASSERT_EQ(zu::CropPadUcharRGB(src.data(), dst.data(), f.w, f.h, maxW, maxH, stride, &r),
                  accepted ? 0 : -1);
        for (size_t i = 0; i < padBytes; ++i) {
            int want = 0xEE;
            if (accepted) {
                const int p = static_cast<int>(i / 3);
                const int y = r.top + p / pw, x = r.left + p % pw;
                // Padding is 0 in all three channels, and the width, not the stride, decides where
                // it begins.
                want = y >= 0 && y < f.h && x >= 0 && x < f.w ? px(y, x, i % 3) : 0;
            }
            ASSERT_EQ(int(dst[i]), want) << "padded RGB crop " << f.w << "x" << f.h << " rect "
                                         << r.left << "," << r.top << "," << r.right << ","
                                         << r.bottom << " byte " << i;
        }
    }
}

}  // namespace
