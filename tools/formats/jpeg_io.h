// JPEG reading and writing for the zu-facepp tool through libjpeg-turbo's TurboJPEG API.
//
// Decoding uses TurboJPEG's defaults: the accurate integer inverse DCT and smooth ("fancy")
// chroma upsampling, with no scaling. That is what Pillow does with the same libjpeg-turbo,
// so a JPEG gives the tool the same RGB bytes as Image.open(p).convert("RGB") in Python.
// Grey JPEGs come out with R = G = B; CMYK and YCCK ones are refused (their conversion to
// RGB is not defined by the file). The EXIF orientation tag is not applied (Pillow does
// not apply it either): the pixels are used as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/rgb_image.h"

namespace zu {
namespace tool {

// Largest width x height accepted by default, so that a forged header cannot make the
// decoder allocate gigabytes before it meets the pixel data (the photo loader passes its
// own limit).
constexpr uint64_t kMaxJpegPixels = uint64_t{16384} * 16384;

// true when the bytes start like a JPEG file (SOI marker followed by another marker).
bool IsJpeg(const uint8_t* data, size_t size);

// Decodes a whole JPEG file held in memory. A file that ends early (truncated) is an
// error; libjpeg's other warnings (such as stray bytes before a marker) are not, as in
// Pillow. false and the decoder's reason on failure (*out is then empty, or untouched when
// the header was refused). out's buffer is reused when it has the room.
//
// *refused, when given, tells whether the header's size was refused (above maxPixels, or
// empty), and that size.
struct JpegSizeRefusal {
    bool refused = false;
    int width = 0;
    int height = 0;
};
bool DecodeJpeg(const uint8_t* data, size_t size, RgbImage* out, std::string* error,
                uint64_t maxPixels = kMaxJpegPixels, JpegSizeRefusal* refused = nullptr);

enum class JpegSubsampling { k444, k422, k420, kGrey };

// Encodes RGB as baseline (or progressive) JPEG at quality 1..100. For tests and
// benchmarks that need JPEG inputs.
bool EncodeJpeg(const RgbImage& rgb, int quality, JpegSubsampling subsampling, bool progressive,
                std::vector<uint8_t>* out, std::string* error);

}  // namespace tool
}  // namespace zu
