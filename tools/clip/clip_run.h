// The engine of `zu-facepp clip`: the frames of a clip through one library handle, frame
// after frame with increasing frame ids, as the camera process calls it, and what the run
// writes into DIR:
//   frames.jsonl   one line per frame processed, written as it is done:
//     {"frame": 12, "frameId": 12, "roll": 0, "boxes": "detected", "faces": [[l, t, r, b]],
//      "result": 0, "facesDone": 1, "scaleW": [0.7], "scaleH": [0.7],
//      "rectExpand": [[l, t, r, b]], "ms": 0.41}
//     "frame" the frame's index in the clip (from 0); "frameId" what the library got;
//     "boxes" where the faces came from: "file" (--faces), "none" (no line for the frame),
//     "detected" or "carried" (--detect-every: the boxes of the last detection); "result"
//     the first non-zero result of the frame's calls (with "meaning"), else 0; "scaleW",
//     "scaleH" and "rectExpand" those of the faces done; "ms" the library's time for the
//     frame's calls (one per ten faces), in milliseconds; with --format npy "row", the
//     faces.npy row of its first face.
//   faces/<frame>_<i>.png   face i of the frame (png), or faces.npy (npy): every face of
//     the run, rows in frame order;
//   strip.png      the first face of the frames over time (at most 32, evenly spread);
//   track.avi      (--track-video) the faces of every frame side by side, MJPEG;
//   summary.json   what the summary lines say.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"
#include "clip/clip_source.h"
#include "dataset/engines.h"
#include "formats/boxes_file.h"

namespace zu {
namespace tool {

struct ClipOptions {
    std::string outDir;
    FrameRange frames;
    int64_t firstFrameId = 0;  // frame k gets firstFrameId + k
    // The faces: the lines of --faces by frame, or the detector.
    std::map<int64_t, PhotoBoxes> facesByFrame;
    bool detect = false;
    int64_t detectEvery = 1;  // the detector on every k-th processed frame, boxes carried
    std::string cascade;
    int32_t roll = 0;  // of frames whose line gives none: 0..3, or kRollAuto with detect
    FaceFormat format = FaceFormat::kPng;
    bool trackVideo = false;
    bool trace = false;  // one trace section per frame (--tracing)
};

struct ClipSummary {
    std::string source;       // the clip as Describe() gives it
    int64_t frames = 0;       // processed
    int64_t faces = 0;        // faces done
    int64_t calls = 0;        // frame calls made on the handle
    double seconds = 0.0;     // from the first frame read to the last one's files written
    double medianMs = 0.0, p99Ms = 0.0, worstMs = 0.0;  // the library's time per call
    size_t dumps = 0;         // dumps the calls made the library write (with --dumpimg)
    int64_t refusedFrames = 0;  // frames with a non-zero result
    std::string firstRefusal;   // the line that explains the first one
    std::string fault;          // the clip's fault that ended the run early, else empty
    std::vector<std::string> notes;
};

// Runs the clip. Returns false and a message when the run cannot start or its files
// cannot be written (FacePreprocessInit's failure begins "FacePreprocessInit"); a fault
// of the clip mid-way ends the run with what was done kept, and is in summary->fault.
bool RunClip(ClipSource* source, const ClipOptions& options, ClipSummary* summary,
             std::string* error);

// The nearest-rank percentile p (0 to 100) of the values (sorted by the call); 0 for none.
double Percentile(std::vector<double>* values, double p);

}  // namespace tool
}  // namespace zu
