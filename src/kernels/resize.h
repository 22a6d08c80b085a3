// Crop, resize and pad of semi-planar YUV 4:2:0 (NV12 or NV21) regions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZuFacePreprocess.h"

namespace zu {

// Bilinear resize of one plane with pixel-centre alignment, `channels` interleaved bytes
// per pixel (1 luma, 2 chroma pairs). An empty destination (a size below 1, or channels
// below 1) reads and writes nothing and returns 0. Returns -1 without writing anything when
// the source is empty (srcWidth or srcHeight below 1) or its column tables cannot be
// obtained (widths up to 256 use the stack, wider ones the non-throwing heap form).
int32_t ResizeUcharPlane(const uint8_t* pSrc, int32_t srcWidth, int32_t srcHeight,
                         int32_t srcStride, uint8_t* pDst, int32_t dstWidth,
                         int32_t dstHeight, int32_t dstStride, float scaleX, float scaleY,
                         int32_t channels);

// Resizes rectSrcCrop of the frame into rectDstCrop of the canvas (both planes), fills the
// rest of the canvas with black (luma 16, chroma 128), and sets *scaleW / *scaleH to
// canvas size / rectExpand size. The frame's chroma plane begins imgStride x imgHeight
// bytes after pImg. Returns 0; returns -1 with nothing written when a plane resize would
// read outside the frame (imgStride x imgHeight x 3 / 2 bytes) or write outside the canvas
// (canvasWidth x canvasHeight x 3 / 2 bytes), or when its destination is not empty but
// its source is; -1 also when a plane resize fails.
int32_t CropResizeAndPad(const uint8_t* pImg, int32_t imgWidth, int32_t imgHeight,
                         int32_t imgStride, uint8_t* pCanvas, int32_t canvasWidth,
                         int32_t canvasHeight, const Rect* rectExpand, const Rect* rectSrcCrop,
                         const Rect* rectDstCrop, float* scaleW, float* scaleH);

// Whole-image resize of an NV12 or NV21 image. Returns 0, or -1 when a plane resize failed.
int32_t ResizeNV12OrNV21Image(const uint8_t* pSrcY, const uint8_t* pSrcUV, int32_t srcWidth,
                              int32_t srcHeight, int32_t srcStride, uint8_t* pDstY,
                              uint8_t* pDstUV, int32_t dstWidth, int32_t dstHeight,
                              int32_t dstStride);

namespace detail {

// One entry of the column tables of ResizeUcharPlane.
struct ColumnTap {
    int32_t x0;  // left source column
    int32_t x1;  // right source column
    float fx;    // weight of the right column
};

// ResizeUcharPlane with the heap form of its column tables supplied by the caller: `alloc`
// returns zero-filled room for that many entries or null, `release` gives it back. Lets
// tests make the heap form fail.
int32_t ResizeUcharPlaneWith(ColumnTap* (*alloc)(size_t), void (*release)(ColumnTap*),
                             const uint8_t* pSrc, int32_t srcWidth, int32_t srcHeight,
                             int32_t srcStride, uint8_t* pDst, int32_t dstWidth,
                             int32_t dstHeight, int32_t dstStride, float scaleX, float scaleY,
                             int32_t channels);

}  // namespace detail

}  // namespace zu
