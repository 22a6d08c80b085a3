// The contact sheet of `run` and `demo`: the frame with the faces' boxes drawn, and the faces.
#pragma once

#include <string>
#include <vector>

#include "image/rgb_image.h"
#include "report/run_report.h"

namespace zu {
namespace tool {

// The frame (shrunk by `shrink`) with every face rectangle (solid) and rectExpand (dashed)
// drawn in the face's colour and labelled by index, and the 112 x 112 faces beside it.
RgbImage ContactSheet(const RgbImage& frame, int shrink, const std::vector<FaceReport>& faces,
                      const std::string& title);

// One 112 x 112 face of a strip and the text under it.
struct StripTile {
    const uint8_t* rgb;
    std::string label;
};

// The faces in one row, each labelled, under the title (`zu-facepp clip`'s strip.png).
RgbImage FaceStrip(const std::vector<StripTile>& tiles, const std::string& title);

}  // namespace tool
}  // namespace zu
