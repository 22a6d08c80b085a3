// Region crops: a rectangle of an NV12 / NV21 or interleaved RGB image into a dense
// buffer, either strictly inside the image or padded with black where it leaves it.
// Rectangles have inclusive edges; the source row step of the RGB forms is counted in
// pixels (3 bytes each), that of the NV12 / NV21 forms in bytes.
#pragma once

#include <cstdint>

#include "ZuFacePreprocess.h"

namespace zu {

// Copies rectSrcCrop (w x h) of an NV12 / NV21 frame (luma plane of `height` rows, chroma
// plane height x srcStride bytes after pSrc, both srcStride bytes per row) into pDst: h
// luma rows of w bytes, then h / 2 chroma rows of w bytes from chroma row top / 2 on,
// byte column left. Returns -1 without writing when a pointer is null, an edge lies
// outside the frame, right <= left, bottom <= top, or srcStride < width; -1 with the
// "memcpy_s failed" line when a row copy fails. Otherwise 0.
int32_t CropUcharNV12OrNV21(const uint8_t* pSrc, int32_t width, int32_t height,
                            int32_t srcStride, uint8_t* pDst, Rect rectSrcCrop);

// Copies rectSrcCrop, cut to at most maxWidth x maxHeight (w x h), into pDst: h luma rows
// of w bytes, then ceil(h / 2) chroma rows of w bytes (one per even row offset), with 16
// for luma and 128 for chroma wherever the rectangle lies outside the frame. Writes
// nothing when w or h is below 1; writes the "input error!" line and nothing else when a
// pointer is null or srcStride < width.
void CropPadUcharNV12OrNV21(const uint8_t* pSrc, int32_t width, int32_t height,
                            int32_t maxWidth, int32_t maxHeight, int32_t srcStride,
                            uint8_t* pDst, Rect rectSrcCrop);

// Copies *rectSrcCrop of an RGB image (rows srcStride pixels apart) into dense rows of
// (right - left + 1) x 3 bytes. Returns -1 without writing under the conditions of
// CropUcharNV12OrNV21 (a null rectSrcCrop included) or when a row exceeds
// BOUNDED_MAX_LEN bytes. Otherwise 0.
int32_t CropUcharRGB(const uint8_t* pSrc, uint8_t* pDst, int32_t width, int32_t height,
                     int32_t srcStride, const Rect* rectSrcCrop);

// Copies *rectSrcCrop, cut to at most maxWidth x maxHeight pixels, into a dense RGB
// buffer, with 0, 0, 0 for every pixel outside the image. Returns -1 without writing when
// a pointer is null, right <= left, bottom <= top, or srcStride < width; otherwise 0.
int32_t CropPadUcharRGB(const uint8_t* pSrc, uint8_t* pDst, int32_t width, int32_t height,
                        int32_t maxWidth, int32_t maxHeight, int32_t srcStride,
                        const Rect* rectSrcCrop);

}  // namespace zu
