// RGB to NV12 and back, for the tool's frames. Plain integer or IEEE double arithmetic (no
// libm beyond std::floor), so the same input gives the same bytes on every build.
#pragma once

#include "image/rgb_image.h"

namespace zu {
namespace tool {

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
// - 128), rounded and clamped. The chroma plane starts after strideHeight rows, as the
// library reads it.
RgbImage Nv12ToRgb(const Nv12Frame& frame);

}  // namespace tool
}  // namespace zu
