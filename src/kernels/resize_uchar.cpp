// Generic bilinear resize of dense 8-bit images, in single precision.
//
// Sampling tables, made afresh in every call: for destination column i,
//   sx = float(srcWidth) / float(dstWidth),  u = sx x i
//   x0 = trunc(u), x1 = trunc(u + 1), each held first to at most srcWidth - 1, then to
//   at least 0;  wx0 = float(x1) - u,  wx1 = 1 - wx0
// and the same for the rows (y0, y1, wy0, wy1). At the right and bottom edges x1 (y1)
// equals x0 (y0) and the weights still add up to 1: the edge pixel is repeated. Halving
// picks every second pixel (wx0 = 1) without averaging. One allocation holds the integer
// entries (x0, x1 per column, then y0, y1 per row, already multiplied by `channels`), one
// the float weights, (dstWidth + dstHeight) x 2 entries each.
// Each destination byte, with P00 = (y0, x0), P01 = (y0, x1), P10 = (y1, x0),
// P11 = (y1, x1):
//   v = (wx0 x P00) x wy0 + wy0 x (wx1 x P01) + wy1 x (wx0 x P10) + (wx1 x wy1) x P11
// products in the bracketing shown, terms added left to right, single precision; the
// byte is the low 8 bits of v truncated toward zero.
//
// Memory: every table entry lies in 0..size - 1, so the resize reads only source bytes
// of its srcWidth x srcHeight pixels (the byte at offset 0 of each) and writes only the
// byte at offset 0 of each of its dstWidth x dstHeight destination pixels. Offsets are
// formed in 64 bits.
//
// CropResizeAndPadUchar stages the luma resize in the last dstWidth x dstHeight bytes of
// the canvas luma plane and the chroma resize in the last (dstWidth x dstHeight) / 2
// bytes of the canvas chroma plane, then rewrites each plane from its start, row by row.
// For a destination rectangle inside the canvas (even sizes, even canvas height) the
// staged bytes of a row lie at or after that row's first destination byte, so each is
// read before anything overwrites it; the call checks exactly that before it starts.
#include "kernels/resize_uchar.h"

#include <cstddef>
#include <cstdlib>

#include "common/float_convert.h"
#include "common/log.h"
#include "common/wrap_int.h"
#include "kernels/canvas_rows.h"

