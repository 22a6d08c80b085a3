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

// The vector forms of ResizeUcharPlane's rows, all giving the same bytes: kBest is the one
// ResizeUcharPlane takes (on x86-64 CPUs with AVX2, 256-bit rows for destination rows of up
// to 256 bytes whose groups of four lanes read windows of up to 32 source bytes, such as the
// face canvas; the NEON rows otherwise), kNeon the NEON rows always.
enum class PlaneForm { kBest, kNeon };

// Whether kBest takes the AVX2 rows for such a plane (destination rows of up to 128 bytes).
bool PlaneFormIsAvx2(int32_t srcWidth, int32_t dstWidth, float scaleX, int32_t channels);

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

// ResizeUcharPlaneWith with the form of its rows chosen.
int32_t ResizeUcharPlaneForm(PlaneForm form, const TableHeap& heap, const uint8_t* pSrc,
                             int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                             uint8_t* pDst, int32_t dstWidth, int32_t dstHeight,
                             int32_t dstStride, float scaleX, float scaleY, int32_t channels);

}  // namespace detail

}  // namespace zu
