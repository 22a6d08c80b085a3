// The picture dumps: uncompressed 24-bit BMP files, and the small NV12/NV21 to RGB
// converters that feed them.
//
// File layout (little-endian): a 14-byte file header ("BM", bfSize = 54 + height x
// rowSize, bfOffBits 54), a 40-byte information header (biWidth, positive biHeight,
// 1 plane, 24 bits, no compression, biSizeImage = height x rowSize), no colour table, then
// height rows of rowSize = 3 x width rounded up to a multiple of 4 bytes, the bottom row
// of the picture first, each pixel blue, green, red, the pad bytes 0.
//
// The converters serve the dumps only (the faces handed to the host come from
// kernels/nv12_rgb). They use the BT.601 limited-range matrix scaled by 1024, without a
// rounding term:
//   Y' = max(Y, 16), T = 1192 x Y' - 19072, u = U - 128, v = V - 128
//   R = T + 1634 v,  G = T - 833 v - 400 u,  B = T + 2066 u
//   each clamped to 0 .. 262143, then shifted right by 10.
// Source layout: width x height luma bytes, then the chroma plane with rows of width
// bytes holding interleaved pairs (U first in NV12, V first in NV21); luma row i uses
// chroma row i / 2, and the pair at column 2k serves columns 2k and 2k + 1.
// Memory contract: nothing outside width x height + width x ceil(height / 2) bytes is read,
// and nothing outside `yuvBytes` where a readable size is given. For an odd width the
// last column has only one byte of its pair inside the row, so it keeps the pair of the
// columns before it; a picture one pixel wide has no pair at all and is grey (u = v = 0).
// A luma row whose chroma row lies beyond a given readable size uses the last chroma row
// inside it, and grey when there is none.
#pragma once

#include <cstdint>
#include <string>

namespace zu {

// "No readable size given": the whole layout above is readable.
constexpr uint64_t kWholeYuvImage = UINT64_MAX;

// Writes buf as a 24-bit BMP named by BmpFileName(pathPrefix, width, height, reqId).
//   channel 1 (type 0 or 1): grey, width bytes per row; each value becomes three.
//   channel 3, type 0: interleaved R, G, B, 3 x width bytes per row.
//   channel 3, type 1: planar, three planes of width x height bytes (R, G, B).
// Rows are reordered one at a time through a single buffer of 3 x width bytes.
// Returns 0 when the file was written (write errors after the open are not detected);
// -1 without a file for a bad channel, type, null buf, a negative width or height, or a
// picture whose sizes do not fit the 32-bit header fields; -1 when the file cannot be
// created, or when the row buffer cannot be obtained (the file then holds the headers).
int32_t SaveBMPfile(const std::string& pathPrefix, const uint8_t* buf, int32_t width,
                    int32_t height, int32_t channel, uint32_t type, uint64_t reqId);

// Converts an NV12 (format 1) or NV21 (format 2) image to RGB in a buffer of its own and
// saves it with SaveBMPfile(pathPrefix, rgb, width, height, 3, 0, reqId). Returns -1
// without a line or a file for another format, a null yuv, a negative width or height, an RGB size
// 3 x width x height above INT32_MAX, no memory for it, or a readable size shorter than
// the luma plane; otherwise 0 (the BMP writer logs its own failures).
int32_t SaveYuvBMPfile(const std::string& pathPrefix, const uint8_t* yuv, int32_t width,
                       int32_t height, int32_t format, uint64_t reqId,
                       uint64_t yuvBytes = kWholeYuvImage);

// The two converters: yuv as laid out above into rgb (3 x width x height bytes, rows of
// 3 x width, R, G, B). Nothing happens for a width or height below 1.
void CvtNV12ToRGB(const uint8_t* yuv, uint8_t* rgb, int32_t width, int32_t height);
void CvtNV21ToRGB(const uint8_t* yuv, uint8_t* rgb, int32_t width, int32_t height);

// SaveYuvBMPfile with the path prefix dir + label + "_faceId_".
int32_t DumpYuvImage(const std::string& dir, const std::string& label, const uint8_t* yuv,
                     int32_t width, int32_t height, int32_t format, uint64_t reqId,
                     uint64_t yuvBytes = kWholeYuvImage);

}  // namespace zu
