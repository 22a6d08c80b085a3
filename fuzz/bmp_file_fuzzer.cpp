// The BMP reader that zu-facepp replay compares the device's face pictures with
// (DecodeBmp24, and ReadBmp24 on the input as a file).
//
// Input: the file's bytes.
// Checks: no crash, overflow or out-of-bounds read; a refusal gives a reason naming the
// file; a picture read is at most 65536 pixels a side with 3 bytes per pixel, and the
// same picture written again as a plain bottom-up BMP reads back to the same pixels.
// ReadBmp24 agrees with DecodeBmp24 and refuses a file above its byte limit unread.
#include <cstdint>
#include <string>

#include "formats/bmp_file.h"
#include "fuzz_support.h"

namespace {

using zu::tool::RgbImage;

void PutLe(std::string* b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

// A 54-byte-header, bottom-up 24-bit BMP of the picture.
std::string Written(const RgbImage& image) {
    const size_t row = (static_cast<size_t>(image.width) * 3 + 3) & ~size_t{3};
    std::string b(54 + row * static_cast<size_t>(image.height), '\0');
    b[0] = 'B';
    b[1] = 'M';
    PutLe(&b, 2, static_cast<uint32_t>(b.size()), 4);
    PutLe(&b, 10, 54, 4);
    PutLe(&b, 14, 40, 4);
    PutLe(&b, 18, static_cast<uint32_t>(image.width), 4);
    PutLe(&b, 22, static_cast<uint32_t>(image.height), 4);
    PutLe(&b, 26, 1, 2);
    PutLe(&b, 28, 24, 2);
    for (int y = 0; y < image.height; ++y) {
        char* out = &b[54 + row * static_cast<size_t>(image.height - 1 - y)];
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* px = image.At(x, y);
            out[3 * x] = static_cast<char>(px[2]);
            out[3 * x + 1] = static_cast<char>(px[1]);
            out[3 * x + 2] = static_cast<char>(px[0]);
        }
    }
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    RgbImage image;
    std::string error;
    const bool read = zu::tool::DecodeBmp24(bytes, "in.bmp", &image, &error);
    if (!read) {
        FUZZ_CHECK(error.find("'in.bmp'") != std::string::npos);
    } else {
        FUZZ_CHECK(image.width >= 0 && image.width <= zu::tool::kMaxBmpEdge);
        FUZZ_CHECK(image.height >= 0 && image.height <= zu::tool::kMaxBmpEdge);
        FUZZ_CHECK(image.pixels.size() ==
                   static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
        // Nothing read beyond the file: the picture is no larger than its bytes.
        FUZZ_CHECK(image.pixels.size() <= size);
        RgbImage again;
        FUZZ_CHECK(zu::tool::DecodeBmp24(Written(image), "again.bmp", &again, &error));
        FUZZ_CHECK(again.width == image.width && again.height == image.height &&
                   again.pixels == image.pixels);
    }

    // The same bytes as a file, once within the limit and once above it.
    const std::string& path = zufuzz::InputFile::Get().Hold(data, size);
    RgbImage fromFile;
    std::string fileError;
    FUZZ_CHECK(zu::tool::ReadBmp24(path, size, &fromFile, &fileError) == read);
    if (read) FUZZ_CHECK(fromFile.pixels == image.pixels);
    if (size > 0) {
        FUZZ_CHECK(!zu::tool::ReadBmp24(path, size - 1, &fromFile, &fileError));
        FUZZ_CHECK(fileError.find("bytes, more than the") != std::string::npos);
    }
    return 0;
}
