// RGB888 to NV12 with the BT.601 limited-range ("studio swing") matrix, for building test
// frames from photos. Independent of the library: double arithmetic, rounding to nearest.
//
// For R, G, B in 0..255:
//   Y  =  16 + ( 65.481 R + 128.553 G +  24.966 B) / 255     (16..235)
//   Cb = 128 + (-37.797 R -  74.203 G + 112.000 B) / 255     (16..240)
//   Cr = 128 + (112.000 R -  93.786 G -  18.214 B) / 255     (16..240)
// Y is computed per pixel; Cb and Cr per 2 x 2 block, as the mean of the four pixels' values
// (in double), so the chroma sits at the block centre. Each result is rounded to nearest and
// held to 0..255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zutest {

// An NV12 image: `height` luma rows, then `height` / 2 rows of interleaved U, V pairs, every
// row `stride` bytes (bytes beyond `width` in a row are 0).
struct Nv12Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> data;

    uint8_t* Y() { return data.data(); }
    const uint8_t* Y() const { return data.data(); }
    uint8_t* UV() { return data.data() + static_cast<size_t>(stride) * height; }
    const uint8_t* UV() const { return data.data() + static_cast<size_t>(stride) * height; }
};

// Converts `width` x `height` interleaved R, G, B pixels (rows `rgbStride` bytes apart).
// An odd last column or row is left out: the image gets the even size below. `stride` 0
// means `width` rounded down to even.
Nv12Image RgbToNv12(const uint8_t* rgb, int32_t width, int32_t height, int32_t rgbStride,
                    int32_t stride = 0);

}  // namespace zutest
