// The AVX2 rows of ResizeUcharPlane on x86-64: the lanes of the NEON rows
// (resize_plane_neon.cpp), eight to a 256-bit register instead of four to a 128-bit one.
// The NEON text stays the one source of the arithmetic on every target; this copy exists
// because a benchmark shows the need: off Arm the NEON rows run through SIMDe on 128-bit
// SSE registers, and llvm-mca (znver4) puts their 16 lanes at about 27 cycles, bound by the
// four floating-point pipes: per four lanes four conversions of the gathered bytes, eight
// multiplications, three additions and one conversion back, with the table lookups and the
// packing beside them. A 256-bit register carries twice the lanes through each of those
// operations, and the lookup needs no correction (SIMDe's form of NEON's lookup adds a
// compare and an or per lookup; these tables already hold 0xFF, which the x86 lookup turns
// into 0 as NEON's does). With 32-byte windows (shrinking by about 4 or more) each lookup
// takes two shuffles and an or, so there one lookup places both bytes of a lane, x0's and
// x1's, and a mask and a shift part them.
//
// Every lane computes exactly what the NEON lane computes, with the same single-precision
// operations in the same order and nothing fused (the file is compiled with
// -ffp-contract=off like the rest, and the multiplications and additions are separate
// instructions):
//   w00 = (1 - fy)(1 - fx)   w01 = (1 - fy) fx   w10 = fy (1 - fx)   w11 = fy fx
//   value = ((w00 P00 + w01 P01) + w10 P10) + w11 P11
// truncated toward zero (CVTTPS2DQ). The bounds stated there hold here: every value is a
// finite number below 256 and at least 0, so the truncation never meets NaN or the int32
// limits and the saturating packs to 16 and 8 bits never act. The tables (weights, windows,
// lookups) are the NEON form's, built by the same code; the windows' starts and lookups are
// copied once per call into the order a 256-bit register loads them (Avx2Picks).
//
// Memory. Exactly as the NEON form: each group of four lanes loads the 16 x window bytes of
// its window (placed inside the row by the plan), and each destination row gets exactly its
// lanes' bytes, the last partial block through a small buffer.
//
// The functions carry the target attribute (x86_avx2.h) and run only after CpuHasAvx2.
#include "kernels/resize_plane_rows.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstring>

