// Face finding for the zu-facepp tool: OpenCV's Haar cascade over a photo, giving the face
// rectangles that the tool then hands to the library. Only the tool uses it; the library
// knows nothing of it.
//
// The search, chosen on the sample photo and on 40-odd copies of it (shifted, scaled from
// 150 to 3072 pixels, mirrored, cropped, padded into larger frames, darkened, noisy,
// slightly turned, three faces side by side): every face found and no false one, and the
// neighbouring settings (one step of scale or neighbours either way) do as well. Its size
// was then measured on photos with faces that Debian packages ship, and on their quarter
// turns and enlargements to 2400 pixels (README, "The face detector"):
// - the frontal-face cascade "haarcascade_frontalface_alt2.xml" (fewer false faces than
//   the default cascade at the same sensitivity);
// - on the grey image (OpenCV's integer RGB to grey), shrunk with pixel-area averaging so
//   that its longer side is at most 800 pixels: a photo of any size costs about what an
//   800 px one does, and the false faces grow with the pixel count;
// - scale step 1.08, at least 6 neighbouring hits per face, faces of at least 24 pixels at
//   the searched size: a face of 1/33 of a large photo's longer side is the smallest the
//   search can hold, and those of 1/25 or more are found.
// Any turn (DetectAnyTurn): the shrunk photo is searched upright, and when that finds no
// face of at least 15 neighbouring hits (true faces measured 18 and up, false ones at most
// 12), in its other quarter turns too. A turned search counts only such sure faces, and a
// turn wins over the upright one only with more hits in all, so an upright photo keeps the
// faces it gives today, at the cost of one search.
// The boxes are mapped back to the photo's own pixels (inclusive edges, clamped to the
// photo) and sorted by left, top, right, bottom edge, so the same photo gives the same list
// in the same order on every run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"
#include "image/rgb_image.h"

namespace zu {
namespace tool {

struct FaceDetectParams {
    double scaleFactor = 1.08;
    int minNeighbors = 6;
    int minFace = 24;       // pixels at the searched size
    int turnedMinHits = 15; // neighbour hits of a face found in a turned search
    int searchEdge = 800;  // longer side of the searched image; 0 searches at full size
};

// The cascade file used when none is given: ZU_FACE_CASCADE from the environment, else the
// one found when the tool was built, else the usual install places.
std::string DefaultCascadePath();

// The roll asked of the detector: every quarter turn of the photo is searched and the one
// whose faces it is surest of taken.
constexpr int32_t kRollAuto = -1;

// Faces found in one quarter turn of a photo.
struct TurnFaces {
    int32_t roll = 0;         // the turn: faces lie turned counter-clockwise by roll x 90 deg
    std::vector<Rect> faces;  // sorted, in the photo's own pixels
    int score = 0;            // the cascade's neighbour hits, summed over the faces
    std::vector<int> hits;    // each face's neighbour hits, in the order of faces
};

struct SearchedPhoto;  // the photo in grey at the searched size

// One detector; not to be shared between threads (give each worker its own).
class FaceDetector {
 public:
    FaceDetector();
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    // Loads the cascade (DefaultCascadePath() when path is empty). false and a message that
    // names the file when it cannot be read or is no cascade, or when the tool was built
    // without OpenCV's object detection.
    bool Load(const std::string& path, std::string* error);

    // The faces of the photo, sorted; empty when none is found or nothing is loaded.
    // roll: the quarter turns counter-clockwise by which the photo's faces lie (roll k:
    // an upright face turned counter-clockwise k times); the photo is searched turned
    // back by as much. The boxes are in the photo's own pixels.
    std::vector<Rect> Detect(const RgbImage& photo, int32_t roll = 0) const;

    // The faces of the turn that the detector is surest of (see TurnFaces); the photo is
    // shrunk once and each of its four quarter turns searched.
    TurnFaces DetectAnyTurn(const RgbImage& photo) const;

    // The faces at roll 0..3 (as Detect, with the roll and the hits), or with kRollAuto
    // those of DetectAnyTurn.
    TurnFaces Find(const RgbImage& photo, int32_t roll) const;

    FaceDetectParams params;

 private:
    TurnFaces SearchTurn(const SearchedPhoto& photo, int32_t roll) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Threads OpenCV may use inside one Detect call (0: its default). Process-wide; callers
// that run a detector per worker thread set 1.
void SetDetectorThreads(int threads);

// Intersection over union of two inclusive rectangles (0 when either is empty).
double RectIoU(const Rect& a, const Rect& b);

}  // namespace tool
}  // namespace zu
