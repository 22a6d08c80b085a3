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
// truncated toward zero and held to 0..255. The positions, neighbours and fractions are
// those of detail::SourceTap, the function the twin uses, evaluated four at a time with
// the same double and single operations (double lanes for (i + 0.5) x scale - 0.5, then
// rounded to single); sources of 2^24 samples or more take the scalar function itself.
// The column taps (with 1 - fx beside fx) are computed once per call, the row taps once
// per destination row.
// Every destination row gathers the bytes P of its two source rows straight into float
// lanes (whole numbers 0..255, so the conversion is exact). Keeping gathered rows for the
// next destination rows, which enlarging would allow, measured slower than gathering
// again: the gather is a load and a table lookup per four lanes, the cache a store and a
// load more.
// Every weight lies in 0..1 and every P in 0..255, so each value is a finite number in
// 0..1020, and every position converted to an integer is a finite number in 0..2^24:
// the float-to-int conversions never meet NaN or the int32 limits. That is why SIMDe's
// fast conversion mode (one truncating instruction, as FCVTZS is on Arm) is exact here;
// the saturating narrowings to 16 and then 8 bits that follow hold the result to 0..255.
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
#include <cstddef>
#include <cstring>

#include "kernels/neon.h"

namespace zu {

namespace {

// Destination rows up to this many bytes keep their tables on the stack.
constexpr int32_t kStackLanes = 128;
// Source rows prefetched ahead of the row being read.
constexpr int32_t kPrefetchRows = 4;
// Sources this long or longer take the scalar SourceTap (their positions exceed the
// integers that a float holds exactly).
constexpr int32_t kVectorTapLimit = 1 << 24;

// Taps of destination samples first .. first + 3, as detail::SourceTap computes them.
void SourceTaps4(int32_t first, float scale, int32_t last, detail::Tap out[4]) {
    if (last >= kVectorTapLimit) {
        for (int32_t k = 0; k < 4; ++k) out[k] = detail::SourceTap(first + k, scale, last);
        return;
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
    int32_t a0[4], a1[4];
    float af[4];
    vst1q_s32(a0, i0);
    vst1q_s32(a1, i1);
    vst1q_f32(af, f);
    for (int32_t k = 0; k < 4; ++k) out[k] = detail::Tap{a0[k], a1[k], af[k]};
}

// Four lanes of a gathered row: where their source window starts in the row, and the
// table lookups that pick each lane's byte at x0 and at x1 into the low byte of a 32-bit
// lane (index 0xFF gives 0); a loose group's bytes do not fit one window and are read one
// by one.
struct Group {
    ptrdiff_t base;
    uint8_t pick0[16];
    uint8_t pick1[16];
    bool loose;
};

// The per-call tables, carved from one block: one Group per four lanes, then per lane the
// source byte offsets at x0 and x1, 1 - fx and fx.
struct Plan {
    int32_t lanes;     // dstWidth x channels
    int32_t padded;    // lanes rounded up to a multiple of 16; extra lanes repeat the last
    int32_t window;    // 16-byte registers per window (1 or 2), 0: rows too short for one
    Group* groups;
    ptrdiff_t* off0;
    ptrdiff_t* off1;
    float* wx0;  // 1 - fx
    float* wx1;  // fx
    ptrdiff_t spanLo, spanHi;  // bytes of a source row the gathers touch
};

constexpr size_t PlanBytes(int32_t padded) {
    return static_cast<size_t>(padded) / 4 * sizeof(Group) +
           static_cast<size_t>(padded) * (2 * sizeof(ptrdiff_t) + 2 * sizeof(float));
}

// Carves the plan out of `block` (PlanBytes(padded) bytes).
void CarvePlan(void* block, int32_t lanes, int32_t padded, Plan* plan) {
    const size_t n = static_cast<size_t>(padded);
    char* p = static_cast<char*>(block);
    plan->lanes = lanes;
    plan->padded = padded;
    plan->groups = reinterpret_cast<Group*>(p);
    p += n / 4 * sizeof(Group);
    plan->off0 = reinterpret_cast<ptrdiff_t*>(p);
    p += n * sizeof(ptrdiff_t);
    plan->off1 = reinterpret_cast<ptrdiff_t*>(p);
    p += n * sizeof(ptrdiff_t);
    plan->wx0 = reinterpret_cast<float*>(p);
    plan->wx1 = plan->wx0 + n;
}

void BuildPlan(Plan* plan, int32_t srcWidth, int32_t dstWidth, float scaleX, int32_t channels) {
    const int32_t lastX = srcWidth - 1;
    const ptrdiff_t ch = channels;
    for (int32_t i = 0; i < dstWidth; i += 4) {
        detail::Tap taps[4];
        SourceTaps4(i, scaleX, lastX, taps);
        for (int32_t k = 0; k < 4 && i + k < dstWidth; ++k) {
            const detail::Tap& t = taps[k];
            const float wx0 = 1.0f - t.f;
            for (int32_t n = 0; n < channels; ++n) {
                const ptrdiff_t lane = (i + k) * ch + n;
                plan->off0[lane] = t.i0 * ch + n;
                plan->off1[lane] = t.i1 * ch + n;
                plan->wx0[lane] = wx0;
                plan->wx1[lane] = t.f;
            }
        }
    }
    for (int32_t lane = plan->lanes; lane < plan->padded; ++lane) {
        plan->off0[lane] = plan->off0[plan->lanes - 1];
        plan->off1[lane] = plan->off1[plan->lanes - 1];
        plan->wx0[lane] = plan->wx0[plan->lanes - 1];
        plan->wx1[lane] = plan->wx1[plan->lanes - 1];
    }

    // The window: one register when every group's bytes fit 16, else two when they fit 32.
    const int32_t groups = plan->padded / 4;
    ptrdiff_t widest = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const ptrdiff_t* o0 = plan->off0 + 4 * g;
        const ptrdiff_t* o1 = plan->off1 + 4 * g;
        const ptrdiff_t lo = std::min({o0[0], o0[1], o0[2], o0[3], o1[0], o1[1], o1[2], o1[3]});
        const ptrdiff_t hi = std::max({o0[0], o0[1], o0[2], o0[3], o1[0], o1[1], o1[2], o1[3]});
        widest = std::max(widest, hi - lo + 1);
        plan->groups[g].base = lo;  // the lowest byte, for now
    }
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(srcWidth) * ch;
    plan->window = widest <= 16 ? 1 : 2;
    if (rowBytes < 16 * plan->window) plan->window = rowBytes >= 16 ? 1 : 0;
    const ptrdiff_t windowBytes = 16 * plan->window;

    plan->spanLo = rowBytes;
    plan->spanHi = 0;
    for (int32_t g = 0; g < groups; ++g) {
        Group& grp = plan->groups[g];
        const ptrdiff_t lo = grp.base;
        ptrdiff_t hi = lo;
        for (int32_t k = 0; k < 4; ++k) {
            hi = std::max({hi, plan->off0[4 * g + k], plan->off1[4 * g + k]});
        }
        plan->spanLo = std::min(plan->spanLo, lo);
        plan->spanHi = std::max(plan->spanHi, hi);
        std::memset(grp.pick0, 0xFF, sizeof(grp.pick0));
        std::memset(grp.pick1, 0xFF, sizeof(grp.pick1));
        grp.base = plan->window > 0 ? std::min(lo, rowBytes - windowBytes) : 0;
        grp.loose = plan->window == 0 || hi - lo >= windowBytes;
        if (grp.loose) continue;
        for (int32_t k = 0; k < 4; ++k) {
            grp.pick0[4 * k] = static_cast<uint8_t>(plan->off0[4 * g + k] - grp.base);
            grp.pick1[4 * k] = static_cast<uint8_t>(plan->off1[4 * g + k] - grp.base);
        }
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
    for (ptrdiff_t b = plan.spanLo; b <= plan.spanHi; b += 64) __builtin_prefetch(row + b);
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

// 16 lanes' values 0..1020 in 32-bit lanes, held to 0..255 and stored as bytes at out + l
// (only the lanes below plan.lanes).
inline void StoreLanes16(const Plan& plan, const int32x4_t q[4], uint8_t* out, int32_t l) {
    const int16x8_t h0 = vcombine_s16(vqmovn_s32(q[0]), vqmovn_s32(q[1]));
    const int16x8_t h1 = vcombine_s16(vqmovn_s32(q[2]), vqmovn_s32(q[3]));
    const uint8x16_t bytes = vcombine_u8(vqmovun_s16(h0), vqmovun_s16(h1));
    if (l + 16 <= plan.lanes) {
        vst1q_u8(out + l, bytes);
    } else {
        uint8_t last[16];
        vst1q_u8(last, bytes);
        std::memcpy(out + l, last, static_cast<size_t>(plan.lanes - l));
    }
}

// The source values of a loose group's four lanes in one row.
inline void LooseFloats(const Plan& plan, int32_t group, const uint8_t* row, float32x4_t* p0,
                        float32x4_t* p1) {
    float v0[4], v1[4];
    for (int32_t k = 0; k < 4; ++k) {
        v0[k] = static_cast<float>(row[plan.off0[4 * group + k]]);
        v1[k] = static_cast<float>(row[plan.off1[4 * group + k]]);
    }
    *p0 = vld1q_f32(v0);
    *p1 = vld1q_f32(v1);
}

// The picked bytes of a group in the rows of one destination row, as floats: P00, P01
// (upper row) and P10, P11 (lower row).
template <int K>
inline void PickRows(const Group& grp, uint8x16_t pick0, uint8x16_t pick1, const uint8_t* row0,
                     const uint8_t* row1, float32x4_t p[4]) {
    const Window<K> w0(row0 + grp.base);
    const Window<K> w1(row1 + grp.base);
    p[0] = PickedFloats(w0.Pick(pick0));
    p[1] = PickedFloats(w0.Pick(pick1));
    p[2] = PickedFloats(w1.Pick(pick0));
    p[3] = PickedFloats(w1.Pick(pick1));
}

// kRows (1 or 2) destination rows, each from its upper and lower source rows, with
// windows of K registers (0: every group loose). The groups' picks and weights are loaded
// once for the rows.
template <int K, size_t kRows>
void ResizeRows(const Plan& plan, const float fy[kRows], const uint8_t* const upper[kRows],
                const uint8_t* const lower[kRows], uint8_t* const out[kRows]) {
    float32x4_t a[kRows], b[kRows];
    for (size_t r = 0; r < kRows; ++r) {
        a[r] = vdupq_n_f32(1.0f - fy[r]);
        b[r] = vdupq_n_f32(fy[r]);
    }
    for (int32_t l = 0; l < plan.padded; l += 16) {
        int32x4_t q[kRows][4];
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t at = l + 4 * k;
            const Group& grp = plan.groups[at / 4];
            float32x4_t p[kRows][4];
            bool picked = false;
            if constexpr (K > 0) {
                if (!grp.loose) {
                    const uint8x16_t pick0 = vld1q_u8(grp.pick0);
                    const uint8x16_t pick1 = vld1q_u8(grp.pick1);
                    for (size_t r = 0; r < kRows; ++r) {
                        PickRows<K>(grp, pick0, pick1, upper[r], lower[r], p[r]);
                    }
                    picked = true;
                }
            }
            if (!picked) {
                for (size_t r = 0; r < kRows; ++r) {
                    LooseFloats(plan, at / 4, upper[r], &p[r][0], &p[r][1]);
                    LooseFloats(plan, at / 4, lower[r], &p[r][2], &p[r][3]);
                }
            }
            const float32x4_t c0 = vld1q_f32(plan.wx0 + at);
            const float32x4_t c1 = vld1q_f32(plan.wx1 + at);
            for (size_t r = 0; r < kRows; ++r) {
                q[r][k] = Lanes4(a[r], b[r], c0, c1, p[r][0], p[r][1], p[r][2], p[r][3]);
            }
        }
        for (size_t r = 0; r < kRows; ++r) StoreLanes16(plan, q[r], out[r], l);
    }
}

template <int K>
void ResizeAllRows(const Plan& plan, const uint8_t* pSrc, int32_t srcHeight, int32_t srcStride,
                   uint8_t* pDst, int32_t dstHeight, int32_t dstStride, float scaleY) {
    const int32_t lastY = srcHeight - 1;
    for (int32_t j = 0; j < dstHeight; j += 4) {
        detail::Tap taps[4];
        SourceTaps4(j, scaleY, lastY, taps);
        const int32_t rows = std::min(4, dstHeight - j);
        float fy[4];
        const uint8_t* upper[4];
        const uint8_t* lower[4];
        uint8_t* out[4];
        for (int32_t k = 0; k < rows; ++k) {
            fy[k] = taps[k].f;
            upper[k] = pSrc + static_cast<ptrdiff_t>(taps[k].i0) * srcStride;
            lower[k] = pSrc + static_cast<ptrdiff_t>(taps[k].i1) * srcStride;
            out[k] = pDst + static_cast<ptrdiff_t>(j + k) * dstStride;
            const int32_t ahead = std::min(taps[k].i1 + kPrefetchRows, lastY);
            if (ahead > taps[k].i1) {
                PrefetchRow(plan, pSrc + static_cast<ptrdiff_t>(ahead) * srcStride);
            }
        }
        int32_t k = 0;
        for (; k + 2 <= rows; k += 2) {
            ResizeRows<K, 2>(plan, fy + k, upper + k, lower + k, out + k);
        }
        if (k < rows) ResizeRows<K, 1>(plan, fy + k, upper + k, lower + k, out + k);
    }
}

}  // namespace

namespace detail {

int32_t ResizeUcharPlaneWith(const TableHeap& heap, const uint8_t* pSrc, int32_t srcWidth,
                             int32_t srcHeight, int32_t srcStride, uint8_t* pDst,
                             int32_t dstWidth, int32_t dstHeight, int32_t dstStride,
                             float scaleX, float scaleY, int32_t channels) {
    if (dstWidth <= 0 || dstHeight <= 0 || channels < 1) return 0;  // nothing to write
    if (srcWidth < 1 || srcHeight < 1) return -1;                   // nothing to read
    const int64_t lanes64 = static_cast<int64_t>(dstWidth) * channels;
    if (lanes64 > INT32_MAX - 15) return -1;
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
    if (plan.window == 1) {
        ResizeAllRows<1>(plan, pSrc, srcHeight, srcStride, pDst, dstHeight, dstStride, scaleY);
    } else if (plan.window == 2) {
        ResizeAllRows<2>(plan, pSrc, srcHeight, srcStride, pDst, dstHeight, dstStride, scaleY);
    } else {
        ResizeAllRows<0>(plan, pSrc, srcHeight, srcStride, pDst, dstHeight, dstStride, scaleY);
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