namespace zu {
namespace detail {

namespace {

// The 16-byte windows of groups g and g + 1 (their bases at base[0], base[1]) in one source
// row, from byte `skip` of each window, as the two halves of a register.
ZU_AVX2 inline __m256i WindowPair(const uint8_t* row, const int32_t* base, int32_t skip) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[0] + skip));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[1] + skip));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// 32 bytes of a table (aligned: see PlanePlan).
ZU_AVX2 inline __m256i Load32(const uint8_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// The plan's tables as local values: the stores of the output bytes may alias anything, so
// fields read through the plan would be read again after every store.
struct Tables {
    const Avx2Picks* picks;
    const float* wx0;
    const float* wx1;
};

// The values at x0 and at x1 of eight lanes (groups g, g + 1) in one source row, as floats.
struct Values8 {
    __m256 p0, p1;
};

template <int K>
ZU_AVX2 inline Values8 Gather8(const Tables& t, int32_t g, const uint8_t* row) {
    const Avx2Picks* picks = t.picks;
    const int32_t* base = picks->base + g;
    const int32_t at = 16 * g;
    if constexpr (K == 1) {
        const __m256i w = WindowPair(row, base, 0);
        return {_mm256_cvtepi32_ps(_mm256_shuffle_epi8(w, Load32(picks->lo0 + at))),
                _mm256_cvtepi32_ps(_mm256_shuffle_epi8(w, Load32(picks->lo1 + at)))};
    } else {
        // One lookup pair places both bytes of each lane (x0 low, x1 above it).
        const __m256i lo = WindowPair(row, base, 0);
        const __m256i hi = WindowPair(row, base, 16);
        const __m256i both = _mm256_or_si256(_mm256_shuffle_epi8(lo, Load32(picks->lo0 + at)),
                                             _mm256_shuffle_epi8(hi, Load32(picks->hi0 + at)));
        const __m256i b0 = _mm256_and_si256(both, _mm256_set1_epi32(0xFF));
        const __m256i b1 = _mm256_srli_epi32(both, 8);
        return {_mm256_cvtepi32_ps(b0), _mm256_cvtepi32_ps(b1)};
    }
}

// Eight lanes of one destination row; a = 1 - fy, b = fy, c0 = 1 - fx, c1 = fx.
ZU_AVX2 inline __m256i Lanes8(__m256 a, __m256 b, __m256 c0, __m256 c1, const Values8& up,
                              const Values8& lo) {
    const __m256 w00 = _mm256_mul_ps(a, c0);
    const __m256 w01 = _mm256_mul_ps(a, c1);
    const __m256 w10 = _mm256_mul_ps(b, c0);
    const __m256 w11 = _mm256_mul_ps(b, c1);
    __m256 v = _mm256_mul_ps(w00, up.p0);
    v = _mm256_add_ps(v, _mm256_mul_ps(w01, up.p1));
    v = _mm256_add_ps(v, _mm256_mul_ps(w10, lo.p0));
    v = _mm256_add_ps(v, _mm256_mul_ps(w11, lo.p1));
    return _mm256_cvttps_epi32(v);
}

// 16 lanes' values 0..255 (lanes 0..7 in q0, 8..15 in q1) as bytes in lane order.
ZU_AVX2 inline __m128i Bytes16(__m256i q0, __m256i q1) {
    // The packs work within each 128-bit half: the words come out as q0 0..3, q1 0..3,
    // q0 4..7, q1 4..7, and the permutation puts them in order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(q0, q1), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// Eight lanes from lane l of kRows destination rows.
template <int K, size_t kRows, Share kShare>
ZU_AVX2 inline void Lanes8Rows(const Tables& t, int32_t l, const __m256* a, const __m256* b,
                               const uint8_t* const* upper, const uint8_t* const* lower,
                               __m256i* q) {
    const int32_t g = l / 4;
    Values8 up[2], lo[2];
    up[0] = Gather8<K>(t, g, upper[0]);
    lo[0] = Gather8<K>(t, g, lower[0]);
    if constexpr (kRows == 2) {
        if constexpr (kShare == Share::kBoth) {
            up[1] = up[0];
            lo[1] = lo[0];
        } else if constexpr (kShare == Share::kChained) {
            up[1] = lo[0];
            lo[1] = Gather8<K>(t, g, lower[1]);
        } else {
            up[1] = Gather8<K>(t, g, upper[1]);
            lo[1] = Gather8<K>(t, g, lower[1]);
        }
    }
    const __m256 c0 = _mm256_load_ps(t.wx0 + l);
    const __m256 c1 = _mm256_load_ps(t.wx1 + l);
    for (size_t r = 0; r < kRows; ++r) q[r] = Lanes8(a[r], b[r], c0, c1, up[r], lo[r]);
}

template <int K, size_t kRows, Share kShare>
ZU_AVX2 void Rows(const PlanePlan& plan, const Avx2Picks* picks, const float* fy,
                  const uint8_t* const* upper, const uint8_t* const* lower,
                  uint8_t* const* out) {
    static_assert(kRows == 2 || kShare == Share::kNone, "only a second row shares");
    const Tables t = {picks, plan.wx0, plan.wx1};
    const int32_t lanes = plan.lanes;
    const uint8_t* up[kRows];
    const uint8_t* lo[kRows];
    uint8_t* dst[kRows];
    __m256 a[kRows], b[kRows];
    for (size_t r = 0; r < kRows; ++r) {
        up[r] = upper[r];
        lo[r] = lower[r];
        dst[r] = out[r];
        a[r] = _mm256_set1_ps(1.0f - fy[r]);
        b[r] = _mm256_set1_ps(fy[r]);
    }
    for (int32_t l = 0; l < lanes; l += 16) {
        __m256i q0[kRows], q1[kRows];
        Lanes8Rows<K, kRows, kShare>(t, l, a, b, up, lo, q0);
        Lanes8Rows<K, kRows, kShare>(t, l + 8, a, b, up, lo, q1);
        for (size_t r = 0; r < kRows; ++r) {
            const __m128i bytes = Bytes16(q0[r], q1[r]);
            if (l + 16 <= lanes) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[r] + l), bytes);
            } else {
                alignas(16) uint8_t last[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(last), bytes);
                std::memcpy(dst[r] + l, last, static_cast<size_t>(lanes - l));
            }
        }
    }
}

