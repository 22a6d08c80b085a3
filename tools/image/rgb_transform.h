// Resizing and quarter turns of RGB images (detector searches, demo scene, pictures).
#pragma once

#include "ZuFacePreprocess.h"
#include "image/rgb_image.h"

namespace zu {
namespace tool {

// Bilinear resampling with pixel-centre alignment; when shrinking by more than 2 the source
// is first box-filtered so that the result does not alias.
RgbImage ResizeRgb(const RgbImage& src, int width, int height);

// Turns the image counter-clockwise by quarterTurns x 90 degrees (0 to 3, others mod 4).
RgbImage RotateRgbCcw(const RgbImage& src, int quarterTurns);

// Where the rectangle (inclusive edges) of a width x height image lands when the image is
// turned as RotateRgbCcw turns it.
Rect RotateRectCcw(Rect r, int width, int height, int quarterTurns);

}  // namespace tool
}  // namespace zu
