// PNG files of the tool: the face pictures, contact sheets and demo frames it writes, and
// PNGs read back (the bundled sample, pictures in the tests) through stb_image, which is
// built on every target. Photos from outside are never read here: photo_io.h reads them.
#pragma once

#include <cstdint>
#include <string>

#include "image/rgb_image.h"

namespace zu {
namespace tool {

// Reads a PNG file as 8-bit RGB (grey and palette expanded, alpha dropped). false and a
// one-line message naming the file: the system's reason when it cannot be read, or that
// it is no PNG file or no readable one.
bool ReadPng(const std::string& path, RgbImage* out, std::string* error);

// Writes dense RGB as PNG. false and a message on failure.
bool WriteRgbPng(const std::string& path, const uint8_t* rgb, int width, int height,
                 std::string* error);
// The same, with Fail (a ToolError) instead of false.
void WritePng(const std::string& path, const uint8_t* rgb, int width, int height);

}  // namespace tool
}  // namespace zu
