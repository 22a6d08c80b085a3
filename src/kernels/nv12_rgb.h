// NV12 to interleaved RGB with per-channel normalisation and requantisation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zu {

// NEON kernel: 16-pixel blocks of two rows, the rest of each row pair through
// CvtNV12ToRGBRowTail. Returns 0, or -1 (with an error line) when a pointer is missing.
int32_t CvtNV12ToRGBNormQuantNeon(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t width,
                                  int32_t height, const float* mean, const float* std,
                                  uint8_t skipNormQuant, float normMin, float normSpan,
                                  float quantMax);

// Scalar reference twin of CvtNV12ToRGBNormQuantNeon: the same results, byte for byte.
int32_t CvtNV12ToRGBNormQuantScalar(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t width,
                                    int32_t height, const float* mean, const float* std,
                                    uint8_t skipNormQuant, float normMin, float normSpan,
                                    float quantMax);

// Per-channel factors of the normalisation, derived once per call in single precision:
// k = quantMax / normSpan; for channel n, with r = 1 / std[n] formed first,
// scale[n] = k x r and offset[n] = (r x mean[n] + normMin) x k.
// A normalised value is then v x scale[n] - offset[n].
void DeriveNormQuantParams(const float* mean, const float* std, float normMin, float normSpan,
                           float quantMax, float scale[3], float offset[3]);

// Converts `count` pixels of one row pair with the tail's own integer approximation.
// Advances *ppOut0 and *ppOut1 by 3 bytes per pixel. Reads count bytes of each luma row
// and the chroma pairs serving them (2 x ceil(count / 2) bytes); scale and offset are
// read only when skipNormQuant bit 0 is clear. Nothing happens when count is below 1.
void CvtNV12ToRGBRowTail(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pUV,
                         uint8_t** ppOut0, uint8_t** ppOut1, const float* scale,
                         const float* offset, int32_t count, uint8_t skipNormQuant);

namespace detail {

// The conversion after the argument checks, with output row y at pRgbU8 + y x outRowStep
// bytes: the dense forms pass 3 x width, a conversion into a wider canvas its own row step.
// Reads and writes as the dense form does, row by row; an odd last column or row is left
// untouched.
void CvtNV12ToRGBRowsNeon(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t width, int32_t height,
                          ptrdiff_t outRowStep, const float* mean, const float* std,
                          uint8_t skipNormQuant, float normMin, float normSpan, float quantMax);
// The forms of the vector blocks, all giving the same bytes: kBest is the one the kernels
// take (on x86-64 CPUs with AVX2, 32-pixel blocks for the plain conversion; the NEON blocks
// otherwise), kNeon the NEON blocks always.
enum class RowsForm { kBest, kNeon };
void CvtNV12ToRGBRowsForm(RowsForm form, const uint8_t* pYuv, uint8_t* pRgbU8, int32_t width,
                          int32_t height, ptrdiff_t outRowStep, const float* mean,
                          const float* std, uint8_t skipNormQuant, float normMin,
                          float normSpan, float quantMax);
void CvtNV12ToRGBRowsScalar(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t width,
                            int32_t height, ptrdiff_t outRowStep, const float* mean,
                            const float* std, uint8_t skipNormQuant, float normMin,
                            float normSpan, float quantMax);

// The normalised byte of value v of a channel with factors scale and offset: the float
// v x scale, minus offset, truncated toward zero and saturated like FCVTZS, then saturated
// to 0..255 (the per-pixel form that the scalar twin and the tail use).
uint8_t NormQuantByte(uint8_t v, float scale, float offset);

// Fills lut[n][v] = NormQuantByte(v, scale[n], offset[n]) for every value v of the three
// channels, in four float lanes with the same operations (NEON); returns whether all
// three tables are the identity.
bool BuildNormQuantTables(const float scale[3], const float offset[3], uint8_t lut[3][256]);

// Whether both pointers are given; when one is missing writes the error line
// "invalid param: pYuv(%p), pRgbU8(%p)" under the operation name `op`.
bool CheckNV12RGBPointers(const char* op, const uint8_t* pYuv, const uint8_t* pRgbU8);

}  // namespace detail

}  // namespace zu
