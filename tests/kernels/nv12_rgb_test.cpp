// CvtNV12ToRGBNormQuantNeon and its scalar twin: the worked values in blocks and in the
// tail, the normalisation (per channel, saturation, NaN), the error line, and the NEON
// kernel against the twin on random images. On x86-64 the NEON kernel runs through SIMDe,
// on aarch64 (qemu) as real NEON.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/float_convert.h"
#include "kernels/neon.h"
#include "kernels/nv12_rgb.h"
#include "support/host_capture.h"
#include "support/log_lines.h"
#include "support/twins.h"

namespace {

using Kernel = decltype(&zu::CvtNV12ToRGBNormQuantNeon);

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Params {
    float mean[3];
    float std[3];
    float normMin, normSpan, quantMax;
};
// The per-frame driver's parameters: k 128, scale 1, offset -0.5.
constexpr Params kDriver = {{127.5f, 127.5f, 127.5f}, {128, 128, 128}, -1.0f, 1.9921875f, 255.0f};

// A width x height NV12 image with one luma value and one chroma pair everywhere.
std::vector<uint8_t> UniformNV12(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3 / 2, y);
    for (size_t i = static_cast<size_t>(w) * h; i < img.size(); i += 2) {
        img[i] = u;
        img[i + 1] = v;
    }
    return img;
}

struct Rgb {
    uint8_t r, g, b;
};

std::string Show(Rgb c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// Checks every pixel: the first width / 16 * 16 columns carry `block`, the rest `tail`.
void ExpectBlockAndTail(const std::vector<uint8_t>& rgb, int w, int h, Rgb block, Rgb tail,
                        const std::string& what) {
    const int blockCols = w / 16 * 16;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            const Rgb want = x < blockCols ? block : tail;
            ASSERT_EQ(Show({p[0], p[1], p[2]}), Show(want))
                << what << " width " << w << " row " << y << " column " << x
                << (x < blockCols ? " (block)" : " (tail)");
        }
    }
}

class BothKernels : public ::testing::TestWithParam<Kernel> {};

ZU_INSTANTIATE_TWINS(Nv12Rgb, BothKernels, &zu::CvtNV12ToRGBNormQuantNeon,
                     &zu::CvtNV12ToRGBNormQuantScalar);

struct WorkedValue {
    uint8_t y, u, v;
    Rgb block, tail;
};
const WorkedValue kWorked[] = {
    {16, 128, 128, {0, 0, 0}, {0, 0, 0}},
    {128, 128, 128, {131, 131, 131}, {131, 131, 131}},
    {235, 128, 128, {255, 255, 255}, {255, 255, 255}},
    {255, 255, 128, {255, 231, 255}, {255, 230, 255}},  // block B sum 34329 clamped
    {100, 100, 200, {213, 51, 42}, {212, 51, 41}},
    {0, 0, 0, {0, 135, 0}, {0, 135, 0}},
};

// Width 112: blocks only; 20: one block and a 4-pixel tail; 8: tail only. The plain
// output and the driver's normalisation (v + 0.5 truncated) give the same bytes.
TEST_P(BothKernels, WorkedValuesInBlocksAndTail) {
    for (const WorkedValue& c : kWorked) {
        for (int w : {112, 20, 8}) {
            const int h = 4;
            const std::vector<uint8_t> yuv = UniformNV12(w, h, c.y, c.u, c.v);
            for (uint8_t skip : {uint8_t{1}, uint8_t{0}}) {
                std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0x5A);
                ASSERT_EQ(GetParam()(yuv.data(), rgb.data(), w, h, kDriver.mean, kDriver.std,
                                     skip, kDriver.normMin, kDriver.normSpan, kDriver.quantMax),
                          0);
                ExpectBlockAndTail(rgb, w, h, c.block, c.tail,
                                   "YUV " + std::to_string(c.y) + "," + std::to_string(c.u) +
                                       "," + std::to_string(c.v) + " skip " +
                                       std::to_string(skip));
            }
        }
    }
}

