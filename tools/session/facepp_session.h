// Drives libZuFacePreprocess through its public C interface only: one handle, one frame
// call per Run, the results copied out.
#pragma once

#include <cstdint>
#include <vector>

#include "ZuFacePreprocess.h"
#include "image/rgb_image.h"

namespace zu {
namespace tool {

struct FaceRequest {
    Rect rect;
    uint32_t tag = 0;
};

struct FrameCall {
    int32_t result = 0;
    // Faces whose result record the library wrote (the first facesDone of the call).
    int facesDone = 0;
    std::vector<FacePreProcessFaceResult> records;  // one per face of the call
    std::vector<uint8_t> slots;                     // faces x 37632 bytes
};

// Meaning of a result code, from the table of the public header.
const char* InitResultMeaning(int32_t code);
const char* FrameResultMeaning(int32_t code);

class Session {
 public:
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // FacePreprocessInit; its result code.
    int32_t Init();
    // One NotFirstFramePreProcess call; faces.size() must be at most 10.
    FrameCall Run(Nv12Frame& frame, const std::vector<FaceRequest>& faces, int32_t faceRoll,
                  int64_t frameId);

 private:
    algoHandle* handle_ = nullptr;
};

}  // namespace tool
}  // namespace zu
