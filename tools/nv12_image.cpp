/*
 * Converts between interleaved RGB and NV12 and resizes and turns RGB images, all on the CPU and
 * one pixel at a time. The colour conversions and the bilinear step compute in double and pass
 * each result through RoundClamp, while the box filter averages in integers. Each public function
 * returns a new image or frame and leaves its input unchanged.
 */
#include "nv12_image.h"

#include <algorithm>
#include <cmath>

namespace zu {
namespace tool {

namespace {

// Halves go up: 2.5 becomes 3. The range is tested while the value is still a double, because
// converting one outside 0 to 255 to uint8_t is undefined.
uint8_t RoundClamp(double v) {
    double r = std::floor(v + 0.5);
    if (r < 0.0) return 0;
    if (r > 255.0) return 255;
    return static_cast<uint8_t>(r);
}

}  // namespace

uint64_t Nv12Bytes(int stride, int strideHeight) {
    // Widened before multiplying so the product cannot overflow int; 1920 x 1080 gives 3110400.
    return static_cast<uint64_t>(stride) * static_cast<uint64_t>(strideHeight) * 3u / 2u;
}

Nv12Frame RgbToNv12(const RgbImage& rgb) {
    Nv12Frame f;
    f.width = rgb.width & ~1;
    f.height = rgb.height & ~1;
    f.stride = f.width;
    f.strideHeight = f.height;
    f.data.assign(Nv12Bytes(f.stride, f.strideHeight), 0);
    uint8_t* y = f.data.data();
    uint8_t* uv = y + static_cast<size_t>(f.stride) * f.height;
    for (int r = 0; r < f.height; ++r) {
        for (int c = 0; c < f.width; ++c) {
            const uint8_t* p = rgb.At(c, r);
            // The weights add up to 219, so white gives 16 + 219 = 235 and black gives 16.
            double v = 16.0 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255.0;
            y[static_cast<size_t>(r) * f.stride + c] = RoundClamp(v);
        }
    }
    for (int r = 0; r < f.height; r += 2) {
        for (int c = 0; c < f.width; c += 2) {
            // Both sizes are even, so column c + 1 and row r + 1 exist for every block.
            const uint8_t* p00 = rgb.At(c, r);
            const uint8_t* p01 = rgb.At(c + 1, r);
            const uint8_t* p10 = rgb.At(c, r + 1);
            const uint8_t* p11 = rgb.At(c + 1, r + 1);
            double m[3];
            for (int n = 0; n < 3; ++n) m[n] = (p00[n] + p01[n] + p10[n] + p11[n]) / 4.0;
            // The weights of each chroma row add up to 0, so any grey gives 128.
            double cb = 128.0 + (-37.797 * m[0] - 74.203 * m[1] + 112.0 * m[2]) / 255.0;
            double cr = 128.0 + (112.0 * m[0] - 93.786 * m[1] - 18.214 * m[2]) / 255.0;
            // The block at column 2, row 4 lands in chroma row 2, bytes 2 and 3.
            uint8_t* q = uv + static_cast<size_t>(r / 2) * f.stride + c;
            q[0] = RoundClamp(cb);
            q[1] = RoundClamp(cr);
        }
    }
    return f;
}

RgbImage Nv12ToRgb(const Nv12Frame& frame) {
    RgbImage out(frame.width, frame.height);
    const uint8_t* y = frame.data.data();
    const uint8_t* uv = y + static_cast<size_t>(frame.stride) * frame.height;
    for (int r = 0; r < frame.height; ++r) {
        for (int c = 0; c < frame.width; ++c) {
            double yy = 1.164 * (y[static_cast<size_t>(r) * frame.stride + c] - 16);
            // Clearing the lowest bit finds the U byte of the pair: columns 4 and 5 both read
            // bytes 4 and 5.
            const uint8_t* q = uv + static_cast<size_t>(r / 2) * frame.stride + (c & ~1);
            double u = q[0] - 128.0;
            double v = q[1] - 128.0;
            uint8_t* p = out.At(c, r);
            p[0] = RoundClamp(yy + 1.596 * v);
            p[1] = RoundClamp(yy - 0.392 * u - 0.813 * v);
            p[2] = RoundClamp(yy + 2.017 * u);
        }
    }
    return out;
}

namespace {

// Mean of f x f blocks (the last block of a row or column takes what is left).
RgbImage BoxShrink(const RgbImage& src, int f) {
    // Rounds up, so a width of 10 with f = 4 gives 3 blocks, the last 2 pixels wide. No block is
    // empty, so count is at least 1.
    RgbImage out((src.width + f - 1) / f, (src.height + f - 1) / f);
    for (int r = 0; r < out.height; ++r) {
        for (int c = 0; c < out.width; ++c) {
            int sum[3] = {0, 0, 0};
            int count = 0;
            for (int y = r * f; y < std::min(src.height, r * f + f); ++y) {
                for (int x = c * f; x < std::min(src.width, c * f + f); ++x) {
                    const uint8_t* p = src.At(x, y);
                    for (int n = 0; n < 3; ++n) sum[n] += p[n];
                    ++count;
                }
            }
            for (int n = 0; n < 3; ++n) out.At(c, r)[n] = static_cast<uint8_t>((sum[n] + count / 2) / count);
        }
    }
    return out;
}

}  // namespace

RgbImage ResizeRgb(const RgbImage& input, int width, int height) {
    RgbImage shrunk;
    const RgbImage* src = &input;
    // Half the smaller whole-number ratio: 4000x3000 to 500x500 has ratios 8 and 6, so f is 3 and
    // the bilinear step still shrinks by at least 2. Below a ratio of 4 the box pass is skipped.
    int f = std::min(input.width / std::max(width, 1), input.height / std::max(height, 1)) / 2;
    if (f >= 2) {
        shrunk = BoxShrink(input, f);
        src = &shrunk;
    }
    RgbImage out(width, height);
    const double sx = static_cast<double>(src->width) / width;
    const double sy = static_cast<double>(src->height) / height;
    for (int r = 0; r < height; ++r) {
        // Halving puts row 0 at 0.5, midway between source rows 0 and 1. Doubling puts it at
        // -0.25, which is clamped to the edge.
        double fy = std::min(std::max((r + 0.5) * sy - 0.5, 0.0), src->height - 1.0);
        int y0 = static_cast<int>(fy);
        int y1 = std::min(y0 + 1, src->height - 1);
        double wy = fy - y0;
        for (int c = 0; c < width; ++c) {
            double fx = std::min(std::max((c + 0.5) * sx - 0.5, 0.0), src->width - 1.0);
            int x0 = static_cast<int>(fx);
            int x1 = std::min(x0 + 1, src->width - 1);
            double wx = fx - x0;
            for (int n = 0; n < 3; ++n) {
                double top = src->At(x0, y0)[n] * (1.0 - wx) + src->At(x1, y0)[n] * wx;
                double bot = src->At(x0, y1)[n] * (1.0 - wx) + src->At(x1, y1)[n] * wx;
                out.At(c, r)[n] = RoundClamp(top * (1.0 - wy) + bot * wy);
            }
        }
    }
    return out;
}

RgbImage RotateRgbCcw(const RgbImage& src, int quarterTurns) {
    // The % operator keeps the sign, so -1 needs the added 4 to become 3.
    int q = ((quarterTurns % 4) + 4) % 4;
    RgbImage out = (q % 2 == 0) ? RgbImage(src.width, src.height) : RgbImage(src.height, src.width);
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            int dx = x, dy = y;
            switch (q) {
                // In an image 4 wide, the top right pixel (3, 0) moves to (0, 0), the top left.
                case 1: dx = y; dy = src.width - 1 - x; break;
                case 2: dx = src.width - 1 - x; dy = src.height - 1 - y; break;
                case 3: dx = src.height - 1 - y; dy = x; break;
                default: break;
            }
            std::copy_n(src.At(x, y), 3, out.At(dx, dy));
        }
    }
    return out;
}

}  // namespace tool
}  // namespace zu
