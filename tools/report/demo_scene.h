// The demo frame: a 1920 x 1080 camera-like NV12 frame that holds a photo at several
// scales, places and turns, and the frame calls that process its faces (the library takes
// one face roll per call, so each roll value gets its own calls, of at most ten faces).
//
// Each copy keeps the photo's aspect ratio: its longer side gets the copy's size, and it is
// centred in the square slot of that size (a square photo fills the slot). One copy is
// placed from where its face is, so that the face reaches 4 pixels past the right frame
// border whatever the photo. A face that comes out smaller than 8 pixels in a copy, or that
// lies wholly outside the frame, is left out of the calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/rgb_image.h"
#include "session/facepp_session.h"

namespace zu {
namespace tool {

constexpr int kDemoFrameWidth = 1920;
constexpr int kDemoFrameHeight = 1080;

// The face of examples/astronaut.png (512 x 512), inclusive edges.
constexpr Rect kAstronautFace = {177, 66, 271, 160};

struct DemoFace {
    FaceRequest request;
    std::string what;  // one line: where the photo is and what the face exercises
};

struct DemoCall {
    int32_t faceRoll = 0;
    int64_t frameId = 0;
    std::vector<DemoFace> faces;
};

struct DemoScene {
    RgbImage rgb;     // the frame as composed, before the NV12 conversion
    Nv12Frame frame;  // what the library gets
    std::vector<DemoCall> calls;
    std::vector<std::string> leftOut;  // one line per face of a copy left out, and why
};

// Builds the scene from `photo`, whose faces lie at photoFaces in photo coordinates (at
// least one; the largest decides where the border-crossing copy goes).
DemoScene BuildDemoScene(const RgbImage& photo, const std::vector<Rect>& photoFaces);
inline DemoScene BuildDemoScene(const RgbImage& photo, Rect photoFace) {
    return BuildDemoScene(photo, std::vector<Rect>{photoFace});
}

}  // namespace tool
}  // namespace zu
