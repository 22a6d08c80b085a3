// Bilinear resize of one 8-bit plane with interleaved channels (luma, or NV12/NV21 chroma
// pairs), and the source positions it samples.
#pragma once

#include <cstdint>

#include "kernels/table_heap.h"

namespace zu {

// Bilinear resize of one plane with pixel-centre alignment, `channels` interleaved bytes
// per pixel (1 luma, 2 chroma pairs). An empty destination (a size below 1, or channels
// below 1) reads and writes nothing and returns 0. Returns -1 without writing anything when
// the source is empty (srcWidth or srcHeight below 1) or its tables cannot be obtained
// (destination rows of up to 128 bytes, dstWidth x channels, use the stack; longer ones
// the non-throwing heap form). Written in NEON (resize_plane_neon.cpp).
int32_t ResizeUcharPlane(const uint8_t* pSrc, int32_t srcWidth, int32_t srcHeight,
                         int32_t srcStride, uint8_t* pDst, int32_t dstWidth,
                         int32_t dstHeight, int32_t dstStride, float scaleX, float scaleY,
                         int32_t channels);

// Scalar reference twin of ResizeUcharPlane: the same bytes and results for every input.
// Its column tables use the stack up to 256 destination columns.
int32_t ResizeUcharPlaneScalar(const uint8_t* pSrc, int32_t srcWidth, int32_t srcHeight,
                               int32_t srcStride, uint8_t* pDst, int32_t dstWidth,
                               int32_t dstHeight, int32_t dstStride, float scaleX,
                               float scaleY, int32_t channels);

namespace detail {

// One source position of the resize, for a destination column or row: the two
// neighbouring source samples and the weight of the second.
struct Tap {
    int32_t i0;  // first (left or upper) source sample
    int32_t i1;  // second (right or lower) source sample
    float f;     // weight of i1, within 0..1
};

// Position of destination sample i in a source of last + 1 samples, `scale` source samples
// per destination sample.
Tap SourceTap(int32_t i, float scale, int32_t last);

// The non-throwing operator new and its delete.
const TableHeap& DefaultTableHeap();

// How ResizeUcharPlane computes its bytes (resize_plane_neon.cpp): kAuto, as it decides
// from the sizes and scales; kFloat, the float expression for every byte; kFixedPoint, the
// 16-bit fixed-point form with the float expression for the bytes near an integer,
// wherever that form can run (else the float expression). Every path gives the same bytes.
enum class ResizePath { kAuto, kFloat, kFixedPoint };

// What a call did: bytes computed in fixed point, and of them the ones that were near an
// integer and finished by the float expression.
struct ResizeStats {
    int64_t fixedPointBytes = 0;
    int64_t finishedBytes = 0;
};

// The bound of the fixed-point form, in pixel units: |fixed-point value - float expression|
// is at most FixedPointBound(rx, ry) when every column weight is within rx and every row
// weight within ry of its quantised value (resize_plane_neon.cpp derives it).
double FixedPointBound(double residualX, double residualY);

// The fixed-point value (units of 1/128) that the kernel's vector code computes for one
// byte from its four source bytes and fractions fx, fy (0..1), and the residuals of the
// two quantised weights; for the tests of the bound.
int32_t FixedPointValue(uint8_t p00, uint8_t p01, uint8_t p10, uint8_t p11, float fx, float fy,
                        double* residualX, double* residualY);

// ResizeUcharPlane with its heap, its path and (when not null) its statistics given.
int32_t ResizeUcharPlanePath(const TableHeap& heap, ResizePath path, ResizeStats* stats,
                             const uint8_t* pSrc, int32_t srcWidth, int32_t srcHeight,
                             int32_t srcStride, uint8_t* pDst, int32_t dstWidth,
                             int32_t dstHeight, int32_t dstStride, float scaleX, float scaleY,
                             int32_t channels);

// The two twins with their heap supplied by the caller (tests make it fail).
int32_t ResizeUcharPlaneWith(const TableHeap& heap, const uint8_t* pSrc, int32_t srcWidth,
                             int32_t srcHeight, int32_t srcStride, uint8_t* pDst,
                             int32_t dstWidth, int32_t dstHeight, int32_t dstStride,
                             float scaleX, float scaleY, int32_t channels);
int32_t ResizeUcharPlaneScalarWith(const TableHeap& heap, const uint8_t* pSrc,
                                   int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                                   uint8_t* pDst, int32_t dstWidth, int32_t dstHeight,
                                   int32_t dstStride, float scaleX, float scaleY,
                                   int32_t channels);

}  // namespace detail

}  // namespace zu
