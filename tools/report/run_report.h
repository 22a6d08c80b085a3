// results.json of `run`, `demo` and `replay`: the frame calls and every face's result record.
#pragma once

#include <string>
#include <vector>

#include "image/rgb_image.h"
#include "session/facepp_session.h"

namespace zu {
namespace tool {

// One processed (or attempted) face, with where it came from.
struct FaceReport {
    int index = 0;       // across all calls of the run
    int call = 0;        // index of the frame call
    int32_t faceRoll = 0;
    FaceRequest face;
    bool done = false;   // the library wrote its result record and output slot
    FacePreProcessFaceResult result{};
    const uint8_t* rgb = nullptr;  // the 112 x 112 RGB face (output slot)
    std::string png;     // file name of the face PNG, empty if none was written
    std::string what;    // free text (demo)
};

struct CallReport {
    int64_t frameId = 0;
    int32_t faceRoll = 0;
    int faceNum = 0;
    int32_t result = 0;
    int facesDone = 0;
};

struct RunReport {
    std::string command;  // "run" or "demo"
    std::string source;   // input file
    int width = 0, height = 0, stride = 0, strideHeight = 0;
    std::vector<CallReport> calls;
    std::vector<FaceReport> faces;
    int32_t Result() const;  // the first non-zero call result, else 0
};

// The results.json text of the report.
std::string ToJson(const RunReport& report);

}  // namespace tool
}  // namespace zu
