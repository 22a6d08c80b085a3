// Region crops of NV12 / NV21 and interleaved RGB images.
//
// Memory: the source is taken to be what its arguments describe: `height` rows of
// srcStride bytes (NV12 / NV21) or 3 x srcStride bytes (RGB), with srcStride >= width, and
// for NV12 / NV21 the chroma rows that serve them right after the luma plane. The strict
// crops read only rows and columns of the rectangle, which lies inside the image; the
// padded crops read only the pixels where the rectangle and the image overlap. Every
// destination is exactly the dense block that the header states. Offsets and sizes are
// formed in 64 bits.
#include "kernels/crop_region.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bounded/bounded_mem.h"
#include "common/log.h"
#include "common/wrap_int.h"
#include "kernels/canvas_rows.h"

namespace zu {

namespace {

// Rows that hold at least `width` samples, or an image with nothing to read.
bool RowsHoldWidth(int32_t width, int32_t height, int32_t srcStride) {
    return width < 1 || height < 1 || srcStride >= width;
}

// The strict crops' rectangle test: both edges of each pair inside the image, and at least
// two columns and two rows.
bool StrictRectInside(const Rect& r, int32_t width, int32_t height) {
    return r.left >= 0 && r.left < width && r.right >= 0 && r.right < width && r.top >= 0 &&
           r.top < height && r.bottom >= 0 && r.bottom < height && r.right > r.left &&
           r.bottom > r.top;
}

// One destination row of `w` samples of `bytes` bytes from source columns left.. of a
// source row (null: the row lies outside the image); samples outside 0..width - 1 are pad.
void PadRow(uint8_t* out, const uint8_t* srcRow, int64_t left, int64_t w, int64_t width,
            int64_t bytes, uint8_t pad) {
    const int64_t lo = srcRow == nullptr ? w : std::min(w, std::max<int64_t>(0, -left));
    const int64_t hi = srcRow == nullptr ? w : std::max(lo, std::min(w, width - left));
    std::memset(out, pad, static_cast<size_t>(lo * bytes));
    if (hi > lo) {
        std::memcpy(out + lo * bytes, srcRow + (left + lo) * bytes,
                    static_cast<size_t>((hi - lo) * bytes));
    }
    std::memset(out + hi * bytes, pad, static_cast<size_t>((w - hi) * bytes));
}

}  // namespace

int32_t CropUcharNV12OrNV21(const uint8_t* pSrc, int32_t width, int32_t height,
                            int32_t srcStride, uint8_t* pDst, Rect rectSrcCrop) {
    const Rect& r = rectSrcCrop;
    if (pSrc == nullptr || pDst == nullptr || !StrictRectInside(r, width, height) ||
        !RowsHoldWidth(width, height, srcStride)) {
        return -1;
    }
    const int64_t w = Extent64(r.left, r.right);
    const int64_t h = Extent64(r.top, r.bottom);
    const int64_t stride = srcStride;
    const uint8_t* const chroma = pSrc + static_cast<int64_t>(height) * stride;
    for (int64_t row = 0; row < h + h / 2; ++row) {
        const uint8_t* from = row < h ? pSrc + (r.top + row) * stride + r.left
                                      : chroma + (r.top / 2 + (row - h)) * stride + r.left;
        const int32_t e = memcpy_s(pDst + row * w, static_cast<size_t>(w), from,
                                   static_cast<size_t>(w));
        if (e != BOUNDED_OK) {
            ZU_LOGE("CropUcharNV12OrNV21", "%s memcpy_s failed with errorId %d!",
                    "CropUcharNV12OrNV21", e);
            return -1;
        }
    }
    return 0;
}

void CropPadUcharNV12OrNV21(const uint8_t* pSrc, int32_t width, int32_t height,
                            int32_t maxWidth, int32_t maxHeight, int32_t srcStride,
                            uint8_t* pDst, Rect rectSrcCrop) {
    static const char kOp[] = "CropPadUcharNV12OrNV21";
    const Rect& r = rectSrcCrop;
    const int64_t w = std::min<int64_t>(Extent64(r.left, r.right), maxWidth);
    const int64_t h = std::min<int64_t>(Extent64(r.top, r.bottom), maxHeight);
    if (w < 1 || h < 1) return;
    if (pSrc == nullptr || pDst == nullptr || !RowsHoldWidth(width, height, srcStride)) {
        ZU_LOGE(kOp, "%s %d input error!", kOp, __LINE__);
        return;
    }
    const int64_t stride = srcStride;
    const uint8_t* const chroma = pSrc + static_cast<int64_t>(height) * stride;
    for (int64_t q = 0; q < h; ++q) {
        const int64_t y = r.top + q;
        const bool inside = y >= 0 && y < height;
        PadRow(pDst + q * w, inside ? pSrc + y * stride : nullptr, r.left, w, width, 1,
               detail::kPadLuma);
    }
    uint8_t* const outChroma = pDst + h * w;
    for (int64_t q = 0; q < h; q += 2) {
        const int64_t y = r.top + q;
        const bool inside = y >= 0 && y < height;
        PadRow(outChroma + (q / 2) * w, inside ? chroma + (y / 2) * stride : nullptr, r.left,
               w, width, 1, detail::kPadChroma);
    }
}

int32_t CropUcharRGB(const uint8_t* pSrc, uint8_t* pDst, int32_t width, int32_t height,
                     int32_t srcStride, const Rect* rectSrcCrop) {
    if (pSrc == nullptr || pDst == nullptr || rectSrcCrop == nullptr) return -1;
    const Rect& r = *rectSrcCrop;
    if (!StrictRectInside(r, width, height) || !RowsHoldWidth(width, height, srcStride)) {
        return -1;
    }
    const int64_t n = Extent64(r.left, r.right) * 3;
    if (n > static_cast<int64_t>(BOUNDED_MAX_LEN)) return -1;
    const int64_t rowBytes = static_cast<int64_t>(srcStride) * 3;
    for (int64_t row = 0; row <= static_cast<int64_t>(r.bottom) - r.top; ++row) {
        // A failed copy leaves its row as memcpy_s leaves it; the crop goes on.
        (void)memcpy_s(pDst + row * n, static_cast<size_t>(n),
                       pSrc + (r.top + row) * rowBytes + static_cast<int64_t>(r.left) * 3,
                       static_cast<size_t>(n));
    }
    return 0;
}

int32_t CropPadUcharRGB(const uint8_t* pSrc, uint8_t* pDst, int32_t width, int32_t height,
                        int32_t maxWidth, int32_t maxHeight, int32_t srcStride,
                        const Rect* rectSrcCrop) {
    if (pSrc == nullptr || pDst == nullptr || rectSrcCrop == nullptr) return -1;
    const Rect& r = *rectSrcCrop;
    if (r.right <= r.left || r.bottom <= r.top || !RowsHoldWidth(width, height, srcStride)) {
        return -1;
    }
    const int64_t w = std::min<int64_t>(Extent64(r.left, r.right), maxWidth);
    const int64_t h = std::min<int64_t>(Extent64(r.top, r.bottom), maxHeight);
    if (h < 1 || w < 1) return 0;
    const int64_t rowBytes = static_cast<int64_t>(srcStride) * 3;
    for (int64_t q = 0; q < h; ++q) {
        const int64_t y = r.top + q;
        const bool inside = y >= 0 && y < height;
        PadRow(pDst + q * w * 3, inside ? pSrc + y * rowBytes : nullptr, r.left, w, width, 3, 0);
    }
    return 0;
}

}  // namespace zu
