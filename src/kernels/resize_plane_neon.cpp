// ResizeUcharPlane: bilinear resize of one plane with `channels` interleaved bytes per
// pixel, in four single-precision lanes. Written once in NEON intrinsics (SIMDe off Arm);
// its scalar reference twin is ResizeUcharPlaneScalar in resize_plane.cpp, equal byte for
// byte.
//
// Arithmetic. A destination row is a run of lanes, one per output byte: lane i x channels
// + n is channel n of destination column i. Each lane computes exactly the scalar
// expression, with the same single-precision operations in the same order and nothing
// fused:
//   w00 = (1 - fy)(1 - fx)   w01 = (1 - fy) fx   w10 = fy (1 - fx)   w11 = fy fx
//   value = ((w00 P00 + w01 P01) + w10 P10) + w11 P11
// truncated toward zero. The positions, neighbours and fractions are those of
// detail::SourceTap, the function the twin uses, evaluated four at a time with the same
// double and single operations (double lanes for (i + 0.5) x scale - 0.5, then rounded to
// single); sources of 2^24 samples or more take the scalar function itself. The column
// taps (with 1 - fx beside fx) are computed once per call, the row taps once per four
// destination rows.
// Every destination row gathers the bytes P of its two source rows straight into float
// lanes (whole numbers 0..255, so the conversion is exact). Destination rows go in pairs,
// and a pair whose rows share source rows (enlarging, or shrinking by less than 2) gathers
// each shared row once: the second row's upper row is often the first row's lower one, and
// when enlarging both rows may have the same two. Keeping gathered rows beyond the pair
// measured slower than gathering again: the gather is a load and a table lookup per four
// lanes, a row cache a store and a load more.
// Every weight lies in 0..1 and every P in 0..255, so each value is a finite number, and
// every position converted to an integer is a finite number in 0..2^24: the float-to-int
// conversions never meet NaN or the int32 limits. That is why SIMDe's fast conversion mode
// (one truncating instruction, as FCVTZS is on Arm) is exact here. The value is also below
// 256: each rounded weight is at most (1 + 2^-24)^3 times its exact value (two rounded
// factors, one rounded product), the exact weights add up to 1, and the four rounded
// products and three rounded sums add at most four more factors 1 + 2^-24, so the value is
// at most 255 x (1 + 2^-24)^7 < 255.0002. Its truncation is therefore 0..255, and the
// saturating narrowings to 16 and then 8 bits that follow (SQXTN, SQXTUN), like the twin's
// clamp, never act. (Narrowing by keeping the low bytes, UZP1, would be as exact and maps
// better through g++, but clang then keeps the four results of a block in memory: slower
// on both cores of the estimate.)
//
// Work per call. The column tables are built in one pass over the destination columns,
// four at a time (vector stores for one and two channels), and the windows of the gathers
// in one pass over the groups of four lanes. The rows go two at a time through one loop per
// window width and row sharing over whole blocks of 16 lanes, branch-free when no group is
// loose; the last block of a row, if it is partial, is stored through a small buffer.
//
// Memory. Gathering a source row reads only bytes [0, srcWidth x channels) of that row:
// each group of four lanes loads 16 or 32 consecutive bytes of it (placed to end at the
// row's end at the latest) and picks its bytes with a table lookup; a group whose bytes
// do not fit such a window, or every group of a row shorter than the window, reads its
// bytes one by one instead. Rows read are y0 and y1 of the destination rows, all below
// srcHeight; a prefetch hint for a later row names only bytes inside the source region.
// Writes are exactly dstWidth x channels bytes in each of dstHeight rows. Source and
// destination must not overlap.
#define SIMDE_FAST_CONVERSION_RANGE  // exact here: see above
#define SIMDE_FAST_NANS              // no value is NaN where it matters: see above
#include "kernels/resize_plane.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "common/float_convert.h"
#include "kernels/neon.h"

