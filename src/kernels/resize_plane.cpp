// ResizeUcharPlaneScalar, the scalar reference twin of ResizeUcharPlane
// (resize_plane_neon.cpp), and the source positions both of them sample.
//
// Bilinear interpolation with pixel-centre alignment, in floating point, scalar per byte
// (the readable statement of the arithmetic):
//   sx = (i + 0.5) x scaleX - 0.5       in double, then rounded to float
//   sx held to [0, srcWidth - 1]        (NaN counts as 0)
//   x0 = trunc(sx), x1 = x0 + 1 capped at srcWidth - 1, fx = sx - x0 (float)
// and the same for rows with scaleY. Each output byte is
//   (1 - fy)(1 - fx) P00 + (1 - fy) fx P01 + fy (1 - fx) P10 + fy fx P11
// with single-precision weights and products, summed left to right, truncated toward
// zero (no rounding to nearest). The positions are clamped to the source region, so the
// kernel reads only source bytes at x < srcWidth, y < srcHeight; it writes exactly
// dstWidth x channels bytes in each of dstHeight rows.
#include "kernels/resize_plane.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "common/float_convert.h"

namespace zu {

namespace {

// Column tables up to this width live on the stack (the face canvas is 112 wide).
constexpr int32_t kStackColumns = 256;

// The interpolated value as a byte: truncated toward zero, held to 0..255.
uint8_t TruncToByte(float v) {
    const int32_t t = TruncToInt32Sat(v);
    return static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
}

void* HeapAlloc(size_t bytes) { return ::operator new(bytes, std::nothrow); }

void HeapRelease(void* p) { ::operator delete(p); }

constexpr detail::TableHeap kHeap = {HeapAlloc, HeapRelease};

}  // namespace

namespace detail {

Tap SourceTap(int32_t i, float scale, int32_t last) {
    float s = static_cast<float>((static_cast<double>(i) + 0.5) * static_cast<double>(scale) -
                                 0.5);
    const float lastF = static_cast<float>(last);
    if (s > lastF) {
        s = lastF;
    } else if (!(s >= 0.0f)) {  // below 0, or NaN
        s = 0.0f;
    }
    // Above 2^24 the float of `last` may round up past it; the integer cap keeps i0 inside.
    const int32_t i0 = std::min(TruncToInt32Sat(s), last);
    const int32_t i1 = i0 < last ? i0 + 1 : last;
    float f = s - static_cast<float>(i0);
    if (!(f >= 0.0f)) {
        f = 0.0f;
    } else if (f > 1.0f) {
        f = 1.0f;
    }
    return {i0, i1, f};
}

const TableHeap& DefaultTableHeap() { return kHeap; }

int32_t ResizeUcharPlaneScalarWith(const TableHeap& heap, const uint8_t* pSrc,
                                   int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                                   uint8_t* pDst, int32_t dstWidth, int32_t dstHeight,
                                   int32_t dstStride, float scaleX, float scaleY,
                                   int32_t channels) {
    if (dstWidth <= 0 || dstHeight <= 0 || channels < 1) return 0;  // nothing to write
    if (srcWidth < 1 || srcHeight < 1) return -1;                   // nothing to read

    // Column tables: neighbours and fraction of every destination column.
    Tap stackTaps[kStackColumns];
    Tap* taps = stackTaps;
    if (dstWidth > kStackColumns) {
        taps = static_cast<Tap*>(heap.alloc(static_cast<size_t>(dstWidth) * sizeof(Tap)));
        if (taps == nullptr) return -1;
    }
    const int32_t lastX = srcWidth - 1;
    for (int32_t i = 0; i < dstWidth; ++i) taps[i] = SourceTap(i, scaleX, lastX);

    const ptrdiff_t step = channels;
    for (int32_t j = 0; j < dstHeight; ++j) {
        const Tap ty = SourceTap(j, scaleY, srcHeight - 1);
        const float fy = ty.f;
        const uint8_t* row0 = pSrc + static_cast<ptrdiff_t>(ty.i0) * srcStride;
        const uint8_t* row1 = pSrc + static_cast<ptrdiff_t>(ty.i1) * srcStride;
        uint8_t* out = pDst + static_cast<ptrdiff_t>(j) * dstStride;
        for (int32_t i = 0; i < dstWidth; ++i) {
            const float fx = taps[i].f;
            const float w00 = (1.0f - fy) * (1.0f - fx);
            const float w01 = (1.0f - fy) * fx;
            const float w10 = fy * (1.0f - fx);
            const float w11 = fy * fx;
            const uint8_t* p00 = row0 + taps[i].i0 * step;
            const uint8_t* p01 = row0 + taps[i].i1 * step;
            const uint8_t* p10 = row1 + taps[i].i0 * step;
            const uint8_t* p11 = row1 + taps[i].i1 * step;
            for (int32_t n = 0; n < channels; ++n) {
                const float value = w00 * static_cast<float>(p00[n]) +
                                    w01 * static_cast<float>(p01[n]) +
                                    w10 * static_cast<float>(p10[n]) +
                                    w11 * static_cast<float>(p11[n]);
                out[i * step + n] = TruncToByte(value);
            }
        }
    }

    if (taps != stackTaps) heap.release(taps);
    return 0;
}

}  // namespace detail

int32_t ResizeUcharPlaneScalar(const uint8_t* pSrc, int32_t srcWidth, int32_t srcHeight,
                               int32_t srcStride, uint8_t* pDst, int32_t dstWidth,
                               int32_t dstHeight, int32_t dstStride, float scaleX,
                               float scaleY, int32_t channels) {
    return detail::ResizeUcharPlaneScalarWith(kHeap, pSrc, srcWidth, srcHeight, srcStride,
                                              pDst, dstWidth, dstHeight, dstStride, scaleX,
                                              scaleY, channels);
}

}  // namespace zu
