// Generic bilinear resize of dense 8-bit images: one plane, one channel of an interleaved
// image, a whole NV12 / NV21 image, and an NV12 / NV21 image into a rectangle of a padded
// canvas. Destination pixel i samples the source at i x (source size / destination size),
// with no half-pixel shift, so the first destination pixel of every row and column is the
// first source pixel.
#pragma once

#include <cstdint>

#include "ZuFacePreprocess.h"
#include "kernels/table_heap.h"

namespace zu {

// Resizes a dense srcWidth x srcHeight single-channel image into a dense dstWidth x
// dstHeight one. A destination size below 1 writes nothing. A null pointer, or a source
// size below 1 with a destination to fill, writes the "input error!" line and nothing
// else; a failed table allocation writes the "malloc error!" line and nothing else.
void ResizeUchar(const uint8_t* pSrc, uint8_t* pDst, int32_t srcWidth, int32_t srcHeight,
                 int32_t dstWidth, int32_t dstHeight);

// ResizeUchar on the byte at offset 0 of each pixel of `channels` interleaved bytes (rows
// srcWidth x channels and dstWidth x channels bytes apart); the other bytes of each
// destination pixel are left as they were. Advance both pointers by k for channel k.
// `channels` below 1, or a source whose (size - 1) x channels leaves the int32 range, is
// an input error as well.
void ResizeUcharChl(const uint8_t* pSrc, uint8_t* pDst, int32_t srcWidth, int32_t srcHeight,
                    int32_t dstWidth, int32_t dstHeight, int32_t channels);

// Whole-image resize of a dense NV12 / NV21 image (luma plane, then height / 2 rows of
// width bytes of chroma pairs). Stores dstWidth / srcWidth in *scaleW and dstHeight /
// srcHeight in *scaleH (when not null), resizes the luma plane and then each chroma byte
// of the pairs with the halved sizes. Stops after the luma plane when that was an input
// error (a null pointer or an empty source), so no chroma pointer is derived from null.
void ResizeNV12OrNV21Uchar(const uint8_t* pSrc, uint8_t* pDst, int32_t srcWidth,
                           int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                           float* scaleW, float* scaleH);

// Resizes pSrc, a dense NV12 / NV21 image of the size of rectSrcCrop, into rectDstCrop of
// a canvasWidth x canvasHeight NV12 / NV21 canvas and fills the rest of the canvas with
// black (luma 16, chroma 128). The resized planes are staged at the ends of the canvas
// planes and moved into place from the front, so no scratch memory is needed. Stores
// canvasWidth / width of rectExpand in *scaleW and canvasHeight / height of rectExpand in
// *scaleH (when not null).
// The staging is only sound for a destination that fits it, so the call writes the
// "input error!" line and nothing at all when: a pointer (pSrc, pCanvas or a rectangle) is
// null; rectDstCrop does not lie inside the canvas, or its width or height is odd;
// canvasHeight is odd; rectSrcCrop is below 2 x 2 pixels (no chroma pair to sample).
void CropResizeAndPadUchar(const uint8_t* pSrc, uint8_t* pCanvas, const Rect* rectExpand,
                           const Rect* rectSrcCrop, const Rect* rectDstCrop,
                           int32_t canvasWidth, int32_t canvasHeight, float* scaleW,
                           float* scaleH);

namespace detail {

enum class ResizeStatus {
    kDone,         // resized, or nothing to write
    kInputError,   // refused with the "input error!" line
    kMallocError,  // refused with the "malloc error!" line
};

// ResizeUcharChl with the heap of its two tables supplied (tests make either allocation
// fail), reporting as `op`.
ResizeStatus ResizeUcharChlWith(const TableHeap& tables, const char* op,
                                const uint8_t* pSrc, uint8_t* pDst, int32_t srcWidth,
                                int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                                int32_t channels);

}  // namespace detail

}  // namespace zu
