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

// The forms of RotateRGBU8's turns, all giving the same bytes: kBest is the one RotateRGBU8
// takes (on x86-64 CPUs with AVX2, 8 x 8 blocks for images at least 8 pixels wide; the NEON
// turns otherwise), kNeon the NEON turns always.
enum class RotateForm { kBest, kNeon };
void RotateRGBU8Form(RotateForm form, int32_t rotation, const uint8_t* pSrc, int32_t width,
                     int32_t height, int32_t srcStride, uint8_t* pDst);

#if defined(__x86_64__)
// The AVX2 turns (rotate_avx2.cpp) for 90, 180 and 270 degrees, width at least 8; only on a
// CPU with AVX2.
void RotateRGBU8Avx2(int32_t rotation, const uint8_t* pSrc, int32_t width, int32_t height,
                     int32_t srcStride, uint8_t* pDst);
#endif

}  // namespace detail

}  // namespace zu
