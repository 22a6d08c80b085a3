// The tool's RGB to NV12 conversion, written in row loops that vectorise, against the plain
// pixel-at-a-time loop it replaced: the same bytes on random images of odd and even sizes,
// on every exact rounding tie of the three matrix rows, and into a reused frame. (The
// Python package and the golden digests rely on these bytes.) And the way back, for
// pictures of frames: a padded frame gives the picture of the dense one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "image/nv12_convert.h"

namespace {

using zu::tool::Nv12Frame;
using zu::tool::RgbImage;

uint8_t RefRoundClamp(double v) {
    double r = std::floor(v + 0.5);
    if (r < 0.0) return 0;
    if (r > 255.0) return 255;
    return static_cast<uint8_t>(r);
}

// The conversion one pixel and one block at a time, as first written.
std::vector<uint8_t> ReferenceNv12(const RgbImage& rgb) {
    const int w = rgb.width & ~1, h = rgb.height & ~1;
    std::vector<uint8_t> data(static_cast<size_t>(w) * h * 3 / 2, 0);
    uint8_t* y = data.data();
    uint8_t* uv = y + static_cast<size_t>(w) * h;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const uint8_t* p = rgb.At(c, r);
            double v = 16.0 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255.0;
            y[static_cast<size_t>(r) * w + c] = RefRoundClamp(v);
        }
    }
    for (int r = 0; r < h; r += 2) {
        for (int c = 0; c < w; c += 2) {
            const uint8_t* p00 = rgb.At(c, r);
            const uint8_t* p01 = rgb.At(c + 1, r);
            const uint8_t* p10 = rgb.At(c, r + 1);
            const uint8_t* p11 = rgb.At(c + 1, r + 1);
            double m[3];
            for (int n = 0; n < 3; ++n) m[n] = (p00[n] + p01[n] + p10[n] + p11[n]) / 4.0;
            double cb = 128.0 + (-37.797 * m[0] - 74.203 * m[1] + 112.0 * m[2]) / 255.0;
            double cr = 128.0 + (112.0 * m[0] - 93.786 * m[1] - 18.214 * m[2]) / 255.0;
            uint8_t* q = uv + static_cast<size_t>(r / 2) * w + c;
            q[0] = RefRoundClamp(cb);
            q[1] = RefRoundClamp(cr);
        }
    }
    return data;
}

RgbImage RandomImage(int w, int h, uint32_t seed) {
    RgbImage img(w, h);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint8_t& v : img.pixels) v = static_cast<uint8_t>(byte(rng));
    return img;
}

const char* IsaName(zu::tool::Nv12Isa isa) {
    switch (isa) {
        case zu::tool::Nv12Isa::kBaseline: return "baseline";
        case zu::tool::Nv12Isa::kAvx2: return "AVX2";
        case zu::tool::Nv12Isa::kAvx512: return "AVX-512";
    }
    return "?";
}

// RgbToNv12 and each of its compiled forms that this processor runs.
void ExpectSameAsReference(const RgbImage& rgb, const std::string& what) {
    const std::vector<uint8_t> want = ReferenceNv12(rgb);
    std::vector<std::pair<std::string, Nv12Frame>> got;
    got.emplace_back("RgbToNv12", zu::tool::RgbToNv12(rgb));
    for (auto isa : {zu::tool::Nv12Isa::kBaseline, zu::tool::Nv12Isa::kAvx2,
                     zu::tool::Nv12Isa::kAvx512}) {
        Nv12Frame f;
        if (zu::tool::RgbToNv12With(isa, rgb, &f)) got.emplace_back(IsaName(isa), std::move(f));
    }
    for (const auto& g : got) {
        const Nv12Frame& f = g.second;
        const std::string w = what + " (" + g.first + ")";
        EXPECT_EQ(f.width, rgb.width & ~1) << w;
        EXPECT_EQ(f.height, rgb.height & ~1) << w;
        EXPECT_EQ(f.stride, f.width) << w;
        EXPECT_EQ(f.strideHeight, f.height) << w;
        ASSERT_EQ(f.data.size(), want.size()) << w;
        const auto bad = std::mismatch(want.begin(), want.end(), f.data.begin());
        EXPECT_TRUE(bad.first == want.end())
            << w << ": byte " << (bad.first - want.begin()) << " is " << int(*bad.second)
            << ", the pixel loop gives " << int(*bad.first);
    }
}

// Every (x0, x1, x2) in 0..top whose c0 x0 + c1 x1 + c2 x2 lies exactly half-way between
// two multiples of modulus: in exact arithmetic a .5, in double just above or below it, by
// the order of the operations.
std::vector<std::array<int, 3>> ExactTies(int64_t c0, int64_t c1, int64_t c2, int64_t modulus,
                                          int top) {
    auto mod = [modulus](int64_t v) { return ((v % modulus) + modulus) % modulus; };
    std::multimap<int64_t, int> x1Of;  // residue that x1 must meet -> x1
    for (int x1 = 0; x1 <= top; ++x1) x1Of.emplace(mod(modulus / 2 - c1 * x1), x1);
    std::vector<std::array<int, 3>> ties;
    for (int x0 = 0; x0 <= top; ++x0) {
        for (int x2 = 0; x2 <= top; ++x2) {
            auto range = x1Of.equal_range(mod(c0 * x0 + c2 * x2));
            for (auto it = range.first; it != range.second; ++it) ties.push_back({x0, it->second, x2});
        }
    }
    return ties;
}

