// Face boxes of many photos as JSON lines, one photo a line:
//   {"image": "photos/a.jpg", "roll": 1, "faces": [[left, top, right, bottom], ...]}
// with inclusive edges in the photo's pixels, and the quarter turns (0 to 3) the faces lie
// in: a photo turned counter-clockwise k times from upright has roll k, and the library's
// rotation turns its faces upright with that roll. "roll" may be left out. `zu-facepp detect` writes them, `zu-facepp
// batch --boxes` reads them; datasets that come with their own boxes are written in the
// same form. Other keys of a line are ignored, so a line may carry more (a label, a score).
// Also the plain photo lists of --list: one path a line, blank lines and lines starting
// with '#' skipped.
//
// Both are read a line at a time, each line at most kMaxBoxesLineBytes long (a photo with
// thousands of faces fits) and an "image" at most kMaxImageNameBytes, the longest path the
// system opens: a longer line is refused before it is held whole.
#pragma once

#include <string>
#include <vector>

#include "ZuFacePreprocess.h"
#include "common/json.h"

namespace zu {
namespace tool {

constexpr size_t kMaxBoxesLineBytes = size_t{1} << 20;
constexpr size_t kMaxImageNameBytes = 4096;

struct PhotoBoxes {
    std::string image;
    int32_t roll = -1;  // 0..3: the quarter turns the faces lie in; -1: the line gives none
    std::vector<Rect> faces;
    int64_t frame = -1;  // a clip's frame, from 0 ("frame"); -1: a photo
};

// {"image": ..., "roll": R, "faces": [[l, t, r, b], ...]} ("roll" when it is 0 to 3), a
// line of its own as JsonLine writes it.
Json BoxesJson(const PhotoBoxes& boxes);

// Parses one line; false and the reason when it is longer than kMaxBoxesLineBytes or no
// JSON object with a string "image" (of 1 to kMaxImageNameBytes bytes) and (if present) a
// "roll" of 0 to 3 and a "faces" array of four 32-bit integers each. A line without
// "faces" gives no faces.
bool ParseBoxesLine(const std::string& line, PhotoBoxes* out, std::string* error);

// Every line of a boxes file (blank lines skipped); false and "FILE:LINE: reason" on the
// first bad line (nothing of the file after it is read) or when the file cannot be read.
bool ReadBoxesFile(const std::string& path, std::vector<PhotoBoxes>* out, std::string* error);

// The faces of a clip's frames (`zu-facepp clip --faces`), one line a frame:
//   {"frame": 12, "roll": 0, "faces": [[left, top, right, bottom], ...]}
// "frame" from 0, each frame once; "roll" and "faces" as in a photo's line ("image" and
// other keys ignored). Lines of a boxes file given to batch may name a clip's frame so too,
// with "image" the clip.
bool ParseFrameBoxesLine(const std::string& line, PhotoBoxes* out, std::string* error);
// Every line of such a file in the order given; false and "FILE:LINE: reason" on the
// first bad line, a frame listed twice, or when the file cannot be read (lines are bounded
// as a boxes file's).
bool ReadFrameBoxesFile(const std::string& path, std::vector<PhotoBoxes>* out,
                        std::string* error);

// The photo paths of a list file; false and the reason when it cannot be read or a line
// is longer than kMaxBoxesLineBytes ("FILE:LINE: reason").
bool ReadListFile(const std::string& path, std::vector<std::string>* out, std::string* error);

}  // namespace tool
}  // namespace zu
