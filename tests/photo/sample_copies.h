// Copies of the sample photo that move, mirror and scale its one face, for the suites of
// the detector and of the dataset commands, and where the face lands in them.
#pragma once

#include <string>

#include "ZuFacePreprocess.h"
#include "image/rgb_image.h"

namespace zutest {

constexpr Rect kSampleFace = {177, 66, 271, 160};  // the face of examples/astronaut.png

// examples/astronaut.png (a failed read is a test failure and gives an empty image).
zu::tool::RgbImage SamplePhoto();
zu::tool::RgbImage Mirror(const zu::tool::RgbImage& src);
// `src` pasted at (x0, y0) onto a w x h plain grey canvas (parts outside are cut off).
zu::tool::RgbImage Paste(const zu::tool::RgbImage& src, int w, int h, int x0, int y0,
                         uint8_t grey = 90);

Rect Shift(Rect r, int dx, int dy);
// The rectangle of a picture scaled by num / den (its pixels' edges scaled).
Rect Scale(Rect r, int num, int den);
// "l,t,r,b", as --face takes it.
std::string RectText(const Rect& r);

}  // namespace zutest
