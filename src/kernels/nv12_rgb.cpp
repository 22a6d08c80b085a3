// Scalar reference twin of CvtNV12ToRGBNormQuantNeon, the tail routine both of them use
// for the last width mod 16 pixels of each row pair, and the derivation of the
// normalisation factors they share.
//
// Block arithmetic (BT.601 limited range, coefficients x 64), for luma Y and the pair's U, V:
//   R = 75 Y + 102 V - 14234
//   G = 75 Y -  25 U -  52 V + 8703
//   B = 75 Y + 129 U - 17691
// each exact (the sums span -17691..34329), clamped to 0..16383, shifted right by 6.
// Tail arithmetic: every product of non-negative numbers is shifted on its own, then
//   y = (75 Y) >> 6
//   R = y + ((102 V) >> 6) - 223
//   G = y + 135 - ((25 U) >> 6) - ((52 V) >> 6)
//   B = y + ((129 U) >> 6) - 277
// each clamped to 0..255. The two differ by a unit now and then (Y 255, U 255 gives G 231 in
// a block and 230 in the tail); both are fixed behaviour.
// Normalisation of a value v of channel n (unless skipNormQuant bit 0 is set): the float
// v x scale[n], minus offset[n] (two roundings, never fused), truncated toward zero and
// saturated like FCVTZS, then saturated to 0..255.
#include "kernels/nv12_rgb.h"

#include <cstddef>

#include "common/float_convert.h"
#include "common/log.h"
#include "kernels/nv12_rgb_rows.h"

namespace zu {

namespace {

inline uint8_t BlockValue(int32_t sum) {
    if (sum < 0) sum = 0;
    if (sum > 16383) sum = 16383;
    return static_cast<uint8_t>(sum >> 6);
}

inline uint8_t TailValue(int32_t v) {
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    return static_cast<uint8_t>(v);
}

inline void StorePixel(uint8_t* out, uint8_t r, uint8_t g, uint8_t b, const float* scale,
                       const float* offset, bool plain) {
    if (plain) {
        out[0] = r;
        out[1] = g;
        out[2] = b;
    } else {
        out[0] = detail::NormQuantByte(r, scale[0], offset[0]);
        out[1] = detail::NormQuantByte(g, scale[1], offset[1]);
        out[2] = detail::NormQuantByte(b, scale[2], offset[2]);
    }
}

}  // namespace

void DeriveNormQuantParams(const float* mean, const float* std, float normMin, float normSpan,
                           float quantMax, float scale[3], float offset[3]) {
    const float k = quantMax / normSpan;
    for (int n = 0; n < 3; ++n) {
        const float r = 1.0f / std[n];
        scale[n] = k * r;
        float o = r * mean[n];
        o = o + normMin;
        offset[n] = o * k;
    }
}

void CvtNV12ToRGBRowTail(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pUV,
                         uint8_t** ppOut0, uint8_t** ppOut1, const float* scale,
                         const float* offset, int32_t count, uint8_t skipNormQuant) {
    const bool plain = (skipNormQuant & 1) != 0;
    uint8_t* out0 = *ppOut0;
    uint8_t* out1 = *ppOut1;
    for (int32_t x = 0; x < count; ++x) {
        const int32_t u = pUV[2 * (x / 2)];
        const int32_t v = pUV[2 * (x / 2) + 1];
        const int32_t rv = (102 * v) >> 6;
        const int32_t gu = (25 * u) >> 6;
        const int32_t gv = (52 * v) >> 6;
        const int32_t bu = (129 * u) >> 6;
        const uint8_t* ys[2] = {pY0, pY1};
        uint8_t* outs[2] = {out0, out1};
        for (int row = 0; row < 2; ++row) {
            const int32_t y = (75 * ys[row][x]) >> 6;
            StorePixel(outs[row], TailValue(y + rv - 223), TailValue(y + 135 - gu - gv),
                       TailValue(y + bu - 277), scale, offset, plain);
        }
        out0 += 3;
        out1 += 3;
    }
    *ppOut0 = out0;
    *ppOut1 = out1;
}

namespace detail {

uint8_t NormQuantByte(uint8_t v, float scale, float offset) {
    float x = static_cast<float>(v) * scale;
    x = x - offset;
    const int32_t t = TruncToInt32Sat(x);
    return static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
}

bool CheckNV12RGBPointers(const char* op, const uint8_t* pYuv, const uint8_t* pRgbU8) {
    if (pYuv != nullptr && pRgbU8 != nullptr) return true;
    ZU_LOGE(op, "invalid param: pYuv(%p), pRgbU8(%p)", static_cast<const void*>(pYuv),
            static_cast<const void*>(pRgbU8));
    return false;
}

void CvtNV12ToRGBRowsScalar(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t width,
                            int32_t height, ptrdiff_t outRowStep, const float* mean,
                            const float* std, uint8_t skipNormQuant, float normMin,
                            float normSpan, float quantMax) {
    const NormQuant nq = MakeNormQuant(mean, std, skipNormQuant, normMin, normSpan, quantMax);
    ForEachRowPair(pYuv, pRgbU8, width, height, outRowStep, nq,
                   [&nq](const uint8_t* l0, const uint8_t* l1, const uint8_t* k, uint8_t* o0,
                         uint8_t* o1, int32_t blockCols) {
                       for (int32_t x = 0; x < blockCols; ++x) {
                           const int32_t u = k[2 * (x / 2)];
                           const int32_t v = k[2 * (x / 2) + 1];
                           const int32_t ys[2] = {l0[x], l1[x]};
                           uint8_t* outs[2] = {o0 + 3 * x, o1 + 3 * x};
                           for (int row = 0; row < 2; ++row) {
                               const int32_t y = ys[row];
                               StorePixel(outs[row], BlockValue(75 * y + 102 * v - 14234),
                                          BlockValue(75 * y - 25 * u - 52 * v + 8703),
                                          BlockValue(75 * y + 129 * u - 17691), nq.scale,
                                          nq.offset, nq.plain);
                           }
                       }
                   });
}

}  // namespace detail

int32_t CvtNV12ToRGBNormQuantScalar(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t width,
                                    int32_t height, const float* mean, const float* std,
                                    uint8_t skipNormQuant, float normMin, float normSpan,
                                    float quantMax) {
    if (!detail::CheckNV12RGBPointers("CvtNV12ToRGBNormQuantScalar", pYuv, pRgbU8)) return -1;
    detail::CvtNV12ToRGBRowsScalar(pYuv, pRgbU8, width, height, 3 * static_cast<ptrdiff_t>(width),
                                   mean, std, skipNormQuant, normMin, normSpan, quantMax);
    return 0;
}

}  // namespace zu
