// Rotation of interleaved 8-bit RGB images by 90, 180 or 270 degrees.
#pragma once

#include <cstdint>

namespace zu {

// Turns width x height pixels (rows srcStride pixels apart) clockwise by `rotation`
// degrees (90, 180, 270) into the dense pDst; any other angle copies width x height x 3
// bytes through memcpy_s, treating the source as dense.
void RotateRGBU8(int32_t rotation, const uint8_t* pSrc, int32_t width, int32_t height,
                 int32_t srcStride, uint8_t* pDst);

}  // namespace zu
