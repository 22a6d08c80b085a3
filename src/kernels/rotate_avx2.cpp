// The AVX2 turns of RotateRGBU8 on x86-64: the NEON turns (rotate_neon.cpp) with 8 x 8 pixel
// blocks in 256-bit registers instead of 4 x 4 in 128-bit ones. The NEON text stays the
// statement of the vector turns on every target; this copy exists because a benchmark shows
// the need: through SIMDe the NEON turns of a 112 x 112 face take 1.8 to 2.2 us built by
// clang and 3.9 us (quarter turns) built by g++, whose SIMDe code for the 4 x 4 blocks'
// transpositions and 12-byte stores is poor; these take 1.7 to 1.8 and 1.3 to 1.6 us. The
// turns are bound by the byte shuffles that spread and pack the 3-byte pixels either way.
//
// A quarter turn's block: each of its eight source rows is loaded as two 16-byte halves (the
// row's pixels 0..3 and 4..7 of the block, the second placed to end at the row's last byte
// where it would pass it, as the NEON loads are), spread into the eight 32-bit lanes by a
// byte shuffle in each half, the 8 x 8 matrix of lanes transposed (rows taken bottom up for
// 90 degrees, top down for 270), and each column packed back into 24 bytes and stored as one
// destination row piece of eight pixels (16 + 8 bytes). The half turn reverses runs of eight
// pixels the same way. Pixels outside whole blocks or runs move one by one. Pixels move as
// 3-byte groups, their bytes untouched, so the result is the NEON form's and the twin's.
//
// Memory. Only the first width x 3 bytes of each source row are read; exactly width x height
// x 3 destination bytes are written, each once.
//
// The functions carry the target attribute (x86_avx2.h) and run only after CpuHasAvx2.
#include "kernels/rotate.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>

#include "kernels/x86_avx2.h"

namespace zu {
namespace detail {

namespace {

// The byte shuffles of both halves: kSpread puts pixels 0..3 of a half into the low three
// bytes of its 32-bit lanes; the late form reads a half loaded 4 bytes early; kReverse
// gives the 12 bytes of the half's pixels 3, 2, 1, 0; 0x80 gives 0.
#define ZU_SPREAD 0, 1, 2, 0x80, 3, 4, 5, 0x80, 6, 7, 8, 0x80, 9, 10, 11, 0x80
#define ZU_SPREAD_LATE 4, 5, 6, 0x80, 7, 8, 9, 0x80, 10, 11, 12, 0x80, 13, 14, 15, 0x80
#define ZU_PACK 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80
#define ZU_REVERSE 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, 0x80, 0x80, 0x80, 0x80
#define ZU_REVERSE_LATE 13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 0x80, 0x80, 0x80, 0x80
alignas(32) constexpr uint8_t kSpread[2][32] = {{ZU_SPREAD, ZU_SPREAD},
                                                {ZU_SPREAD, ZU_SPREAD_LATE}};
alignas(32) constexpr uint8_t kPack[32] = {ZU_PACK, ZU_PACK};
alignas(32) constexpr uint8_t kReverse[2][32] = {{ZU_REVERSE, ZU_REVERSE},
                                                 {ZU_REVERSE, ZU_REVERSE_LATE}};
#undef ZU_SPREAD
#undef ZU_SPREAD_LATE
#undef ZU_PACK
#undef ZU_REVERSE
#undef ZU_REVERSE_LATE

inline void CopyPixel(uint8_t* d, const uint8_t* s) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
}

ZU_AVX2 inline __m256i Table(const uint8_t* t) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
}

// Whether the second half of the run of eight pixels at x (pixels x + 4 ..) must be loaded
// 4 bytes early to end inside a row of `width` pixels.
inline bool LateHalf(int32_t x, int32_t width) { return 3 * (x + 4) + 16 > 3 * width; }

// Pixels x .. x + 7 of a row at s: pixels x .. x + 3 in the low half, x + 4 .. x + 7 in the
// high half, as 16-byte loads (the second `shift` bytes early).
ZU_AVX2 inline __m256i LoadRun(const uint8_t* s, ptrdiff_t shift) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12 - shift));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Stores the 12 bytes of each half (packed to the low 12 of each) as 24 consecutive bytes,
// the low half's first (lowFirst) or the high half's.
ZU_AVX2 inline void Store24(uint8_t* d, __m256i v, bool lowFirst) {
    const __m256i order = lowFirst ? _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7)
                                   : _mm256_setr_epi32(4, 5, 6, 0, 1, 2, 3, 7);
    const __m256i bytes = _mm256_permutevar8x32_epi32(v, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(bytes, 1));
}

