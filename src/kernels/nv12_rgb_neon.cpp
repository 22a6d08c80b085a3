// CvtNV12ToRGBNormQuantNeon: dense NV12 to dense interleaved RGB, normalised and
// requantised per channel. Written once in NEON intrinsics (SIMDe off Arm); its scalar
// reference twin is CvtNV12ToRGBNormQuantScalar in nv12_rgb.cpp, equal byte for byte.
//
// Arithmetic. BT.601 limited range with coefficients x 64. For luma Y and the chroma pair
// (U, V) that serves it (pixel x of chroma row r uses the pair at bytes 2(x/2), 2(x/2)+1;
// chroma row r serves luma rows 2r and 2r+1):
//   R = 75 Y + 102 V - 14234
//   G = 75 Y -  25 U -  52 V + 8703
//   B = 75 Y + 129 U - 17691
// clamped to 0..16383 and shifted right by 6. The sums span -17691..34329, past int16, yet
// they are formed exactly in 16-bit lanes: the chroma terms cR = 102 V - 14234,
// cG = 8703 - 25 U - 52 V and cB = 129 U - 17691 lie in -17691..15204, so wrapping 16-bit
// arithmetic yields them exactly; 75 Y is at most 19125; the signed saturating add
// 75 Y + c is exact below 32768 and otherwise saturates to 32767, which the clamp maps to
// 255 anyway; the saturating shift-right-narrow (x >> 6 into 0..255) is the clamp to
// 0..16383 followed by the shift. The chroma terms are formed once per pair and shared by
// the pair's four pixels (two in each row): the 8 pairs of a block are split into U and V
// lanes, their terms formed in 8 lanes and each then doubled into the 16 lanes of its
// two pixels, so the luma bytes are used in their stored order.
// The last width mod 16 pixels of each row pair go through CvtNV12ToRGBRowTail with its own
// approximation (see nv12_rgb.cpp). On x86-64 CPUs with AVX2 the plain blocks are taken 32
// pixels at a time by the same arithmetic in 256-bit registers (nv12_rgb_avx2.cpp), the rest
// of each row pair's blocks by the NEON ones.
// Normalisation (skipNormQuant bit 0 clear): each value v of channel n becomes the float v
// times scale[n], then minus offset[n] (two IEEE single operations, never a fused
// multiply-add), converted with FCVTZS (truncation toward zero, NaN to 0, saturation to
// int32), then saturated to 0..255. scale and offset come from DeriveNormQuantParams.
// Every v is a whole number 0..255, so the normalised byte is a fixed function of v per
// channel: the kernel evaluates it once per call for all 256 values of each channel, in
// four float lanes with exactly those operations, and the blocks look their bytes up in
// the three 256-entry tables. When all three tables are the identity (the per-frame
// driver's parameters: v x 1 + 0.5 truncated, recognised from the factors without building
// the tables) the blocks store the plain values. The tail evaluates the same expression
// per pixel.
//
// Memory. Reads luma bytes [0, width x height) and chroma bytes
// [width x height, width x height + height / 2 x width) of pYuv, writes bytes
// [0, width x height x 3) of pRgbU8, and nothing outside these: a block loads exactly the
// 16 luma bytes of each row and the 16 chroma bytes it converts and stores exactly its
// 2 x 48 output bytes; no vector load or store runs past the end of a row. Only whole
// 2 x 2 pixel blocks are converted: for an odd width or height (outside the contract) the
// last column or row is left untouched. Input and output must not overlap.
#include "kernels/nv12_rgb.h"

#include <cstddef>

#include "kernels/neon.h"
#include "kernels/nv12_rgb_rows.h"

