// Crop, resize and pad of semi-planar YUV 4:2:0 (NV12 or NV21) regions, and the
// whole-image resize; both drive ResizeUcharPlane once per plane.
#pragma once

#include <cstdint>

#include "ZuFacePreprocess.h"

namespace zu {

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

}  // namespace zu
