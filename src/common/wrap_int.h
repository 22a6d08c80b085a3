// Signed 32-bit arithmetic that wraps as two's complement.
//
// Coordinates and sizes from the host are int32_t, and the contract's arithmetic on them
// wraps (a face near the int32 limits gives a defined, wrapped result). Signed overflow is
// undefined in C++, so the operations are formed in uint32_t and converted back.
#pragma once

#include <cstdint>

namespace zu {

inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Extent of an inclusive edge pair, hi - lo + 1, wrapping.
inline int32_t WrapExtent(int32_t lo, int32_t hi) { return WrapAdd(WrapSub(hi, lo), 1); }

// The same extent exactly, in 64 bits (no wrap), for size and bounds checks.
inline int64_t Extent64(int32_t lo, int32_t hi) {
    return static_cast<int64_t>(hi) - static_cast<int64_t>(lo) + 1;
}

}  // namespace zu
