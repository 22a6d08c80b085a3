/*
 * Walks one clip's frames in order on a worker, passing each wanted one to ProcessImage as a
 * one-off photo and its outcome to the recorder. A false return means a stop request or a refusing
 * recorder. A clip-wide fault returns true with the failure filled in, so callers must look at
 * both.
 */
#include "dataset/clip_job.h"

#include <memory>

#include "clip/clip_source.h"
#include "common/files.h"
#include "dataset/stop_signals.h"

namespace zu {
namespace tool {

bool ProcessClip(const ClipJob& job, const FaceDetector* detector, Session* session,
                 PhotoBuffers* buffers, const FrameRecorder& record, PhotoOut* failure) {
    const BatchPhoto& clip = *job.clip;
    std::unique_ptr<ClipSource> source;
    try {
        source = OpenVideoClip(clip.image);
    } catch (const ToolError& e) {
        // OpenVideoClip throws for either cause; the file check tells a file with a problem of its
        // own from one that is simply no video.
        failure->failure = RegularFileProblem(clip.image).empty() ? "not_a_video" : "unreadable";
        failure->message = e.what();
        return true;
    }
    // With boxes: the frames listed, and no further than the last of them.
    const int64_t last = clip.detect || clip.frames.empty() ? -1 : clip.frames.rbegin()->first;
    ClipFrame frame;
    for (int64_t next = 0; last < 0 || next <= last; ++next) {
        if (StopRequested()) return false;
        const bool sampled = next % job.every == 0;
        const auto boxes = clip.frames.find(next);
        const bool wanted = sampled && job.framesDone.count(next) == 0 &&
                            (clip.detect || boxes != clip.frames.end());
        std::string fault;
        // Unwanted frames still go through Next, since the source advances one frame per call and
        // next must keep pace with it.
        const ClipRead got = source->Next(&frame, !wanted, &fault);
        if (got == ClipRead::kEnd) break;
        if (got == ClipRead::kFault) {
            failure->failure = "bad_clip";
            failure->message = fault;
            return true;
        }
        if (!wanted) continue;
        BatchPhoto one;
        one.image = clip.image;
        one.detect = clip.detect;
        one.roll = clip.roll;
        if (!clip.detect) {
            // Without detect, wanted implies that boxes was found, so the iterator can be
            // dereferenced here.
            one.faces = boxes->second.faces;
            // A frame's roll of 2 replaces the clip's; the default -2 leaves the clip's in place.
            if (boxes->second.roll >= 0 && boxes->second.roll <= 3) one.roll = boxes->second.roll;
        }
        PhotoOut out;
        ProcessImage(one, frame.rgb, detector, session, job.roll, &buffers->frame, &out);
        // The messages name the frame: "no face found in 'c.avi' frame 12".
        const std::string quoted = "'" + clip.image + "'";
        const size_t at = out.message.find(quoted);
        if (at != std::string::npos) {
            out.message.insert(at + quoted.size(), " frame " + std::to_string(frame.index));
        }
        if (!record(frame.index, &out)) return false;
    }
    return true;
}

}  // namespace tool
}  // namespace zu