namespace zu {

namespace {

void* TableAlloc(size_t bytes) { return std::malloc(bytes); }
void TableRelease(void* p) { std::free(p); }
constexpr detail::TableHeap kHeapTables = {TableAlloc, TableRelease};

// Fills the entries of `count` destination samples over a source of `size` samples:
// idx[2k], idx[2k + 1] = the two neighbours times `step`, w[2k], w[2k + 1] = their weights.
void FillSampling(int32_t count, int32_t size, int32_t step, int32_t* idx, float* w) {
    const float s = static_cast<float>(size) / static_cast<float>(count);
    const int32_t last = size - 1;
    for (ptrdiff_t i = 0; i < count; ++i) {
        const float u = s * static_cast<float>(i);
        int32_t a = TruncToInt32Sat(u);
        int32_t b = TruncToInt32Sat(u + 1.0f);
        if (a > last) a = last;
        if (a < 0) a = 0;
        if (b > last) b = last;
        if (b < 0) b = 0;
        const float w0 = static_cast<float>(b) - u;
        idx[2 * i] = a * step;
        idx[2 * i + 1] = b * step;
        w[2 * i] = w0;
        w[2 * i + 1] = 1.0f - w0;
    }
}

inline uint8_t LowByte(float v) { return static_cast<uint8_t>(TruncToInt32Sat(v)); }

}  // namespace

namespace detail {

ResizeStatus ResizeUcharChlWith(const TableHeap& tables, const char* op,
                                const uint8_t* pSrc, uint8_t* pDst, int32_t srcWidth,
                                int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                                int32_t channels) {
    if (pSrc == nullptr || pDst == nullptr) {
        ZU_LOGE(op, "%s %d input error!", op, __LINE__);
        return ResizeStatus::kInputError;
    }
    if (dstWidth < 1 || dstHeight < 1) return ResizeStatus::kDone;
    // Nothing to sample from, or table entries that would leave the int32 range.
    if (srcWidth < 1 || srcHeight < 1 || channels < 1 ||
        (static_cast<int64_t>(srcWidth) - 1) * channels > INT32_MAX ||
        (static_cast<int64_t>(srcHeight) - 1) * channels > INT32_MAX) {
        ZU_LOGE(op, "%s %d input error!", op, __LINE__);
        return ResizeStatus::kInputError;
    }

    const uint64_t entries = (static_cast<uint64_t>(dstWidth) + static_cast<uint64_t>(dstHeight)) * 2;
    int32_t* idx = nullptr;
    float* w = nullptr;
    if (entries <= SIZE_MAX / 4) {
        idx = static_cast<int32_t*>(tables.alloc(static_cast<size_t>(entries) * 4));
        w = static_cast<float*>(tables.alloc(static_cast<size_t>(entries) * 4));
    }
    if (idx == nullptr || w == nullptr) {
        if (idx != nullptr) tables.release(idx);
        if (w != nullptr) tables.release(w);
        ZU_LOGE(op, "%s %d malloc error!", op, __LINE__);
        return ResizeStatus::kMallocError;
    }
    int32_t* const xi = idx;
    int32_t* const yi = idx + 2 * static_cast<ptrdiff_t>(dstWidth);
    float* const xw = w;
    float* const yw = w + 2 * static_cast<ptrdiff_t>(dstWidth);
    FillSampling(dstWidth, srcWidth, channels, xi, xw);
    FillSampling(dstHeight, srcHeight, channels, yi, yw);

    const ptrdiff_t srcRow = srcWidth;  // y entries are already multiplied by channels
    const ptrdiff_t step = channels;
    for (ptrdiff_t j = 0; j < dstHeight; ++j) {
        const uint8_t* row0 = pSrc + yi[2 * j] * srcRow;
        const uint8_t* row1 = pSrc + yi[2 * j + 1] * srcRow;
        const float wy0 = yw[2 * j];
        const float wy1 = yw[2 * j + 1];
        uint8_t* out = pDst + j * dstWidth * step;
        for (ptrdiff_t i = 0; i < dstWidth; ++i) {
            const ptrdiff_t x0 = xi[2 * i];
            const ptrdiff_t x1 = xi[2 * i + 1];
            const float wx0 = xw[2 * i];
            const float wx1 = xw[2 * i + 1];
            const float p00 = static_cast<float>(row0[x0]);
            const float p01 = static_cast<float>(row0[x1]);
            const float p10 = static_cast<float>(row1[x0]);
            const float p11 = static_cast<float>(row1[x1]);
            float v = (wx0 * p00) * wy0;
            v = v + wy0 * (wx1 * p01);
            v = v + wy1 * (wx0 * p10);
            v = v + (wx1 * wy1) * p11;
            out[i * step] = LowByte(v);
        }
    }
    tables.release(idx);
    tables.release(w);
    return ResizeStatus::kDone;
}

}  // namespace detail

void ResizeUchar(const uint8_t* pSrc, uint8_t* pDst, int32_t srcWidth, int32_t srcHeight,
                 int32_t dstWidth, int32_t dstHeight) {
    detail::ResizeUcharChlWith(kHeapTables, "ResizeUchar", pSrc, pDst, srcWidth, srcHeight,
                               dstWidth, dstHeight, 1);
}

void ResizeUcharChl(const uint8_t* pSrc, uint8_t* pDst, int32_t srcWidth, int32_t srcHeight,
                    int32_t dstWidth, int32_t dstHeight, int32_t channels) {
    detail::ResizeUcharChlWith(kHeapTables, "ResizeUcharChl", pSrc, pDst, srcWidth, srcHeight,
                               dstWidth, dstHeight, channels);
}

void ResizeNV12OrNV21Uchar(const uint8_t* pSrc, uint8_t* pDst, int32_t srcWidth,
                           int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                           float* scaleW, float* scaleH) {
    if (scaleW != nullptr) *scaleW = static_cast<float>(dstWidth) / static_cast<float>(srcWidth);
    if (scaleH != nullptr) {
        *scaleH = static_cast<float>(dstHeight) / static_cast<float>(srcHeight);
    }
    // A null pointer or an empty source stops here: the chroma planes would be derived
    // from it. An empty destination has empty chroma planes too.
    if (detail::ResizeUcharChlWith(kHeapTables, "ResizeUchar", pSrc, pDst, srcWidth, srcHeight,
                                   dstWidth, dstHeight, 1) == detail::ResizeStatus::kInputError ||
        dstWidth < 1 || dstHeight < 1) {
        return;
    }
    const uint8_t* srcUV = pSrc + static_cast<ptrdiff_t>(srcWidth) * srcHeight;
    uint8_t* dstUV = pDst + static_cast<ptrdiff_t>(dstWidth) * dstHeight;
    ResizeUcharChl(srcUV, dstUV, srcWidth / 2, srcHeight / 2, dstWidth / 2, dstHeight / 2, 2);
    ResizeUcharChl(srcUV + 1, dstUV + 1, srcWidth / 2, srcHeight / 2, dstWidth / 2,
                   dstHeight / 2, 2);
}

void CropResizeAndPadUchar(const uint8_t* pSrc, uint8_t* pCanvas, const Rect* rectExpand,
                           const Rect* rectSrcCrop, const Rect* rectDstCrop,
                           int32_t canvasWidth, int32_t canvasHeight, float* scaleW,
                           float* scaleH) {
    static const char kOp[] = "CropResizeAndPadUchar";
    if (pSrc == nullptr || pCanvas == nullptr || rectExpand == nullptr ||
        rectSrcCrop == nullptr || rectDstCrop == nullptr) {
        ZU_LOGE(kOp, "%s %d input error!", kOp, __LINE__);
        return;
    }
    const Rect& d = *rectDstCrop;
    const int64_t cropWidth = Extent64(rectSrcCrop->left, rectSrcCrop->right);
    const int64_t cropHeight = Extent64(rectSrcCrop->top, rectSrcCrop->bottom);
    const int64_t dstWidth = Extent64(d.left, d.right);
    const int64_t dstHeight = Extent64(d.top, d.bottom);
    const int64_t cw = canvasWidth;
    const int64_t ch = canvasHeight;
    const bool dstInside = d.left >= 0 && d.top >= 0 && d.right < cw && d.bottom < ch &&
                           dstWidth >= 1 && dstHeight >= 1;
    if (!dstInside || dstWidth % 2 != 0 || dstHeight % 2 != 0 || ch % 2 != 0 ||
        cropWidth < 2 || cropHeight < 2 || cropWidth > INT32_MAX || cropHeight > INT32_MAX) {
        ZU_LOGE(kOp, "%s %d input error!", kOp, __LINE__);
        return;
    }

    // Staging areas at the ends of the two canvas planes.
    const int64_t lumaBytes = cw * ch;
    const int64_t chromaBytes = lumaBytes / 2;
    uint8_t* const canvasUV = pCanvas + lumaBytes;
    uint8_t* const stageY = pCanvas + (lumaBytes - dstWidth * dstHeight);
    uint8_t* const stageUV = canvasUV + (chromaBytes - dstWidth * dstHeight / 2);
    const int32_t sw = static_cast<int32_t>(cropWidth);
    const int32_t sh = static_cast<int32_t>(cropHeight);
    const int32_t dw = static_cast<int32_t>(dstWidth);
    const int32_t dh = static_cast<int32_t>(dstHeight);
    ResizeUchar(pSrc, stageY, sw, sh, dw, dh);
    const uint8_t* const srcUV = pSrc + cropWidth * cropHeight;
    ResizeUcharChl(srcUV, stageUV, sw / 2, sh / 2, dw / 2, dh / 2, 2);
    ResizeUcharChl(srcUV + 1, stageUV + 1, sw / 2, sh / 2, dw / 2, dh / 2, 2);

    // Luma rows inside the rectangle take their staged row, the rest is 16.
    for (int64_t i = 0; i < ch; ++i) {
        const bool inside = d.top <= i && i <= d.bottom;
        detail::PlaceRow(pCanvas + i * cw, cw, stageY + (inside ? (i - d.top) * dstWidth : 0),
                         d.left, inside ? dstWidth : 0, detail::kPadLuma);
    }
    // Chroma row j / 2 belongs to luma row j (even); its byte k is tested as luma column k.
    for (int64_t j = 0; j < ch; j += 2) {
        const bool inside = d.top <= j && j <= d.bottom;
        detail::PlaceRow(canvasUV + (j / 2) * cw, cw,
                         stageUV + (inside ? ((j - d.top) / 2) * dstWidth : 0), d.left,
                         inside ? dstWidth : 0, detail::kPadChroma);
    }

    const Rect& e = *rectExpand;
    if (scaleW != nullptr) {
        *scaleW =
            static_cast<float>(canvasWidth) / static_cast<float>(WrapExtent(e.left, e.right));
    }
    if (scaleH != nullptr) {
        *scaleH =
            static_cast<float>(canvasHeight) / static_cast<float>(WrapExtent(e.top, e.bottom));
    }
}

}  // namespace zu
