// Bilinear resize of interleaved RGB with weights of 11 fractional bits.
//
// Sampling (double precision), for destination row i with sy = srcHeight / dstHeight:
//   fy = (i + 0.5) x sy - 0.5, y0 = floor(fy)
//   y0 < 0                 -> rows 0 and 1, weight of the first wy = 2048
//   y0 >= srcHeight - 1    -> rows srcHeight - 2 and srcHeight - 1, wy = 0
//   otherwise              -> rows y0 and y0 + 1, wy = trunc((y0 - fy + 1) x 2048)
// and the same for the columns (x0, wx) with sx = srcWidth / dstWidth. A source of one row
// (column) has no second one: both neighbours are that row (column), which with any
// weight gives it alone with full weight, so nothing outside the source is read.
// Each byte k of a pixel, with A, B the two columns of the upper row and D, E those of the
// lower row, in unsigned 32-bit arithmetic (at most 255 x 2^22, no overflow):
//   ((wy A + (2048 - wy) D) wx + (wy B + (2048 - wy) E) (2048 - wx)) >> 22
// with no rounding. Column positions are computed once per block of columns, row
// positions once per row and block.
//
// ResizeAndPadRGBU8 stages the resize in the last dw x dh x 3 bytes of the canvas and then
// rewrites the canvas row by row from the top. For a rectangle inside the canvas every
// staged row lies at or after its row's first destination byte (staging offset
// 3 (cw (ch - top - r) - dw (dh - r) - left) >= 0 for row r of the rectangle), so it is
// read before it is overwritten; other rectangles are refused.
#include "kernels/resize_rgb.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/log.h"
#include "common/wrap_int.h"
#include "kernels/canvas_rows.h"

namespace zu {

namespace {

// Columns whose positions are kept at once on the stack.
constexpr int32_t kColumnBlock = 256;

struct Tap {
    int32_t first;   // first neighbour
    int32_t second;  // second neighbour (equals the first in a source of one sample)
    uint32_t w;      // weight of the first, 0..2048
};

Tap SourceTap(int32_t i, double scale, int32_t size) {
    const double f = (static_cast<double>(i) + 0.5) * scale - 0.5;
    const double f0 = std::floor(f);
    int32_t first;
    uint32_t w;
    if (f0 < 0.0) {
        first = 0;
        w = 2048;
    } else if (f0 >= static_cast<double>(size) - 1.0) {
        first = size - 2;
        w = 0;
    } else {
        first = static_cast<int32_t>(f0);
        w = static_cast<uint32_t>(std::min((f0 - f + 1.0) * 2048.0, 32767.0));
    }
    const int32_t second = std::min(first + 1, size - 1);
    return {std::max(first, 0), second, w};
}

}  // namespace

void ResizeRGBU8(const uint8_t* pSrc, uint8_t* pDst, int32_t srcWidth, int32_t srcHeight,
                 int32_t dstWidth, int32_t dstHeight) {
    static const char kOp[] = "ResizeRGBU8";
    if (dstWidth < 1 || dstHeight < 1) return;
    if (pSrc == nullptr || pDst == nullptr || srcWidth < 1 || srcHeight < 1) {
        ZU_LOGE(kOp, "%s %d input error!", kOp, __LINE__);
        return;
    }
    const double sx = static_cast<double>(srcWidth) / static_cast<double>(dstWidth);
    const double sy = static_cast<double>(srcHeight) / static_cast<double>(dstHeight);
    const ptrdiff_t srcRow = static_cast<ptrdiff_t>(srcWidth) * 3;
    const ptrdiff_t dstRow = static_cast<ptrdiff_t>(dstWidth) * 3;
    Tap cols[kColumnBlock];
    for (int32_t j0 = 0; j0 < dstWidth; j0 += kColumnBlock) {
        const int32_t n = std::min(kColumnBlock, dstWidth - j0);
        for (int32_t k = 0; k < n; ++k) cols[k] = SourceTap(j0 + k, sx, srcWidth);
        for (int32_t i = 0; i < dstHeight; ++i) {
            const Tap ty = SourceTap(i, sy, srcHeight);
            const uint8_t* up = pSrc + ty.first * srcRow;
            const uint8_t* down = pSrc + ty.second * srcRow;
            const uint32_t wy = ty.w;
            const uint32_t wy1 = 2048 - wy;
            uint8_t* out = pDst + i * dstRow + static_cast<ptrdiff_t>(j0) * 3;
            for (int32_t k = 0; k < n; ++k) {
                const ptrdiff_t c0 = static_cast<ptrdiff_t>(cols[k].first) * 3;
                const ptrdiff_t c1 = static_cast<ptrdiff_t>(cols[k].second) * 3;
                const uint32_t wx = cols[k].w;
                const uint32_t wx1 = 2048 - wx;
                for (int b = 0; b < 3; ++b) {
                    const uint32_t left = wy * up[c0 + b] + wy1 * down[c0 + b];
                    const uint32_t right = wy * up[c1 + b] + wy1 * down[c1 + b];
                    out[3 * k + b] = static_cast<uint8_t>((left * wx + right * wx1) >> 22);
                }
            }
        }
    }
}

void ResizeAndPadRGBU8(const uint8_t* pSrc, uint8_t* pCanvas, const Rect* rectSrcCrop,
                       const Rect* rectDstCrop, int32_t canvasWidth, int32_t canvasHeight) {
    static const char kOp[] = "ResizeAndPadRGBU8";
    if (pSrc == nullptr || pCanvas == nullptr || rectSrcCrop == nullptr ||
        rectDstCrop == nullptr) {
        ZU_LOGE(kOp, "%s %d input error!", kOp, __LINE__);
        return;
    }
    const Rect& d = *rectDstCrop;
    const int64_t sw = Extent64(rectSrcCrop->left, rectSrcCrop->right);
    const int64_t sh = Extent64(rectSrcCrop->top, rectSrcCrop->bottom);
    const int64_t dw = Extent64(d.left, d.right);
    const int64_t dh = Extent64(d.top, d.bottom);
    const int64_t cw = canvasWidth;
    const int64_t ch = canvasHeight;
    if (!(d.left >= 0 && d.top >= 0 && d.right < cw && d.bottom < ch && dw >= 1 && dh >= 1) ||
        sw < 1 || sh < 1 || sw > INT32_MAX || sh > INT32_MAX) {
        ZU_LOGE(kOp, "%s %d input error!", kOp, __LINE__);
        return;
    }
    uint8_t* const stage = pCanvas + (cw * ch - dw * dh) * 3;
    ResizeRGBU8(pSrc, stage, static_cast<int32_t>(sw), static_cast<int32_t>(sh),
                static_cast<int32_t>(dw), static_cast<int32_t>(dh));

    // Rows inside the rectangle take their staged row, the rest is black.
    const int64_t rowBytes = cw * 3;
    const int64_t lead = static_cast<int64_t>(d.left) * 3;
    const int64_t span = dw * 3;
    for (int64_t y = 0; y < ch; ++y) {
        const bool inside = d.top <= y && y <= d.bottom;
        detail::PlaceRow(pCanvas + y * rowBytes, rowBytes,
                         stage + (inside ? (y - d.top) * span : 0), lead, inside ? span : 0, 0);
    }
}

}  // namespace zu
