/*
 * Scales and turns RGB images, each time into a new image. ResizeRgb averages whole blocks before
 * a strong reduction and leaves the remaining factor to bilinear sampling. RotateRgbCcw and
 * RotateRectCcw follow the same pixel mapping, so a change to one must be made in the other or
 * rectangles no longer fit the turned image.
 */
#include "image/rgb_transform.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zu {
namespace tool {

namespace {

// Mean of f x f blocks (the last block of a row or column takes what is left).
RgbImage BoxShrink(const RgbImage& src, int f) {
    // Rounded up so that leftovers get a block: width 10 with f = 4 gives 3 blocks, the last 2
    // pixels wide.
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
            // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 3.
            for (int n = 0; n < 3; ++n) out.At(c, r)[n] = static_cast<uint8_t>((sum[n] + count / 2) / count);
        }
    }
    return out;
}

}  // namespace

RgbImage ResizeRgb(const RgbImage& input, int width, int height) {
    RgbImage shrunk;
    const RgbImage* src = &input;
    // Half the smaller ratio, so bilinear sampling still has a reduction of at least 2 to do. 4000
    // x 3000 to 500 x 500 gives min(8, 6) / 2 = 3 and an intermediate 1334 x 1000.
    int f = std::min(input.width / std::max(width, 1), input.height / std::max(height, 1)) / 2;
    if (f >= 2) {
        shrunk = BoxShrink(input, f);
        src = &shrunk;
    }
    RgbImage out(width, height);
    const double sx = static_cast<double>(src->width) / width;
    const double sy = static_cast<double>(src->height) / height;
    for (int r = 0; r < height; ++r) {
        // Maps pixel centres: from 4 rows to 2, row 0 samples at 0.5, midway between rows 0 and 1.
        // When enlarging, the first rows can fall below 0 and the last beyond the end, hence the
        // clamp.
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
    // % keeps the sign in C++, so -1 becomes 3: one clockwise turn is three counter-clockwise
    // ones.
    int q = ((quarterTurns % 4) + 4) % 4;
    RgbImage out = (q % 2 == 0) ? RgbImage(src.width, src.height) : RgbImage(src.height, src.width);
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            int dx = x, dy = y;
            switch (q) {
                // In an image 4 wide, the top right pixel (3, 0) goes to (0, 0).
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

Rect RotateRectCcw(Rect r, int width, int height, int quarterTurns) {
    for (int i = 0; i < (quarterTurns & 3); ++i) {
        // A quarter turn takes pixel (x, y) to (y, width - 1 - x).
        r = {r.top, width - 1 - r.right, r.bottom, width - 1 - r.left};
        // The next turn starts from the turned image, whose edges are exchanged. With width 4,
        // left 1, top 0, right 3, bottom 1 becomes 0, 0, 1, 2 after one turn.
        std::swap(width, height);
    }
    return r;
}

}  // namespace tool
}  // namespace zu
