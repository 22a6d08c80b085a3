// RotateRGBU8: rotation of interleaved 8-bit RGB images by 90, 180 or 270 degrees, written
// once in NEON intrinsics (SIMDe off Arm); its scalar reference twin is RotateRGBU8Scalar in
// rotate.cpp, equal byte for byte.
//
// S(y, x) is the source pixel at byte (y x srcStride + x) x 3, D(y, x) the destination pixel
// at byte (y x W + x) x 3 with W the destination width (height for 90 and 270, width
// otherwise):
//   90:  D(x, height - 1 - y) = S(y, x)      a quarter turn clockwise
//   180: D(height - 1 - y, width - 1 - x)   a half turn
//   270: D(width - 1 - x, y)                a quarter turn counter-clockwise
// Pixels move as 3-byte groups, their bytes untouched. The quarter turns go in blocks of
// 4 x 4 pixels: four source rows of four pixels are spread into 32-bit lanes by a table
// lookup, transposed as a 4 x 4 matrix of 32-bit lanes (with the source rows taken in the
// order that the turn needs), packed back into 12 bytes each and stored as four
// destination row pieces. The half turn reverses runs of four pixels with one lookup. The
// pixels left over at the right and bottom edges (width or height not a multiple of 4)
// move one by one. Both sides of a block stay within a few cache lines, and the block
// walk goes down a column strip of the source, which writes the destination row by row.
// Any other angle is the bounded copy of detail::CopyRGBU8. On x86-64 CPUs with AVX2 the
// turns of images at least 8 pixels wide go in 8 x 8 blocks (rotate_avx2.cpp).
//
// Memory. Only the first width x 3 bytes of each source row are read: a 16-byte load at
// pixel x that would pass the row's last byte is placed to end at it instead (rows of
// fewer than 6 pixels move pixel by pixel). Exactly width x height x 3 destination bytes
// are written, each once, a block piece as 8 + 4 bytes. Source and destination must not
// overlap.
#include "kernels/rotate.h"

#include <cstddef>
#include <cstring>

#include "kernels/neon.h"
#include "kernels/x86_avx2.h"

