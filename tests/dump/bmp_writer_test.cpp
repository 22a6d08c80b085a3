// SaveBMPfile, SaveYuvBMPfile, DumpYuvImage and the two dump converters: header fields and
// sizes, pixel order, refusals, the converters' worked values, and reads that stay inside
// the image for odd sizes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dump/bmp_writer.h"
#include "support/host_capture.h"
#include "support/scratch_dir.h"
#include "support/test_helpers.h"

// Array allocations of this binary, so that a test can make the next one fail. Every array
// form goes through malloc and free, so sanitizers see matching pairs.
namespace {
std::atomic<bool> g_failNextArray{false};
void* ArrayAlloc(std::size_t n) {
    if (g_failNextArray.exchange(false)) return nullptr;
    return std::malloc(n == 0 ? 1 : n);
}
}  // namespace
void* operator new[](std::size_t n) {
    void* p = ArrayAlloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return ArrayAlloc(n); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using zutest::ListDir;
using zutest::LogCapture;
using zutest::ReadAll;
using zutest::ScratchDir;

uint32_t Get32(const std::vector<uint8_t>& f, size_t at) {
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

// The only file in dir.
std::vector<uint8_t> OnlyFile(const ScratchDir& dir) {
    const auto names = ListDir(dir.path());
    EXPECT_EQ(names.size(), 1u);
    return names.size() == 1 ? ReadAll(dir.Slash() + names[0]) : std::vector<uint8_t>{};
}

// Pixel rows of a BMP file as R, G, B, top row first.
std::vector<uint8_t> TopDownRgb(const std::vector<uint8_t>& file, int32_t w, int32_t h) {
    const size_t rowSize = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> rgb;
    for (int32_t y = 0; y < h; ++y) {
        const size_t row = 54 + static_cast<size_t>(h - 1 - y) * rowSize;
        for (int32_t x = 0; x < w; ++x) {
            rgb.push_back(file.at(row + 3 * x + 2));
            rgb.push_back(file.at(row + 3 * x + 1));
            rgb.push_back(file.at(row + 3 * x));
        }
    }
    return rgb;
}

TEST(SaveBMPfile, HeaderFieldsAndSizes) {
    const struct {
        int32_t w, h;
        uint32_t rowSize, pad;
    } cases[] = {{1, 2, 4, 1},  {2, 2, 8, 2},  {3, 2, 12, 3},      {4, 2, 12, 0},
                 {5, 2, 16, 1}, {112, 2, 336, 0}, {112, 112, 336, 0}, {5, 0, 16, 1},
                 {0, 3, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        ScratchDir dir;
        const std::vector<uint8_t> rgb(static_cast<size_t>(c.w) * c.h * 3 + 1, 0x5A);
        ASSERT_EQ(zu::SaveBMPfile(dir.Slash() + "p_", rgb.data(), c.w, c.h, 3, 0, 1), 0);
        const auto f = OnlyFile(dir);
        const uint32_t image = c.h * c.rowSize;
        ASSERT_EQ(f.size(), 54 + image);
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        EXPECT_EQ(Get32(f, 2), 54 + image);  // bfSize
        EXPECT_EQ(Get32(f, 6), 0u);          // bfReserved1, bfReserved2
        EXPECT_EQ(Get32(f, 10), 54u);        // bfOffBits
        EXPECT_EQ(Get32(f, 14), 40u);        // biSize
        EXPECT_EQ(Get32(f, 18), static_cast<uint32_t>(c.w));
        EXPECT_EQ(Get32(f, 22), static_cast<uint32_t>(c.h));
        EXPECT_EQ(Get32(f, 26), 0x00180001u);  // 01 00 18 00: one plane, 24 bits
        EXPECT_EQ(Get32(f, 30), 0u);           // biCompression
        EXPECT_EQ(Get32(f, 34), image);        // biSizeImage
        for (size_t at = 38; at < 54; ++at) EXPECT_EQ(f[at], 0) << at;
        for (int32_t y = 0; y < c.h; ++y) {
            const size_t row = 54 + static_cast<size_t>(y) * c.rowSize;
            for (uint32_t p = 0; p < c.pad; ++p) EXPECT_EQ(f[row + 3 * c.w + p], 0) << y;
            for (int32_t b = 0; b < 3 * c.w; ++b) ASSERT_EQ(f[row + b], 0x5A);
        }
    }
    ScratchDir dir;
    const std::vector<uint8_t> face(37632, 1);
    ASSERT_EQ(zu::SaveBMPfile(dir.Slash(), face.data(), 112, 112, 3, 0, 1), 0);
    EXPECT_EQ(OnlyFile(dir).size(), 37686u);
}

// A 3 x 2 picture (one pad byte short of a word per row): pixel (y, x) is
// R = 10y + x + 1, G = R + 100, B = R + 200. The file holds the bottom row first, each
// pixel as B, G, R, then three zero bytes.
const std::vector<uint8_t> kPictureFile = {
    211, 111, 11, 212, 112, 12, 213, 113, 13, 0, 0, 0,  // source row 1
    201, 101, 1,  202, 102, 2,  203, 103, 3,  0, 0, 0,  // source row 0
};

TEST(SaveBMPfile, InterleavedPlanarAndGreyPixels) {
    std::vector<uint8_t> interleaved, planar(18);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const uint8_t r = static_cast<uint8_t>(10 * y + x + 1);
            interleaved.insert(interleaved.end(), {r, static_cast<uint8_t>(r + 100),
                                                   static_cast<uint8_t>(r + 200)});
            planar[3 * y + x] = r;
            planar[6 + 3 * y + x] = static_cast<uint8_t>(r + 100);
            planar[12 + 3 * y + x] = static_cast<uint8_t>(r + 200);
        }
    }
    for (const auto* src : {&interleaved, &planar}) {
        ScratchDir dir;
        const uint32_t type = src == &planar ? 1 : 0;
        ASSERT_EQ(zu::SaveBMPfile(dir.Slash(), src->data(), 3, 2, 3, type, 0), 0);
        const auto f = OnlyFile(dir);
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.end()), kPictureFile) << "type " << type;
    }
    const std::vector<uint8_t> grey = {200, 7, 1, 2};  // 2 x 2: row 0 is 200, 7
    for (uint32_t type : {0u, 1u}) {
        ScratchDir dir;
        ASSERT_EQ(zu::SaveBMPfile(dir.Slash(), grey.data(), 2, 2, 1, type, 0), 0);
        const auto f = OnlyFile(dir);
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.end()),
                  (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 0, 0, 200, 200, 200, 7, 7, 7, 0, 0}));
    }
}

