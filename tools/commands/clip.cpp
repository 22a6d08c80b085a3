// zu-facepp clip: a recorded clip as the camera: every frame of a video file (or of a raw
// NV12 capture of many frames) through one library handle, frame after frame with
// increasing frame ids, the faces from a file of boxes per frame or from the detector.
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/stderr_filter.h"
#include "clip/clip_run.h"
#include "clip/clip_source.h"
#include "common/files.h"
#include "formats/boxes_file.h"
#include "formats/raw_frame.h"

namespace zu {
namespace tool {

namespace {

// Checks the options of a clip run, gathers them in a ClipOptions and hands it with an open frame
// source to RunClip, which does the work. Execute first settles what can be judged from the
// arguments and the boxes file, then has OpenSource choose between a video and a raw capture.
// Afterwards it prints the summary and turns the outcome into an exit code, in which a fault of
// the input outranks frames the library refused. The members are filled by the parser, so Execute
// relies on parsing being over.
class ClipCommand : public Command {
 public:
    ClipCommand(CLI::App* app, Switches* switches);
    std::string OutDir() const override { return out_; }
    int Execute() override;

 private:
    std::unique_ptr<ClipSource> OpenSource() const;
    void PrintSummary(int fd, const ClipSummary& s) const;

    std::string video_;
    std::string nv12_;
    std::pair<int32_t, int32_t> size_{0, 0};
    int32_t stride_ = 0;
    int32_t strideHeight_ = 0;
    std::string layout_ = "packed";
    std::string faces_;
    bool detect_ = false;
    int64_t detectEvery_ = 1;
    std::string cascade_;
    int32_t roll_ = 0;
    std::string frames_;
    int64_t frameId_ = 0;
    std::string out_;
    std::string format_ = "png";
    bool trackVideo_ = false;
    // Kept so that OpenSource can ask whether the option was given; the 0 in stride_ and
    // strideHeight_ is never used as a size.
    CLI::Option* strideOption_ = nullptr;
    CLI::Option* strideHeightOption_ = nullptr;
    const Switches* switches_;
};

// The switches are stored as a pointer and read in Execute, after parsing has set them, so they
// must outlive this command.
ClipCommand::ClipCommand(CLI::App* app, Switches* switches) : switches_(switches) {
    app->footer(
        "Writes DIR/frames.jsonl (one line per frame processed), DIR/faces/<frame>_<i>.png (or "
        "DIR/faces.npy), DIR/strip.png, DIR/summary.json and with --track-video DIR/track.avi.\n"
        "Exit codes of clip: 0 every frame done; 1 the library returned a non-zero result for a "
        "frame, or made no handle, or dumps were asked for and the dump folder is not writable; "
        "2 unusable arguments or input: a file that is no video, a clip cut short, without "
        "frames or whose size changes, a raw file that is no whole number of frames (the frames "
        "before the fault are kept).");
    CLI::Option* video =
        app->add_option("video", video_,
                        "video file (AVI, MP4, MKV, ... as OpenCV's videoio reads them), or a "
                        "numbered image sequence: frames/f_%04d.png");
    CLI::Option* nv12 =
        app->add_option("--nv12", nv12_,
                        "raw NV12 file of many frames of stride x stride-height x 3 / 2 bytes "
                        "each: luma plane, then interleaved U,V")
            ->check(RegularFile());
    CLI::Option* size = AddSizeOption(app, "--size", &size_, "frame size of --nv12");
    strideOption_ =
        app->add_option("--stride", stride_, "row step in bytes of both planes (default: width)")
            ->check(CLI::Range(1, kMaxEdge));
    strideHeightOption_ =
        app->add_option("--stride-height", strideHeight_,
                        "the frames' strideHeight (default: height); see run --help")
            ->check(CLI::Range(1, kMaxEdge));
    CLI::Option* layout =
        app->add_option("--layout", layout_,
                        "where each frame's chroma plane lies: packed (default) or padded, as "
                        "in run")
            ->check(CLI::IsMember({"packed", "padded"}));
    // Together with the loop below, --nv12 and --size require each other, and the layout options
    // are refused for a video, which has no use for them.
    nv12->excludes(video)->needs(size);
    for (CLI::Option* o : {size, strideOption_, strideHeightOption_, layout}) o->needs(nv12);
    CLI::Option* faces =
        app->add_option("--faces", faces_,
                        "the faces per frame, one JSON line a frame: {\"frame\": N, \"roll\": R, "
                        "\"faces\": [[left, top, right, bottom], ...]} (frames without a line: "
                        "no faces)")
            ->check(RegularFile());
    CLI::Option* detect = app->add_flag("--detect", detect_, "find the faces with the detector");
    // One source of faces at most: CLI11 applies an exclusion in both directions, and Execute
    // refuses the case where neither is given.
    detect->excludes(faces);
    // The step counts processed frames, not frames of the clip: with --frames 0:100:10 and a step
    // of 3, detections lie 30 clip frames apart.
    app->add_option("--detect-every", detectEvery_,
                    "the detector on every k-th frame processed, its boxes (and roll) carried "
                    "to the frames between (default 1: every frame)")
        ->check(CLI::Range(int64_t{1}, int64_t{1} << 40))
        ->needs(detect);
    app->add_option("--cascade", cascade_, "OpenCV cascade file for --detect")
        ->check(RegularFile())
        ->needs(detect);
    AddRollOption(app, &roll_, true,
                  "face roll in quarter turns (0 to 3) of the frames whose line gives none; "
                  "auto with --detect: the detector finds it at each detection");
    app->add_option("--frames", frames_,
                    "frames A, A + STEP, ... below B, from 0 (A:B[:STEP]; A or B may be left "
                    "out: 10: is frame 10 to the end)");
    // The upper bound of 2^62 leaves room for the sum N + k in 64 bits: it cannot overflow for any
    // frame number k below 2^62. With --frame-id 100, frame 3 gets id 103.
    app->add_option("--frame-id", frameId_, "frame id of frame 0; frame k gets N + k (default 0)")
        ->check(CLI::Range(int64_t{0}, int64_t{1} << 62));
    app->add_option("--out", out_, "output folder (created)")->required();
    app->add_option("--format", format_, "png (default): one file per face; npy: one faces.npy")
        ->check(CLI::IsMember({"png", "npy"}));
    app->add_flag("--track-video", trackVideo_,
                  "also DIR/track.avi: the faces of each frame side by side (MJPEG)");
    AddSwitchOptions(app, switches);
}

// Execute has already made sure that exactly one of the two paths is set, so an empty nv12_ means
// there is a video path.
std::unique_ptr<ClipSource> ClipCommand::OpenSource() const {
    if (nv12_.empty()) return OpenVideoClip(video_);
    RawFrameLayout layout;
    layout.path = nv12_;
    layout.width = size_.first;
    layout.height = size_.second;
    // An option that was not given falls back to the frame size, which means rows without padding
    // and a chroma plane right after the last luma row.
    layout.stride = strideOption_->count() != 0 ? stride_ : layout.width;
    layout.strideHeight = strideHeightOption_->count() != 0 ? strideHeight_ : layout.height;
    layout.chroma =
        layout_ == "padded" ? ChromaPlacement::kAfterStrideHeight : ChromaPlacement::kAfterHeight;
    // Only now are stride and width both known; a row step shorter than the row would make rows
    // overlap. The height is checked in the same way below.
    if (layout.stride < layout.width) {
        Fail("--stride " + std::to_string(layout.stride) + ": must be from the width (" +
             std::to_string(layout.width) + ") to " + std::to_string(kMaxEdge));
    }
    if (layout.strideHeight < layout.height) {
        Fail("--stride-height " + std::to_string(layout.strideHeight) +
             ": must be from the height (" + std::to_string(layout.height) + ") to " +
             std::to_string(kMaxEdge));
    }
    return OpenRawClip(layout);
}

int ClipCommand::Execute() {
    // True when neither input is given, and also when both are, so past this point there is
    // exactly one.
    if (video_.empty() == nv12_.empty()) {
        Fail("clip: give a video file, or raw NV12 frames with --nv12 FILE --size WxH");
    }
    if (faces_.empty() && !detect_) Fail("clip: give the faces with --faces FILE, or --detect");
    // With boxes from a file no detector runs, so nothing could find the roll that auto asks for.
    if (roll_ == kRollAuto && !detect_) Fail("clip: --roll auto needs --detect");
    ClipOptions options;
    std::string error;
    // Without --frames the range keeps the default of ClipOptions and nothing is parsed.
    if (!frames_.empty() && !ParseFrameRange(frames_, &options.frames, &error)) {
        Fail("--frames: " + error);
    }
    if (!faces_.empty()) {
        std::vector<PhotoBoxes> lines;
        if (!ReadFrameBoxesFile(faces_, &lines, &error)) Fail(error);
        // Frames are looked up by number, so the lines need no order. Storing by key means that
        // the last line would win if two had the same frame. The key is a plain integer, read
        // before the move takes the line's contents.
        for (PhotoBoxes& b : lines) options.facesByFrame[b.frame] = std::move(b);
    }
    // Opened after the checks above, so a bad option or boxes file is reported before the clip is
    // touched.
    std::unique_ptr<ClipSource> source = OpenSource();
    options.outDir = out_;
    options.firstFrameId = frameId_;
    options.detect = detect_;
    options.detectEvery = detectEvery_;
    options.cascade = cascade_;
    options.roll = roll_;
    options.format = format_ == "npy" ? FaceFormat::kNpy : FaceFormat::kPng;
    options.trackVideo = trackVideo_;
    options.trace = switches_->tracing;

    ClipSummary s;
    // The messages below are written to this descriptor with dprintf, past the buffering of stdio.
    const int status = StderrFilter::ToolFd();
    if (!RunClip(source.get(), options, &s, &error)) {
        // A handle the library will not make is its result, not the arguments.
        if (error.rfind("FacePreprocessInit", 0) == 0) {
            // The test for a leading FacePreprocessInit separates a library result, exit code 1,
            // from all other errors, which go to Fail.
            dprintf(status, "zu-facepp: %s\n", error.c_str());
            return 1;
        }
        Fail(error);
    }
    // Printed before the fault is looked at, so a clip that breaks off halfway still reports the
    // frames that were done.
    PrintSummary(status, s);
    // A fault in the input decides the exit code even when frames were refused too; the refusals
    // and the dump check are then skipped.
    if (!s.fault.empty()) {
        dprintf(status, "zu-facepp: %s\n", s.fault.c_str());
        return 2;
    }
    int rc = 0;
    if (s.refusedFrames > 0) {
        dprintf(status, "zu-facepp: %s\n", s.firstRefusal.c_str());
        // The first refusal is quoted in full above; a total is added when there are others, since
        // a lone one needs no count.
        if (s.refusedFrames > 1) {
            dprintf(status, "zu-facepp: %lld frames with a non-zero result in all (frames.jsonl)\n",
                    static_cast<long long>(s.refusedFrames));
        }
        rc = 1;
    }
    // The code so far goes in with the number of dumps, and the result of the dump check is what
    // the command returns.
    return CheckDumpsWritten(*switches_, s.dumps, rc);
}

// What was done, one fact a line: frames, faces and calls on the one handle, the time the
// library took per call, then the notes and where every frame is listed.
void ClipCommand::PrintSummary(int fd, const ClipSummary& s) const {
    // The casts match %lld whatever type the counters have. The rate is frames over seconds, 300
    // frames in 12 s giving 25.0, and 0.0 when no time was measured, to avoid a division by zero.
    dprintf(fd,
            "zu-facepp clip: %lld frame%s of %s: %lld faces, %lld calls on one handle; %.2f s, "
            "%.1f frames/s\n",
            static_cast<long long>(s.frames), s.frames == 1 ? "" : "s", s.source.c_str(),
            static_cast<long long>(s.faces), static_cast<long long>(s.calls), s.seconds,
            s.seconds > 0 ? static_cast<double>(s.frames) / s.seconds : 0.0);
    // Without a call there are no times to give a median or percentile of, so the line is left
    // out.
    if (s.calls > 0) {
        dprintf(fd,
                "zu-facepp clip: library time per call: median %.3f ms, 99th percentile %.3f "
                "ms, worst %.3f ms\n",
                s.medianMs, s.p99Ms, s.worstMs);
    }
    for (const std::string& n : s.notes) dprintf(fd, "zu-facepp: note: %s\n", n.c_str());
    // The file name follows the folder directly in the format, so WithSlash has to supply the
    // separator.
    dprintf(fd, "zu-facepp clip: every frame: %sframes.jsonl\n", WithSlash(out_).c_str());
}

}  // namespace

std::unique_ptr<Command> MakeClipCommand(CLI::App* app, Switches* switches) {
    return std::make_unique<ClipCommand>(app, switches);
}

}  // namespace tool
}  // namespace zu