namespace zu {

namespace {

using detail::FixedPointBound;
using detail::ResizePath;
using detail::ResizeStats;

// Destination rows up to this many bytes keep their tables on the stack.
constexpr int32_t kStackLanes = 128;
// Source rows prefetched ahead of the row being read.
constexpr int32_t kPrefetchRows = 4;
// Sources this long or longer take the scalar SourceTap (their positions exceed the
// integers that a float holds exactly).
constexpr int32_t kVectorTapLimit = 1 << 24;

// Taps of destination samples first .. first + 3, as detail::SourceTap computes them: the
// two neighbours in i0 and i1, the fraction in f.
struct Taps4 {
    int32x4_t i0, i1;
    float32x4_t f;
};

Taps4 SourceTaps4(int32_t first, float scale, int32_t last) {
    if (last >= kVectorTapLimit) {
        int32_t a0[4], a1[4];
        float af[4];
        for (int32_t k = 0; k < 4; ++k) {
            const detail::Tap t = detail::SourceTap(first + k, scale, last);
            a0[k] = t.i0;
            a1[k] = t.i1;
            af[k] = t.f;
        }
        return {vld1q_s32(a0), vld1q_s32(a1), vld1q_f32(af)};
    }
    const float64x2_t half = vdupq_n_f64(0.5);
    const float64x2_t scaleD = vdupq_n_f64(static_cast<double>(scale));
    const float64x2_t i01 = {static_cast<double>(first), static_cast<double>(first) + 1.0};
    const float64x2_t i23 = vaddq_f64(i01, vdupq_n_f64(2.0));
    const float64x2_t s01 = vsubq_f64(vmulq_f64(vaddq_f64(i01, half), scaleD), half);
    const float64x2_t s23 = vsubq_f64(vmulq_f64(vaddq_f64(i23, half), scaleD), half);
    float32x4_t s = vcombine_f32(vcvt_f32_f64(s01), vcvt_f32_f64(s23));
    const float32x4_t lastF = vdupq_n_f32(static_cast<float>(last));
    s = vbslq_f32(vcgtq_f32(s, lastF), lastF, s);
    s = vbslq_f32(vcgeq_f32(s, vdupq_n_f32(0.0f)), s, vdupq_n_f32(0.0f));  // below 0, or NaN
    const int32x4_t lastI = vdupq_n_s32(last);
    const int32x4_t i0 = vminq_s32(vcvtq_s32_f32(s), lastI);
    const int32x4_t i1 = vbslq_s32(vcltq_s32(i0, lastI), vaddq_s32(i0, vdupq_n_s32(1)), lastI);
    float32x4_t f = vsubq_f32(s, vcvtq_f32_s32(i0));
    f = vbslq_f32(vcgeq_f32(f, vdupq_n_f32(0.0f)), f, vdupq_n_f32(0.0f));
    f = vbslq_f32(vcgtq_f32(f, vdupq_n_f32(1.0f)), vdupq_n_f32(1.0f), f);
    return {i0, i1, f};
}

// Four lanes of a gathered row: where their source window starts in the row, and the
// table lookups that pick each lane's byte at x0 and at x1 into the low byte of a 32-bit
// lane (index 0xFF gives 0); a loose group's bytes do not fit one window and are read one
// by one.
struct Group {
    int32_t base;
    int32_t loose;
    uint8_t pick0[16];
    uint8_t pick1[16];
};

// The per-call tables, carved from one block: one Group per four lanes, then per lane the
// source byte offsets at x0 and x1, 1 - fx and fx.
struct Plan {
    int32_t lanes;     // dstWidth x channels
    int32_t padded;    // lanes rounded up to a multiple of 16; extra lanes repeat the last
    int32_t window;    // 16-byte registers per window (1 or 2), 0: rows too short for one
    bool anyLoose;     // some group reads its bytes one by one
    Group* groups;
    int32_t* off0;
    int32_t* off1;
    float* wx0;  // 1 - fx
    float* wx1;  // fx
    int32_t spanLo, spanHi;  // bytes of a source row the gathers touch
};

constexpr size_t PlanBytes(int32_t padded) {
    return static_cast<size_t>(padded) / 4 * sizeof(Group) +
           static_cast<size_t>(padded) * (2 * sizeof(int32_t) + 2 * sizeof(float));
}

// Carves the plan out of `block` (PlanBytes(padded) bytes).
void CarvePlan(void* block, int32_t lanes, int32_t padded, Plan* plan) {
    const size_t n = static_cast<size_t>(padded);
    char* p = static_cast<char*>(block);
    plan->lanes = lanes;
    plan->padded = padded;
    plan->groups = reinterpret_cast<Group*>(p);
    p += n / 4 * sizeof(Group);
    plan->off0 = reinterpret_cast<int32_t*>(p);
    p += n * sizeof(int32_t);
    plan->off1 = reinterpret_cast<int32_t*>(p);
    p += n * sizeof(int32_t);
    plan->wx0 = reinterpret_cast<float*>(p);
    plan->wx1 = plan->wx0 + n;
}

void BuildPlan(Plan* plan, int32_t srcWidth, int32_t dstWidth, float scaleX, int32_t channels) {
    const int32_t lastX = srcWidth - 1;
    const int32_t ch = channels;
    const int32_t lanes = plan->lanes;
    // Column taps, four destination columns at a time, spread over their channels' lanes;
    // the lanes past the last column repeat the last lane.
    for (int32_t i = 0; i < dstWidth; i += 4) {
        const Taps4 t = SourceTaps4(i, scaleX, lastX);
        const int32x4_t o0 = vmulq_n_s32(t.i0, ch);
        const int32x4_t o1 = vmulq_n_s32(t.i1, ch);
        const float32x4_t c0 = vsubq_f32(vdupq_n_f32(1.0f), t.f);
        const int32_t columns = std::min(4, dstWidth - i);
        if (columns == 4 && ch <= 2) {
            const int32_t lane = i * ch;
            if (ch == 1) {
                vst1q_s32(plan->off0 + lane, o0);
                vst1q_s32(plan->off1 + lane, o1);
                vst1q_f32(plan->wx0 + lane, c0);
                vst1q_f32(plan->wx1 + lane, t.f);
            } else {  // the two bytes of a pair: offsets o and o + 1, the same weights
                const int32x4_t one = vdupq_n_s32(1);
                const int32x4_t p1 = vaddq_s32(o0, one);
                const int32x4_t q1 = vaddq_s32(o1, one);
                vst1q_s32(plan->off0 + lane, vzip1q_s32(o0, p1));
                vst1q_s32(plan->off0 + lane + 4, vzip2q_s32(o0, p1));
                vst1q_s32(plan->off1 + lane, vzip1q_s32(o1, q1));
                vst1q_s32(plan->off1 + lane + 4, vzip2q_s32(o1, q1));
                vst1q_f32(plan->wx0 + lane, vzip1q_f32(c0, c0));
                vst1q_f32(plan->wx0 + lane + 4, vzip2q_f32(c0, c0));
                vst1q_f32(plan->wx1 + lane, vzip1q_f32(t.f, t.f));
                vst1q_f32(plan->wx1 + lane + 4, vzip2q_f32(t.f, t.f));
            }
            continue;
        }
        int32_t a0[4], a1[4];
        float af[4], ac[4];
        vst1q_s32(a0, o0);
        vst1q_s32(a1, o1);
        vst1q_f32(af, t.f);
        vst1q_f32(ac, c0);
        for (int32_t k = 0; k < columns; ++k) {
            for (int32_t n = 0; n < ch; ++n) {
                const int32_t lane = (i + k) * ch + n;
                plan->off0[lane] = a0[k] + n;
                plan->off1[lane] = a1[k] + n;
                plan->wx0[lane] = ac[k];
                plan->wx1[lane] = af[k];
            }
        }
    }
    for (int32_t lane = lanes; lane < plan->padded; ++lane) {
        plan->off0[lane] = plan->off0[lanes - 1];
        plan->off1[lane] = plan->off1[lanes - 1];
        plan->wx0[lane] = plan->wx0[lanes - 1];
        plan->wx1[lane] = plan->wx1[lanes - 1];
    }

    // The bytes of each group, and the window: one register when every group's bytes fit
    // 16, else two when they fit 32.
    const int32_t groups = plan->padded / 4;
    int32_t widest = 0;
    int32_t spanLo = INT32_MAX, spanHi = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const int32x4_t o0 = vld1q_s32(plan->off0 + 4 * g);
        const int32x4_t o1 = vld1q_s32(plan->off1 + 4 * g);
        const int32_t lo = vminvq_s32(vminq_s32(o0, o1));
        const int32_t hi = vmaxvq_s32(vmaxq_s32(o0, o1));
        widest = std::max(widest, hi - lo + 1);
        spanLo = std::min(spanLo, lo);
        spanHi = std::max(spanHi, hi);
        plan->groups[g].base = lo;  // the lowest byte, for now
        plan->groups[g].loose = hi - lo;  // the extent, for now
    }
    plan->spanLo = spanLo;
    plan->spanHi = spanHi;
    const int32_t rowBytes = srcWidth * ch;
    plan->window = widest <= 16 ? 1 : 2;
    if (rowBytes < 16 * plan->window) plan->window = rowBytes >= 16 ? 1 : 0;
    const int32_t windowBytes = 16 * plan->window;

