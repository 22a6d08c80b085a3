// One photo of a batch: read, find or take its faces, convert to NV12, run the library on
// its faces in calls of at most ten, and write the face pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"
#include "dataset/engines.h"
#include "image/rgb_image.h"

namespace zu {
namespace tool {

class FaceDetector;
class Session;

struct FaceOut {
    Rect rect{};
    FacePreProcessFaceResult record{};
    std::vector<uint8_t> rgb;  // the 112 x 112 RGB face
    std::string file;          // "faces/<name>_<i>.png" (png format)
};

struct PhotoOut {
    std::string failure;  // "unreadable", "not_an_image", "no_face", "library"; empty if none
    std::string message;  // for a person, naming the photo
    int32_t result = 0;   // "library": the call's result
    int32_t roll = 0;     // the roll the faces were processed with (found, with kRollAuto)
    std::vector<FaceOut> faces;  // the faces done, in order
    // Reading the photo was interrupted by a signal (a stop): nothing is recorded for it,
    // so that the next run does it.
    bool interrupted = false;
};

// A worker's buffers, kept from photo to photo: same-sized photos then cost no allocation
// and no clearing of megabytes (every byte of them is written for each photo).
struct PhotoBuffers {
    std::vector<uint8_t> file;
    RgbImage rgb;
    Nv12Frame frame;
};

// The photo's faces, or its failure. The library stops at a face it refuses (the ones
// before it are complete): the photo is then recorded as failed there, with the faces done
// so far. detector may be null when the photo comes with its boxes. roll: the photo's own
// when it gives one, else this (kRollAuto: found by the detector).
PhotoOut ProcessPhoto(const BatchPhoto& photo, const FaceDetector* detector, Session* session,
                      int32_t roll, PhotoBuffers* buffers);
// The same for a photo already decoded into rgb (a clip's frame), into *out; *frame is the
// NV12 buffer the calls use.
void ProcessImage(const BatchPhoto& photo, const RgbImage& rgb, const FaceDetector* detector,
                  Session* session, int32_t roll, Nv12Frame* frame, PhotoOut* out);

// Writes the face as dir + file through a temporary name in the same folder, then renames
// it into place, so that a face file is either whole or absent.
bool WriteFacePng(const std::string& dir, const std::string& file, const uint8_t* rgb,
                  std::string* error);

}  // namespace tool
}  // namespace zu
