#include "bounded/bounded_mem.h"

namespace zu {
namespace detail {

namespace {
// Called through a volatile pointer, so the compiler cannot prove what the call does and
// must keep it, even for a buffer that is freed right afterwards.
void* (*volatile g_memset)(void*, int, size_t) = std::memset;
}  // namespace

void NonRemovableFill(void* dest, int32_t value, size_t count) { g_memset(dest, value, count); }

int32_t CopyError(void* dest, size_t destSize, const void* src, size_t count) {
    if (destSize == 0 || destSize > BOUNDED_MAX_LEN) return BOUNDED_ERANGE;
    if (dest == nullptr) return BOUNDED_EINVAL;
    if (src == nullptr) {
        NonRemovableFill(dest, 0, destSize);
        return BOUNDED_EINVAL_CLEARED;
    }
    if (count > destSize) {
        NonRemovableFill(dest, 0, destSize);
        return BOUNDED_ERANGE_CLEARED;
    }
    if (count != 0 && !Disjoint(dest, src, count) && dest != src) {
        NonRemovableFill(dest, 0, destSize);
        return BOUNDED_EOVERLAP_CLEARED;
    }
    return BOUNDED_OK;  // nothing to copy: count is 0, or src equals dest
}

int32_t FillError(void* dest, size_t destSize, int32_t value, size_t count) {
    if (destSize == 0 || destSize > BOUNDED_MAX_LEN) return BOUNDED_ERANGE;
    if (dest == nullptr) return BOUNDED_EINVAL;
    // Only count > destSize is left.
    (void)count;
    NonRemovableFill(dest, value, destSize);
    return BOUNDED_ERANGE_CLEARED;
}

}  // namespace detail

int32_t memcpy_s(void* dest, size_t destSize, const void* src, size_t count) {
    if (detail::CopyAccepted(dest, destSize, src, count, true)) {
        std::memcpy(dest, src, count);
        return BOUNDED_OK;
    }
    return detail::CopyError(dest, destSize, src, count);
}

int32_t memset_s(void* dest, size_t destSize, int32_t value, size_t count) {
    if (dest != nullptr && destSize <= BOUNDED_MAX_LEN && count <= destSize) {
        detail::NonRemovableFill(dest, value, count);
        return BOUNDED_OK;
    }
    return detail::FillError(dest, destSize, value, count);
}

}  // namespace zu
