// OUT/report.html of `zu-facepp replay --out OUT`: the replay's results as a page.
//
// On top, the frames, the faces, how many were compared, matched and differ, and the worst
// face. Then one folding section per frame: the frame (reduced) with every face rectangle
// (solid) and enlarged rectangle (rectExpand, dashed) drawn over it, and per face the
// desk's face, the device's, and where they differ a difference map (magnified, on a
// logarithmic colour scale, the first differing pixel marked) with that pixel's values;
// last the frame's log lines, folded away. Frames whose faces all match are folded into
// one line each (their pictures load when opened), so that a capture of hundreds of frames
// opens fast; frames that differ are open.
//
// The page is made from what the replay left in OUT (replay.json, each frame's
// results.json and face PNGs) and from the capture it names (the log and the dump
// folder's raw frames and face pictures). Its pictures go beside it: OUT/frame_<k>/
// frame.png (the reduced frame), device_<i>.png (the device's face, where it differs from
// the desk's face_<i>.png) and diff_<i>.png (112 x 112, shown magnified). A picture of the
// capture that cannot be read any more is left out with a note; a file that cannot be
// written ends the program (Fail).
//
// The difference map: per pixel d, the largest difference of its three bytes. d = 0 shows
// the desk's face in dim grey; d = 1 to 255 a colour of DifferenceColour, which no grey
// pixel has.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zu {
namespace tool {

// Writes OUT/report.html and its pictures from OUT/replay.json.
void WriteReplayPage(const std::string& outDir);

// The colour of a difference d (1 to 255) on the map: blue (1), cyan (4), green (16),
// yellow (64), red (255), in between linear in log2(d). Never grey (r, g, b never all
// equal).
std::array<uint8_t, 3> DifferenceColour(int d);

}  // namespace tool
}  // namespace zu
