// The AVX2 blocks of the plain NV12 to RGB conversion on x86-64 (CvtNV12ToRGBRowsNeon's
// identity path: no normalisation, or normalisation that maps every value to itself, as the
// per-frame driver's does): 32 pixels of a row pair at a time instead of 16. The NEON text
// (nv12_rgb_neon.cpp) stays the statement of the vector arithmetic on every target; this copy
// exists because a benchmark shows the need: through SIMDe the NEON blocks run on 128-bit
// SSE registers, and NEON's three-way interleaving store becomes two-source shuffles with
// byte blends, about a quarter of a face's conversion and rotation time on the desk.
//
// The arithmetic is the NEON blocks', lane for lane, in 16-bit lanes:
//   cR = 102 V - 14234, cG = 8703 - 25 U - 52 V, cB = 129 U - 17691  (wrapping, exact)
//   each doubled into the lanes of the pair's two pixels
//   channel = (75 Y +sat c) >> 6, saturated to 0..255
// (the saturating add is VPADDSW, the shift VPSRAW, the saturation to bytes VPACKUSWB, which
// together are NEON's SQADD and SQSHRUN #6). The 256-bit unpacks and packs work within each
// 128-bit half; the lanes are arranged so that the pack returns pixels 0..15 in the low half
// and 16..31 in the high one: luma and the doubled chroma terms both hold pixels 0..7 and
// 16..23 in their low unpack, 8..15 and 24..31 in the high one. The interleaving then picks
// each 16 output bytes from R, G and B with three byte shuffles.
//
// Memory. A block reads 32 bytes of each luma row and the 32 chroma bytes of its 16 pairs,
// and writes 96 bytes of each output row, all inside the first blockCols pixels; the NEON
// blocks do the rest.
//
// The functions carry the target attribute (x86_avx2.h) and run only after CpuHasAvx2.
#include "kernels/nv12_rgb_rows.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace zu {
namespace detail {

namespace {

// Chroma terms of 16 pairs, doubled: d[0] serves pixels 0..7 and 16..23, d[1] 8..15 and
// 24..31 (the halves as the unpacks leave them).
struct Terms32 {
    __m256i r[2], g[2], b[2];
};

ZU_AVX2 inline Terms32 ChromaTerms32(const uint8_t* k) {
    const __m256i uv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k));
    const __m256i u = _mm256_and_si256(uv, _mm256_set1_epi16(0xFF));
    const __m256i v = _mm256_srli_epi16(uv, 8);
    const __m256i r =
        _mm256_sub_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(102)), _mm256_set1_epi16(14234));
    const __m256i g =
        _mm256_sub_epi16(_mm256_sub_epi16(_mm256_set1_epi16(8703),
                                          _mm256_mullo_epi16(u, _mm256_set1_epi16(25))),
                         _mm256_mullo_epi16(v, _mm256_set1_epi16(52)));
    const __m256i b =
        _mm256_sub_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(129)), _mm256_set1_epi16(17691));
    Terms32 t;
    t.r[0] = _mm256_unpacklo_epi16(r, r);
    t.r[1] = _mm256_unpackhi_epi16(r, r);
    t.g[0] = _mm256_unpacklo_epi16(g, g);
    t.g[1] = _mm256_unpackhi_epi16(g, g);
    t.b[0] = _mm256_unpacklo_epi16(b, b);
    t.b[1] = _mm256_unpackhi_epi16(b, b);
    return t;
}

// 32 values of one channel, in pixel order, from the 75 Y terms of the two unpack halves.
ZU_AVX2 inline __m256i Channel32(const __m256i yt[2], const __m256i c[2]) {
    const __m256i lo = _mm256_srai_epi16(_mm256_adds_epi16(yt[0], c[0]), 6);
    const __m256i hi = _mm256_srai_epi16(_mm256_adds_epi16(yt[1], c[1]), 6);
    return _mm256_packus_epi16(lo, hi);
}

// The shuffles that take output bytes 16 s .. 16 s + 15 of a run of 16 RGB pixels from the
// channel registers, [segment s][channel c], the same for both halves: byte j of the run is
// channel j mod 3 of pixel j / 3, and 0x80 gives 0.
struct Interleave {
    alignas(32) uint8_t pick[3][3][32];
};

constexpr Interleave MakeInterleave() {
    Interleave m{};
    for (int s = 0; s < 3; ++s) {
        for (int c = 0; c < 3; ++c) {
            for (int j = 0; j < 32; ++j) {
                const int at = 16 * s + j % 16;
                m.pick[s][c][j] = at % 3 == c ? static_cast<uint8_t>(at / 3) : uint8_t{0x80};
            }
        }
    }
    return m;
}

constexpr Interleave kInterleave = MakeInterleave();

ZU_AVX2 inline __m256i Pick(int s, int c) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kInterleave.pick[s][c]));
}

// Stores 32 pixels (R, G, B in pixel order) as 96 interleaved bytes.
ZU_AVX2 inline void Store96(uint8_t* o, __m256i r, __m256i g, __m256i b) {
    __m256i seg[3];
    for (int s = 0; s < 3; ++s) {
        seg[s] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(r, Pick(s, 0)),
                                                 _mm256_shuffle_epi8(g, Pick(s, 1))),
                                 _mm256_shuffle_epi8(b, Pick(s, 2)));
    }
    // seg[s] holds segment s of pixels 0..15 (low half) and of pixels 16..31 (high half).
    __m256i* out = reinterpret_cast<__m256i*>(o);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(seg[0], seg[1], 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(seg[2], seg[0], 0x30));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(seg[1], seg[2], 0x31));
}

ZU_AVX2 inline void Row32(const uint8_t* l, const Terms32& t, uint8_t* o) {
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i k75 = _mm256_set1_epi16(75);
    const __m256i yt[2] = {_mm256_mullo_epi16(_mm256_unpacklo_epi8(y, zero), k75),
                           _mm256_mullo_epi16(_mm256_unpackhi_epi8(y, zero), k75)};
    Store96(o, Channel32(yt, t.r), Channel32(yt, t.g), Channel32(yt, t.b));
}

}  // namespace

ZU_AVX2 int32_t PlainBlocksAvx2(const uint8_t* l0, const uint8_t* l1, const uint8_t* k,
                                uint8_t* o0, uint8_t* o1, int32_t blockCols) {
    int32_t x = 0;
    for (; x + 32 <= blockCols; x += 32) {
        const Terms32 t = ChromaTerms32(k + x);
        Row32(l0 + x, t, o0 + 3 * x);
        Row32(l1 + x, t, o1 + 3 * x);
    }
    return x;
}

}  // namespace detail
}  // namespace zu

#endif  // __x86_64__
