// Small image helpers of the zu-facepp tool: RGB images, NV12 frames, and the conversion
// between them. Everything here is plain integer or IEEE double arithmetic (no libm beyond
// std::floor), so the same input gives the same bytes on every build.
#pragma once

#include <cstdint>
#include <string>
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
uint64_t Nv12Bytes(int stride, int strideHeight);

// RGB to NV12 with the BT.601 limited-range matrix (studio swing):
//   Y  =  16 + ( 65.481 R + 128.553 G +  24.966 B) / 255
//   Cb = 128 + (-37.797 R -  74.203 G + 112.000 B) / 255
//   Cr = 128 + (112.000 R -  93.786 G -  18.214 B) / 255
// Y per pixel; Cb and Cr once per 2 x 2 block from the block's mean R, G and B. Every value
// is rounded to nearest (halves up) and clamped to 0..255. An odd last column or row is
// dropped, so the frame is (width & ~1) x (height & ~1) with stride = width.
Nv12Frame RgbToNv12(const RgbImage& rgb);
// The same into *out, whose buffer is reused when it has the room (a worker converting many
// photos keeps one frame).
void RgbToNv12(const RgbImage& rgb, Nv12Frame* out);

// The instruction sets the conversion is compiled for: RgbToNv12 takes the widest the
// processor has. All give the same bytes; RgbToNv12With runs one (for the tests comparing
// them), false when the processor or the build does not have it.
enum class Nv12Isa { kBaseline, kAvx2, kAvx512 };
bool Nv12IsaAvailable(Nv12Isa isa);
bool RgbToNv12With(Nv12Isa isa, const RgbImage& rgb, Nv12Frame* out);

// The inverse matrix (for pictures of a frame only): R = 1.164 (Y - 16) + 1.596 (Cr - 128),
// G = 1.164 (Y - 16) - 0.392 (Cb - 128) - 0.813 (Cr - 128), B = 1.164 (Y - 16) + 2.017 (Cb
// - 128), rounded and clamped.
RgbImage Nv12ToRgb(const Nv12Frame& frame);

// Bilinear resampling with pixel-centre alignment; when shrinking by more than 2 the source
// is first box-filtered so that the result does not alias.
RgbImage ResizeRgb(const RgbImage& src, int width, int height);

// Turns the image counter-clockwise by quarterTurns x 90 degrees (0 to 3, others mod 4).
RgbImage RotateRgbCcw(const RgbImage& src, int quarterTurns);

// PNG or JPEG (anything stb_image reads) as RGB. false and a one-line message naming the
// file on failure: the system's reason when it cannot be opened or read, or that it is no
// regular file, or no readable PNG/JPEG image.
bool LoadRgbImage(const std::string& path, RgbImage* out, std::string* error);

// Writes dense RGB as PNG. false and a message on failure.
bool WriteRgbPng(const std::string& path, const uint8_t* rgb, int width, int height,
                 std::string* error);

}  // namespace tool
}  // namespace zu