TEST(SaveBMPfile, RefusesBadInputBeforeAnyFile) {
    const uint8_t pixels[48] = {};
    const struct {
        const uint8_t* buf;
        int32_t w, h, channel;
        uint32_t type;
        const char* printedType;
    } cases[] = {
        {pixels, 2, 2, 2, 0, "0"},
        {pixels, 2, 2, 3, 2, "2"},
        {pixels, 2, 2, 1, 0xFFFFFFFFu, "-1"},
        {nullptr, 2, 2, 3, 0, "0"},
        {pixels, -1, 2, 3, 0, "0"},
        {pixels, 2, -5, 1, 1, "1"},
        {pixels, 0, INT32_MIN, 3, 0, "0"},
        // 54 + 0x7FFFFFFF x 3 rows would not fit bfSize.
        {pixels, 1, 0x7FFFFFFF, 3, 0, "0"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(zu::SaveBMPfile(dir.Slash(), c.buf, c.w, c.h, c.channel, c.type, 3), -1);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].prio, 6);
        EXPECT_EQ(lines[0].op, "SaveBMPfile");
        EXPECT_EQ(lines[0].body, "SaveBMPfile " + std::to_string(lines[0].line) +
                                     ": input error buf=" + zutest::Ptr(c.buf) +
                                     ", width=" + std::to_string(c.w) +
                                     ", height=" + std::to_string(c.h) +
                                     ", channel=" + std::to_string(c.channel) +
                                     ", type=" + c.printedType + "!\n");
    }
    EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST(SaveBMPfile, MissingDirectory) {
    ScratchDir dir;
    const uint8_t px[3] = {1, 2, 3};
    LogCapture log;
    EXPECT_EQ(zu::SaveBMPfile(dir.Slash() + "gone/001_", px, 1, 1, 3, 0, 9), -1);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, 6);
    const std::string head =
        "save_bmp_image() create the bmp file error! " + dir.Slash() + "gone/001_";
    EXPECT_EQ(lines[0].body.substr(0, head.size()), head);
    EXPECT_EQ(lines[0].body.substr(lines[0].body.size() - 18), "_w1_h1_reqId9.bmp\n");
}