TEST(RgbToNv12, RandomImagesGiveThePixelLoopsBytes) {
    // Odd edges drop a column or row; 1 x n has no frame at all; 1030 crosses the chunks
    // of 256 chroma blocks.
    const int sizes[][2] = {{1, 1}, {1, 8}, {8, 1}, {2, 2}, {3, 3}, {2, 7}, {9, 4},
                            {31, 64}, {97, 130}, {513, 6}, {1030, 5}, {640, 480}};
    uint32_t seed = 1;
    for (const auto& s : sizes) {
        const std::string what = std::to_string(s[0]) + "x" + std::to_string(s[1]);
        ExpectSameAsReference(RandomImage(s[0], s[1], seed++), what);
    }
}

TEST(RgbToNv12, EveryRoundingTieAndTheExtremesGiveThePixelLoopsBytes) {
    // Luma ties: pixels (R, G, B), 1000 x the matrix over 255000; chroma ties: block sums
    // of R, G, B (4 x the mean) over 4 x 255000, made of four pixels adding up to them.
    // The eight colours of 0 and 255 give the least and largest Y, Cb and Cr (where the
    // pixel loop's clamp would act if anywhere).
    auto luma = ExactTies(65481, 128553, 24966, 255000, 255);
    for (int k = 0; k < 8; ++k) luma.push_back({k & 1 ? 255 : 0, k & 2 ? 255 : 0, k & 4 ? 255 : 0});
    auto chroma = ExactTies(-37797, -74203, 112000, 1020000, 1020);
    const auto cr = ExactTies(112000, -93786, -18214, 1020000, 1020);
    chroma.insert(chroma.end(), cr.begin(), cr.end());
    ASSERT_GT(luma.size(), 100u);
    ASSERT_GT(chroma.size(), 100u);
    const size_t blocks = luma.size() + chroma.size();
    RgbImage img(static_cast<int>(2 * blocks), 2);
    size_t b = 0;
    for (const auto& colour : luma) {
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                for (int n = 0; n < 3; ++n)
                    img.At(static_cast<int>(2 * b) + dx, dy)[n] = static_cast<uint8_t>(colour[n]);
        ++b;
    }
    for (const auto& sums : chroma) {
        for (int k = 0; k < 4; ++k)
            for (int n = 0; n < 3; ++n)
                img.At(static_cast<int>(2 * b) + k % 2, k / 2)[n] =
                    static_cast<uint8_t>(sums[n] / 4 + (k < sums[n] % 4 ? 1 : 0));
        ++b;
    }
    ExpectSameAsReference(img, "ties");
}

TEST(RgbToNv12, ReusedFrameGetsTheSameBytesAsAFreshOne) {
    Nv12Frame f;
    const RgbImage images[] = {RandomImage(64, 48, 7), RandomImage(130, 97, 8),
                              RandomImage(64, 48, 9), RandomImage(3, 3, 10)};
    for (const RgbImage& rgb : images) {
        zu::tool::RgbToNv12(rgb, &f);
        const Nv12Frame fresh = zu::tool::RgbToNv12(rgb);
        EXPECT_EQ(f.width, fresh.width);
        EXPECT_EQ(f.height, fresh.height);
        EXPECT_EQ(f.stride, fresh.stride);
        EXPECT_EQ(f.strideHeight, fresh.strideHeight);
        EXPECT_EQ(f.data, fresh.data);
    }
}

// The picture of a frame stored with padding (a wider stride, rows below the height, junk
// in both) is the picture of the same frame stored dense: the chroma plane is read after
// strideHeight rows, where the library reads it.
TEST(Nv12ToRgb, PaddedFrameGivesThePictureOfTheDenseOne) {
    const Nv12Frame dense = zu::tool::RgbToNv12(RandomImage(64, 48, 11));
    Nv12Frame padded;
    padded.width = 64;
    padded.height = 48;
    padded.stride = 80;
    padded.strideHeight = 56;
    padded.data.assign(80 * 56 * 3 / 2, 0xE7);
    for (int y = 0; y < 48; ++y) {
        std::copy_n(dense.data.begin() + y * 64, 64, padded.data.begin() + y * 80);
    }
    for (int r = 0; r < 24; ++r) {
        std::copy_n(dense.data.begin() + 64 * 48 + r * 64, 64, padded.data.begin() + (56 + r) * 80);
    }
    const RgbImage want = zu::tool::Nv12ToRgb(dense);
    const RgbImage got = zu::tool::Nv12ToRgb(padded);
    ASSERT_EQ(got.width, 64);
    ASSERT_EQ(got.height, 48);
    EXPECT_EQ(got.pixels, want.pixels);
}

}  // namespace