// 90 (kClockwise) or 270 degrees; width at least 8.
template <bool kClockwise>
ZU_AVX2 void QuarterTurn(const uint8_t* pSrc, int32_t width, int32_t height, int32_t srcStride,
                         uint8_t* pDst) {
    const ptrdiff_t w = width;
    const ptrdiff_t h = height;
    const ptrdiff_t rowStep = static_cast<ptrdiff_t>(srcStride) * 3;
    auto dest = [&](ptrdiff_t y, ptrdiff_t x) {  // destination of S(y, x)
        return pDst + (kClockwise ? x * h + (h - 1 - y) : (w - 1 - x) * h + y) * 3;
    };
    const int32_t blockCols = width / 8 * 8;
    const int32_t blockRows = height / 8 * 8;
    const __m256i pack = Table(kPack);
    for (int32_t x = 0; x < blockCols; x += 8) {
        const bool late = LateHalf(x, width);
        const __m256i spread = Table(kSpread[late ? 1 : 0]);
        const ptrdiff_t shift = late ? 4 : 0;
        for (int32_t y = 0; y < blockRows; y += 8) {
            // P[r]: pixels x .. x + 7 of the r-th row in destination order.
            __m256i p[8];
            for (int r = 0; r < 8; ++r) {
                const int from = kClockwise ? 7 - r : r;
                const uint8_t* s = pSrc + (y + from) * rowStep + static_cast<ptrdiff_t>(x) * 3;
                p[r] = _mm256_shuffle_epi8(LoadRun(s, shift), spread);
            }
            // Within each half: 4 x 4 transpositions of rows 0..3 and of rows 4..7.
            __m256i t[8], u[8];
            for (int q = 0; q < 4; ++q) {
                t[2 * q] = _mm256_unpacklo_epi32(p[2 * q], p[2 * q + 1]);
                t[2 * q + 1] = _mm256_unpackhi_epi32(p[2 * q], p[2 * q + 1]);
            }
            for (int q = 0; q < 2; ++q) {
                const __m256i* a = t + 4 * q;
                u[4 * q] = _mm256_unpacklo_epi64(a[0], a[2]);      // columns 0 and 4
                u[4 * q + 1] = _mm256_unpackhi_epi64(a[0], a[2]);  // 1 and 5
                u[4 * q + 2] = _mm256_unpacklo_epi64(a[1], a[3]);  // 2 and 6
                u[4 * q + 3] = _mm256_unpackhi_epi64(a[1], a[3]);  // 3 and 7
            }
            // Column k: rows 0..3 from u[k mod 4] of the first four rows, rows 4..7 from the
            // last four; the low halves hold columns 0..3, the high halves 4..7.
            for (int k = 0; k < 8; ++k) {
                const __m256i col = k < 4
                                        ? _mm256_permute2x128_si256(u[k % 4], u[4 + k % 4], 0x20)
                                        : _mm256_permute2x128_si256(u[k % 4], u[4 + k % 4], 0x31);
                Store24(dest(kClockwise ? y + 7 : y, x + k), _mm256_shuffle_epi8(col, pack), true);
            }
        }
        for (ptrdiff_t y = blockRows; y < h; ++y) {
            for (ptrdiff_t k = 0; k < 8; ++k) {
                CopyPixel(dest(y, x + k), pSrc + y * rowStep + (x + k) * 3);
            }
        }
    }
    for (ptrdiff_t y = 0; y < h; ++y) {
        for (ptrdiff_t x = blockCols; x < w; ++x) CopyPixel(dest(y, x), pSrc + y * rowStep + x * 3);
    }
}

// 180 degrees; width at least 8.
ZU_AVX2 void HalfTurn(const uint8_t* pSrc, int32_t width, int32_t height, int32_t srcStride,
                      uint8_t* pDst) {
    const ptrdiff_t w = width;
    const ptrdiff_t h = height;
    const ptrdiff_t rowStep = static_cast<ptrdiff_t>(srcStride) * 3;
    const int32_t runCols = width / 8 * 8;
    for (ptrdiff_t y = 0; y < h; ++y) {
        const uint8_t* s = pSrc + y * rowStep;
        uint8_t* d = pDst + (h - 1 - y) * w * 3;
        for (int32_t x = 0; x < runCols; x += 8) {
            const bool late = LateHalf(x, width);
            const __m256i v = LoadRun(s + 3 * x, late ? 4 : 0);
            Store24(d + (w - 8 - x) * 3, _mm256_shuffle_epi8(v, Table(kReverse[late ? 1 : 0])),
                    false);
        }
        for (ptrdiff_t x = runCols; x < w; ++x) CopyPixel(d + (w - 1 - x) * 3, s + x * 3);
    }
}

}  // namespace

ZU_AVX2 void RotateRGBU8Avx2(int32_t rotation, const uint8_t* pSrc, int32_t width,
                             int32_t height, int32_t srcStride, uint8_t* pDst) {
    if (rotation == 90) {
        QuarterTurn<true>(pSrc, width, height, srcStride, pDst);
    } else if (rotation == 270) {
        QuarterTurn<false>(pSrc, width, height, srcStride, pDst);
    } else {
        HalfTurn(pSrc, width, height, srcStride, pDst);
    }
}

}  // namespace detail
}  // namespace zu

#endif  // __x86_64__
