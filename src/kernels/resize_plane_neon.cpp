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
// Forms. On x86-64 CPUs with AVX2 the rows of most planes (the face canvas's among them) are
// computed by resize_plane_avx2.cpp, which takes these tables and computes the same lanes,
// eight to a register; the rest, and every other target, take the NEON rows below.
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
// srcHeight; the prefetch hints for the next four destination rows name only bytes of their
// source rows inside the source region.
// Writes are exactly dstWidth x channels bytes in each of dstHeight rows. Source and
// destination must not overlap.
#define SIMDE_FAST_CONVERSION_RANGE  // exact here: see above
#define SIMDE_FAST_NANS              // no value is NaN where it matters: see above
#include "kernels/resize_plane.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kernels/neon.h"
#include "kernels/resize_plane_rows.h"

namespace zu {

namespace {

// Destination rows up to this many bytes keep their tables on the stack.
constexpr int32_t kStackLanes = 128;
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

using detail::Group;
using detail::Share;
using Plan = detail::PlanePlan;

constexpr size_t PlanBytes(int32_t padded) {
    return static_cast<size_t>(padded) / 4 * sizeof(Group) +
           static_cast<size_t>(padded) * (2 * sizeof(int32_t) + 2 * sizeof(float));
}

// The alignment of the plan's block: every table starts on it (the groups take 40 bytes each
// and come in fours, the per-lane tables hold a multiple of 16 entries), so whole registers
// of 16 or 32 bytes load from aligned addresses.
constexpr size_t kPlanAlign = 32;

// Carves the plan out of `block` (PlanBytes(padded) bytes, aligned to kPlanAlign).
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

void BuildPlan(Plan* plan, int32_t srcWidth, int32_t dstWidth, float scaleX,
               int32_t channels) {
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

// The taps of destination rows j .. j + 3 as source rows and fractions.
struct RowGroup {
    int32_t y0[4], y1[4];
    float fy[4];
};

inline RowGroup RowGroupAt(int32_t j, float scaleY, int32_t lastY) {
    const Taps4 t = SourceTaps4(j, scaleY, lastY);
    RowGroup g;
    vst1q_s32(g.y0, t.i0);
    vst1q_s32(g.y1, t.i1);
    vst1q_f32(g.fy, t.f);
    return g;
}

// The NEON rows with windows of K registers (kLoose: some group may be loose).
template <int K, bool kLoose>
struct NeonRows {
    const Plan& plan;
    template <Share kShare>
    void Pair(const float* fy, const uint8_t* const* upper, const uint8_t* const* lower,
              uint8_t* const* out) const {
        ResizeRows<K, kLoose, 2, kShare>(plan, fy, upper, lower, out);
    }
    void One(const float* fy, const uint8_t* const* upper, const uint8_t* const* lower,
             uint8_t* const* out) const {
        ResizeRows<K, kLoose, 1>(plan, fy, upper, lower, out);
    }
};

#if defined(__x86_64__)
// The AVX2 rows (resize_plane_avx2.cpp).
struct Avx2Rows {
    const Plan& plan;
    const detail::Avx2Picks* picks;
    template <Share kShare>
    void Pair(const float* fy, const uint8_t* const* upper, const uint8_t* const* lower,
              uint8_t* const* out) const {
        detail::ResizeRowsAvx2(plan, picks, 2, kShare, fy, upper, lower, out);
    }
    void One(const float* fy, const uint8_t* const* upper, const uint8_t* const* lower,
             uint8_t* const* out) const {
        detail::ResizeRowsAvx2(plan, picks, 1, Share::kNone, fy, upper, lower, out);
    }
};
#endif

// Every destination row, two at a time through `rows` (NeonRows or Avx2Rows).
template <typename Rows>
void ResizeAllRows(const Rows& rows, const uint8_t* pSrc, int32_t srcHeight, int32_t srcStride,
                   uint8_t* pDst, int32_t dstHeight, int32_t dstStride, float scaleY) {
    const Plan& plan = rows.plan;
    const int32_t lastY = srcHeight - 1;
    RowGroup cur = RowGroupAt(0, scaleY, lastY);
    for (int32_t j = 0; j < dstHeight; j += 4) {
        // The next four destination rows' source rows are fetched while these four are
        // computed (each distinct row once); shrinking skips rows, so a fixed distance in
        // source rows would miss them.
        const RowGroup next = RowGroupAt(j + 4, scaleY, lastY);
        int32_t last = -1;
        for (int32_t k = 0; k < 4 && j + 4 + k < dstHeight; ++k) {
            for (const int32_t y : {next.y0[k], next.y1[k]}) {
                if (y != last) PrefetchRow(plan, pSrc + static_cast<ptrdiff_t>(y) * srcStride);
                last = y;
            }
        }
        const int32_t count = std::min(4, dstHeight - j);
        const uint8_t* upper[4];
        const uint8_t* lower[4];
        uint8_t* out[4];
        for (int32_t k = 0; k < count; ++k) {
            upper[k] = pSrc + static_cast<ptrdiff_t>(cur.y0[k]) * srcStride;
            lower[k] = pSrc + static_cast<ptrdiff_t>(cur.y1[k]) * srcStride;
            out[k] = pDst + static_cast<ptrdiff_t>(j + k) * dstStride;
        }
        const float* fy = cur.fy;
        int32_t k = 0;
        for (; k + 2 <= count; k += 2) {
            if (upper[k + 1] == upper[k] && lower[k + 1] == lower[k]) {
                rows.template Pair<Share::kBoth>(fy + k, upper + k, lower + k, out + k);
            } else if (upper[k + 1] == lower[k]) {
                rows.template Pair<Share::kChained>(fy + k, upper + k, lower + k, out + k);
            } else {
                rows.template Pair<Share::kNone>(fy + k, upper + k, lower + k, out + k);
            }
        }
        if (k < count) rows.One(fy + k, upper + k, lower + k, out + k);
        cur = next;
    }
}

#if defined(__x86_64__)
// Whether the AVX2 rows take this plan on this CPU.
bool PlaneTakesAvx2(const Plan& plan) {
    return detail::CpuHasAvx2() && (plan.window == 1 || plan.window == 2) && !plan.anyLoose &&
           plan.padded <= detail::kAvx2MaxLanes;
}
#endif

}  // namespace

namespace detail {

bool PlaneFormIsAvx2(int32_t srcWidth, int32_t dstWidth, float scaleX, int32_t channels) {
#if defined(__x86_64__)
    if (dstWidth < 1 || channels < 1 || srcWidth < 1 || dstWidth > kStackLanes ||
        channels > kStackLanes) {
        return false;
    }
    const int32_t lanes = dstWidth * channels;
    const int32_t padded = (lanes + 15) / 16 * 16;
    if (padded > kStackLanes) return false;
    alignas(kPlanAlign) unsigned char stackBlock[PlanBytes(kStackLanes)];
    Plan plan;
    CarvePlan(stackBlock, lanes, padded, &plan);
    BuildPlan(&plan, srcWidth, dstWidth, scaleX, channels);
    return PlaneTakesAvx2(plan);
#else
    (void)srcWidth, (void)dstWidth, (void)scaleX, (void)channels;
    return false;
#endif
}

int32_t ResizeUcharPlaneWith(const TableHeap& heap, const uint8_t* pSrc, int32_t srcWidth,
                             int32_t srcHeight, int32_t srcStride, uint8_t* pDst,
                             int32_t dstWidth, int32_t dstHeight, int32_t dstStride,
                             float scaleX, float scaleY, int32_t channels) {
    return ResizeUcharPlaneForm(PlaneForm::kBest, heap, pSrc, srcWidth, srcHeight, srcStride,
                                pDst, dstWidth, dstHeight, dstStride, scaleX, scaleY,
                                channels);
}

int32_t ResizeUcharPlaneForm(PlaneForm form, const TableHeap& heap, const uint8_t* pSrc,
                             int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                             uint8_t* pDst, int32_t dstWidth, int32_t dstHeight,
                             int32_t dstStride, float scaleX, float scaleY, int32_t channels) {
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

    alignas(kPlanAlign) unsigned char stackBlock[PlanBytes(kStackLanes)];
    void* block = stackBlock;
    void* tables = stackBlock;
    if (padded > kStackLanes) {
        // The heap's blocks are aligned for any scalar; the plan starts at the next multiple
        // of kPlanAlign.
        block = heap.alloc(PlanBytes(padded) + kPlanAlign);
        if (block == nullptr) return -1;
        const uintptr_t at = reinterpret_cast<uintptr_t>(block);
        tables = static_cast<char*>(block) + (kPlanAlign - at % kPlanAlign) % kPlanAlign;
    }
    Plan plan;
    CarvePlan(tables, lanes, padded, &plan);
    BuildPlan(&plan, srcWidth, dstWidth, scaleX, channels);
    auto all = [&](const auto& rows) {
        ResizeAllRows(rows, pSrc, srcHeight, srcStride, pDst, dstHeight, dstStride, scaleY);
    };
#if defined(__x86_64__)
    if (form == PlaneForm::kBest && PlaneTakesAvx2(plan)) {
        Avx2Picks picks;
        BuildAvx2Picks(plan, &picks);
        all(Avx2Rows{plan, &picks});
        if (block != stackBlock) heap.release(block);
        return 0;
    }
#else
    (void)form;
#endif
    if (plan.window == 1) {
        plan.anyLoose ? all(NeonRows<1, true>{plan}) : all(NeonRows<1, false>{plan});
    } else if (plan.window == 2) {
        plan.anyLoose ? all(NeonRows<2, true>{plan}) : all(NeonRows<2, false>{plan});
    } else {
        all(NeonRows<0, true>{plan});
    }

    if (block != stackBlock) heap.release(block);
    return 0;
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
