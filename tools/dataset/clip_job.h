// One recorded clip of a batch: its frames decoded one after the other (clip/clip_source.h:
// a video's frames as RGB, converted as a photo is), every --every-th with --detect or the
// frames its boxes lines name, each frame's faces through the worker's handle as a photo's
// are. A clip is a unit of work for one worker (its frames can only be decoded in order);
// its frames are the unit of the manifest: each frame's lines are recorded as soon as its
// faces are written, with "frame" after "image":
//   {"image": "v/c.avi", "frame": 12, "face": 0, "roll": 0, ..., "file": "faces/c/12_0.png"}
//   {"image": "v/c.avi", "frame": 13, "error": "no_face", "message": "no face found in 'v/c.avi' frame 13"}
// and a clip that cannot be read on gets one line without "frame", after the frames before
// the fault:
//   {"image": "v/c.avi", "error": "not_a_video", "message": "'v/c.avi' is not a video ..."}
//   {"image": "v/c.avi", "error": "bad_clip", "message": "'v/c.avi' ended after 29 of the 60 frames ..."}
// ("unreadable" when the file cannot be opened). Resuming skips the frames the manifest
// lists (the clip is decoded up to them, not processed again) and the clips with a
// clip-wide line.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "dataset/engines.h"
#include "dataset/photo_job.h"

namespace zu {
namespace tool {

struct ClipJob {
    const BatchPhoto* clip = nullptr;
    std::set<int64_t> framesDone;  // listed in the manifest
    int64_t every = 1;
    int32_t roll = 0;  // the run's
};

// Called for every frame processed with its outcome; false stops the clip (a fatal error).
using FrameRecorder = std::function<bool(int64_t frame, PhotoOut* out)>;

// Runs the clip's frames; false when the recorder stopped it or a stop was requested.
// A clip-wide failure goes to *failure (failure and message set) with the frames before it
// recorded; *failure is left empty when the clip was read to its end.
bool ProcessClip(const ClipJob& job, const FaceDetector* detector, Session* session,
                 PhotoBuffers* buffers, const FrameRecorder& record, PhotoOut* failure);

}  // namespace tool
}  // namespace zu