namespace zu {

namespace {

// Shortest row, in pixels, whose 16-byte loads fit in it.
constexpr int32_t kMinVectorWidth = 6;

// Table lookups on a 16-byte load. `Spread` puts pixels 0..3 of the load into the low three
// bytes of 32-bit lanes 0..3; `Pack` is its inverse (12 bytes, the rest 0); `Reverse`
// gives the 12 bytes of pixels 3, 2, 1, 0. The *Late forms read a load that starts 4 bytes
// before pixel 0.
alignas(16) constexpr uint8_t kSpread[16] = {0, 1, 2, 0xFF, 3, 4, 5, 0xFF,
                                             6, 7, 8, 0xFF, 9, 10, 11, 0xFF};
alignas(16) constexpr uint8_t kSpreadLate[16] = {4, 5, 6, 0xFF, 7, 8, 9, 0xFF,
                                                 10, 11, 12, 0xFF, 13, 14, 15, 0xFF};
alignas(16) constexpr uint8_t kPack[16] = {0, 1, 2, 4, 5, 6, 8, 9,
                                           10, 12, 13, 14, 0xFF, 0xFF, 0xFF, 0xFF};
alignas(16) constexpr uint8_t kReverse[16] = {9, 10, 11, 6, 7, 8, 3, 4,
                                              5, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF};
alignas(16) constexpr uint8_t kReverseLate[16] = {13, 14, 15, 10, 11, 12, 7, 8,
                                                  9, 4, 5, 6, 0xFF, 0xFF, 0xFF, 0xFF};

inline void CopyPixel(uint8_t* d, const uint8_t* s) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
}

// Stores the first 12 bytes of v at d.
inline void Store12(uint8_t* d, uint8x16_t v) {
    vst1_u8(d, vget_low_u8(v));
    const uint32_t tail = vgetq_lane_u32(vreinterpretq_u32_u8(v), 2);
    std::memcpy(d + 8, &tail, sizeof(tail));
}

// Where the 16-byte loads of a run of four pixels starting at pixel x begin, relative to
// the run, and whether that is the late form.
inline bool LateLoad(int32_t x, int32_t width) { return 3 * x + 16 > 3 * width; }

// One 4 x 4 block of a quarter turn: source rows s[0..3] (each at the block's first pixel,
// loaded `late` as needed), destination pieces d[0..3] for the block's columns 0..3.
// kClockwise takes the rows bottom up (90 degrees), otherwise top down (270).
template <bool kClockwise>
inline void QuarterBlock(const uint8_t* const s[4], ptrdiff_t loadShift, uint8x16_t spread,
                         uint8x16_t pack, uint8_t* const d[4]) {
    uint32x4_t p[4];
    for (int r = 0; r < 4; ++r) {
        const int from = kClockwise ? 3 - r : r;
        p[r] = vreinterpretq_u32_u8(vqtbl1q_u8(vld1q_u8(s[from] + loadShift), spread));
    }
    // p[r] holds pixels 0..3 of the r-th row in destination order; column k of the block
    // becomes {p[0][k], p[1][k], p[2][k], p[3][k]}.
    const uint32x4x2_t a = vtrnq_u32(p[0], p[1]);
    const uint32x4x2_t b = vtrnq_u32(p[2], p[3]);
    const uint64x2_t a0 = vreinterpretq_u64_u32(a.val[0]);
    const uint64x2_t a1 = vreinterpretq_u64_u32(a.val[1]);
    const uint64x2_t b0 = vreinterpretq_u64_u32(b.val[0]);
    const uint64x2_t b1 = vreinterpretq_u64_u32(b.val[1]);
    const uint64x2_t col[4] = {vzip1q_u64(a0, b0), vzip1q_u64(a1, b1), vzip2q_u64(a0, b0),
                               vzip2q_u64(a1, b1)};
    for (int k = 0; k < 4; ++k) Store12(d[k], vqtbl1q_u8(vreinterpretq_u8_u64(col[k]), pack));
}

// 90 (kClockwise) or 270 degrees.
template <bool kClockwise>
void QuarterTurn(const uint8_t* pSrc, int32_t width, int32_t height, int32_t srcStride,
                 uint8_t* pDst) {
    const ptrdiff_t w = width;
    const ptrdiff_t h = height;
    const ptrdiff_t rowStep = static_cast<ptrdiff_t>(srcStride) * 3;
    // Destination of S(y, x).
    auto dest = [&](ptrdiff_t y, ptrdiff_t x) {
        return pDst + (kClockwise ? x * h + (h - 1 - y) : (w - 1 - x) * h + y) * 3;
    };
    const int32_t blockCols = width >= kMinVectorWidth ? width / 4 * 4 : 0;
    const int32_t blockRows = height / 4 * 4;
    const uint8x16_t pack = vld1q_u8(kPack);
    for (int32_t x = 0; x < blockCols; x += 4) {
        const bool late = LateLoad(x, width);
        const uint8x16_t spread = vld1q_u8(late ? kSpreadLate : kSpread);
        const ptrdiff_t loadShift = late ? -4 : 0;
        for (int32_t y = 0; y < blockRows; y += 4) {
            ZU_MCA_BEGIN("rotate_quarter%c0", "i"(kClockwise ? 90 : 270));
            const uint8_t* s[4];
            for (int r = 0; r < 4; ++r) s[r] = pSrc + (y + r) * rowStep + static_cast<ptrdiff_t>(x) * 3;
            // Column k's piece starts at the destination of its first pixel in turn order.
            uint8_t* d[4];
            for (int k = 0; k < 4; ++k) d[k] = dest(kClockwise ? y + 3 : y, x + k);
            QuarterBlock<kClockwise>(s, loadShift, spread, pack, d);
            ZU_MCA_END("rotate_quarter%c0", "i"(kClockwise ? 90 : 270));
        }
        for (ptrdiff_t y = blockRows; y < h; ++y) {
            for (ptrdiff_t k = 0; k < 4; ++k) CopyPixel(dest(y, x + k), pSrc + y * rowStep + (x + k) * 3);
        }
    }
    for (ptrdiff_t y = 0; y < h; ++y) {
        for (ptrdiff_t x = blockCols; x < w; ++x) CopyPixel(dest(y, x), pSrc + y * rowStep + x * 3);
    }
}

void HalfTurn(const uint8_t* pSrc, int32_t width, int32_t height, int32_t srcStride,
              uint8_t* pDst) {
    const ptrdiff_t w = width;
    const ptrdiff_t h = height;
    const ptrdiff_t rowStep = static_cast<ptrdiff_t>(srcStride) * 3;
    const int32_t runCols = width >= kMinVectorWidth ? width / 4 * 4 : 0;
    const uint8x16_t reverse = vld1q_u8(kReverse);
    const uint8x16_t reverseLate = vld1q_u8(kReverseLate);
    for (ptrdiff_t y = 0; y < h; ++y) {
        const uint8_t* s = pSrc + y * rowStep;
        uint8_t* d = pDst + (h - 1 - y) * w * 3;
        for (int32_t x = 0; x < runCols; x += 4) {
            ZU_MCA_BEGIN("rotate_half");
            const bool late = LateLoad(x, width);
            const uint8x16_t v = vld1q_u8(s + 3 * x - (late ? 4 : 0));
            Store12(d + (w - 4 - x) * 3, vqtbl1q_u8(v, late ? reverseLate : reverse));
            ZU_MCA_END("rotate_half");
        }
        for (ptrdiff_t x = runCols; x < w; ++x) CopyPixel(d + (w - 1 - x) * 3, s + x * 3);
    }
}

}  // namespace

void RotateRGBU8(int32_t rotation, const uint8_t* pSrc, int32_t width, int32_t height,
                 int32_t srcStride, uint8_t* pDst) {
    detail::RotateRGBU8Form(detail::RotateForm::kBest, rotation, pSrc, width, height, srcStride,
                            pDst);
}

void detail::RotateRGBU8Form(RotateForm form, int32_t rotation, const uint8_t* pSrc,
                             int32_t width, int32_t height, int32_t srcStride, uint8_t* pDst) {
    if (rotation != 90 && rotation != 180 && rotation != 270) {
        detail::CopyRGBU8(pSrc, width, height, pDst);
        return;
    }
    if (width < 1 || height < 1) return;
#if defined(__x86_64__)
    if (form == RotateForm::kBest && width >= 8 && CpuHasAvx2()) {
        RotateRGBU8Avx2(rotation, pSrc, width, height, srcStride, pDst);
        return;
    }
#else
    (void)form;
#endif
    if (rotation == 90) {
        QuarterTurn<true>(pSrc, width, height, srcStride, pDst);
    } else if (rotation == 270) {
        QuarterTurn<false>(pSrc, width, height, srcStride, pDst);
    } else {
        HalfTurn(pSrc, width, height, srcStride, pDst);
    }
}

}  // namespace zu
