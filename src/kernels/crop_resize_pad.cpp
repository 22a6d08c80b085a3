// Crop, resize and pad of semi-planar YUV 4:2:0 (NV12 or NV21) regions, and the
// whole-image resize.
//
// The plane arithmetic is ResizeUcharPlane's (resize_plane.cpp): luma with one byte per
// pixel, the interleaved chroma plane with two and halved sizes, both with the scale
// factors of the luma sizes.
//
// Memory contract of CropResizeAndPad: before it touches anything it checks that every
// byte the two plane resizes would read lies inside the frame (luma imgStride x imgHeight
// bytes, chroma imgStride x imgHeight / 2 bytes right after it) and every byte they would
// write inside the canvas (canvasWidth x canvasHeight x 3 / 2 bytes). Rectangles that
// fail this return -1 with nothing written.
#include "kernels/crop_resize_pad.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/wrap_int.h"
#include "kernels/canvas_rows.h"
#include "kernels/resize_plane.h"

namespace zu {

namespace {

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
    // Most faces lie inside the frame: no border at all, and no call for it.
    if (lo > 0) std::memset(row, value, static_cast<size_t>(lo));
    if (hi < width - 1) std::memset(row + hi + 1, value, static_cast<size_t>(width - 1 - hi));
}

}  // namespace

int32_t CropResizeAndPad(const uint8_t* pImg, int32_t /*imgWidth*/, int32_t imgHeight,
                         int32_t imgStride, uint8_t* pCanvas, int32_t canvasWidth,
                         int32_t canvasHeight, const Rect* rectExpand, const Rect* rectSrcCrop,
                         const Rect* rectDstCrop, float* scaleW, float* scaleH) {
    const Rect& src = *rectSrcCrop;
    const Rect& dst = *rectDstCrop;
    const int64_t cropWidth = Extent64(src.left, src.right);
    const int64_t cropHeight = Extent64(src.top, src.bottom);
    const int64_t dstW = Extent64(dst.left, dst.right);
    const int64_t dstH = Extent64(dst.top, dst.bottom);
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
                          dst.left, dst.right, detail::kPadLuma);
        }
        for (int32_t c = 0; c < canvasHeight / 2; ++c) {
            const int32_t j = 2 * c;
            FillRowBorder(canvasChroma + c * cw, canvasWidth, dst.top <= j && j <= dst.bottom,
                          dst.left, dst.right, detail::kPadChroma);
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
