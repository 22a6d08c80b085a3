// The plane loop shared by the NV12 to RGB conversions (kernels-internal): the per-call
// normalisation factors, and the walk over row pairs that hands the first width / 16 x 16
// pixels of each pair to a block routine and the rest to CvtNV12ToRGBRowTail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/nv12_rgb.h"
#include "kernels/x86_avx2.h"

namespace zu {
namespace detail {

// What a conversion derives once per call from its normalisation arguments.
struct NormQuant {
    uint8_t skipNormQuant;  // as passed; bit 0 set: plain RGB
    bool plain;             // skipNormQuant bit 0
    float scale[3];         // DeriveNormQuantParams, when not plain; 0 otherwise
    float offset[3];
};

inline NormQuant MakeNormQuant(const float* mean, const float* std, uint8_t skipNormQuant,
                               float normMin, float normSpan, float quantMax) {
    NormQuant nq{skipNormQuant, (skipNormQuant & 1) != 0, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    if (!nq.plain) {
        DeriveNormQuantParams(mean, std, normMin, normSpan, quantMax, nq.scale, nq.offset);
    }
    return nq;
}

// Walks the row pairs 2r, 2r + 1 of the dense NV12 image pYuv (width x height, chroma plane
// right after the luma plane), output row y at pOut + y x outRowStep. For each pair it calls
//   blocks(l0, l1, k, o0, o1, blockCols)
// with the two luma rows, the chroma row, the two output rows and blockCols = the even
// width rounded down to a multiple of 16, and then converts the remaining pixels of the pair
// with CvtNV12ToRGBRowTail. Only whole 2 x 2 pixel blocks are converted: an odd last column
// or row (outside the contract) is neither read nor written.
template <typename Blocks>
void ForEachRowPair(const uint8_t* pYuv, uint8_t* pOut, int32_t width, int32_t height,
                    ptrdiff_t outRowStep, const NormQuant& nq, Blocks&& blocks) {
    if (width < 2 || height < 2) return;
    const ptrdiff_t w = width;
    const ptrdiff_t h = height;
    const int32_t cols = width & ~1;
    const int32_t blockCols = cols / 16 * 16;
    for (ptrdiff_t r = 0; 2 * r + 1 < h; ++r) {
        const uint8_t* l0 = pYuv + 2 * r * w;
        const uint8_t* l1 = l0 + w;
        const uint8_t* k = pYuv + w * h + r * w;
        uint8_t* o0 = pOut + 2 * r * outRowStep;
        uint8_t* o1 = o0 + outRowStep;
        blocks(l0, l1, k, o0, o1, blockCols);
        o0 += 3 * blockCols;
        o1 += 3 * blockCols;
        CvtNV12ToRGBRowTail(l0 + blockCols, l1 + blockCols, k + blockCols, &o0, &o1, nq.scale,
                            nq.offset, cols - blockCols, nq.skipNormQuant);
    }
}

#if defined(__x86_64__)
// The AVX2 blocks of the plain conversion (nv12_rgb_avx2.cpp): the first blockCols / 32 x 32
// pixels of a row pair, exactly as the NEON blocks convert them; returns how many that is.
// Only on a CPU with AVX2.
int32_t PlainBlocksAvx2(const uint8_t* l0, const uint8_t* l1, const uint8_t* k, uint8_t* o0,
                        uint8_t* o1, int32_t blockCols);
#endif

}  // namespace detail
}  // namespace zu
