// The frames of a captured log: the "Input Dump" lines that the library writes for every
// frame call while its dump switch is on, read back from logcat text, the host stand-in's
// standard error or the standard error of Android's liblog where no log daemon runs
// ("<tag> <L> <MM-DD HH:MM:SS> <pid> <tid> <message>").
//
// The lines are read back with the very printf formats the library writes them with
// (ZuFacePreprocessDiagnostics.h): the head ZU_FACEPP_LOG_HEAD("I") with the operation
// NotFirstFramePreProcess, then ZU_FACEPP_INPUT_DUMP_FRAME_FORMAT or
// ZU_FACEPP_INPUT_DUMP_FACE_FORMAT. Whatever stands before "[I]" (logcat's date, pid, tid,
// priority and tag columns, "I/FacePreProcess: ", liblog's "FacePreProcess I <date> <time>
// <pid> <tid> ") is ignored, and so is every other line.
// The frame line
//   <prefix>Facepreprocess Input Dump,frameID:<id>, faceNum:<n>, witdh:<w>, height:<h>,
//   strideWidth:<sw>, strideHeight:<sh>, faceRoll:<roll>
// is followed by one line per face
//   <prefix>Facepreprocess Input Dump,faceId:<i>, faceRect:(<l>,<t>,<r>,<b>)
// A face line belongs to the latest frame of the same prefix that still waits for face i.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"

namespace zu {
namespace tool {

struct CapturedFrame {
    size_t line = 0;     // 1-based line of the frame line in the log
    std::string prefix;  // "" or "PP_DVQ_": heads the frame's dump names
    int64_t frameId = 0;
    int32_t faceNum = 0;
    int32_t width = 0, height = 0, strideWidth = 0, strideHeight = 0;
    int32_t faceRoll = 0;
    std::vector<Rect> faces;  // in face order, as many as the log holds

    // The number of face lines the frame must have: faceNum, at most 10, none below 1.
    size_t ExpectedFaces() const;
};

// Every frame of the log, in log order.
std::vector<CapturedFrame> ParseCaptureLog(const std::string& text);

}  // namespace tool
}  // namespace zu
