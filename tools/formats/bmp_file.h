// Reading the library's picture dumps: uncompressed 24-bit BMP files.
#pragma once

#include <string>

#include "image/rgb_image.h"

namespace zu {
namespace tool {

// Reads a 24-bit uncompressed BMP (rows bottom-up for a positive height, top-down for a
// negative one, each padded to a multiple of 4 bytes) into R, G, B. False with a reason
// in *error for anything else or a file shorter than its headers announce.
bool ReadBmp24(const std::string& path, RgbImage* image, std::string* error);

}  // namespace tool
}  // namespace zu
