// zu-facepp run: one frame call on a raw NV12 frame or a photo, with the faces given.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "common/files.h"
#include "detector/face_detect.h"
#include "formats/photo_io.h"
#include "formats/raw_frame.h"
#include "image/nv12_convert.h"
#include "session/frame_calls.h"

namespace zu {
namespace tool {

namespace {

// The fields are the targets of the options, so they hold the user's values only once the command
// line has been parsed. Execute() reads them then: LoadFrame() yields the frame, DetectFaces() or
// --face the rectangles, and RunCalls() gets the frame and the faces split into calls.
class RunCommand : public Command {
 public:
    RunCommand(CLI::App* app, Switches* switches);
    std::string OutDir() const override { return out_; }
    int Execute() override;

 private:
    Nv12Frame LoadFrame(std::string* source, RgbImage* photo) const;
    std::vector<FaceRequest> DetectFaces(const RgbImage& photo, int32_t* roll) const;
    Nv12Frame LoadRawFrame() const;

    std::string nv12_;
    std::pair<int32_t, int32_t> size_{0, 0};
    int32_t stride_ = 0;
    int32_t strideHeight_ = 0;
    std::string layout_ = "packed";
    int64_t frameIndex_ = 0;
    std::string image_;
    std::vector<FaceRequest> faces_;
    bool detect_ = false;
    std::string cascade_;
    int32_t roll_ = 0;
    int64_t frameId_ = 0;
    std::string out_;
    // Kept so that count() can tell a given option from a default: frameIndex_ is 0 both without
    // --frame and with --frame 0. The app owns the options.
    CLI::Option* strideOption_ = nullptr;
    CLI::Option* strideHeightOption_ = nullptr;
    CLI::Option* layoutOption_ = nullptr;
    CLI::Option* frameOption_ = nullptr;
    const Switches* switches_;
};

// The parser keeps the addresses of the fields bound here and writes to them later, so the command
// must stay where it was built until parsing is over.
RunCommand::RunCommand(CLI::App* app, Switches* switches) : switches_(switches) {
    CLI::Option* nv12 =
        app->add_option("--nv12", nv12_,
                        "raw NV12 file: luma plane, then interleaved U,V; exactly one frame of "
                        "stride x stride-height x 3 / 2 bytes, or several with --frame")
            ->check(RegularFile());
    CLI::Option* size = AddSizeOption(app, "--size", &size_, "frame size of --nv12");
    strideOption_ =
        app->add_option("--stride", stride_, "row step in bytes of both planes (default: width)")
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
    frameOption_ =
        app->add_option("--frame", frameIndex_, "which frame of a file holding several, from 0")
            ->check(CLI::NonNegativeNumber);
    CLI::Option* image =
        app->add_option("--image", image_,
                        "JPEG, PNG or GIF photo, converted to NV12 (BT.601 limited range)")
            ->check(RegularFile());
    // Giving both inputs is refused here, but giving neither passes the parser and is caught in
    // LoadFrame(). A raw file carries no dimensions, hence the need for --size.
    nv12->excludes(image)->needs(size);
    for (CLI::Option* o : {size, strideOption_, strideHeightOption_, layoutOption_, frameOption_}) {
        o->needs(nv12);
    }
    CLI::Option* face = AddFaceOption(app, "--face", &faces_, true, ZU_FACEPP_MAX_FACES,
                                      "face rectangle, inclusive edges; repeatable, at most 10");
    CLI::Option* detect =
        app->add_flag("--detect", detect_,
                      "find the faces of the --image photo with the detector (in calls of ten)");
    detect->needs(image)->excludes(face);
    app->add_option("--cascade", cascade_, "OpenCV cascade file for --detect")
        ->check(RegularFile())
        ->needs(detect);
    AddRollOption(app, &roll_, true,
                  "face roll in quarter turns: 0 to 3 (0, 90, 180, 270 deg); auto with --detect: "
                  "the detector finds it");
    AddMaxPixelsOption(app);
    app->add_option("--frame-id", frameId_, "frame identifier (log lines, dump names)");
    app->add_option("--out", out_, "folder for face_<i>.png and results.json");
    AddSwitchOptions(app, switches);
}

Nv12Frame RunCommand::LoadRawFrame() const {
    RawFrameLayout layout;
    layout.path = nv12_;
    layout.width = size_.first;
    layout.height = size_.second;
    // Without the options the planes have no padding: at 1920 x 1080 the stride is 1920, the
    // stride height 1080 and the frame 3110400 bytes.
    layout.stride = strideOption_->count() != 0 ? stride_ : layout.width;
    layout.strideHeight = strideHeightOption_->count() != 0 ? strideHeight_ : layout.height;
    layout.chroma =
        layout_ == "padded" ? ChromaPlacement::kAfterStrideHeight : ChromaPlacement::kAfterHeight;
    // -1 stands for no --frame, since 0 is itself a valid index.
    layout.index = frameOption_->count() != 0 ? frameIndex_ : -1;
    // The parser checks a stride only against 1 and kMaxEdge; the width comes from another option,
    // so the lower bound is tested here. Width 640 with --stride 600 fails, while the default
    // equals the width and passes.
    if (layout.stride < layout.width) {
        Fail("--stride " + std::to_string(layout.stride) + ": must be from the width (" +
             std::to_string(layout.width) + ") to " + std::to_string(kMaxEdge));
    }
    if (layout.strideHeight < layout.height) {
        Fail("--stride-height " + std::to_string(layout.strideHeight) +
             ": must be from the height (" + std::to_string(layout.height) + ") to " +
             std::to_string(kMaxEdge));
    }
    Nv12Frame frame = ReadRawFrame(layout);
    // The layouts differ only when there are padding rows. With stride 1920, height 1080 and
    // stride height 1088, packed chroma starts at byte 2073600 and padded chroma at 2088960; the
    // file size is the same either way, so it cannot reveal a wrong choice.
    if (layout.strideHeight > layout.height) {
        if (layout.chroma == ChromaPlacement::kAfterStrideHeight) {
            std::fprintf(stderr,
                         "zu-facepp: note: repacked the padded frame: its chroma plane, stored "
                         "after %d rows, now follows the %d rows of the height, where the "
                         "library reads it\n",
                         layout.strideHeight, layout.height);
        } else if (layoutOption_->count() == 0) {
            // Printed only while the layout is a default; an explicit --layout packed silences it.
            std::fprintf(stderr,
                         "zu-facepp: note: the chroma plane is read right after the %d rows of "
                         "the height, as the library reads it; if the file stores it after the "
                         "%d rows of --stride-height, give --layout padded\n",
                         layout.height, layout.strideHeight);
        }
    }
    return frame;
}

Nv12Frame RunCommand::LoadFrame(std::string* source, RgbImage* photo) const {
    if (nv12_.empty() == image_.empty()) Fail("give exactly one of --nv12 FILE and --image FILE");
    if (!nv12_.empty()) {
        *source = nv12_;
        return LoadRawFrame();
    }
    PhotoError error;
    if (!LoadPhoto(image_, photo, &error)) Fail(PhotoErrorMessage(image_, error));
    *source = image_;
    // *photo stays filled for the caller, since DetectFaces() needs the RGB pixels and not the
    // NV12 copy.
    return RgbToNv12(*photo);
}

// The detector's faces of the photo, tags 0, 1, ...; a note on standard error lists them.
// With --roll auto, *roll gets the roll found.
std::vector<FaceRequest> RunCommand::DetectFaces(const RgbImage& photo, int32_t* roll) const {
    FaceDetector detector;
    std::string error;
    if (!detector.Load(cascade_, &error)) Fail(error);
    TurnFaces found = detector.Find(photo, *roll);
    *roll = found.roll;
    const std::vector<Rect>& rects = found.faces;
    // Stops here because Execute() would otherwise make its one call with an empty face list.
    if (rects.empty()) Fail("no face found in '" + image_ + "'; give the faces with --face");
    std::vector<FaceRequest> faces;
    std::string list;
    for (const Rect& r : rects) {
        FaceRequest f;
        f.rect = r;
        // Taken before the push, so the tag equals the face's index in the result and runs on
        // across calls of ten.
        f.tag = static_cast<uint32_t>(faces.size());
        faces.push_back(f);
        list += (list.empty() ? "" : " ") + std::to_string(r.left) + "," + std::to_string(r.top) +
                "," + std::to_string(r.right) + "," + std::to_string(r.bottom);
    }
    // roll_ still holds the option as given, while *roll has already been overwritten with the
    // result, so only roll_ can show that auto was asked for.
    const std::string at = roll_ == kRollAuto ? " at roll " + std::to_string(*roll) : "";
    std::fprintf(stderr, "zu-facepp: note: %zu face%s found in '%s'%s: %s\n", faces.size(),
                 faces.size() == 1 ? "" : "s", image_.c_str(), at.c_str(), list.c_str());
    return faces;
}

int RunCommand::Execute() {
    RunReport report;
    report.command = "run";
    RgbImage photo;
    Nv12Frame frame = LoadFrame(&report.source, &photo);
    // kRollAuto is a request to the detector and not a turn, so it must not reach
    // DemoCall::faceRoll.
    if (roll_ == kRollAuto && !detect_) Fail("run: --roll auto needs --detect");
    int32_t roll = roll_;
    const std::vector<FaceRequest> faces = detect_ ? DetectFaces(photo, &roll) : faces_;
    // One call, or for more than ten detected faces one call per ten.
    std::vector<DemoCall> plan;
    // The test at == 0 lets the body run once with no faces, so a frame without any still gets its
    // call. With 23 faces, at takes 0, 10 and 20 and the calls hold 10, 10 and 3; with exactly 10
    // there is one call.
    for (size_t at = 0; at == 0 || at < faces.size(); at += ZU_FACEPP_MAX_FACES) {
        DemoCall call;
        call.faceRoll = roll;
        call.frameId = frameId_;
        for (size_t i = at; i < faces.size() && i < at + ZU_FACEPP_MAX_FACES; ++i) {
            call.faces.push_back(DemoFace{faces[i], ""});
        }
        plan.push_back(call);
    }
    report.width = frame.width;
    report.height = frame.height;
    report.stride = frame.stride;
    report.strideHeight = frame.strideHeight;
    // Made before the library calls, so that a folder that cannot be created ends the run before
    // that work is done.
    if (!out_.empty()) MakeDirs(out_);

    Session session;
    std::vector<FrameCall> calls;
    // A nonzero code ends the command before the PNGs, results.json and the JSON on standard
    // output are written.
    if (int rc = RunCalls(&session, &frame, plan, &calls, &report); rc != 0) return rc;
    // Gets the report to modify, so it must come before ToJson() for its changes to show in the
    // JSON.
    if (!out_.empty()) WriteFacePngs(out_, &report);
    const std::string json = ToJson(report);
    if (!out_.empty()) WriteText(WithSlash(out_) + "results.json", json);
    std::fwrite(json.data(), 1, json.size(), stdout);
    return CheckDumpsWritten(*switches_, DumpCount(report), ReportResult(report));
}

}  // namespace

// The command keeps the switches pointer and reads it in Execute(), so *switches must outlive it.
std::unique_ptr<Command> MakeRunCommand(CLI::App* app, Switches* switches) {
    return std::make_unique<RunCommand>(app, switches);
}

}  // namespace tool
}  // namespace zu
