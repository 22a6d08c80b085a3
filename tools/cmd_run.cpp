// zu-facepp run: one frame call on a raw NV12 frame or a photo, with the faces given.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "files.h"
#include "frame_calls.h"
#include "options.h"
#include "raw_frame.h"

namespace zu {
namespace tool {

namespace {

// Turns the parsed options into one frame call and reports the outcome as JSON. The constructor
// binds the options to the members, so parsing must be over before Execute runs. Execute builds a
// plan of a single call, gets the frame from LoadFrame (a raw file by way of LoadRawFrame, or a
// converted photo), runs the plan through a Session and writes the report. The kept option
// pointers let the loaders tell a value that was given from a default.
class RunCommand : public Command {
 public:
    RunCommand(CLI::App* app, Switches* switches);
    std::string OutDir() const override { return out_; }
    int Execute() override;

 private:
    Nv12Frame LoadFrame(std::string* source) const;
    Nv12Frame LoadRawFrame() const;

    std::string nv12_;
    // Stays 0 x 0 without --size; the parser's rules tie --size and --nv12 together, so
    // LoadRawFrame does not meet that value.
    std::pair<int32_t, int32_t> size_{0, 0};
    int32_t stride_ = 0;
    int32_t strideHeight_ = 0;
    std::string layout_ = "packed";
    int64_t frameIndex_ = 0;
    std::string image_;
    std::vector<FaceSpec> faces_;
    int32_t roll_ = 0;
    int64_t frameId_ = 0;
    std::string out_;
    CLI::Option* strideOption_ = nullptr;
    CLI::Option* strideHeightOption_ = nullptr;
    CLI::Option* layoutOption_ = nullptr;
    CLI::Option* frameOption_ = nullptr;
};

// CLI11 keeps references to the members bound here and fills them during parsing, so the command
// must stay alive and at the same address until then.
RunCommand::RunCommand(CLI::App* app, Switches* switches) {
    CLI::Option* nv12 =
        app->add_option("--nv12", nv12_,
                        "raw NV12 file: luma plane, then interleaved U,V; exactly one frame of "
                        "stride x stride-height x 3 / 2 bytes, or several with --frame")
            ->check(RegularFile());
    CLI::Option* size = AddSizeOption(app, "--size", &size_, "frame size of --nv12");
    strideOption_ = app->add_option("--stride", stride_,
                                    "row step in bytes of both planes (default: width)")
                        ->check(CLI::Range(1, kMaxEdge));
    strideHeightOption_ =
        app->add_option("--stride-height", strideHeight_,
                        "the host's strideHeight (default: height): the library's size test "
                        "counts stride x strideHeight x 3 / 2 bytes, but it reads the chroma "
                        "plane right after `height` rows; see --layout")
            ->check(CLI::Range(1, kMaxEdge));
    layoutOption_ =
        app->add_option("--layout", layout_,
                        "where the file's chroma plane lies: packed (default), right after "
                        "`height` luma rows, as the library reads it; padded, after "
                        "`stride-height` rows, as camera buffers with padded rows store it "
                        "(the tool repacks such a frame)")
            ->check(CLI::IsMember({"packed", "padded"}));
    frameOption_ = app->add_option("--frame", frameIndex_,
                                   "which frame of a file holding several, from 0")
                       ->check(CLI::NonNegativeNumber);
    CLI::Option* image =
        app->add_option("--image", image_,
                        "PNG or JPEG photo, converted to NV12 (BT.601 limited range)")
            ->check(RegularFile());
    // With the loop below this ties --nv12 and --size both ways: neither is accepted without the
    // other, and the raw layout options cannot be combined with a photo.
    nv12->excludes(image)->needs(size);
    for (CLI::Option* o : {size, strideOption_, strideHeightOption_, layoutOption_, frameOption_}) {
        o->needs(nv12);
    }
    AddFaceOption(app, "--face", &faces_, true, ZU_FACEPP_MAX_FACES,
                  "face rectangle, inclusive edges; repeatable, at most 10");
    app->add_option("--roll", roll_, "face roll in quarter turns: 0 to 3 (0, 90, 180, 270 deg)")
        ->check(CLI::Range(0, 3));
    app->add_option("--frame-id", frameId_, "frame identifier (log lines, dump names)");
    app->add_option("--out", out_, "folder for face_<i>.png and results.json");
    AddSwitchOptions(app, switches);
}

Nv12Frame RunCommand::LoadRawFrame() const {
    RawFrameSpec spec;
    spec.path = nv12_;
    spec.width = size_.first;
    spec.height = size_.second;
    // The count, not the value, decides: with --size 1280x720 and neither stride option, the spec
    // gets stride 1280 and strideHeight 720.
    spec.stride = strideOption_->count() != 0 ? stride_ : spec.width;
    spec.strideHeight = strideHeightOption_->count() != 0 ? strideHeight_ : spec.height;
    spec.chroma = layout_ == "padded" ? ChromaPlacement::kAfterStrideHeight
                                      : ChromaPlacement::kAfterHeight;
    // -1 stands for no --frame, which keeps a file that must hold exactly one frame apart from
    // --frame 0, the first of several.
    spec.index = frameOption_->count() != 0 ? frameIndex_ : -1;
    // The parser's range check knows nothing of the width, so the lower bound is tested here, once
    // both values are known.
    if (spec.stride < spec.width) {
        Fail("--stride " + std::to_string(spec.stride) + ": must be from the width (" +
             std::to_string(spec.width) + ") to " + std::to_string(kMaxEdge));
    }
    if (spec.strideHeight < spec.height) {
        Fail("--stride-height " + std::to_string(spec.strideHeight) +
             ": must be from the height (" + std::to_string(spec.height) + ") to " +
             std::to_string(kMaxEdge));
    }
    Nv12Frame frame = ReadRawFrame(spec);
    // When both heights are equal, the two layouts put the chroma plane at the same row and there
    // is nothing to tell. With height 1080 and strideHeight 1088 it starts after row 1080 or after
    // row 1088.
    if (spec.strideHeight > spec.height) {
        if (spec.chroma == ChromaPlacement::kAfterStrideHeight) {
            std::fprintf(stderr,
                         "zu-facepp: note: repacked the padded frame: its chroma plane, stored "
                         "after %d rows, now follows the %d rows of the height, where the "
                         "library reads it\n",
                         spec.strideHeight, spec.height);
        } else if (layoutOption_->count() == 0) {
            // Shown when --layout was not given; an explicit --layout packed counts as a decision
            // and silences the hint.
            std::fprintf(stderr,
                         "zu-facepp: note: the chroma plane is read right after the %d rows of "
                         "the height, as the library reads it; if the file stores it after the "
                         "%d rows of --stride-height, give --layout padded\n",
                         spec.height, spec.strideHeight);
        }
    }
    return frame;
}

Nv12Frame RunCommand::LoadFrame(std::string* source) const {
    // The two tests are equal when both paths are missing or both are set, so one comparison
    // refuses either case.
    if (nv12_.empty() == image_.empty()) Fail("give exactly one of --nv12 FILE and --image FILE");
    if (!nv12_.empty()) {
        *source = nv12_;
        return LoadRawFrame();
    }
    RgbImage rgb;
    std::string error;
    if (!LoadRgbImage(image_, &rgb, &error)) Fail(error);
    // NV12 holds one U,V pair per 2 x 2 block of pixels, hence the minimum of 2 on each side.
    if (rgb.width < 2 || rgb.height < 2 || rgb.width > kMaxEdge || rgb.height > kMaxEdge) {
        Fail("image '" + image_ + "': size " + std::to_string(rgb.width) + "x" +
             std::to_string(rgb.height) + " not supported");
    }
    *source = image_;
    return RgbToNv12(rgb);
}

int RunCommand::Execute() {
    // One call carries all the faces, with one roll for all of them.
    std::vector<DemoCall> plan(1);
    plan[0].faceRoll = roll_;
    plan[0].frameId = frameId_;
    for (const FaceSpec& f : faces_) plan[0].faces.push_back(DemoFace{f, ""});
    RunReport report;
    report.command = "run";
    Nv12Frame frame = LoadFrame(&report.source);
    report.width = frame.width;
    report.height = frame.height;
    report.stride = frame.stride;
    report.strideHeight = frame.strideHeight;
    // The folder is made after the frame has loaded, so unusable input leaves no empty folder
    // behind.
    if (!out_.empty()) MakeDirs(out_);

    Session session;
    std::vector<FrameCall> calls;
    // A non-zero code ends the run here, before face pictures or JSON are written.
    if (int rc = RunCalls(&session, &frame, plan, &calls, &report); rc != 0) return rc;
    // Gets the report by pointer and runs before ToJson, so whatever it records there is also in
    // the JSON.
    if (!out_.empty()) WriteFacePngs(out_, &report);
    const std::string json = ToJson(report);
    if (!out_.empty()) WriteText(WithSlash(out_) + "results.json", json);
    // Standard output gets the same text as results.json; the notes of LoadRawFrame go to standard
    // error and do not mix with it.
    std::fwrite(json.data(), 1, json.size(), stdout);
    return ReportResult(report);
}

}  // namespace

std::unique_ptr<Command> MakeRunCommand(CLI::App* app, Switches* switches) {
    return std::make_unique<RunCommand>(app, switches);
}

}  // namespace tool
}  // namespace zu