// Without its row buffer the writer closes the file after the headers and reports -1.
TEST(SaveBMPfile, RowBufferUnavailable) {
    ScratchDir dir;
    const std::vector<uint8_t> rgb(4 * 2 * 3, 1);
    LogCapture log;
    g_failNextArray = true;
    EXPECT_EQ(zu::SaveBMPfile(dir.Slash(), rgb.data(), 4, 2, 3, 0, 0), -1);
    g_failNextArray = false;
    EXPECT_EQ(OnlyFile(dir).size(), 54u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].prio, 6);
}

// Every pixel of a 2 x 2 NV12 image takes the one chroma pair.
std::vector<uint8_t> Convert(bool nv21, uint8_t y, uint8_t first, uint8_t second) {
    const std::vector<uint8_t> yuv = {y, y, y, y, first, second};
    std::vector<uint8_t> rgb(12, 0xEE);
    (nv21 ? zu::CvtNV21ToRGB : zu::CvtNV12ToRGB)(yuv.data(), rgb.data(), 2, 2);
    for (int p = 1; p < 4; ++p) {
        EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 3 * p, rgb.begin() + 3 * p + 3),
                  std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3));
    }
    return std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3);
}

TEST(DumpConverters, WorkedValues) {
    const struct {
        uint8_t y, u, v;
        std::vector<uint8_t> rgb;
    } cases[] = {
        {81, 90, 240, {254, 0, 0}},   {145, 54, 34, {0, 255, 0}},  {41, 240, 110, {0, 0, 255}},
        {16, 128, 128, {0, 0, 0}},    {235, 128, 128, {254, 254, 254}},
        {255, 128, 128, {255, 255, 255}}, {0, 128, 128, {0, 0, 0}}, {0, 90, 240, {178, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + " " + std::to_string(c.u) + " " + std::to_string(c.v));
        EXPECT_EQ(Convert(false, c.y, c.u, c.v), c.rgb);  // NV12: U first
        EXPECT_EQ(Convert(true, c.y, c.v, c.u), c.rgb);   // NV21: V first
    }
}

TEST(DumpConverters, NV21IsNV12WithPairsSwapped) {
    const int32_t w = 6, h = 4;
    std::vector<uint8_t> yuv(w * h * 3 / 2);
    uint32_t s = 12345;
    for (auto& b : yuv) b = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 16);
    std::vector<uint8_t> swapped = yuv;
    for (size_t i = w * h; i < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    std::vector<uint8_t> a(w * h * 3), b(w * h * 3, 1);
    zu::CvtNV21ToRGB(yuv.data(), a.data(), w, h);
    zu::CvtNV12ToRGB(swapped.data(), b.data(), w, h);
    EXPECT_EQ(a, b);
    zu::CvtNV12ToRGB(yuv.data(), b.data(), w, h);
    EXPECT_NE(a, b);
}

// Odd sizes: the source is held in exactly width x height + width x ceil(height / 2)
// bytes (the sanitizer build sees any read past it). Rows 0 and 1 are luma 81 with the red
// pair (90, 240), row 2 luma 145 with the green pair (54, 34); the byte of the last odd
// column that has no partner holds a colour that must not show.
TEST(DumpConverters, OddSizesReadOnlyInsideTheImage) {
    const std::vector<uint8_t> red = {254, 0, 0}, green = {0, 255, 0};
    for (int32_t w : {1, 3, 5}) {
        for (int32_t h : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
            const int32_t chromaRows = (h + 1) / 2;
            std::vector<uint8_t> yuv;
            for (int32_t y = 0; y < h; ++y) yuv.insert(yuv.end(), w, y < 2 ? 81 : 145);
            for (int32_t r = 0; r < chromaRows; ++r) {
                for (int32_t x = 0; x + 1 < w; x += 2) {
                    yuv.insert(yuv.end(), r == 0 ? std::initializer_list<uint8_t>{90, 240}
                                                 : std::initializer_list<uint8_t>{54, 34});
                }
                if (w % 2 == 1) yuv.push_back(r == 0 ? 240 : 90);
            }
            ASSERT_EQ(yuv.size(), static_cast<size_t>(w) * h + static_cast<size_t>(w) * chromaRows);
            std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
            zu::CvtNV12ToRGB(yuv.data(), rgb.data(), w, h);
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const std::vector<uint8_t> px(rgb.begin() + 3 * (y * w + x),
                                                  rgb.begin() + 3 * (y * w + x) + 3);
                    if (w == 1) {  // no pair at all: grey of the luma
                        const uint8_t g = y < 2 ? 75 : 150;
                        EXPECT_EQ(px, (std::vector<uint8_t>{g, g, g})) << y;
                    } else {
                        EXPECT_EQ(px, y < 2 ? red : green) << y << ", " << x;
                    }
                }
            }
        }
    }
}

