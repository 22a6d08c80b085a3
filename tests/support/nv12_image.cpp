/*
 * Converts packed RGB to NV12 in two passes over the source, one for luma per pixel and one for
 * chroma per 2 x 2 block. Both work in double and round once, in ToByte.
 */
#include "support/nv12_image.h"

#include <cmath>

namespace zutest {

namespace {

uint8_t ToByte(double v) {
    // Halves go up, and the clamp comes before the cast because converting an out-of-range double
    // is undefined.
    const double r = std::floor(v + 0.5);
    return static_cast<uint8_t>(r < 0.0 ? 0.0 : (r > 255.0 ? 255.0 : r));
}

double Luma(const uint8_t* p) { return 16.0 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255.0; }
double Cb(const uint8_t* p) { return 128.0 + (-37.797 * p[0] - 74.203 * p[1] + 112.0 * p[2]) / 255.0; }
double Cr(const uint8_t* p) { return 128.0 + (112.0 * p[0] - 93.786 * p[1] - 18.214 * p[2]) / 255.0; }

}  // namespace

Nv12Image RgbToNv12(const uint8_t* rgb, int32_t width, int32_t height, int32_t rgbStride,
                    int32_t stride) {
    Nv12Image img;
    // Clearing the low bit turns 641 into 640; even sizes keep the second row and column of each
    // chroma block inside the source.
    img.width = width & ~1;
    img.height = height & ~1;
    // A positive stride is taken as given and must be at least the even width.
    img.stride = stride > 0 ? stride : img.width;
    img.data.assign(static_cast<size_t>(img.stride) * img.height * 3 / 2, 0);
    for (int32_t y = 0; y < img.height; ++y) {
        const uint8_t* row = rgb + static_cast<size_t>(y) * rgbStride;
        for (int32_t x = 0; x < img.width; ++x) {
            img.Y()[static_cast<size_t>(y) * img.stride + x] = ToByte(Luma(row + 3 * x));
        }
    }
    for (int32_t y = 0; y < img.height; y += 2) {
        const uint8_t* r0 = rgb + static_cast<size_t>(y) * rgbStride;
        const uint8_t* r1 = r0 + rgbStride;
        uint8_t* out = img.UV() + static_cast<size_t>(y / 2) * img.stride;
        for (int32_t x = 0; x < img.width; x += 2) {
            const uint8_t* q[4] = {r0 + 3 * x, r0 + 3 * x + 3, r1 + 3 * x, r1 + 3 * x + 3};
            double cb = 0.0, cr = 0.0;
            for (const uint8_t* p : q) {
                cb += Cb(p);
                cr += Cr(p);
            }
            // The mean is taken before rounding: 100, 100, 101, 101 gives 100.5, stored as 101.
            out[x] = ToByte(cb / 4.0);
            out[x + 1] = ToByte(cr / 4.0);
        }
    }
    return img;
}

}  // namespace zutest