// Normalised outputs worked by hand (all intermediate floats exact). The first row of
// each set is the input pixel, as in kWorked.
struct NormCase {
    const char* name;
    Params params;
    struct Expect {
        uint8_t y, u, v;
        Rgb block, tail;
    } expect[3];
};
const NormCase kNormCases[] = {
    // std {64, 128, 256}: scale {2, 1, 0.5}, offset {127, -0.5, -64.25}.
    // R = 2v - 127 (below 0 gives 0, above 255 gives 255), G = v, B = 0.5 v + 64.25.
    {"per-channel std",
     {{127.5f, 127.5f, 127.5f}, {64, 128, 256}, -1.0f, 1.9921875f, 255.0f},
     {{128, 128, 128, {135, 131, 129}, {135, 131, 129}},
      {100, 100, 200, {255, 51, 85}, {255, 51, 84}},
      {0, 0, 0, {0, 135, 64}, {0, 135, 64}}}},
    // std 0 makes every R value NaN (0 x inf, inf - inf): 0. std 1e-30 puts G values past
    // the int32 range: 255 above the mean, 0 below. B: k = 255 / 0.5 = 510, std 255,
    // mean 0, normMin 0 give scale 510 x (1 / 255), which rounds to exactly 2, offset 0.
    {"NaN and int32 saturation",
     {{127.5f, 127.5f, 0.0f}, {0.0f, 1e-30f, 255.0f}, 0.0f, 0.5f, 255.0f},
     {{128, 128, 128, {0, 255, 255}, {0, 255, 255}},
      {100, 100, 200, {0, 0, 84}, {0, 0, 82}},
      {16, 128, 128, {0, 0, 0}, {0, 0, 0}}}},
};

TEST_P(BothKernels, NormalisationPerChannelInBlocksAndTail) {
    for (const NormCase& c : kNormCases) {
        for (const auto& e : c.expect) {
            for (int w : {112, 20, 8}) {
                const int h = 2;
                const std::vector<uint8_t> yuv = UniformNV12(w, h, e.y, e.u, e.v);
                std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0x5A);
                const Params& p = c.params;
                ASSERT_EQ(GetParam()(yuv.data(), rgb.data(), w, h, p.mean, p.std, 0xFE,
                                     p.normMin, p.normSpan, p.quantMax),
                          0);
                ExpectBlockAndTail(rgb, w, h, e.block, e.tail,
                                   std::string(c.name) + " YUV " + std::to_string(e.y) + "," +
                                       std::to_string(e.u) + "," + std::to_string(e.v));
            }
        }
    }
}

// With bit 0 of skipNormQuant set, the parameters are not used (not even read).
TEST_P(BothKernels, SkipBitIgnoresTheParameters) {
    const int w = 40, h = 6;
    std::vector<uint8_t> yuv(static_cast<size_t>(w) * h * 3 / 2);
    std::mt19937 rng(7);
    for (uint8_t& b : yuv) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> plain(static_cast<size_t>(w) * h * 3, 1);
    ASSERT_EQ(GetParam()(yuv.data(), plain.data(), w, h, kDriver.mean, kDriver.std, 1,
                         kDriver.normMin, kDriver.normSpan, kDriver.quantMax),
              0);
    const float odd[3] = {kNaN, 0.0f, -3.0f};
    struct {
        uint8_t skip;
        const float* mean;
        const float* std;
    } const variants[] = {{1, odd, odd}, {0xFF, odd, odd}, {3, nullptr, nullptr}};
    for (const auto& v : variants) {
        std::vector<uint8_t> rgb(plain.size(), 2);
        ASSERT_EQ(GetParam()(yuv.data(), rgb.data(), w, h, v.mean, v.std, v.skip, kNaN, 0.0f,
                             -kInf),
                  0);
        EXPECT_EQ(rgb, plain) << "skip " << int(v.skip);
    }
}

