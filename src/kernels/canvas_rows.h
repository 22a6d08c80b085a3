// The pad bytes of the kernels' canvases and the row move of the resizes that stage their
// result inside the canvas (kernels-internal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zu {
namespace detail {

// Black in NV12 / NV21: the luma pad and the chroma pad.
constexpr uint8_t kPadLuma = 16;
constexpr uint8_t kPadChroma = 128;

// Rewrites one canvas row of `width` bytes: bytes left..left + span - 1 from `staged`
// (which may overlap the row, at or after its destination), the rest `pad`. span 0: the
// whole row is pad and `staged` is not read.
inline void PlaceRow(uint8_t* row, int64_t width, const uint8_t* staged, int64_t left,
                     int64_t span, uint8_t pad) {
    if (span == 0) {
        std::memset(row, pad, static_cast<size_t>(width));
        return;
    }
    std::memset(row, pad, static_cast<size_t>(left));
    std::memmove(row + left, staged, static_cast<size_t>(span));
    std::memset(row + left + span, pad, static_cast<size_t>(width - left - span));
}

}  // namespace detail
}  // namespace zu
