// Float to integer conversions that behave like the Arm instructions for every input.
#pragma once

#include <cstdint>

namespace zu {

// Truncates toward zero and saturates to the int32 range, as FCVTZS (vcvtq_s32_f32) does:
// NaN gives 0, values at or beyond +2^31 give INT32_MAX, values at or below -2^31 give
// INT32_MIN. A plain cast is undefined for NaN and out-of-range values.
inline int32_t TruncToInt32Sat(float f) {
    if (!(f == f)) return 0;
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(f);
}

}  // namespace zu