template <int K>
ZU_AVX2 void RowsOf(const PlanePlan& plan, const Avx2Picks* picks, int32_t rows, Share share,
                    const float* fy, const uint8_t* const* upper, const uint8_t* const* lower,
                    uint8_t* const* out) {
    if (rows == 1) {
        Rows<K, 1, Share::kNone>(plan, picks, fy, upper, lower, out);
    } else if (share == Share::kBoth) {
        Rows<K, 2, Share::kBoth>(plan, picks, fy, upper, lower, out);
    } else if (share == Share::kChained) {
        Rows<K, 2, Share::kChained>(plan, picks, fy, upper, lower, out);
    } else {
        Rows<K, 2, Share::kNone>(plan, picks, fy, upper, lower, out);
    }
}

}  // namespace

ZU_AVX2 void BuildAvx2Picks(const PlanePlan& plan, Avx2Picks* picks) {
    // A 16-byte window's indices are all below 16 or 0xFF: lo0 and lo1 are the lookups
    // themselves. An index i of a 32-byte window: lo keeps 0..15 and marks 16..31 (0x80 gives
    // 0); hi keeps 16..31 (its low four bits pick within the second half) and marks 0..15.
    // 0xFF, negative as a signed byte, stays 0xFF in both.
    const __m128i mark = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i fifteen = _mm_set1_epi8(15);
    const __m128i sixteen = _mm_set1_epi8(16);
    const bool split = plan.window == 2;
    for (int32_t g = 0; g < plan.padded / 4; ++g) {
        const Group& grp = plan.groups[g];
        picks->base[g] = grp.base;
        const uint8_t* from[2] = {grp.pick0, grp.pick1};
        uint8_t* lo[2] = {picks->lo0 + 16 * g, picks->lo1 + 16 * g};
        uint8_t* hi[1] = {picks->hi0 + 16 * g};
        const __m128i i0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from[0]));
        const __m128i i1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from[1]));
        if (!split) {
            _mm_store_si128(reinterpret_cast<__m128i*>(lo[0]), i0);
            _mm_store_si128(reinterpret_cast<__m128i*>(lo[1]), i1);
            continue;
        }
        // Both bytes of a lane in one lookup: byte 0 from x0's index, byte 1 from x1's, the
        // upper two 0xFF.
        const __m128i low = _mm_set1_epi32(0xFF);
        const __m128i i = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(i0, low), _mm_slli_epi32(_mm_and_si128(i1, low), 8)),
            _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u)));
        _mm_store_si128(reinterpret_cast<__m128i*>(lo[0]),
                        _mm_or_si128(i, _mm_and_si128(_mm_cmpgt_epi8(i, fifteen), mark)));
        _mm_store_si128(reinterpret_cast<__m128i*>(hi[0]),
                        _mm_or_si128(i, _mm_and_si128(_mm_cmpgt_epi8(sixteen, i), mark)));
    }
}

ZU_AVX2 void ResizeRowsAvx2(const PlanePlan& plan, const Avx2Picks* picks, int32_t rows,
                            Share share, const float* fy, const uint8_t* const* upper,
                            const uint8_t* const* lower, uint8_t* const* out) {
    if (plan.window == 1) {
        RowsOf<1>(plan, picks, rows, share, fy, upper, lower, out);
    } else {
        RowsOf<2>(plan, picks, rows, share, fy, upper, lower, out);
    }
}

}  // namespace detail
}  // namespace zu

#endif  // __x86_64__
