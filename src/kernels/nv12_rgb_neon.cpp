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
// the pair's four pixels (two in each row).
// The last width mod 16 pixels of each row pair go through CvtNV12ToRGBRowTail with its own
// approximation (see nv12_rgb.cpp).
// Normalisation (skipNormQuant bit 0 clear): each value v of channel n becomes the float v
// times scale[n], then minus offset[n] (two IEEE single operations, never a fused
// multiply-add), converted with FCVTZS (truncation toward zero, NaN to 0, saturation to
// int32), then saturated to 0..255. scale and offset come from DeriveNormQuantParams.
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

// 16 values of one channel: v x scale - offset, truncated, saturated to 0..255.
inline uint8x16_t NormQuant16(uint8x16_t v, float32x4_t scale, float32x4_t offset) {
    const uint16x8_t halves[2] = {vmovl_u8(vget_low_u8(v)), vmovl_u8(vget_high_u8(v))};
    uint8x8_t out[2];
    for (int h = 0; h < 2; ++h) {
        const uint32x4_t q[2] = {vmovl_u16(vget_low_u16(halves[h])),
                                 vmovl_u16(vget_high_u16(halves[h]))};
        uint16x4_t n[2];
        for (int i = 0; i < 2; ++i) {
            float32x4_t f = vcvtq_f32_u32(q[i]);
            f = vmulq_f32(f, scale);
            f = vsubq_f32(f, offset);
            n[i] = vqmovun_s32(vcvtq_s32_f32(f));
        }
        out[h] = vqmovn_u16(vcombine_u16(n[0], n[1]));
    }
    return vcombine_u8(out[0], out[1]);
}

// Chroma terms of 8 pairs, exact in 16-bit lanes (see the head of the file).
struct ChromaTerms {
    int16x8_t r, g, b;
};

inline ChromaTerms MakeChromaTerms(uint8x8_t u, uint8x8_t v) {
    ChromaTerms c;
    c.r = vreinterpretq_s16_u16(vsubq_u16(vmull_u8(v, vdup_n_u8(102)), vdupq_n_u16(14234)));
    c.g = vreinterpretq_s16_u16(vsubq_u16(
        vsubq_u16(vdupq_n_u16(8703), vmull_u8(u, vdup_n_u8(25))), vmull_u8(v, vdup_n_u8(52))));
    c.b = vreinterpretq_s16_u16(vsubq_u16(vmull_u8(u, vdup_n_u8(129)), vdupq_n_u16(17691)));
    return c;
}

struct Rgb8 {
    uint8x8_t r, g, b;
};

// R, G, B of 8 pixels whose luma is y, each served by the matching lane of c.
inline Rgb8 BlockRgb(uint8x8_t y, const ChromaTerms& c) {
    const int16x8_t yt = vreinterpretq_s16_u16(vmull_u8(y, vdup_n_u8(75)));
    Rgb8 o;
    o.r = vqshrun_n_s16(vqaddq_s16(yt, c.r), 6);
    o.g = vqshrun_n_s16(vqaddq_s16(yt, c.g), 6);
    o.b = vqshrun_n_s16(vqaddq_s16(yt, c.b), 6);
    return o;
}

inline uint8x16_t Interleave(uint8x8_t even, uint8x8_t odd) {
    const uint8x8x2_t z = vzip_u8(even, odd);
    return vcombine_u8(z.val[0], z.val[1]);
}

// One row of a block: 16 pixels from their even/odd luma halves, stored as R, G, B.
template <bool kPlain>
inline void StoreRow(uint8_t* out, uint8x8x2_t y, const ChromaTerms& c, const float32x4_t* scale,
                     const float32x4_t* offset) {
    const Rgb8 e = BlockRgb(y.val[0], c);
    const Rgb8 o = BlockRgb(y.val[1], c);
    uint8x16x3_t rgb;
    rgb.val[0] = Interleave(e.r, o.r);
    rgb.val[1] = Interleave(e.g, o.g);
    rgb.val[2] = Interleave(e.b, o.b);
    if (!kPlain) {
        for (int n = 0; n < 3; ++n) rgb.val[n] = NormQuant16(rgb.val[n], scale[n], offset[n]);
    }
    vst3q_u8(out, rgb);
}

template <bool kPlain>
void ConvertBlocks(const uint8_t* l0, const uint8_t* l1, const uint8_t* k, uint8_t* o0,
                   uint8_t* o1, int32_t blockCols, const float32x4_t* scale,
                   const float32x4_t* offset) {
    for (int32_t x = 0; x < blockCols; x += 16) {
        const uint8x8x2_t uv = vld2_u8(k + x);  // val[0]: U of 8 pairs, val[1]: V
        const ChromaTerms c = MakeChromaTerms(uv.val[0], uv.val[1]);
        StoreRow<kPlain>(o0 + 3 * x, vld2_u8(l0 + x), c, scale, offset);
        StoreRow<kPlain>(o1 + 3 * x, vld2_u8(l1 + x), c, scale, offset);
    }
}

}  // namespace

namespace detail {

void CvtNV12ToRGBRowsNeon(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t width, int32_t height,
                          ptrdiff_t outRowStep, const float* mean, const float* std,
                          uint8_t skipNormQuant, float normMin, float normSpan, float quantMax) {
    const NormQuant nq = MakeNormQuant(mean, std, skipNormQuant, normMin, normSpan, quantMax);
    float32x4_t vScale[3];
    float32x4_t vOffset[3];
    for (int n = 0; n < 3; ++n) {
        vScale[n] = vdupq_n_f32(nq.scale[n]);
        vOffset[n] = vdupq_n_f32(nq.offset[n]);
    }
    ForEachRowPair(pYuv, pRgbU8, width, height, outRowStep, nq,
                   [&](const uint8_t* l0, const uint8_t* l1, const uint8_t* k, uint8_t* o0,
                       uint8_t* o1, int32_t blockCols) {
                       if (nq.plain) {
                           ConvertBlocks<true>(l0, l1, k, o0, o1, blockCols, vScale, vOffset);
                       } else {
                           ConvertBlocks<false>(l0, l1, k, o0, o1, blockCols, vScale, vOffset);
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
