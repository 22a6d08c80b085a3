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
// <pid> <tid> ") is ignored, and so is every other line but the damaged frame lines below.
// The frame line
//   <prefix>Facepreprocess Input Dump,frameID:<id>, faceNum:<n>, witdh:<w>, height:<h>,
//   strideWidth:<sw>, strideHeight:<sh>, faceRoll:<roll>
// is followed by one line per face
//   <prefix>Facepreprocess Input Dump,faceId:<i>, faceRect:(<l>,<t>,<r>,<b>)
// A face line belongs to the latest frame of the same prefix that still waits for face i.
//
// A line that holds "Facepreprocess Input Dump,frameID:" but does not read as a frame line
// (a field missing, no number, text out of place) is kept as an unreadable frame, and a
// frame line whose numbers do not fit the library's types, or that claims more than ten
// faces, keeps what is wrong with it: the library writes neither, so such a log cannot be
// replayed as the device ran it. Reading takes time in proportion to the log's length,
// whatever its lines hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"

namespace zu {
namespace tool {

// The library dumps at most INT32_MAX bytes of a frame; a face picture is a 112 x 112 BMP
// of 37686 bytes, and one of a few megabytes still gets its own message. Files of a dump
// folder are read no further than these.
constexpr uint64_t kMaxRawDumpBytes = INT32_MAX;
constexpr uint64_t kMaxFacePictureBytes = 16u << 20;

struct CapturedFrame {
    size_t line = 0;       // 1-based line of the frame line in the log
    bool readable = true;  // false: not even the frame ID could be read (problem says why)
    std::string problem;   // why the frame cannot be replayed; empty when it can
    std::string prefix;    // "" or "PP_DVQ_": heads the frame's dump names
    int64_t frameId = 0;
    int32_t faceNum = 0;
    int32_t width = 0, height = 0, strideWidth = 0, strideHeight = 0;
    int32_t faceRoll = 0;
    std::vector<Rect> faces;  // in face order, as many as the log holds

    // The number of face lines the frame must have: faceNum, at most 10, none below 1.
    size_t ExpectedFaces() const;
    // The file name of its raw dump: prefix + "facePreprocessIn_frameID_<id>.yuv".
    std::string RawDumpName() const;
    // The bytes its raw dump must hold at least: strideWidth x strideHeight x 3 / 2, a
    // negative stride counted as 0 (never more than 2^63).
    uint64_t RawDumpNeeds() const;
};

// Every frame of the log, in log order.
std::vector<CapturedFrame> ParseCaptureLog(const std::string& text);

}  // namespace tool
}  // namespace zu