    plan->anyLoose = false;
    for (int32_t g = 0; g < groups; ++g) {
        Group& grp = plan->groups[g];
        const int32_t lo = grp.base;
        const bool loose = plan->window == 0 || grp.loose >= windowBytes;
        grp.loose = loose ? 1 : 0;
        plan->anyLoose = plan->anyLoose || loose;
        grp.base = plan->window > 0 ? std::min(lo, rowBytes - windowBytes) : 0;
        if (loose) {
            std::memset(grp.pick0, 0xFF, sizeof(grp.pick0));
            std::memset(grp.pick1, 0xFF, sizeof(grp.pick1));
            continue;
        }
        // Each lane's byte index (0..31) in the low byte of its 32-bit lane, 0xFF above.
        const int32x4_t base = vdupq_n_s32(grp.base);
        const int32x4_t high = vdupq_n_s32(static_cast<int32_t>(0xFFFFFF00u));
        vst1q_u8(grp.pick0, vreinterpretq_u8_s32(
                                vorrq_s32(vsubq_s32(vld1q_s32(plan->off0 + 4 * g), base), high)));
        vst1q_u8(grp.pick1, vreinterpretq_u8_s32(
                                vorrq_s32(vsubq_s32(vld1q_s32(plan->off1 + 4 * g), base), high)));
    }
}

// The 16 x K bytes of a window, and a table lookup in them.
template <int K>
struct Window;

template <>
struct Window<1> {
    uint8x16_t v;
    explicit Window(const uint8_t* p) : v(vld1q_u8(p)) {}
    uint8x16_t Pick(uint8x16_t idx) const { return vqtbl1q_u8(v, idx); }
};

template <>
struct Window<2> {
    uint8x16x2_t v;
    explicit Window(const uint8_t* p) {
        v.val[0] = vld1q_u8(p);
        v.val[1] = vld1q_u8(p + 16);
    }
    uint8x16_t Pick(uint8x16_t idx) const { return vqtbl2q_u8(v, idx); }
};

// The picked bytes of four lanes as floats.
inline float32x4_t PickedFloats(uint8x16_t picked) {
    return vcvtq_f32_s32(vreinterpretq_s32_u8(picked));
}

void PrefetchRow(const Plan& plan, const uint8_t* row) {
    for (int32_t b = plan.spanLo; b <= plan.spanHi; b += 64) __builtin_prefetch(row + b);
    __builtin_prefetch(row + plan.spanHi);
}

// Four lanes of one destination row from their four source values; a = 1 - fy, b = fy,
// c0 = 1 - fx, c1 = fx.
inline int32x4_t Lanes4(float32x4_t a, float32x4_t b, float32x4_t c0, float32x4_t c1,
                        float32x4_t p00, float32x4_t p01, float32x4_t p10, float32x4_t p11) {
    const float32x4_t w00 = vmulq_f32(a, c0);
    const float32x4_t w01 = vmulq_f32(a, c1);
    const float32x4_t w10 = vmulq_f32(b, c0);
    const float32x4_t w11 = vmulq_f32(b, c1);
    float32x4_t v = vmulq_f32(w00, p00);
    v = vaddq_f32(v, vmulq_f32(w01, p01));
    v = vaddq_f32(v, vmulq_f32(w10, p10));
    v = vaddq_f32(v, vmulq_f32(w11, p11));
    return vcvtq_s32_f32(v);
}

// 16 lanes' values 0..255 in 32-bit lanes as bytes.
inline uint8x16_t Bytes16(int32x4_t q0, int32x4_t q1, int32x4_t q2, int32x4_t q3) {
    const int16x8_t h0 = vcombine_s16(vqmovn_s32(q0), vqmovn_s32(q1));
    const int16x8_t h1 = vcombine_s16(vqmovn_s32(q2), vqmovn_s32(q3));
    return vcombine_u8(vqmovun_s16(h0), vqmovun_s16(h1));
}

// The last `count` (below 16) lanes of a row.
inline void StorePartial(uint8_t* out, uint8x16_t bytes, int32_t count) {
    uint8_t last[16];
    vst1q_u8(last, bytes);
    std::memcpy(out, last, static_cast<size_t>(count));
}

// The source values of the four lanes from lane `at` (a loose group's) in one row.
inline void LooseFloats(const Plan& plan, int32_t at, const uint8_t* row, float32x4_t* p0,
                        float32x4_t* p1) {
    float v0[4], v1[4];
    for (int32_t k = 0; k < 4; ++k) {
        v0[k] = static_cast<float>(row[plan.off0[at + k]]);
        v1[k] = static_cast<float>(row[plan.off1[at + k]]);
    }
    *p0 = vld1q_f32(v0);
    *p1 = vld1q_f32(v1);
}

// The source values of four lanes in one source row, as floats: at x0 and at x1.
struct RowValues {
    float32x4_t p0, p1;
};

// The picked bytes of a group in one source row.
template <int K>
inline RowValues PickRow(const Group& grp, uint8x16_t pick0, uint8x16_t pick1,
                         const uint8_t* row) {
    const Window<K> w(row + grp.base);
    return {PickedFloats(w.Pick(pick0)), PickedFloats(w.Pick(pick1))};
}

// How the source rows of two destination rows processed together relate: kNone, none in
// common; kChained, the second row's upper source row is the first row's lower one; kBoth,
// the same two source rows (enlarging). Shared rows are gathered once.
enum class Share { kNone, kChained, kBoth };

// Four lanes from lane `at` (group `grp`) of kRows (1 or 2) destination rows, each from its
// upper and lower source rows, with windows of K registers (0: every group loose); kLoose:
// the group may be loose. Its picks and weights are loaded once for the rows.
template <int K, bool kLoose, size_t kRows, Share kShare>
inline void Group4(const Plan& plan, const Group& grp, int32_t at, const float32x4_t a[kRows],
                   const float32x4_t b[kRows], const uint8_t* const upper[kRows],
                   const uint8_t* const lower[kRows], int32x4_t q[kRows]) {
    static_assert(kRows == 2 || kShare == Share::kNone, "only a second row shares");
    auto gather = [&](const uint8_t* row) {
        if constexpr (K > 0) {
            if (!kLoose || grp.loose == 0) {
                return PickRow<K>(grp, vld1q_u8(grp.pick0), vld1q_u8(grp.pick1), row);
            }
        }
        RowValues v;
        LooseFloats(plan, at, row, &v.p0, &v.p1);
        return v;
    };
    // Upper and lower source rows of each destination row.
    RowValues up[kRows], lo[kRows];
    up[0] = gather(upper[0]);
    lo[0] = gather(lower[0]);
    if constexpr (kRows == 2) {
        if constexpr (kShare == Share::kBoth) {
            up[1] = up[0];
            lo[1] = lo[0];
        } else if constexpr (kShare == Share::kChained) {
            up[1] = lo[0];
            lo[1] = gather(lower[1]);
        } else {
            up[1] = gather(upper[1]);
            lo[1] = gather(lower[1]);
        }
    }
    const float32x4_t c0 = vld1q_f32(plan.wx0 + at);
    const float32x4_t c1 = vld1q_f32(plan.wx1 + at);
    for (size_t r = 0; r < kRows; ++r) {
        q[r] = Lanes4(a[r], b[r], c0, c1, up[r].p0, up[r].p1, lo[r].p0, lo[r].p1);
    }
}

// The 16 lanes from lane l (a multiple of 16) of kRows destination rows, as bytes.
template <int K, bool kLoose, size_t kRows, Share kShare>
inline void Block16(const Plan& plan, int32_t l, const float32x4_t a[kRows],
                    const float32x4_t b[kRows], const uint8_t* const upper[kRows],
                    const uint8_t* const lower[kRows], uint8x16_t bytes[kRows]) {
    const Group* groups = plan.groups + l / 4;
    int32x4_t q0[kRows], q1[kRows], q2[kRows], q3[kRows];
    Group4<K, kLoose, kRows, kShare>(plan, groups[0], l, a, b, upper, lower, q0);
    Group4<K, kLoose, kRows, kShare>(plan, groups[1], l + 4, a, b, upper, lower, q1);
    Group4<K, kLoose, kRows, kShare>(plan, groups[2], l + 8, a, b, upper, lower, q2);
    Group4<K, kLoose, kRows, kShare>(plan, groups[3], l + 12, a, b, upper, lower, q3);
    for (size_t r = 0; r < kRows; ++r) bytes[r] = Bytes16(q0[r], q1[r], q2[r], q3[r]);
}

// kRows destination rows: whole blocks of 16 lanes, then the partial last block.
template <int K, bool kLoose, size_t kRows, Share kShare = Share::kNone>
void ResizeRows(const Plan& plan, const float fy[kRows], const uint8_t* const upper[kRows],
                const uint8_t* const lower[kRows], uint8_t* const out[kRows]) {
    float32x4_t a[kRows], b[kRows];
    for (size_t r = 0; r < kRows; ++r) {
        a[r] = vdupq_n_f32(1.0f - fy[r]);
        b[r] = vdupq_n_f32(fy[r]);
    }
    const int32_t whole = plan.lanes / 16 * 16;
    int32_t l = 0;
    for (; l < whole; l += 16) {
        ZU_MCA_BEGIN("resize_w%c0_loose%c1_rows%c2_share%c3", "i"(K), "i"(kLoose ? 1 : 0),
                     "i"(kRows), "i"(static_cast<int>(kShare)));
        uint8x16_t bytes[kRows];
        Block16<K, kLoose, kRows, kShare>(plan, l, a, b, upper, lower, bytes);
        for (size_t r = 0; r < kRows; ++r) vst1q_u8(out[r] + l, bytes[r]);
        ZU_MCA_END("resize_w%c0_loose%c1_rows%c2_share%c3", "i"(K), "i"(kLoose ? 1 : 0),
                   "i"(kRows), "i"(static_cast<int>(kShare)));
    }
    if (l < plan.lanes) {
        uint8x16_t bytes[kRows];
        Block16<K, kLoose, kRows, kShare>(plan, l, a, b, upper, lower, bytes);
        for (size_t r = 0; r < kRows; ++r) StorePartial(out[r] + l, bytes[r], plan.lanes - l);
    }
}

template <int K, bool kLoose>
void ResizeAllRows(const Plan& plan, const uint8_t* pSrc, int32_t srcHeight, int32_t srcStride,
                   uint8_t* pDst, int32_t dstHeight, int32_t dstStride, float scaleY) {
    const int32_t lastY = srcHeight - 1;
    for (int32_t j = 0; j < dstHeight; j += 4) {
        const Taps4 t = SourceTaps4(j, scaleY, lastY);
        int32_t y0[4], y1[4];
        float fy[4];
        vst1q_s32(y0, t.i0);
        vst1q_s32(y1, t.i1);
        vst1q_f32(fy, t.f);
        const int32_t rows = std::min(4, dstHeight - j);
        const uint8_t* upper[4];
        const uint8_t* lower[4];
        uint8_t* out[4];
        for (int32_t k = 0; k < rows; ++k) {
            upper[k] = pSrc + static_cast<ptrdiff_t>(y0[k]) * srcStride;
            lower[k] = pSrc + static_cast<ptrdiff_t>(y1[k]) * srcStride;
            out[k] = pDst + static_cast<ptrdiff_t>(j + k) * dstStride;
            const int32_t ahead = std::min(y1[k] + kPrefetchRows, lastY);
            if (ahead > y1[k]) PrefetchRow(plan, pSrc + static_cast<ptrdiff_t>(ahead) * srcStride);
        }
        int32_t k = 0;
        for (; k + 2 <= rows; k += 2) {
            if (upper[k + 1] == upper[k] && lower[k + 1] == lower[k]) {
                ResizeRows<K, kLoose, 2, Share::kBoth>(plan, fy + k, upper + k, lower + k, out + k);
            } else if (upper[k + 1] == lower[k]) {
                ResizeRows<K, kLoose, 2, Share::kChained>(plan, fy + k, upper + k, lower + k,
                                                          out + k);
            } else {
                ResizeRows<K, kLoose, 2>(plan, fy + k, upper + k, lower + k, out + k);
            }
        }
        if (k < rows) ResizeRows<K, kLoose, 1>(plan, fy + k, upper + k, lower + k, out + k);
    }
}

// ---- Fixed-point form ------------------------------------------------------------------

// The fixed-point form runs for destination rows of up to this many bytes (its tables live
// on the stack).
constexpr int32_t kFixLanes = kStackLanes;
// The auto path takes the fixed-point form when the distinct source rows its horizontal
// pass computes number at most this many per destination row (enlarging and shrinking by
// less than about 1.6; measured on both estimate cores and on x86-64).
constexpr double kFixRowsPerRow = 1.6;

// Eight lanes of the fixed-point form: their window in a source row (16 bytes from base),
// the table lookups that pick each lane's base and other neighbour into the low byte of a
// 16-bit lane (index 0xFF gives the high byte 0), and the other neighbour's weight in
// units of 2^-16 (0..32767).
struct FixGroup {
    int32_t base;
    uint8_t pickB[16];
    uint8_t pickO[16];
    int16_t w[8];
};

// The quantised weight of the other neighbour: the neighbour whose fraction f (of x1 or
// y1) is at most 1/2 is the other one, so the weight w = f or 1 - f is at most 1/2 and
// `unit` x w (rounded to nearest, at most `cap`) fits the 16-bit lanes; residual = |w -
// quantised / unit|.
struct Quantised {
    bool firstIsBase;  // the first neighbour (x0 or y0) is the base
    int16_t q;
    double residual;
};

inline Quantised Quantise(float f, double unit, double cap) {
    const bool firstIsBase = f <= 0.5f;
    const double w = firstIsBase ? static_cast<double>(f) : 1.0 - static_cast<double>(f);
    const double q = std::min(std::nearbyint(w * unit), cap);
    return {firstIsBase, static_cast<int16_t>(q), std::fabs(w - q / unit)};
}

inline Quantised QuantiseX(float fx) { return Quantise(fx, 65536.0, 32767.0); }
inline Quantised QuantiseY(float fy) { return Quantise(fy, 32768.0, 32767.0); }

// The horizontal value of eight lanes in units of 1/128: base x 128 plus (other - base) x
// 64 times the weight, by SQRDMULH ((2 a b + 2^15) >> 16, that is a b / 2^15 rounded):
// (other - base) x weight / 2^16 in units of 1/128, rounded. 0..32640.
inline int16x8_t Horizontal8(uint8x16_t window, uint8x16_t pickB, uint8x16_t pickO,
                             int16x8_t w) {
    const int16x8_t pb = vreinterpretq_s16_u8(vqtbl1q_u8(window, pickB));
    const int16x8_t po = vreinterpretq_s16_u8(vqtbl1q_u8(window, pickO));
    const int16x8_t d = vshlq_n_s16(vsubq_s16(po, pb), 6);  // -16320..16320
    return vaddq_s16(vshlq_n_s16(pb, 7), vqrdmulhq_s16(d, w));
}

// The vertical value of eight lanes, units of 1/128: base row + (other - base) x weight /
// 2^15, rounded. 0..32640.
inline int16x8_t Vertical8(int16x8_t hb, int16x8_t ho, int16x8_t wy) {
    return vaddq_s16(hb, vqrdmulhq_s16(vsubq_s16(ho, hb), wy));
}

// Builds the groups from the plan's taps; false when some eight lanes do not fit one
// 16-byte window, the source rows are shorter than 16 bytes or the rows longer than the
// form's tables. *residualX: the largest column weight residual.
bool BuildFixGroups(const Plan& plan, int32_t rowBytes, FixGroup* groups, double* residualX) {
    if (rowBytes < 16 || plan.padded > kFixLanes) return false;
    double residual = 0.0;
    for (int32_t g = 0; g < plan.padded / 8; ++g) {
        FixGroup& grp = groups[g];
        int32_t b[8], o[8];
        int32_t lo = INT32_MAX, hi = 0;
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t lane = 8 * g + k;
            const Quantised qx = QuantiseX(plan.wx1[lane]);
            b[k] = qx.firstIsBase ? plan.off0[lane] : plan.off1[lane];
            o[k] = qx.firstIsBase ? plan.off1[lane] : plan.off0[lane];
            grp.w[k] = qx.q;
            residual = std::max(residual, qx.residual);
            lo = std::min({lo, b[k], o[k]});
            hi = std::max({hi, b[k], o[k]});
        }
        if (hi - lo >= 16) return false;
        grp.base = std::min(lo, rowBytes - 16);
        for (int32_t k = 0; k < 8; ++k) {
            grp.pickB[2 * k] = static_cast<uint8_t>(b[k] - grp.base);
            grp.pickO[2 * k] = static_cast<uint8_t>(o[k] - grp.base);
            grp.pickB[2 * k + 1] = 0xFF;
            grp.pickO[2 * k + 1] = 0xFF;
        }
    }
    *residualX = residual;
    return true;
}

