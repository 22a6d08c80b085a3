// The frames of a recorded clip, one after the other, as NV12 frames in the library's
// layout: a video file (or a numbered image sequence) decoded through OpenCV's videoio and
// converted by the tool's RGB to NV12 conversion, or a raw file of many NV12 frames.
//
// Video files are opened with OpenCV's FFmpeg reader, else its own MJPEG reader; a path
// holding one "%d" or "%0Nd" (frames/f_%04d.png) names an image sequence, read by
// OpenCV's image-sequence reader. OpenCV's and FFmpeg's own log lines are silenced: every
// fault is told by the tool, in one line naming the file and the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/raw_frame.h"
#include "image/rgb_image.h"

namespace zu {
namespace tool {

// --frames A:B[:STEP]: frames A, A + STEP, ... below B (B left out: to the end), from 0.
struct FrameRange {
    int64_t first = 0;
    int64_t end = -1;  // -1: to the end of the clip
    int64_t step = 1;
    bool Holds(int64_t frame) const {
        return frame >= first && (end < 0 || frame < end) && (frame - first) % step == 0;
    }
    // "A:B:STEP" as given, for messages.
    std::string text = "0:";
};

// Parses A:B[:STEP] (A or B may be left out; STEP at least 1); false and the reason.
bool ParseFrameRange(const std::string& text, FrameRange* out, std::string* error);

// What reading a frame gave.
enum class ClipRead {
    kFrame,  // the next frame
    kEnd,    // the clip ended where it should
    kFault,  // the clip is unusable from here on: a line in message
};

struct ClipFrame {
    int64_t index = -1;  // in the clip, from 0
    Nv12Frame nv12;
    RgbImage rgb;        // a video's decoded picture (empty for raw NV12 clips)
};

class ClipSource {
 public:
    virtual ~ClipSource() = default;
    // The next frame into *frame (buffers reused); kEnd or kFault (and *message) when there
    // is none. skip: the frame is not wanted, only passed over (not converted).
    virtual ClipRead Next(ClipFrame* frame, bool skip, std::string* message) = 0;
    // Frames the file holds, as far as it says (-1 when it does not).
    virtual int64_t StatedFrames() const = 0;
    // Frames per second the file states; 0 when it states none (raw NV12).
    virtual double Fps() const = 0;
    // "'c.avi' (FFMPEG reader)", "'cap.nv12' (30 frames: 640x480 NV12 frame ...)": for the summary.
    virtual std::string Describe() const = 0;
    // The file (or pattern) as given.
    virtual const std::string& Path() const = 0;
};

// A raw NV12 file of many frames of the layout (its index is ignored). Fails with a
// ToolError naming the sizes when the file does not hold a whole number of frames.
std::unique_ptr<ClipSource> OpenRawClip(const RawFrameLayout& layout);

// A video file or an image-sequence pattern. Fails with a ToolError when it is not a video
// OpenCV can read, or the tool was built without OpenCV's videoio.
std::unique_ptr<ClipSource> OpenVideoClip(const std::string& path);

// Whether path names an image sequence ("%d" or "%0Nd" once, no other '%').
bool IsImageSequencePattern(const std::string& path);

// Whether the path's extension is one of a video file's (avi, mp4, mov, mkv, webm, ...;
// any case): how batch tells clips from photos.
bool HasVideoExtension(const std::string& path);

}  // namespace tool
}  // namespace zu