TEST(Nv12RgbErrors, MissingPointerWritesTheLineAndConvertsNothing) {
    const int w = 16, h = 2;
    const std::vector<uint8_t> yuv = UniformNV12(w, h, 128, 128, 128);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0x77);
    const std::vector<uint8_t> before = rgb;
    struct {
        const uint8_t* in;
        uint8_t* out;
    } const cases[] = {{nullptr, rgb.data()}, {yuv.data(), nullptr}, {nullptr, nullptr}};
    for (const auto& c : cases) {
        zutest::LogCapture log;
        EXPECT_EQ(zu::CvtNV12ToRGBNormQuantNeon(c.in, c.out, w, h, kDriver.mean, kDriver.std, 0,
                                                kDriver.normMin, kDriver.normSpan,
                                                kDriver.quantMax),
                  -1);
        const std::vector<zutest::LogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        zutest::ExpectLogLine(lines[0], "E", "CvtNV12ToRGBNormQuantNeon",
                              zutest::Format("invalid param: pYuv(%p), pRgbU8(%p)",
                                             static_cast<const void*>(c.in),
                                             static_cast<void*>(c.out)));
        EXPECT_EQ(rgb, before);
    }
}

// An odd width or height is outside the contract: only whole 2 x 2 blocks are converted,
// nothing outside the buffers is touched (ASan sees exact-size buffers).
TEST_P(BothKernels, OddSizesStayInsideTheBuffers) {
    for (int w : {7, 23}) {
        const int h = 5;
        std::vector<uint8_t> yuv(static_cast<size_t>(w) * h + static_cast<size_t>(h / 2) * w, 128);
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0x33);
        ASSERT_EQ(GetParam()(yuv.data(), rgb.data(), w, h, kDriver.mean, kDriver.std, 1, 0, 0, 0),
                  0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool converted = y < h - 1 && x < w - 1;
                ASSERT_EQ(rgb[(static_cast<size_t>(y) * w + x) * 3], converted ? 131 : 0x33)
                    << "width " << w << " row " << y << " column " << x;
            }
        }
    }
}

// The scalar code's conversion helper and the vector instruction (SIMDe's emulation on
// x86-64) agree on every kind of input: NaN, infinities, the int32 edges, fractions.
TEST(FloatConvert, TruncToInt32SatMatchesTheVectorConversion) {
    struct {
        float in;
        int32_t want;
    } const cases[] = {
        {kNaN, 0},
        {-kNaN, 0},
        {kInf, INT32_MAX},
        {-kInf, INT32_MIN},
        {0.0f, 0},
        {-0.0f, 0},
        {0.999f, 0},
        {-0.999f, 0},
        {255.5f, 255},
        {-255.5f, -255},
        {1e-45f, 0},
        {2147483520.0f, 2147483520},
        {2147483648.0f, INT32_MAX},
        {-2147483648.0f, INT32_MIN},
        {-2147483904.0f, INT32_MIN},
        {1e30f, INT32_MAX},
        {-1e30f, INT32_MIN},
        {16777217.0f, 16777216},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zu::TruncToInt32Sat(c.in), c.want) << c.in;
        const int32x4_t v = vcvtq_s32_f32(vdupq_n_f32(c.in));
        EXPECT_EQ(vgetq_lane_s32(v, 0), c.want) << "vector conversion of " << c.in;
        // The narrowing steps that follow it in the kernel: saturate to 0..65535, 0..255.
        const uint8x8_t n = vqmovn_u16(vcombine_u16(vqmovun_s32(v), vqmovun_s32(v)));
        EXPECT_EQ(vget_lane_u8(n, 0), c.want < 0 ? 0 : (c.want > 255 ? 255 : c.want)) << c.in;
    }
}

// ---- The vector kernel against the scalar twin -----------------------------------------

