// Crop, resize and pad of semi-planar YUV 4:2:0 (NV12 or NV21) regions.
//
// ResizeUcharPlane is bilinear interpolation with pixel-centre alignment, in floating
// point, scalar per byte (the readable reference form of the arithmetic):
//   sx = (i + 0.5) x scaleX - 0.5       in double, then rounded to float
//   sx held to [0, srcWidth - 1]        (NaN counts as 0)
//   x0 = trunc(sx), x1 = x0 + 1 capped at srcWidth - 1, fx = sx - x0 (float)
// and the same for rows with scaleY. Each output byte is
//   (1 - fy)(1 - fx) P00 + (1 - fy) fx P01 + fy (1 - fx) P10 + fy fx P11
// with single-precision weights and products, summed left to right, truncated toward
// zero (no rounding to nearest). The positions are clamped to the source region, so the
// kernel reads only source bytes at x < srcWidth, y < srcHeight; it writes exactly
// dstWidth x channels bytes in each of dstHeight rows.
//
// Memory contract of CropResizeAndPad: before it touches anything it checks that every
// byte the two plane resizes would read lies inside the frame (luma imgStride x imgHeight
// bytes, chroma imgStride x imgHeight / 2 bytes right after it) and every byte they would
// write inside the canvas (canvasWidth x canvasHeight x 3 / 2 bytes). Rectangles that
// fail this return -1 with nothing written.
#include "kernels/resize.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "common/float_convert.h"
#include "common/wrap_int.h"

