// Palette photos (PNG colour type 3, GIF) to RGB as Pillow's Image.convert("RGB") turns
// them: the file's colours, and for an index beyond them the grey of that index (Pillow's
// palette starts as a grey ramp), so that the tool and Python agree on every pixel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zu {
namespace tool {

class PhotoPalette {
 public:
    PhotoPalette() {
        for (int i = 0; i < 256; ++i) {
            rgb_[i][0] = rgb_[i][1] = rgb_[i][2] = static_cast<uint8_t>(i);
        }
    }
    void Set(int index, uint8_t r, uint8_t g, uint8_t b) {
        rgb_[index & 255][0] = r;
        rgb_[index & 255][1] = g;
        rgb_[index & 255][2] = b;
    }
    // n indices to n RGB pixels.
    void MapRow(const uint8_t* indices, size_t n, uint8_t* out) const {
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* c = rgb_[indices[i]];
            out[3 * i] = c[0];
            out[3 * i + 1] = c[1];
            out[3 * i + 2] = c[2];
        }
    }

 private:
    uint8_t rgb_[256][3];
};

}  // namespace tool
}  // namespace zu