// The RGB size 3 x width x height does not fit int32_t, or the arguments are unusable: no
// allocation of it, nothing read, no line, no file.
TEST(SaveYuvBMPfile, Refusals) {
    const std::vector<uint8_t> yuv(24, 128);
    const struct {
        const uint8_t* yuv;
        int32_t w, h, format;
        uint64_t readable;
    } cases[] = {
        {yuv.data(), 4, 4, 0, zu::kWholeYuvImage},     {yuv.data(), 4, 4, 3, zu::kWholeYuvImage},
        {yuv.data(), -4, 4, 1, zu::kWholeYuvImage},    {yuv.data(), -4, -4, 1, zu::kWholeYuvImage},
        {yuv.data(), 4, -2, 2, zu::kWholeYuvImage},    {nullptr, 4, 4, 1, zu::kWholeYuvImage},
        {yuv.data(), 40000, 20000, 1, zu::kWholeYuvImage},  // 2.4e9 bytes of RGB
        {yuv.data(), 65536, 16384, 1, zu::kWholeYuvImage},  // 3 x 2^30: negative in 32 bits
        {yuv.data(), 4, 4, 1, 15},                     // luma plane not inside
    };
    ScratchDir dir;
    LogCapture log;
    for (const auto& c : cases) {
        EXPECT_EQ(zu::SaveYuvBMPfile(dir.Slash(), c.yuv, c.w, c.h, c.format, 0, c.readable), -1)
            << c.w << " x " << c.h << " format " << c.format;
    }
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(ListDir(dir.path()).empty());

    g_failNextArray = true;
    EXPECT_EQ(zu::SaveYuvBMPfile(dir.Slash(), yuv.data(), 4, 4, 1, 0), -1);
    g_failNextArray = false;
    EXPECT_TRUE(ListDir(dir.path()).empty());
}

// The picture of SaveYuvBMPfile and DumpYuvImage is the converter's RGB; a readable size
// that ends inside the chroma plane gives the rows beyond it the last chroma row inside.
TEST(SaveYuvBMPfile, PicturesOfBothFormats) {
    const int32_t w = 4, h = 3;  // 12 luma bytes, two chroma rows of 4
    const std::vector<uint8_t> yuv = {81, 81, 81, 81, 81, 81, 81, 81, 145, 145, 145, 145,
                                      90, 240, 54, 34, 54, 34, 240, 110};
    for (int32_t format : {1, 2}) {
        ScratchDir dir;
        ASSERT_EQ(zu::DumpYuvImage(dir.Slash(), "001_InImage_Yuv", yuv.data(), w, h, format, 7), 0);
        std::vector<uint8_t> rgb(w * h * 3);
        (format == 1 ? zu::CvtNV12ToRGB : zu::CvtNV21ToRGB)(yuv.data(), rgb.data(), w, h);
        EXPECT_EQ(TopDownRgb(OnlyFile(dir), w, h), rgb) << format;
        EXPECT_EQ(ListDir(dir.path())[0].substr(0, 23), "001_InImage_Yuv_faceId_");
    }
    const struct {
        uint64_t readable;
        std::vector<uint8_t> chroma;  // what the picture must show
    } cuts[] = {
        {20, {90, 240, 54, 34, 54, 34, 240, 110}},
        {19, {90, 240, 54, 34, 90, 240, 54, 34}},  // second chroma row not whole
        {16, {90, 240, 54, 34, 90, 240, 54, 34}},
        {12, {128, 128, 128, 128, 128, 128, 128, 128}},  // no chroma: grey
    };
    for (const auto& c : cuts) {
        ScratchDir dir;
        ASSERT_EQ(zu::SaveYuvBMPfile(dir.Slash(), yuv.data(), w, h, 1, 0, c.readable), 0);
        std::vector<uint8_t> expected(yuv.begin(), yuv.begin() + 12);
        expected.insert(expected.end(), c.chroma.begin(), c.chroma.end());
        std::vector<uint8_t> rgb(w * h * 3);
        zu::CvtNV12ToRGB(expected.data(), rgb.data(), w, h);
        EXPECT_EQ(TopDownRgb(OnlyFile(dir), w, h), rgb) << c.readable;
    }
}

}  // namespace
