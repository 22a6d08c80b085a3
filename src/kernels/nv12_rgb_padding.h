// NV12 to interleaved RGB, normalised and requantised, into the top-left corner of a larger
// RGB canvas.
#pragma once

#include <cstdint>

namespace zu {

// Converts the dense imgWidth x imgHeight NV12 image exactly as CvtNV12ToRGBNormQuantNeon
// does, except that output row y begins at pRgbU8 + y x 3 x canvasWidth: the
// canvasWidth - imgWidth pixels right of each image row and the canvas rows from imgHeight
// on are left as they were. Returns 0 after the info line "imgWidth: .. canvasWidth: ..
// widthMargin: ..". Returns -1 with an error line and nothing converted when a pointer is
// missing, or when the sizes are rejected: canvasWidth < imgWidth, imgHeight >
// canvasHeight, an odd imgHeight or canvasHeight, or any of the four below 0. An odd
// imgWidth is converted up to its last even column (whole 2 x 2 blocks only).
int32_t CvtNV12ToRGBNormQuantPaddingNeon(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t imgWidth,
                                         int32_t imgHeight, int32_t canvasWidth,
                                         int32_t canvasHeight, const float* mean,
                                         const float* std, uint8_t skipNormQuant, float normMin,
                                         float normSpan, float quantMax);

// Scalar reference twin of CvtNV12ToRGBNormQuantPaddingNeon: the same results, byte for
// byte (and the same lines under its own name).
int32_t CvtNV12ToRGBNormQuantPaddingScalar(const uint8_t* pYuv, uint8_t* pRgbU8,
                                           int32_t imgWidth, int32_t imgHeight,
                                           int32_t canvasWidth, int32_t canvasHeight,
                                           const float* mean, const float* std,
                                           uint8_t skipNormQuant, float normMin,
                                           float normSpan, float quantMax);

}  // namespace zu