// The source rows of destination row j: the two neighbours, the fraction, and which one
// the fixed-point form takes as base with the other's quantised weight.
struct RowTap {
    int32_t y0, y1;
    float fy;
    int32_t base, other;
    int16_t w;
    double residual;
};

// The taps of rows j .. j + 3.
inline void RowTaps4(int32_t j, float scaleY, int32_t lastY, RowTap out[4]) {
    const Taps4 t = SourceTaps4(j, scaleY, lastY);
    int32_t y0[4], y1[4];
    float fy[4];
    vst1q_s32(y0, t.i0);
    vst1q_s32(y1, t.i1);
    vst1q_f32(fy, t.f);
    for (int32_t k = 0; k < 4; ++k) {
        const Quantised qy = QuantiseY(fy[k]);
        out[k] = {y0[k], y1[k], fy[k], qy.firstIsBase ? y0[k] : y1[k],
                  qy.firstIsBase ? y1[k] : y0[k], qy.q, qy.residual};
    }
}

// The horizontal values of the last two source rows computed, by row.
class RowCache {
 public:
    const int16_t* Get(int32_t y) const { return key_[0] == y ? h_[0] : h_[1]; }
    // Makes sure rows a and b (which may be equal) are held; `compute(y, h)` fills h.
    template <typename Compute>
    void Hold(int32_t a, int32_t b, Compute&& compute) {
        int32_t sa = Find(a);
        int32_t sb = Find(b);
        if (sa < 0) {
            sa = sb == 0 ? 1 : 0;
            compute(a, h_[sa]);
            key_[sa] = a;
            if (b == a) sb = sa;
        }
        if (sb < 0) {
            sb = sa == 0 ? 1 : 0;
            compute(b, h_[sb]);
            key_[sb] = b;
        }
    }