namespace zu {

namespace {

// Whether the factors make every normalised byte its own value without looking: with scale 1
// and offset in -0.5..0, v - offset lies in v..v + 0.5 and its float (16 fraction bits
// left above a value below 256) stays below v + 1, so it truncates to v.
bool PlainlyIdentity(const float scale[3], const float offset[3]) {
    for (int n = 0; n < 3; ++n) {
        if (!(scale[n] == 1.0f && offset[n] <= 0.0f && offset[n] >= -0.5f)) return false;
    }
    return true;
}

// The normalised byte of every value 0..255, per channel.
struct NormTables {
    alignas(16) uint8_t lut[3][256];
    bool identity;  // every table maps v to v
};

// 16 bytes looked up in one 256-entry table (four 64-byte quarters).
inline uint8x16_t Lookup(const uint8x16x4_t quarter[4], uint8x16_t v) {
    uint8x16_t r = vqtbl4q_u8(quarter[0], v);
    r = vqtbx4q_u8(r, quarter[1], vsubq_u8(v, vdupq_n_u8(64)));
    r = vqtbx4q_u8(r, quarter[2], vsubq_u8(v, vdupq_n_u8(128)));
    return vqtbx4q_u8(r, quarter[3], vsubq_u8(v, vdupq_n_u8(192)));
}

inline void LoadTable(const uint8_t* lut, uint8x16x4_t quarter[4]) {
    for (int p = 0; p < 4; ++p) quarter[p] = vld1q_u8_x4(lut + 64 * p);
}

// Chroma terms of 8 pairs, each doubled into the lanes of its two pixels: lo serves
// pixels 0..7 of the block, hi pixels 8..15. Exact in 16-bit lanes (see the head of the
// file).
struct ChromaTerms {
    int16x8_t r[2], g[2], b[2];
};

inline int16x8_t Double(int16x8_t c, int half) {
    return half == 0 ? vzip1q_s16(c, c) : vzip2q_s16(c, c);
}

inline ChromaTerms MakeChromaTerms(const uint8_t* k) {
    const uint16x8_t uv = vreinterpretq_u16_u8(vld1q_u8(k));  // U in the low byte, V high
    const uint16x8_t u = vandq_u16(uv, vdupq_n_u16(0xFF));
    const uint16x8_t v = vshrq_n_u16(uv, 8);
    const int16x8_t r =
        vreinterpretq_s16_u16(vsubq_u16(vmulq_n_u16(v, 102), vdupq_n_u16(14234)));
    const int16x8_t g = vreinterpretq_s16_u16(
        vsubq_u16(vsubq_u16(vdupq_n_u16(8703), vmulq_n_u16(u, 25)), vmulq_n_u16(v, 52)));
    const int16x8_t b =
        vreinterpretq_s16_u16(vsubq_u16(vmulq_n_u16(u, 129), vdupq_n_u16(17691)));
    ChromaTerms c;
    for (int h = 0; h < 2; ++h) {
        c.r[h] = Double(r, h);
        c.g[h] = Double(g, h);
        c.b[h] = Double(b, h);
    }
    return c;
}

// 16 values of one channel from the 75 Y terms of the two halves.
inline uint8x16_t Channel(const int16x8_t yt[2], const int16x8_t c[2]) {
    return vcombine_u8(vqshrun_n_s16(vqaddq_s16(yt[0], c[0]), 6),
                       vqshrun_n_s16(vqaddq_s16(yt[1], c[1]), 6));
}

// R, G, B of 16 pixels of one luma row.
inline uint8x16x3_t RowRgb(const uint8_t* l, const ChromaTerms& c) {
    const uint8x16_t y = vld1q_u8(l);
    const int16x8_t yt[2] = {
        vreinterpretq_s16_u16(vmulq_n_u16(vmovl_u8(vget_low_u8(y)), 75)),
        vreinterpretq_s16_u16(vmulq_n_u16(vmovl_u8(vget_high_u8(y)), 75))};
    uint8x16x3_t rgb;
    rgb.val[0] = Channel(yt, c.r);
    rgb.val[1] = Channel(yt, c.g);
    rgb.val[2] = Channel(yt, c.b);
    return rgb;
}

void PlainBlocks(const uint8_t* l0, const uint8_t* l1, const uint8_t* k, uint8_t* o0,
                 uint8_t* o1, int32_t blockCols) {
    for (int32_t x = 0; x < blockCols; x += 16) {
        ZU_MCA_BEGIN("nv12_rgb_plain");
        const ChromaTerms c = MakeChromaTerms(k + x);
        vst3q_u8(o0 + 3 * x, RowRgb(l0 + x, c));
        vst3q_u8(o1 + 3 * x, RowRgb(l1 + x, c));
        ZU_MCA_END("nv12_rgb_plain");
    }
}

void TableBlocks(const uint8_t* l0, const uint8_t* l1, const uint8_t* k, uint8_t* o0,
                 uint8_t* o1, int32_t blockCols, const NormTables& t) {
    for (int32_t x = 0; x < blockCols; x += 16) {
        const ChromaTerms c = MakeChromaTerms(k + x);
        uint8x16x3_t rgb[2] = {RowRgb(l0 + x, c), RowRgb(l1 + x, c)};
        for (int n = 0; n < 3; ++n) {
            uint8x16x4_t quarter[4];
            LoadTable(t.lut[n], quarter);
            rgb[0].val[n] = Lookup(quarter, rgb[0].val[n]);
            rgb[1].val[n] = Lookup(quarter, rgb[1].val[n]);
        }
        vst3q_u8(o0 + 3 * x, rgb[0]);
        vst3q_u8(o1 + 3 * x, rgb[1]);
    }
}

}  // namespace

namespace detail {

bool BuildNormQuantTables(const float scale[3], const float offset[3], uint8_t lut[3][256]) {
    uint32x4_t differs = vdupq_n_u32(0);
    for (int n = 0; n < 3; ++n) {
        const float32x4_t vScale = vdupq_n_f32(scale[n]);
        const float32x4_t vOffset = vdupq_n_f32(offset[n]);
        uint32x4_t v = {0, 1, 2, 3};
        for (int i = 0; i < 256; i += 8) {
            int32x4_t q[2];
            uint32x4_t in[2];
            for (int h = 0; h < 2; ++h) {
                in[h] = v;
                float32x4_t f = vcvtq_f32_u32(v);
                f = vmulq_f32(f, vScale);
                f = vsubq_f32(f, vOffset);
                q[h] = vcvtq_s32_f32(f);
                v = vaddq_u32(v, vdupq_n_u32(4));
            }
            // Saturate to 0..65535, then to 0..255.
            const uint8x8_t b = vqmovn_u16(vcombine_u16(vqmovun_s32(q[0]), vqmovun_s32(q[1])));
            vst1_u8(&lut[n][i], b);
            const uint16x8_t ident = vcombine_u16(vmovn_u32(in[0]), vmovn_u32(in[1]));
            differs = vorrq_u32(differs, vreinterpretq_u32_u16(veorq_u16(vmovl_u8(b), ident)));
        }
    }
    return vmaxvq_u32(differs) == 0;
}

void CvtNV12ToRGBRowsNeon(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t width, int32_t height,
                          ptrdiff_t outRowStep, const float* mean, const float* std,
                          uint8_t skipNormQuant, float normMin, float normSpan, float quantMax) {
    CvtNV12ToRGBRowsForm(RowsForm::kBest, pYuv, pRgbU8, width, height, outRowStep, mean, std,
                         skipNormQuant, normMin, normSpan, quantMax);
}

void CvtNV12ToRGBRowsForm(RowsForm form, const uint8_t* pYuv, uint8_t* pRgbU8, int32_t width,
                          int32_t height, ptrdiff_t outRowStep, const float* mean,
                          const float* std, uint8_t skipNormQuant, float normMin,
                          float normSpan, float quantMax) {
    const NormQuant nq = MakeNormQuant(mean, std, skipNormQuant, normMin, normSpan, quantMax);
    NormTables tables;
    tables.identity = nq.plain || PlainlyIdentity(nq.scale, nq.offset) ||
                      BuildNormQuantTables(nq.scale, nq.offset, tables.lut);
#if defined(__x86_64__)
    const bool avx2 = form == RowsForm::kBest && tables.identity && CpuHasAvx2();
#else
    (void)form;
#endif
    ForEachRowPair(pYuv, pRgbU8, width, height, outRowStep, nq,
                   [&](const uint8_t* l0, const uint8_t* l1, const uint8_t* k, uint8_t* o0,
                       uint8_t* o1, int32_t blockCols) {
                       if (tables.identity) {
#if defined(__x86_64__)
                           if (avx2) {
                               const int32_t done = PlainBlocksAvx2(l0, l1, k, o0, o1, blockCols);
                               l0 += done;
                               l1 += done;
                               k += done;
                               o0 += 3 * done;
                               o1 += 3 * done;
                               blockCols -= done;
                           }
#endif
                           PlainBlocks(l0, l1, k, o0, o1, blockCols);
                       } else {
                           TableBlocks(l0, l1, k, o0, o1, blockCols, tables);
                       }
                   });
}

}  // namespace detail

int32_t CvtNV12ToRGBNormQuantNeon(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t width,
                                  int32_t height, const float* mean, const float* std,
                                  uint8_t skipNormQuant, float normMin, float normSpan,
                                  float quantMax) {
    if (!detail::CheckNV12RGBPointers("CvtNV12ToRGBNormQuantNeon", pYuv, pRgbU8)) return -1;
    detail::CvtNV12ToRGBRowsNeon(pYuv, pRgbU8, width, height, 3 * static_cast<ptrdiff_t>(width),
                                 mean, std, skipNormQuant, normMin, normSpan, quantMax);
    return 0;
}

}  // namespace zu
