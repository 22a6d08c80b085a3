// Bilinear resize of dense interleaved 8-bit RGB images, and the same into a rectangle of
// a black canvas.
#pragma once

#include <cstdint>

#include "ZuFacePreprocess.h"

namespace zu {

// Resizes a dense srcWidth x srcHeight RGB image into a dense dstWidth x dstHeight one,
// pixel centres aligned, weights of 11 fractional bits, truncated. A source one pixel
// wide (or tall) uses that column (row) alone with full weight. A destination size below
// 1 writes nothing; a null pointer, or a source size below 1 with a destination to fill,
// writes the "input error!" line and nothing else.
void ResizeRGBU8(const uint8_t* pSrc, uint8_t* pDst, int32_t srcWidth, int32_t srcHeight,
                 int32_t dstWidth, int32_t dstHeight);

// Resizes pSrc, a dense RGB image of the size of *rectSrcCrop, into *rectDstCrop of a
// dense canvasWidth x canvasHeight RGB canvas and sets every other canvas pixel to
// 0, 0, 0. The resize is staged in the last bytes of the canvas and moved into place from
// the front, which is only sound for a rectangle inside the canvas: a null pointer, a
// rectDstCrop not inside the canvas, or an empty rectSrcCrop writes the "input error!"
// line and nothing else.
void ResizeAndPadRGBU8(const uint8_t* pSrc, uint8_t* pCanvas, const Rect* rectSrcCrop,
                       const Rect* rectDstCrop, int32_t canvasWidth, int32_t canvasHeight);

}  // namespace zu
