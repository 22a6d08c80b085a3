// Per-frame driver internals: the wide-frame prefix and the image test of the frame.
// NotFirstFramePreProcess (driver.cpp) is built from these and the face rectangles of
// face_crop.h; tests and the fuzzer reach them directly.
#pragma once

#include <cstdint>

#include "ZuFacePreprocess.h"

namespace zu {

// "PP_DVQ_" when strideWidth, taken as unsigned 32-bit, is greater than 640; else "".
const char* WideFramePrefix(int32_t strideWidth);

// The image test of the frame. Beside the host-compatible 32-bit test
// (dataSize >= strideWidth x strideHeight x 3 / 2, product wrapping, halving by a shift)
// the frame must be one the crop can read safely: width and height at least 1,
// strideWidth >= width, strideHeight >= height, and dataSize at least
// strideWidth x (height + height / 2) in 64 bits. The crop reads luma rows 0 .. height - 1
// and, strideWidth x height bytes after pData, chroma rows 0 .. height / 2 - 1, each at
// most width bytes: all inside that size.
bool FrameIsUsable(const FacePreProcessImage& frame);

}  // namespace zu
