// Many photos through the library: the engines of `zu-facepp detect` (face boxes of every
// photo as JSON lines) and `zu-facepp batch` (every face of every photo as the phone's
// 112 x 112 RGB bytes, with a manifest).
//
// batch writes into DIR:
//   manifest.jsonl   when every listed photo is done: one line per face and one per photo
//                    that failed, the photos in list order, keys in this order:
//     {"image": "p/a.jpg", "face": 0, "roll": 1, "faceRect": [l, t, r, b], "rectExpand": [l, t, r, b],
//      "scaleW": 0.7, "scaleH": 0.70886075, "file": "faces/a_0.png"}
//     {"image": "p/b.jpg", "error": "unreadable", "message": "cannot read image ...: ..."}
//     {"image": "p/c.txt", "error": "not_an_image", "message": "..."}
//     {"image": "p/d.png", "error": "no_face", "message": "no face found in 'p/d.png'"}
//     {"image": "p/e.png", "error": "library", "message": "... face 3 ...", "result": 3,
//      "meaning": "a face is larger than the frame or narrower or shorter than 2 pixels"}
//   The library stops at a face it refuses; the faces before it are written and listed,
//   then the photo's failure line. "image" is the path as given; the floats are the
//   shortest text that reads back as the same 32-bit float (as in results.json).
//   Clips (clips.h) give lines per frame, with "frame" after "image", and clip-wide
//   failure lines without it; a clip's lines stand at its place in the list, its frames
//   in frame order.
//   manifest.journal.jsonl   while the run goes, and after a run that stopped before every
//                    photo was done: the same lines, in the order the photos (and a clip's
//                    frames) were done (npy: in list order); removed when manifest.jsonl
//                    is written
//   faces/<name>_<i>.png   (--format png) face i of the photo, 112 x 112 RGB (a clip's:
//                          faces/<name>/<frame>_<i>.png), or
//   faces.npy              (--format npy) all faces, uint8, shape (n, 112, 112, 3), rows in
//                          manifest order; "row" in the manifest instead of "file".
//
// The face files' names follow face_names.h; how the manifest is written and resumed,
// manifest.h. The library's handles: one per worker thread. A run that goes through its
// list (not one stopped by a signal) ends by writing DIR/index.html and DIR/pages/ from the
// manifest (report/dataset_page.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"
#include "detector/face_detect.h"

namespace zu {
namespace tool {

enum class FaceFormat { kPng, kNpy };

// The boxes of one frame of a clip given with boxes.
struct FrameBoxes {
    std::vector<Rect> faces;
    int32_t roll = -2;  // 0..3; other: the run's roll
};

struct BatchPhoto {
    std::string image;
    bool detect = false;      // find the faces with the detector
    std::vector<Rect> faces;  // else these
    int32_t roll = -2;        // 0..3 (or kRollAuto with detect); other: the run's roll
    // A recorded clip (clips.h): every --every-th frame with detect, else the frames
    // listed here.
    bool clip = false;
    std::map<int64_t, FrameBoxes> frames;
};

struct BatchOptions {
    std::string outDir;
    int32_t roll = 0;  // of photos that give none: 0..3, or kRollAuto with detection
    int jobs = 0;      // worker threads, each with one detector thread; 0: one per core
    FaceFormat format = FaceFormat::kPng;
    std::string cascade;          // detector cascade file; empty: the default
    bool progressBar = false;     // draw the progress line (statusFd is a terminal)
    int statusFd = 2;             // where the progress line goes
    bool stopOnInterrupt = true;  // SIGINT / SIGTERM: finish the photos in hand, then stop
    int64_t every = 1;            // clips: frames 0, every, 2 x every, ...
};

// A photo recorded with a failure line, this run or before.
struct BatchFailure {
    size_t listed = 0;  // its place among the distinct photos given
    std::string image;
    std::string kind;  // the manifest's "error": unreadable, not_an_image, no_face, library
    std::string message;
};

// Photos of each kind among the listed ones, this run's and those done before together
// (these as the manifest records them).
struct BatchCounts {
    size_t faces = 0;        // faces listed in the manifest
    size_t noFace = 0;       // photos in which no face was found
    size_t unreadable = 0;   // photos that could not be read
    size_t notAnImage = 0;   // files that are not a picture that can be decoded
    size_t library = 0;      // photos with a face the library refused
    size_t notAVideo = 0;    // clips that cannot be opened as a video
    size_t badClip = 0;      // clips cut short, without frames or whose size changes
};

struct BatchSummary {
    size_t listed = 0;         // distinct photos given
    size_t alreadyDone = 0;    // skipped: the manifest lists them
    size_t processed = 0;      // photos this run recorded (with faces or as failed)
    size_t faces = 0;          // faces written by this run
    BatchCounts all;           // every listed photo the manifest now records
    std::vector<BatchFailure> failures;  // every failure line, in the order of the list
    double seconds = 0.0;
    bool interrupted = false;  // stopped by a signal before every photo was done
    bool complete = false;     // every listed photo done, manifest.jsonl written
    int workers = 0;
    // Clips among the listed (counted in listed, processed and alreadyDone as one each
    // when done), and their frames: recorded by this run, and by runs before.
    size_t clips = 0;
    size_t framesProcessed = 0;
    size_t framesBefore = 0;
};

// Runs the batch. false and a message when it cannot run at all: DIR or its files cannot
// be made, read or written, the manifest or journal holds no lines this tool wrote or faces
// of the other format, the detector or a library handle cannot be made. Failures of single
// photos are recorded in the manifest and do not stop the run. Lines of the manifest or
// journal that had to be left out are named on statusFd as the run starts.
bool RunBatch(const std::vector<BatchPhoto>& photos, const BatchOptions& options,
              BatchSummary* summary, std::string* error);

struct DetectOptions {
    int32_t roll = 0;  // 0..3: the turn searched; kRollAuto: every turn
    int jobs = 0;
    std::string cascade;
    bool progressBar = false;
    int statusFd = 2;  // where the progress line goes
};

struct DetectSummary {
    size_t photos = 0;
    size_t faces = 0;
    size_t unusable = 0;  // photos that could not be read or decoded
    double seconds = 0.0;
};

// The boxes of every photo, one line each in the order given, written to `out` as they
// become ready: {"image": ..., "faces": [[l, t, r, b], ...]}; a photo that cannot be used
// gets "faces": [] and "error" / "reason" (the manifest's words), and a line on stderr.
bool RunDetect(const std::vector<std::string>& images, const DetectOptions& options, std::FILE* out,
               DetectSummary* summary, std::string* error);

// The worker threads for `work` items given --jobs: jobs, or one per core when jobs is 0;
// never more than the items, never fewer than one.
int WorkerCount(int jobs, size_t work);

}  // namespace tool
}  // namespace zu
