// RotateRGBU8Scalar, the scalar reference twin of RotateRGBU8 (rotate_neon.cpp), and the
// bounded copy of the other angles that both of them use.
//
// S(y, x) is the source pixel at byte (y x srcStride + x) x 3, D(y, x) the destination pixel
// at byte (y x W + x) x 3 with W the destination width (height for 90 and 270, width
// otherwise):
//   90:  D(x, height - 1 - y) = S(y, x)      a quarter turn clockwise
//   180: D(height - 1 - y, width - 1 - x)   a half turn
//   270: D(width - 1 - x, y)                a quarter turn counter-clockwise
// The source is walked row by row; only the first `width` pixels of each row are read.
// Offsets are formed in 64 bits. Any other angle is one bounded copy of the first
// width x height x 3 bytes (the product in 32-bit two's complement), the source taken as
// dense.
#include "kernels/rotate.h"

#include <cstddef>

#include "bounded/bounded_mem.h"

namespace zu {

namespace {

inline void CopyPixel(uint8_t* d, const uint8_t* s) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
}

}  // namespace

namespace detail {

void CopyRGBU8(const uint8_t* pSrc, int32_t width, int32_t height, uint8_t* pDst) {
    const int32_t bytes = static_cast<int32_t>(static_cast<uint32_t>(width) *
                                               static_cast<uint32_t>(height) * 3u);
    // A negative (wrapped) count becomes a size above BOUNDED_MAX_LEN, which memcpy_s
    // refuses without writing; 0 is refused likewise. The result is not reported.
    const size_t count = static_cast<size_t>(static_cast<int64_t>(bytes));
    (void)memcpy_s(pDst, count, pSrc, count);
}

}  // namespace detail

void RotateRGBU8Scalar(int32_t rotation, const uint8_t* pSrc, int32_t width, int32_t height,
                       int32_t srcStride, uint8_t* pDst) {
    if (rotation != 90 && rotation != 180 && rotation != 270) {
        detail::CopyRGBU8(pSrc, width, height, pDst);
        return;
    }
    if (width < 1 || height < 1) return;

    const ptrdiff_t w = width;
    const ptrdiff_t h = height;
    for (ptrdiff_t y = 0; y < h; ++y) {
        const uint8_t* s = pSrc + y * srcStride * 3;
        for (ptrdiff_t x = 0; x < w; ++x, s += 3) {
            ptrdiff_t d;
            if (rotation == 90) {
                d = x * h + (h - 1 - y);
            } else if (rotation == 180) {
                d = (h - 1 - y) * w + (w - 1 - x);
            } else {
                d = (w - 1 - x) * h + y;
            }
            CopyPixel(pDst + d * 3, s);
        }
    }
}

}  // namespace zu
