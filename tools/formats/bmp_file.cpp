/*
 * Turns a BMP file into an RgbImage in two steps: the file is read whole into memory under a byte
 * limit, then decoded from there. The decoder checks signature, format, edge lengths and byte
 * count in that order, and each check makes the arithmetic of the next one sound. The image is
 * assigned only once all have passed.
 */
#include "formats/bmp_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/files.h"

namespace zu {
namespace tool {

namespace {

// Reads a little-endian number of at most 4 bytes, highest byte first: 36 01 00 00 (hex) gives
// 0x136 = 310. The cast to uint8_t keeps a byte from 0x80 up from being sign-extended. The caller
// ensures that the bytes exist.
uint32_t Le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

}  // namespace

bool DecodeBmp24(const std::string& b, const std::string& name, RgbImage* image,
                 std::string* error) {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
        *error = "'" + name + "' is no BMP file";
        return false;
    }
    const uint32_t offset = Le(b, 10, 4);
    const uint32_t rawWidth = Le(b, 18, 4);
    const int32_t rawHeight = static_cast<int32_t>(Le(b, 22, 4));
    if (Le(b, 14, 4) < 40 || Le(b, 26, 2) != 1 || Le(b, 28, 2) != 24 || Le(b, 30, 4) != 0) {
        *error = "'" + name + "' is no uncompressed 24-bit BMP";
        return false;
    }
    const bool bottomUp = rawHeight > 0;
    // Negating in 64-bit unsigned arithmetic also works for INT32_MIN, whose positive value does
    // not fit an int32_t; -480 gives 480.
    const uint64_t absHeight = bottomUp ? static_cast<uint64_t>(rawHeight)
                                        : uint64_t{0} - static_cast<uint64_t>(int64_t{rawHeight});
    // Must come before the casts to int32_t and the size product, which then stays far inside 64
    // bits.
    if (rawWidth > static_cast<uint32_t>(kMaxBmpEdge) ||
        absHeight > static_cast<uint64_t>(kMaxBmpEdge)) {
        *error = "'" + name + "' claims " + std::to_string(rawWidth) + " x " +
                 std::to_string(absHeight) + " pixels, more than the " +
                 std::to_string(kMaxBmpEdge) + " x " + std::to_string(kMaxBmpEdge) +
                 " read of a BMP";
        return false;
    }
    const int32_t width = static_cast<int32_t>(rawWidth);
    const int32_t height = static_cast<int32_t>(absHeight);
    // Rounds up to a multiple of 4: width 5 gives 15 + 3 = 18, cut to 16; width 4 stays at 12.
    const uint64_t rowSize = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
    if (offset < 54 || offset + rowSize * static_cast<uint64_t>(height) > b.size()) {
        *error = "'" + name + "' holds " + std::to_string(b.size()) + " bytes, fewer than its " +
                 std::to_string(width) + "x" + std::to_string(height) + " pixels need";
        return false;
    }
    *image = RgbImage(width, height);
    for (int32_t y = 0; y < height; ++y) {
        // With 3 bottom-up rows, y = 0 reads stored row 2.
        const size_t row = offset + static_cast<size_t>(bottomUp ? height - 1 - y : y) * rowSize;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* px = image->At(x, y);
            // Pixels are stored as B, G, R, so the order is reversed.
            px[0] = static_cast<uint8_t>(b[row + 3 * x + 2]);
            px[1] = static_cast<uint8_t>(b[row + 3 * x + 1]);
            px[2] = static_cast<uint8_t>(b[row + 3 * x]);
        }
    }
    return true;
}

bool ReadBmp24(const std::string& path, uint64_t maxBytes, RgbImage* image, std::string* error) {
    std::string b;
    uint64_t size = 0;
    switch (ReadRegularFile(path, maxBytes, &b, &size)) {
        case FileRead::kDone:
            return DecodeBmp24(b, path, image, error);
        case FileRead::kDirectory:
            *error = "'" + path + "' is a directory, not a file";
            return false;
        case FileRead::kNotRegular:
            *error = "'" + path + "' is not a regular file";
            return false;
        case FileRead::kTooLarge:
            *error = "'" + path + "' holds " + std::to_string(size) + " bytes, more than the " +
                     std::to_string(maxBytes) + " of a picture read here";
            return false;
        // Only these two cases reach the message built from errno below.
        case FileRead::kCannotOpen:
        case FileRead::kCannotRead:
            break;
    }
    *error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
}

}  // namespace tool
}  // namespace zu