 private:
    int32_t Find(int32_t y) const { return key_[0] == y ? 0 : (key_[1] == y ? 1 : -1); }
    alignas(16) int16_t h_[2][kFixLanes];
    int32_t key_[2] = {-1, -1};
};

// The float expression for one byte, as the twin computes it.
inline uint8_t ExactByte(float fy, float c0, float c1, uint8_t p00, uint8_t p01, uint8_t p10,
                         uint8_t p11) {
    const float a = 1.0f - fy;
    const float value = (a * c0) * static_cast<float>(p00) + (a * c1) * static_cast<float>(p01) +
                        (fy * c0) * static_cast<float>(p10) + (fy * c1) * static_cast<float>(p11);
    const int32_t t = TruncToInt32Sat(value);
    return static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
}

// The fixed-point form over all rows, with `e` the bound in units of 1/128.
void FixedPointRows(const Plan& plan, const FixGroup* groups, double e, const uint8_t* pSrc,
                    int32_t srcHeight, int32_t srcStride, uint8_t* pDst, int32_t dstHeight,
                    int32_t dstStride, float scaleY, ResizeStats* stats) {
    // A byte v (units of 1/128) plus c, below t in its last 7 bits, may lie within the
    // bound of an integer; otherwise (v + c) >> 7 is the truncated float expression.
    const int32_t c = static_cast<int32_t>(std::floor(e));
    const int32_t t = c + static_cast<int32_t>(std::ceil(e));
    const uint16x8_t vc = vdupq_n_u16(static_cast<uint16_t>(c));
    const uint16x8_t vt = vdupq_n_u16(static_cast<uint16_t>(t));
    const uint16x8_t low7 = vdupq_n_u16(127);
    const int32_t lastY = srcHeight - 1;
    const int32_t words = plan.padded / 16;
    RowCache cache;
    auto horizontal = [&](int32_t y, int16_t* h) {
        const uint8_t* row = pSrc + static_cast<ptrdiff_t>(y) * srcStride;
        const int32_t ahead = std::min(y + kPrefetchRows, lastY);
        if (ahead > y) PrefetchRow(plan, pSrc + static_cast<ptrdiff_t>(ahead) * srcStride);
        for (int32_t g = 0; g < plan.padded / 8; ++g) {
            const FixGroup& grp = groups[g];
            vst1q_s16(h + 8 * g, Horizontal8(vld1q_u8(row + grp.base), vld1q_u8(grp.pickB),
                                             vld1q_u8(grp.pickO), vld1q_s16(grp.w)));
        }
    };
    for (int32_t j0 = 0; j0 < dstHeight; j0 += 4) {
        RowTap taps[4];
        RowTaps4(j0, scaleY, lastY, taps);
        for (int32_t k = 0; k < 4 && j0 + k < dstHeight; ++k) {
            const RowTap& rt = taps[k];
            cache.Hold(rt.base, rt.other, horizontal);
            const int16_t* hb = cache.Get(rt.base);
            const int16_t* ho = cache.Get(rt.other);
            const int16x8_t wy = vdupq_n_s16(rt.w);
            uint8_t* out = pDst + static_cast<ptrdiff_t>(j0 + k) * dstStride;
            uint64_t masks[kFixLanes / 16];
            int32_t near[kFixLanes / 16];
            int32_t nearCount = 0;
            for (int32_t wd = 0; wd < words; ++wd) {
                ZU_MCA_BEGIN("resize_fixed");
                const int32_t l = 16 * wd;
                const uint16x8_t v0 = vaddq_u16(
                    vreinterpretq_u16_s16(Vertical8(vld1q_s16(hb + l), vld1q_s16(ho + l), wy)), vc);
                const uint16x8_t v1 = vaddq_u16(
                    vreinterpretq_u16_s16(Vertical8(vld1q_s16(hb + l + 8), vld1q_s16(ho + l + 8),
                                                    wy)),
                    vc);
                const uint8x16_t bytes = vcombine_u8(vshrn_n_u16(v0, 7), vshrn_n_u16(v1, 7));
                const uint8x16_t nearBytes =
                    vcombine_u8(vmovn_u16(vcltq_u16(vandq_u16(v0, low7), vt)),
                                vmovn_u16(vcltq_u16(vandq_u16(v1, low7), vt)));
                // Four bits per lane.
                const uint64_t mask = vget_lane_u64(
                    vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(nearBytes), 4)), 0);
                if (l + 16 <= plan.lanes) {
                    vst1q_u8(out + l, bytes);
                } else {
                    StorePartial(out + l, bytes, plan.lanes - l);
                }
                masks[wd] = mask;
                near[nearCount] = wd;
                nearCount += mask != 0 ? 1 : 0;
                ZU_MCA_END("resize_fixed");
            }
            // The bytes near an integer: the float expression.
            const uint8_t* row0 = pSrc + static_cast<ptrdiff_t>(rt.y0) * srcStride;
            const uint8_t* row1 = pSrc + static_cast<ptrdiff_t>(rt.y1) * srcStride;
            int64_t finished = 0;
            for (int32_t n = 0; n < nearCount; ++n) {
                const int32_t wd = near[n];
                uint64_t mask = masks[wd];
                do {
                    const int32_t bit = __builtin_ctzll(mask);
                    mask &= ~(uint64_t{0xF} << (bit & ~3));
                    const int32_t l = 16 * wd + bit / 4;
                    if (l < plan.lanes) {
                        out[l] = ExactByte(rt.fy, plan.wx0[l], plan.wx1[l], row0[plan.off0[l]],
                                           row0[plan.off1[l]], row1[plan.off0[l]],
                                           row1[plan.off1[l]]);
                        ++finished;
                    }
                } while (mask != 0);
            }
            if (stats != nullptr) {
                stats->fixedPointBytes += plan.lanes;
                stats->finishedBytes += finished;
            }
        }
    }
}