namespace zu {

namespace {

// Column tables up to this width live on the stack (the face canvas is 112 wide).
constexpr int32_t kStackColumns = 256;

constexpr uint8_t kPadLuma = 16;
constexpr uint8_t kPadChroma = 128;

// One source position: the two neighbouring samples and the fraction between them.
struct Tap {
    int32_t i0;
    int32_t i1;
    float f;
};

// Position of destination sample i in a source of last + 1 samples.
Tap SourceTap(int32_t i, float scale, int32_t last) {
    float s = static_cast<float>((static_cast<double>(i) + 0.5) * static_cast<double>(scale) -
                                 0.5);
    const float lastF = static_cast<float>(last);
    if (s > lastF) {
        s = lastF;
    } else if (!(s >= 0.0f)) {  // below 0, or NaN
        s = 0.0f;
    }
    // Above 2^24 the float of `last` may round up past it; the integer cap keeps x0 inside.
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

// The interpolated value as a byte: truncated toward zero, held to 0..255.
uint8_t TruncToByte(float v) {
    const int32_t t = TruncToInt32Sat(v);
    return static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
}

detail::ColumnTap* AllocColumnTaps(size_t count) {
    return new (std::nothrow) detail::ColumnTap[count]();
}

void ReleaseColumnTaps(detail::ColumnTap* taps) { delete[] taps; }

// Extent of an inclusive edge pair, right - left + 1, in 64 bits (no wrap).
int64_t Extent(int32_t lo, int32_t hi) {
    return static_cast<int64_t>(hi) - static_cast<int64_t>(lo) + 1;
}

// Whether `rows` rows of `rowBytes` bytes, `stride` bytes apart from byte `first`, lie in
// [0, planeBytes). An empty block touches nothing.
bool BlockInside(int64_t first, int64_t rows, int64_t rowBytes, int64_t stride,
                 int64_t planeBytes) {
    if (rows <= 0 || rowBytes <= 0) return true;
    if (first < 0 || stride < 0) return false;
    return first + (rows - 1) * stride + rowBytes <= planeBytes;
}

// Sets every byte of one canvas plane row to `value` except bytes left..right when
// `inside` (the row's luma row lies within the destination rectangle).
void FillRowBorder(uint8_t* row, int32_t width, bool inside, int32_t left, int32_t right,
                   uint8_t value) {
    const int64_t lo = std::max<int64_t>(left, 0);
    const int64_t hi = std::min<int64_t>(right, static_cast<int64_t>(width) - 1);
    if (!inside || lo > hi) {
        std::memset(row, value, static_cast<size_t>(width));
        return;
    }
    std::memset(row, value, static_cast<size_t>(lo));
    std::memset(row + hi + 1, value, static_cast<size_t>(width - 1 - hi));
}

}  // namespace

namespace detail {

int32_t ResizeUcharPlaneWith(ColumnTap* (*alloc)(size_t), void (*release)(ColumnTap*),
                             const uint8_t* pSrc, int32_t srcWidth, int32_t srcHeight,
                             int32_t srcStride, uint8_t* pDst, int32_t dstWidth,
                             int32_t dstHeight, int32_t dstStride, float scaleX, float scaleY,
                             int32_t channels) {
    if (dstWidth <= 0 || dstHeight <= 0 || channels < 1) return 0;  // nothing to write
    if (srcWidth < 1 || srcHeight < 1) return -1;                   // nothing to read

    // Column tables: neighbours and fraction of every destination column.
    ColumnTap stackTaps[kStackColumns];
    ColumnTap* taps = stackTaps;
    if (dstWidth > kStackColumns) {
        taps = alloc(static_cast<size_t>(dstWidth));
        if (taps == nullptr) return -1;
    }
    const int32_t lastX = srcWidth - 1;
    for (int32_t i = 0; i < dstWidth; ++i) {
        const Tap t = SourceTap(i, scaleX, lastX);
        taps[i] = ColumnTap{t.i0, t.i1, t.f};
    }

    const ptrdiff_t step = channels;
    for (int32_t j = 0; j < dstHeight; ++j) {
        const Tap ty = SourceTap(j, scaleY, srcHeight - 1);
        const float fy = ty.f;
        const uint8_t* row0 = pSrc + static_cast<ptrdiff_t>(ty.i0) * srcStride;
        const uint8_t* row1 = pSrc + static_cast<ptrdiff_t>(ty.i1) * srcStride;
        uint8_t* out = pDst + static_cast<ptrdiff_t>(j) * dstStride;
        for (int32_t i = 0; i < dstWidth; ++i) {
            const float fx = taps[i].fx;
            const float w00 = (1.0f - fy) * (1.0f - fx);
            const float w01 = (1.0f - fy) * fx;
            const float w10 = fy * (1.0f - fx);
            const float w11 = fy * fx;
            const uint8_t* p00 = row0 + taps[i].x0 * step;
            const uint8_t* p01 = row0 + taps[i].x1 * step;
            const uint8_t* p10 = row1 + taps[i].x0 * step;
            const uint8_t* p11 = row1 + taps[i].x1 * step;
            for (int32_t n = 0; n < channels; ++n) {
                const float value = w00 * static_cast<float>(p00[n]) +
                                    w01 * static_cast<float>(p01[n]) +
                                    w10 * static_cast<float>(p10[n]) +
                                    w11 * static_cast<float>(p11[n]);
                out[i * step + n] = TruncToByte(value);
            }
        }
    }

    if (taps != stackTaps) release(taps);
    return 0;
}

}  // namespace detail

int32_t ResizeUcharPlane(const uint8_t* pSrc, int32_t srcWidth, int32_t srcHeight,
                         int32_t srcStride, uint8_t* pDst, int32_t dstWidth,
                         int32_t dstHeight, int32_t dstStride, float scaleX, float scaleY,
                         int32_t channels) {
    return detail::ResizeUcharPlaneWith(AllocColumnTaps, ReleaseColumnTaps, pSrc, srcWidth,
                                        srcHeight, srcStride, pDst, dstWidth, dstHeight,
                                        dstStride, scaleX, scaleY, channels);
}

int32_t CropResizeAndPad(const uint8_t* pImg, int32_t /*imgWidth*/, int32_t imgHeight,
                         int32_t imgStride, uint8_t* pCanvas, int32_t canvasWidth,
                         int32_t canvasHeight, const Rect* rectExpand, const Rect* rectSrcCrop,
                         const Rect* rectDstCrop, float* scaleW, float* scaleH) {
    const Rect& src = *rectSrcCrop;
    const Rect& dst = *rectDstCrop;
    const int64_t cropWidth = Extent(src.left, src.right);
    const int64_t cropHeight = Extent(src.top, src.bottom);
    const int64_t dstW = Extent(dst.left, dst.right);
    const int64_t dstH = Extent(dst.top, dst.bottom);
    const int64_t stride = imgStride;
    const int64_t cw = canvasWidth;

    // Byte offsets of the four regions (the halvings round toward zero).
    const int64_t srcLuma = src.top * stride + src.left;
    const int64_t srcChroma = (src.top * stride) / 2 + src.left;
    const int64_t dstLuma = dst.top * cw + dst.left;
    const int64_t dstChroma = (dst.top * cw) / 2 + dst.left;
    const int64_t lumaBytes = stride * imgHeight;
    const int64_t canvasLumaBytes = cw * canvasHeight;

    // A plane resize with an empty destination touches nothing and is left out; the others
    // must stay inside the frame and the canvas.
    const bool lumaWork = dstW > 0 && dstH > 0;
    const bool chromaWork = dstW / 2 > 0 && dstH / 2 > 0;
    if (lumaWork &&
        (cropWidth < 1 || cropHeight < 1 || cropWidth > INT32_MAX || cropHeight > INT32_MAX || dstW > INT32_MAX ||
         dstH > INT32_MAX ||
         !BlockInside(srcLuma, cropHeight, cropWidth, stride, lumaBytes) ||
         !BlockInside(dstLuma, dstH, dstW, cw, canvasLumaBytes))) {
        return -1;
    }
    if (chromaWork &&
        (cropWidth / 2 < 1 || cropHeight / 2 < 1 ||
         !BlockInside(srcChroma, cropHeight / 2, (cropWidth / 2) * 2, stride,
                      stride * (imgHeight / 2)) ||
         !BlockInside(dstChroma, dstH / 2, (dstW / 2) * 2, cw, cw * (canvasHeight / 2)))) {
        return -1;
    }

    const float scaleX = static_cast<float>(static_cast<int32_t>(cropWidth)) /
                         static_cast<float>(static_cast<int32_t>(dstW));
    const float scaleY = static_cast<float>(static_cast<int32_t>(cropHeight)) /
                         static_cast<float>(static_cast<int32_t>(dstH));

    if (lumaWork &&
        ResizeUcharPlane(pImg + srcLuma, static_cast<int32_t>(cropWidth),
                         static_cast<int32_t>(cropHeight), imgStride, pCanvas + dstLuma,
                         static_cast<int32_t>(dstW), static_cast<int32_t>(dstH), canvasWidth,
                         scaleX, scaleY, 1) != 0) {
        return -1;
    }
    const uint8_t* imgChroma = pImg + lumaBytes;
    uint8_t* canvasChroma = pCanvas + canvasLumaBytes;
    if (chromaWork &&
        ResizeUcharPlane(imgChroma + srcChroma, static_cast<int32_t>(cropWidth / 2),
                         static_cast<int32_t>(cropHeight / 2), imgStride,
                         canvasChroma + dstChroma, static_cast<int32_t>(dstW / 2),
                         static_cast<int32_t>(dstH / 2), canvasWidth, scaleX, scaleY,
                         2) != 0) {
        return -1;
    }

    // Border: luma 16 outside the destination rectangle; chroma 128 where the pair's upper
    // luma row and the byte's own index, taken as luma column, fall outside it.
    if (canvasWidth >= 1 && canvasHeight >= 1) {
        for (int32_t i = 0; i < canvasHeight; ++i) {
            FillRowBorder(pCanvas + i * cw, canvasWidth, dst.top <= i && i <= dst.bottom,
                          dst.left, dst.right, kPadLuma);
        }
        for (int32_t c = 0; c < canvasHeight / 2; ++c) {
            const int32_t j = 2 * c;
            FillRowBorder(canvasChroma + c * cw, canvasWidth, dst.top <= j && j <= dst.bottom,
                          dst.left, dst.right, kPadChroma);
        }
    }

    // Canvas pixels per pixel of the whole enlarged rectangle.
    const Rect& e = *rectExpand;
    *scaleW = static_cast<float>(canvasWidth) / static_cast<float>(WrapExtent(e.left, e.right));
    *scaleH = static_cast<float>(canvasHeight) / static_cast<float>(WrapExtent(e.top, e.bottom));
    return 0;
}

int32_t ResizeNV12OrNV21Image(const uint8_t* pSrcY, const uint8_t* pSrcUV, int32_t srcWidth,
                              int32_t srcHeight, int32_t srcStride, uint8_t* pDstY,
                              uint8_t* pDstUV, int32_t dstWidth, int32_t dstHeight,
                              int32_t dstStride) {
    const float scaleX = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    const float scaleY = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    if (ResizeUcharPlane(pSrcY, srcWidth, srcHeight, srcStride, pDstY, dstWidth, dstHeight,
                         dstStride, scaleX, scaleY, 1) != 0) {
        return -1;
    }
    if (ResizeUcharPlane(pSrcUV, srcWidth / 2, srcHeight / 2, srcStride, pDstUV, dstWidth / 2,
                         dstHeight / 2, dstStride, scaleX, scaleY, 2) != 0) {
        return -1;
    }
    return 0;
}

}  // namespace zu
