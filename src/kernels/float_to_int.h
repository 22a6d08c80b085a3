// Float-to-integer conversions with defined results for every input.
//
// A plain C++ cast of NaN or of a value outside the target range is undefined. The
// conversions here give what the Arm instruction FCVTZS (and the NEON vcvtq_s32_f32) gives:
// truncation toward zero, saturation at the ends of the range, NaN to 0. Scalar code and
// the scalar twins of NEON kernels use them wherever a float is "truncated toward zero".
#pragma once

#include <cstdint>

namespace zu {

// Truncates toward zero and saturates to int32: NaN -> 0, >= 2^31 -> INT32_MAX,
// < -2^31 -> INT32_MIN.
inline int32_t TruncToInt32Sat(float f) {
    if (f != f) return 0;                        // NaN
    if (f >= 2147483648.0f) return INT32_MAX;    // 2^31 and above, +inf
    if (f <= -2147483648.0f) return INT32_MIN;   // -2^31 is exact; below it, -inf
    return static_cast<int32_t>(f);
}

}  // namespace zu
