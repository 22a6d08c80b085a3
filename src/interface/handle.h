// The two kinds of handle that FacePreprocessInit hands out.
//
// A full handle is the 56-byte algoHandle from malloc, with its working buffer; its first
// byte is the low byte of pYUVResize, a malloc result aligned to at least 16 bytes, so
// that byte is always even. A placeholder (bypass mode) is a one-byte `new` allocation
// holding the odd mark below. Reading that first byte tells the two apart without locks
// and without reading past a placeholder's single byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZuFacePreprocess.h"

namespace zu {

constexpr uint8_t kPlaceholderMark = 0xA5;
static_assert((kPlaceholderMark & 1) == 1, "the mark must differ from an aligned pointer");
static_assert(alignof(std::max_align_t) >= 2, "malloc results must be even");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the first byte of a handle must be the low byte of pYUVResize");

inline bool IsPlaceholder(const algoHandle* handle) {
    return *reinterpret_cast<const uint8_t*>(handle) == kPlaceholderMark;
}

// The working buffer of a full handle; null for a placeholder.
inline uint8_t* WorkingBuffer(const algoHandle* handle) {
    return IsPlaceholder(handle) ? nullptr : handle->pYUVResize;
}

// The per-handle switches of a full handle; a placeholder has none, so they count as off.
inline bool PrintlogOn(const algoHandle* handle) {
    return !IsPlaceholder(handle) && handle->printlog != 0;
}
inline bool DumpimgOn(const algoHandle* handle) {
    return !IsPlaceholder(handle) && handle->dumpimg != 0;
}

algoHandle* NewPlaceholder();
// Releases either kind with the form of its own allocation.
void ReleaseHandle(algoHandle* handle);

}  // namespace zu