Params RandomParams(std::mt19937& rng, int kind) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Params p = kDriver;
    switch (kind) {
        case 0:  // the driver's
            break;
        case 1:  // ordinary random normalisations
            for (int n = 0; n < 3; ++n) {
                p.mean[n] = 255.0f * unit(rng);
                p.std[n] = 1.0f + 200.0f * unit(rng);
            }
            p.normMin = -2.0f * unit(rng);
            p.normSpan = 0.25f + 4.0f * unit(rng);
            p.quantMax = 1.0f + 510.0f * unit(rng);
            break;
        case 2:  // tiny or negative std: most values saturate, at 0 or 255 and beyond int32
            for (int n = 0; n < 3; ++n) {
                p.mean[n] = 255.0f * unit(rng);
                const float s[] = {1e-30f, -0.01f, 0.5f, -1e-20f};
                p.std[n] = s[rng() % 4];
            }
            p.quantMax = (rng() & 1) ? 1e30f : -255.0f;
            break;
        case 3: {  // NaN producers: std 0, normSpan 0, infinite or NaN parameters
            const float odd[] = {0.0f, -0.0f, kInf, kNaN, 128.0f};
            for (int n = 0; n < 3; ++n) {
                p.mean[n] = odd[rng() % 5];
                p.std[n] = odd[rng() % 5];
            }
            p.normMin = odd[rng() % 5];
            p.normSpan = (rng() & 1) ? 0.0f : 1.0f;
            p.quantMax = (rng() & 1) ? 255.0f : kInf;
            break;
        }
        case 4: {  // scale 1 and offsets at the edges of the identity (k 1, mean 0)
            const float offsets[] = {-0.5f, -0.50000006f, -0.49999997f, 0.0f, -0.0f, 1e-7f,
                                     -1e-7f, -0.99999994f};
            for (int n = 0; n < 3; ++n) {
                p.mean[n] = 0.0f;
                p.std[n] = 1.0f;
            }
            p.normMin = offsets[rng() % 8];
            p.normSpan = 1.0f;
            p.quantMax = 1.0f;
            break;
        }
    }
    return p;
}

struct Shape {
    int w, h, inOffset, outOffset;
};

std::vector<Shape> TwinShapes() {
    std::vector<Shape> shapes;
    int i = 0;
    for (int w = 2; w <= 40; w += 2) {
        for (int h : {2, 4, 6, 10}) {
            shapes.push_back({w, h, i % 2, (i / 2) % 4});
            ++i;
        }
    }
    for (int h : {2, 8, 112}) shapes.push_back({112, h, h % 2, h % 3});
    shapes.push_back({64, 14, 1, 1});
    shapes.push_back({50, 8, 0, 3});
    return shapes;
}