// Whether the fixed-point form runs for this call (and its bound e, units of 1/128):
// groups built, the bound below 8/128, and for the auto path few distinct source rows per
// destination row.
bool PlanFixedPoint(const Plan& plan, ResizePath path, int32_t rowBytes, int32_t srcHeight,
                    int32_t dstHeight, float scaleY, FixGroup* groups, double* e) {
    double residualX = 0.0;
    if (path == ResizePath::kFloat || !BuildFixGroups(plan, rowBytes, groups, &residualX)) {
        return false;
    }
    // The rows: the largest weight residual, and how many rows the horizontal pass computes
    // with its cache of two.
    double residualY = 0.0;
    int64_t computed = 0;
    int32_t key[2] = {-1, -1};
    auto hold = [&](int32_t y, int32_t keep) {
        if (key[0] == y || key[1] == y) return;
        ++computed;
        key[key[0] == keep ? 1 : 0] = y;
    };
    for (int32_t j0 = 0; j0 < dstHeight; j0 += 4) {
        RowTap taps[4];
        RowTaps4(j0, scaleY, srcHeight - 1, taps);
        for (int32_t k = 0; k < 4 && j0 + k < dstHeight; ++k) {
            residualY = std::max(residualY, taps[k].residual);
            hold(taps[k].base, taps[k].other);
            hold(taps[k].other, taps[k].base);
        }
    }
    // The bound in units of 1/128, with a margin for the rounding of these doubles.
    *e = 128.0 * FixedPointBound(residualX, residualY) * (1.0 + 1e-9);
    if (*e >= 8.0) return false;
    return path == ResizePath::kFixedPoint ||
           static_cast<double>(computed) <= kFixRowsPerRow * static_cast<double>(dstHeight);
}

}  // namespace

