// Bounded copy and fill: memcpy_s, memset_s and their inline forms.
//
// Each routine checks its request against the destination size before it writes, never
// writes outside the destSize bytes at dest, and reports every violation as a result
// code. Where the destination itself is usable but the request is not, the whole
// destination is written (zeros for a copy, the fill value for a fill) and 128 is added
// to the code. The routines hold no state, allocate nothing, log nothing and leave errno
// alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zu {

constexpr int32_t BOUNDED_OK = 0;
constexpr int32_t BOUNDED_EINVAL = 22;             // dest (or src) is null
constexpr int32_t BOUNDED_ERANGE = 34;             // destSize 0 or above BOUNDED_MAX_LEN
constexpr int32_t BOUNDED_EOVERLAP = 54;           // only ever returned with BOUNDED_CLEARED
constexpr int32_t BOUNDED_CLEARED = 128;           // added when dest was wholly written
constexpr int32_t BOUNDED_EINVAL_CLEARED = BOUNDED_EINVAL + BOUNDED_CLEARED;      // 150
constexpr int32_t BOUNDED_ERANGE_CLEARED = BOUNDED_ERANGE + BOUNDED_CLEARED;      // 162
constexpr int32_t BOUNDED_EOVERLAP_CLEARED = BOUNDED_EOVERLAP + BOUNDED_CLEARED;  // 182
constexpr size_t BOUNDED_MAX_LEN = 0x7FFFFFFF;

// Copies count bytes from src to dest, destSize being the bytes writable at dest.
int32_t memcpy_s(void* dest, size_t destSize, const void* src, size_t count);

// Sets count bytes at dest to the low 8 bits of value. The fill cannot be removed or
// merged by the optimiser.
int32_t memset_s(void* dest, size_t destSize, int32_t value, size_t count);

namespace detail {

// The error decisions shared by memcpy_s and the inline copy forms, for a request that
// did not pass the fast acceptance test.
int32_t CopyError(void* dest, size_t destSize, const void* src, size_t count);
// The same for memset_s and the inline fill forms.
int32_t FillError(void* dest, size_t destSize, int32_t value, size_t count);
// memset through a volatile function pointer.
void NonRemovableFill(void* dest, int32_t value, size_t count);

// Both count-byte ranges are disjoint and start at different addresses; touching counts
// as disjoint.
inline bool Disjoint(const void* dest, const void* src, size_t count) {
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    return (s < d && count <= d - s) || (d < s && count <= s - d);
}

inline bool CopyAccepted(void* dest, size_t destSize, const void* src, size_t count,
                         bool checkMax) {
    return count >= 1 && (!checkMax || destSize <= BOUNDED_MAX_LEN) && src != nullptr &&
           dest != nullptr && count <= destSize && Disjoint(dest, src, count);
}

// A copy of at most 64 bytes: byte by byte unless both addresses are multiples of 8,
// then in pieces of 16 bytes and a byte-wise rest.
inline void SmallCopy(uint8_t* d, const uint8_t* s, size_t count) {
    if (((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(s)) & 7u) == 0) {
        for (; count >= 16; count -= 16, d += 16, s += 16) std::memcpy(d, s, 16);
    }
    for (; count > 0; --count) *d++ = *s++;
}

// A fill of at most 32 bytes: 16-byte stores when dest is a multiple of 8 and the value is
// exactly 0 or 255, byte by byte otherwise.
inline void SmallFill(uint8_t* d, int32_t value, size_t count) {
    if ((reinterpret_cast<uintptr_t>(d) & 7u) == 0 && (value == 0 || value == 255)) {
        uint8_t block[16];
        std::memset(block, value, sizeof(block));
        for (; count >= 16; count -= 16, d += 16) std::memcpy(d, block, 16);
    }
    for (; count > 0; --count) *d++ = static_cast<uint8_t>(value);
}

inline int32_t CopyInline(void* dest, size_t destSize, const void* src, size_t count,
                          bool checkMax) {
    if (!CopyAccepted(dest, destSize, src, count, checkMax)) {
        return CopyError(dest, destSize, src, count);
    }
    if (count <= 64) {
        SmallCopy(static_cast<uint8_t*>(dest), static_cast<const uint8_t*>(src), count);
    } else {
        std::memcpy(dest, src, count);
    }
    return BOUNDED_OK;
}

inline int32_t FillInline(void* dest, size_t destSize, int32_t value, size_t count,
                          bool checkMax) {
    if (dest == nullptr || (checkMax && destSize > BOUNDED_MAX_LEN) || count > destSize) {
        return FillError(dest, destSize, value, count);
    }
    if (count <= 32) {
        SmallFill(static_cast<uint8_t*>(dest), value, count);
    } else {
        NonRemovableFill(dest, value, count);
    }
    return BOUNDED_OK;
}

}  // namespace detail

// memcpy_s with copies of up to 64 bytes done inline.
inline int32_t BoundedCopyInline(void* dest, size_t destSize, const void* src, size_t count) {
    return detail::CopyInline(dest, destSize, src, count, true);
}

// BoundedCopyInline whose success path accepts destinations above BOUNDED_MAX_LEN.
inline int32_t BoundedCopyInlineNoMax(void* dest, size_t destSize, const void* src,
                                      size_t count) {
    return detail::CopyInline(dest, destSize, src, count, false);
}

// memset_s with fills of up to 32 bytes done inline.
inline int32_t BoundedFillInline(void* dest, size_t destSize, int32_t value, size_t count) {
    return detail::FillInline(dest, destSize, value, count, true);
}

// BoundedFillInline whose success path accepts destinations above BOUNDED_MAX_LEN.
inline int32_t BoundedFillInlineNoMax(void* dest, size_t destSize, int32_t value,
                                      size_t count) {
    return detail::FillInline(dest, destSize, value, count, false);
}

}  // namespace zu
