// Rotation of interleaved 8-bit RGB images by 90, 180 or 270 degrees.
#pragma once

#include <cstdint>

namespace zu {

// Turns width x height pixels (rows srcStride pixels apart) clockwise by `rotation`
// degrees (90, 180, 270) into the dense pDst; any other angle copies width x height x 3
// bytes through memcpy_s, treating the source as dense. Only the first `width` pixels of
// each source row are read. Written in NEON (rotate_neon.cpp).
void RotateRGBU8(int32_t rotation, const uint8_t* pSrc, int32_t width, int32_t height,
                 int32_t srcStride, uint8_t* pDst);

// Scalar reference twin of RotateRGBU8: the same bytes for every input.
void RotateRGBU8Scalar(int32_t rotation, const uint8_t* pSrc, int32_t width, int32_t height,
                       int32_t srcStride, uint8_t* pDst);

namespace detail {

// The bounded copy of the angles that do not rotate; shared by both twins.
void CopyRGBU8(const uint8_t* pSrc, int32_t width, int32_t height, uint8_t* pDst);

}  // namespace detail

}  // namespace zu
