// The two picture types of the zu-facepp tool: interleaved RGB images and NV12 frames in
// the layout the library reads.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace zu {
namespace tool {

// Interleaved 8-bit R, G, B; rows of 3 x width bytes without gaps.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    RgbImage() = default;
    RgbImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3, 0) {}
    uint8_t* At(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
    const uint8_t* At(int x, int y) const {
        return &pixels[(static_cast<size_t>(y) * width + x) * 3];
    }
};

// NV12: strideHeight rows of stride luma bytes, then the interleaved chroma plane (U first)
// with the same row step, strideHeight / 2 rows. data holds stride x strideHeight x 3 / 2
// bytes (or more, for a raw file that carries extra bytes).
struct Nv12Frame {
    int width = 0;
    int height = 0;
    int stride = 0;
    int strideHeight = 0;
    std::vector<uint8_t> data;
};

// Bytes an NV12 frame with this geometry occupies: stride x strideHeight x 3 / 2.
inline uint64_t Nv12Bytes(int stride, int strideHeight) {
    return static_cast<uint64_t>(stride) * static_cast<uint64_t>(strideHeight) * 3u / 2u;
}

// v rounded to nearest (halves up) and clamped to 0..255.
inline uint8_t RoundClamp(double v) {
    const double r = std::floor(v + 0.5);
    if (r < 0.0) return 0;
    if (r > 255.0) return 255;
    return static_cast<uint8_t>(r);
}

}  // namespace tool
}  // namespace zu
