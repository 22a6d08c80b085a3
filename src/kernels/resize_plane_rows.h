// The per-call tables of ResizeUcharPlane's vector rows, shared by its two row forms: the
// NEON one (resize_plane_neon.cpp, every target) and the AVX2 one of x86-64
// (resize_plane_avx2.cpp). Both compute the same lanes with the same single-precision
// operations in the same order; the tables are built once per call by the NEON file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/x86_avx2.h"

namespace zu {
namespace detail {

// A destination row is a run of lanes, one per output byte (lane i x channels + n is
// channel n of destination column i), in groups of four. Each group's source bytes lie in
// a window of 16 x `window` consecutive bytes of a source row starting at `base`, and pick0
// / pick1 are the table lookups that place each lane's byte at x0 and at x1 in the low byte
// of its 32-bit lane: index 0..16 x window - 1, or 0xFF for the three upper bytes (giving
// 0). A loose group's bytes do not fit one window and are read one by one (its picks are
// all 0xFF).
struct Group {
    int32_t base;
    int32_t loose;
    uint8_t pick0[16];
    uint8_t pick1[16];
};

// The per-call tables, carved from one block aligned to 32 bytes: one Group per four lanes,
// then per lane the source byte offsets at x0 and x1, 1 - fx and fx (each table starting on
// a 32-byte boundary).
struct PlanePlan {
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

// How the source rows of two destination rows processed together relate: kNone, none in
// common; kChained, the second row's upper source row is the first row's lower one; kBoth,
// the same two source rows (enlarging). Shared rows are gathered once.
enum class Share { kNone, kChained, kBoth };

#if defined(__x86_64__)
// Plans the AVX2 form takes: window 1 or 2, no loose group, at most this many padded lanes.
constexpr int32_t kAvx2MaxLanes = 256;

// The groups' windows and lookups as the AVX2 rows load them, built once per call: two
// neighbouring groups' lookups side by side (32 bytes for a register's two halves). For
// window 1, lo0 and lo1 are the lookups of the bytes at x0 and x1. For window 2 one lookup
// places both bytes of a lane (x0's in byte 0, x1's in byte 1), split into lo0, the bytes of
// the window's first 16 (index 0..15), and hi0, those of its last 16 (index 16..31, of
// which the lookup uses the low four bits); each has 0x80 (giving 0) where the other picks.
struct Avx2Picks {
    alignas(32) uint8_t lo0[kAvx2MaxLanes * 4];
    alignas(32) uint8_t hi0[kAvx2MaxLanes * 4];
    alignas(32) uint8_t lo1[kAvx2MaxLanes * 4];
    int32_t base[kAvx2MaxLanes / 4];
};
void BuildAvx2Picks(const PlanePlan& plan, Avx2Picks* picks);

// The AVX2 form of `rows` (1 or 2) destination rows with fractions fy, from their upper and
// lower source rows, into out: every whole and partial block of 16 lanes, exactly the bytes
// of the NEON form. Only on a CPU with AVX2, for the plans above, with the plan's picks.
void ResizeRowsAvx2(const PlanePlan& plan, const Avx2Picks* picks, int32_t rows, Share share,
                    const float* fy, const uint8_t* const* upper, const uint8_t* const* lower,
                    uint8_t* const* out);
#endif

}  // namespace detail
}  // namespace zu