namespace detail {

double FixedPointBound(double residualX, double residualY) {
    // See the head of the file: two roundings of 2^-8, the weight residuals times the
    // largest difference of two bytes, and the float expression's own error.
    const double u = 0x1p-24;
    const double floatError = 255.0 * (7.0 * u + 22.0 * u * u);
    return 2.0 * 0x1p-8 + 255.0 * (residualX + residualY) + floatError;
}

int32_t FixedPointValue(uint8_t p00, uint8_t p01, uint8_t p10, uint8_t p11, float fx, float fy,
                        double* residualX, double* residualY) {
    const Quantised qx = QuantiseX(fx);
    const Quantised qy = QuantiseY(fy);
    // Lane 0 of the kernel's vector code: x0 at byte 0 and x1 at byte 1 of each row's window.
    uint8_t pickB[16], pickO[16];
    std::memset(pickB, 0xFF, sizeof pickB);
    std::memset(pickO, 0xFF, sizeof pickO);
    pickB[0] = qx.firstIsBase ? 0 : 1;
    pickO[0] = qx.firstIsBase ? 1 : 0;
    uint8_t row0[16] = {p00, p01};
    uint8_t row1[16] = {p10, p11};
    const int16x8_t w = vdupq_n_s16(qx.q);
    const int16x8_t h0 = Horizontal8(vld1q_u8(row0), vld1q_u8(pickB), vld1q_u8(pickO), w);
    const int16x8_t h1 = Horizontal8(vld1q_u8(row1), vld1q_u8(pickB), vld1q_u8(pickO), w);
    const int16x8_t v = qy.firstIsBase ? Vertical8(h0, h1, vdupq_n_s16(qy.q))
                                       : Vertical8(h1, h0, vdupq_n_s16(qy.q));
    *residualX = qx.residual;
    *residualY = qy.residual;
    return vgetq_lane_s16(v, 0);
}

int32_t ResizeUcharPlanePath(const TableHeap& heap, ResizePath path, ResizeStats* stats,
                             const uint8_t* pSrc, int32_t srcWidth, int32_t srcHeight,
                             int32_t srcStride, uint8_t* pDst, int32_t dstWidth,
                             int32_t dstHeight, int32_t dstStride, float scaleX, float scaleY,
                             int32_t channels) {
    if (dstWidth <= 0 || dstHeight <= 0 || channels < 1) return 0;  // nothing to write
    if (srcWidth < 1 || srcHeight < 1) return -1;                   // nothing to read
    const int64_t lanes64 = static_cast<int64_t>(dstWidth) * channels;
    if (lanes64 > INT32_MAX - 15) return -1;
    // The tables hold byte offsets within a source row as int32; rows longer than that
    // (2 GiB) go through the twin, which computes the same bytes.
    if (static_cast<int64_t>(srcWidth) * channels > INT32_MAX) {
        return ResizeUcharPlaneScalarWith(heap, pSrc, srcWidth, srcHeight, srcStride, pDst,
                                          dstWidth, dstHeight, dstStride, scaleX, scaleY,
                                          channels);
    }
    const int32_t lanes = static_cast<int32_t>(lanes64);
    const int32_t padded = (lanes + 15) / 16 * 16;

    alignas(16) unsigned char stackBlock[PlanBytes(kStackLanes)];
    void* block = stackBlock;
    if (padded > kStackLanes) {
        block = heap.alloc(PlanBytes(padded));
        if (block == nullptr) return -1;
    }
    Plan plan;
    CarvePlan(block, lanes, padded, &plan);
    BuildPlan(&plan, srcWidth, dstWidth, scaleX, channels);

    FixGroup groups[kFixLanes / 8];
    double e = 0.0;
    if (PlanFixedPoint(plan, path, srcWidth * channels, srcHeight, dstHeight, scaleY, groups,
                       &e)) {
        FixedPointRows(plan, groups, e, pSrc, srcHeight, srcStride, pDst, dstHeight, dstStride,
                       scaleY, stats);
    } else {
        using Rows = void (*)(const Plan&, const uint8_t*, int32_t, int32_t, uint8_t*, int32_t,
                              int32_t, float);
        Rows rows = ResizeAllRows<0, true>;
        if (plan.window == 1) {
            rows = plan.anyLoose ? ResizeAllRows<1, true> : ResizeAllRows<1, false>;
        } else if (plan.window == 2) {
            rows = plan.anyLoose ? ResizeAllRows<2, true> : ResizeAllRows<2, false>;
        }
        rows(plan, pSrc, srcHeight, srcStride, pDst, dstHeight, dstStride, scaleY);
    }

    if (block != stackBlock) heap.release(block);
    return 0;
}

int32_t ResizeUcharPlaneWith(const TableHeap& heap, const uint8_t* pSrc, int32_t srcWidth,
                             int32_t srcHeight, int32_t srcStride, uint8_t* pDst,
                             int32_t dstWidth, int32_t dstHeight, int32_t dstStride,
                             float scaleX, float scaleY, int32_t channels) {
    return ResizeUcharPlanePath(heap, ResizePath::kAuto, nullptr, pSrc, srcWidth, srcHeight,
                                srcStride, pDst, dstWidth, dstHeight, dstStride, scaleX, scaleY,
                                channels);
}

}  // namespace detail

int32_t ResizeUcharPlane(const uint8_t* pSrc, int32_t srcWidth, int32_t srcHeight,
                         int32_t srcStride, uint8_t* pDst, int32_t dstWidth,
                         int32_t dstHeight, int32_t dstStride, float scaleX, float scaleY,
                         int32_t channels) {
    return detail::ResizeUcharPlaneWith(detail::DefaultTableHeap(), pSrc, srcWidth, srcHeight,
                                        srcStride, pDst, dstWidth, dstHeight, dstStride,
                                        scaleX, scaleY, channels);
}

}  // namespace zu
