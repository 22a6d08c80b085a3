// Reading the library's picture dumps: uncompressed 24-bit BMP files.
#pragma once

#include <cstdint>
#include <string>

#include "image/rgb_image.h"

namespace zu {
namespace tool {

// The largest picture read: 65536 x 65536 pixels.
constexpr int32_t kMaxBmpEdge = 65536;

// Decodes a 24-bit uncompressed BMP held in `bytes` (rows bottom-up for a positive height,
// top-down for a negative one, each padded to a multiple of 4 bytes) into R, G, B. False
// with a reason naming `name` for anything else, a picture beyond kMaxBmpEdge a side, or
// fewer bytes than its headers announce; nothing is allocated before the sizes are checked.
bool DecodeBmp24(const std::string& bytes, const std::string& name, RgbImage* image,
                 std::string* error);

// Reads such a file: a regular file (a FIFO, device or directory is refused unread) of at
// most maxBytes bytes, then DecodeBmp24.
bool ReadBmp24(const std::string& path, uint64_t maxBytes, RgbImage* image, std::string* error);

}  // namespace tool
}  // namespace zu