// One random image of shape s, converted by both kernels into outputs pre-filled with
// different bytes, the vector one in each form of its blocks (the one it takes: on x86-64
// CPUs with AVX2, 32-pixel blocks for the plain conversion; and the NEON blocks always);
// asserts at the first differing byte.
void CompareTwins(const Shape& s, int kind, std::mt19937& rng) {
    const size_t inSize = static_cast<size_t>(s.w) * s.h * 3 / 2;
    const size_t outSize = static_cast<size_t>(s.w) * s.h * 3;
    std::vector<uint8_t> in(s.inOffset + inSize);
    for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
    const Params p = RandomParams(rng, kind);
    for (uint8_t skip : {uint8_t{0}, uint8_t{1}}) {
        if (skip == 1 && kind != 0) continue;
        std::vector<uint8_t> a(s.outOffset + outSize, 0x11);
        std::vector<uint8_t> neon(s.outOffset + outSize, 0x11);
        std::vector<uint8_t> b(s.outOffset + outSize, 0xEE);
        ASSERT_EQ(zu::CvtNV12ToRGBNormQuantNeon(in.data() + s.inOffset, a.data() + s.outOffset,
                                                s.w, s.h, p.mean, p.std, skip, p.normMin,
                                                p.normSpan, p.quantMax),
                  0);
        zu::detail::CvtNV12ToRGBRowsForm(zu::detail::RowsForm::kNeon, in.data() + s.inOffset,
                                         neon.data() + s.outOffset, s.w, s.h, 3 * s.w, p.mean,
                                         p.std, skip, p.normMin, p.normSpan, p.quantMax);
        ASSERT_EQ(zu::CvtNV12ToRGBNormQuantScalar(in.data() + s.inOffset, b.data() + s.outOffset,
                                                  s.w, s.h, p.mean, p.std, skip, p.normMin,
                                                  p.normSpan, p.quantMax),
                  0);
        for (const auto* form : {&a, &neon}) {
            for (size_t i = 0; i < outSize; ++i) {
                const size_t px = i / 3;
                ASSERT_EQ(int((*form)[s.outOffset + i]), int(b[s.outOffset + i]))
                    << (form == &a ? "the kernel's blocks" : "NEON blocks") << ": size " << s.w
                    << "x" << s.h << " offsets " << s.inOffset << "/" << s.outOffset
                    << " params " << kind << " skip " << int(skip) << " row " << px / s.w
                    << " column " << px % s.w << " channel " << i % 3
                    << (int(px % s.w) < s.w / 16 * 16 ? " (block)" : " (tail)");
            }
        }
    }
}

// The per-call tables of the NEON kernel hold, for every value 0..255 of each channel, the
// byte that the per-pixel form gives, over the random parameter kinds and the edge sets
// (NaN, saturation, zero std and span); the identity flag says exactly whether every entry
// is its own value.
TEST(Nv12RgbTables, EveryValueMatchesThePerPixelForm) {
    std::mt19937 rng(20240614);
    std::vector<Params> sets = {kDriver};
    for (int round = 0; round < 50; ++round) sets.push_back(RandomParams(rng, round % 5));
    sets.push_back({{0, 0, 0}, {0, -0.0f, kNaN}, 0.0f, 0.0f, 255.0f});     // 1/0, NaN
    sets.push_back({{255, 0, 1}, {1e-38f, 1e38f, -1}, -1.0f, 1.0f, 255.0f});
    sets.push_back({{127.5f, 127.5f, 127.5f}, {128, 128, 128}, -1.0f, 2.0f, 255.0f});  // near
    sets.push_back({{0, 0, 0}, {1, 1, 1}, 0.0f, 1.0f, 1.0f});  // identity by other factors
    for (size_t k = 0; k < sets.size(); ++k) {
        const Params& p = sets[k];
        float scale[3], offset[3];
        zu::DeriveNormQuantParams(p.mean, p.std, p.normMin, p.normSpan, p.quantMax, scale,
                                  offset);
        uint8_t lut[3][256];
        std::memset(lut, 0x5A, sizeof(lut));
        const bool identity = zu::detail::BuildNormQuantTables(scale, offset, lut);
        bool allOwn = true;
        for (int n = 0; n < 3; ++n) {
            for (int v = 0; v < 256; ++v) {
                const uint8_t want = zu::detail::NormQuantByte(static_cast<uint8_t>(v), scale[n],
                                                               offset[n]);
                ASSERT_EQ(int(lut[n][v]), int(want))
                    << "set " << k << " channel " << n << " value " << v << " scale "
                    << scale[n] << " offset " << offset[n];
                allOwn = allOwn && want == v;
            }
        }
        EXPECT_EQ(identity, allOwn) << "set " << k;
        if (k == 0) {
            EXPECT_TRUE(identity) << "the driver's parameters";
        }
    }
}

TEST(Nv12RgbTwin, VectorBlocksMatchScalarOnRandomImages) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 8; ++round) {
        for (const Shape& s : TwinShapes()) {
            for (int kind = 0; kind < 5; ++kind) {
                ASSERT_NO_FATAL_FAILURE(CompareTwins(s, kind, rng));
            }
        }
    }
}

}  // namespace
