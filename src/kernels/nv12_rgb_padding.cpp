// NV12 to RGB into a padded canvas: the checks of the padded form in front of the row-pair
// conversion that the dense forms use (CvtNV12ToRGBRowsNeon and its scalar twin), run with
// the canvas row step 3 x canvasWidth instead of 3 x imgWidth. Arithmetic, block and tail
// split and memory behaviour per row are those of the dense conversion (nv12_rgb_neon.cpp).
//
// Memory: reads luma bytes [0, imgWidth x imgHeight) and chroma bytes
// [imgWidth x imgHeight, imgWidth x imgHeight x 3 / 2) of pYuv (whole 2 x 2 blocks only, so an
// odd imgWidth stops at its last even column); writes the first 3 x (imgWidth & ~1) bytes of
// canvas rows 0 .. imgHeight - 1 and nothing else. The size checks keep those rows inside a
// canvas of canvasWidth x canvasHeight x 3 bytes.
#include "kernels/nv12_rgb_padding.h"

#include <cstddef>

#include "common/log.h"
#include "kernels/nv12_rgb.h"

namespace zu {

namespace {

using Rows = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t, ptrdiff_t, const float*,
                      const float*, uint8_t, float, float, float);

int32_t ConvertIntoCanvas(const char* op, Rows rows, const uint8_t* pYuv, uint8_t* pRgbU8,
                          int32_t imgWidth, int32_t imgHeight, int32_t canvasWidth,
                          int32_t canvasHeight, const float* mean, const float* std,
                          uint8_t skipNormQuant, float normMin, float normSpan, float quantMax) {
    if (!detail::CheckNV12RGBPointers(op, pYuv, pRgbU8)) return -1;
    if (canvasWidth < imgWidth || imgHeight > canvasHeight || imgHeight % 2 != 0 ||
        canvasHeight % 2 != 0 || imgWidth < 0 || imgHeight < 0 || canvasWidth < 0 ||
        canvasHeight < 0) {
        ZU_LOGE(op,
                "invalid param: imgWidth(%d), imgHeight(%d), canvasWidth(%d), canvasHeight(%d)",
                imgWidth, imgHeight, canvasWidth, canvasHeight);
        return -1;
    }
    ZU_LOGI(op, "imgWidth: %d canvasWidth: %d widthMargin: %d", imgWidth, canvasWidth,
            canvasWidth - imgWidth);
    rows(pYuv, pRgbU8, imgWidth, imgHeight, 3 * static_cast<ptrdiff_t>(canvasWidth), mean, std,
         skipNormQuant, normMin, normSpan, quantMax);
    return 0;
}

}  // namespace

int32_t CvtNV12ToRGBNormQuantPaddingNeon(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t imgWidth,
                                         int32_t imgHeight, int32_t canvasWidth,
                                         int32_t canvasHeight, const float* mean,
                                         const float* std, uint8_t skipNormQuant, float normMin,
                                         float normSpan, float quantMax) {
    return ConvertIntoCanvas("CvtNV12ToRGBNormQuantPaddingNeon", detail::CvtNV12ToRGBRowsNeon,
                             pYuv, pRgbU8, imgWidth, imgHeight, canvasWidth, canvasHeight, mean,
                             std, skipNormQuant, normMin, normSpan, quantMax);
}

int32_t CvtNV12ToRGBNormQuantPaddingScalar(const uint8_t* pYuv, uint8_t* pRgbU8,
                                           int32_t imgWidth, int32_t imgHeight,
                                           int32_t canvasWidth, int32_t canvasHeight,
                                           const float* mean, const float* std,
                                           uint8_t skipNormQuant, float normMin,
                                           float normSpan, float quantMax) {
    return ConvertIntoCanvas("CvtNV12ToRGBNormQuantPaddingScalar",
                             detail::CvtNV12ToRGBRowsScalar, pYuv, pRgbU8, imgWidth, imgHeight,
                             canvasWidth, canvasHeight, mean, std, skipNormQuant, normMin,
                             normSpan, quantMax);
}

}  // namespace zu
