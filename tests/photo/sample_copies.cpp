/*
 * Loads one sample picture and derives mirrored or pasted copies of it, with rectangle helpers
 * that follow a region into a shifted or scaled copy. The picture helpers build a new image and
 * leave their source unchanged.
 */
#include "photo/sample_copies.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "formats/png_file.h"

namespace zutest {

using zu::tool::RgbImage;

RgbImage SamplePhoto() {
    RgbImage img;
    std::string error;
    EXPECT_TRUE(
        zu::tool::ReadPng(std::string(ZU_EXAMPLES_DIR) + "/astronaut.png", &img, &error))
        << error;
    return img;
}

RgbImage Mirror(const RgbImage& src) {
    RgbImage out(src.width, src.height);
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            std::copy_n(src.At(src.width - 1 - x, y), 3, out.At(x, y));
        }
    }
    return out;
}

RgbImage Paste(const RgbImage& src, int w, int h, int x0, int y0, uint8_t grey) {
    RgbImage out(w, h);
    std::fill(out.pixels.begin(), out.pixels.end(), grey);
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            // Offsets may be negative: with x0 = -10, source columns 0 to 9 are skipped.
            if (x0 + x >= 0 && x0 + x < w && y0 + y >= 0 && y0 + y < h) {
                std::copy_n(src.At(x, y), 3, out.At(x0 + x, y0 + y));
            }
        }
    }
    return out;
}

Rect Shift(Rect r, int dx, int dy) {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

Rect Scale(Rect r, int num, int den) {
    // Right and bottom are inclusive, so the edge one past them is scaled, then stepped back: 10
    // to 19 at 1/2 gives 5 to 9.
    return {r.left * num / den, r.top * num / den, (r.right + 1) * num / den - 1,
            (r.bottom + 1) * num / den - 1};
}

std::string RectText(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

}  // namespace zutest
