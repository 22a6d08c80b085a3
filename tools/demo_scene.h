// The demo frame: a 1920 x 1080 camera-like NV12 frame that holds a sample photo at
// several scales, places and turns, and the frame calls that process its faces (the
// library takes one face roll per call, so each roll value gets its own call).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "facepp_session.h"
#include "nv12_image.h"

namespace zu {
namespace tool {

constexpr int kDemoFrameWidth = 1920;
constexpr int kDemoFrameHeight = 1080;

// The face of examples/astronaut.png (512 x 512), inclusive edges.
constexpr Rect kAstronautFace = {177, 66, 271, 160};

struct DemoFace {
    FaceSpec spec;
    std::string what;  // one line: where the photo is and what the face exercises
};

struct DemoCall {
    int32_t faceRoll = 0;
    int64_t frameId = 0;
    std::vector<DemoFace> faces;
};

struct DemoScene {
    RgbImage rgb;       // the frame as composed, before the NV12 conversion
    Nv12Frame frame;    // what the library gets
    std::vector<DemoCall> calls;
};

// Builds the scene from `photo`, whose face lies at photoFace in photo coordinates.
DemoScene BuildDemoScene(const RgbImage& photo, Rect photoFace);

}  // namespace tool
}  // namespace zu
