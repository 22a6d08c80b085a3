// Typed options shared by the commands: face rectangles and frame sizes. CLI11 converts
// and checks the values, so a bad one ends the parse with one line naming the option.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "detector/face_detect.h"
#include "session/facepp_session.h"

namespace zu {
namespace tool {

// Frame and photo edges beyond any camera's are refused.
constexpr int kMaxEdge = 16384;

// A file that can be opened for reading and is a regular one (not a folder, device or
// pipe); the message names the file and gives the system's reason.
CLI::Validator RegularFile();

// A repeatable option taking L,T,R,B (inclusive edges, 32-bit integers) or, withTag,
// also L,T,R,B,TAG (TAG a 32-bit unsigned integer). At most maxFaces occurrences.
CLI::Option* AddFaceOption(CLI::App* app, const std::string& name, std::vector<FaceRequest>* faces,
                           bool withTag, size_t maxFaces, const std::string& help);

// --roll: the face roll in quarter turns, 0 to 3 (0, 90, 180, 270 degrees
// counter-clockwise), or with allowAuto also "auto" (kRollAuto: the detector finds it).
CLI::Option* AddRollOption(CLI::App* app, int32_t* roll, bool allowAuto, const std::string& help);

// --max-pixels N: the largest photo decoded, width x height (photo_io.h's limit, checked
// from the file's header before its pixels are allocated).
CLI::Option* AddMaxPixelsOption(CLI::App* app);

// An option taking WxH, both 1 to kMaxEdge.
CLI::Option* AddSizeOption(CLI::App* app, const std::string& name,
                           std::pair<int32_t, int32_t>* size, const std::string& help);

}  // namespace tool
}  // namespace zu
