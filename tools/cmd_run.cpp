// zu-facepp run: one frame call on a raw NV12 frame or a photo, with the faces given.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "files.h"
#include "frame_calls.h"
#include "options.h"

namespace zu {
namespace tool {

namespace {

class RunCommand : public Command {
 public:
    RunCommand(CLI::App* app, Switches* switches);
    std::string OutDir() const override { return out_; }
    int Execute() override;

 private:
    Nv12Frame LoadFrame(std::string* source) const;
    Nv12Frame LoadRawFrame() const;

    std::string nv12_;
    std::pair<int32_t, int32_t> size_{0, 0};
    int32_t stride_ = 0;
    int32_t strideHeight_ = 0;
    std::string image_;
    std::vector<FaceSpec> faces_;
    int32_t roll_ = 0;
    int64_t frameId_ = 0;
    std::string out_;
    CLI::Option* strideOption_ = nullptr;
    CLI::Option* strideHeightOption_ = nullptr;
};

RunCommand::RunCommand(CLI::App* app, Switches* switches) {
    CLI::Option* nv12 = app->add_option("--nv12", nv12_,
                                        "raw NV12 frame file (luma plane, then interleaved U,V)")
                            ->check(CLI::ExistingFile);
    CLI::Option* size = AddSizeOption(app, "--size", &size_, "frame size of --nv12");
    strideOption_ = app->add_option("--stride", stride_,
                                    "row step in bytes of both planes (default: width)")
                        ->check(CLI::Range(1, kMaxEdge));
    strideHeightOption_ = app->add_option("--stride-height", strideHeight_,
                                          "rows the luma plane occupies (default: height)")
                              ->check(CLI::Range(1, kMaxEdge));
    CLI::Option* image = app->add_option("--image", image_,
                                         "PNG or JPEG photo, converted to NV12 (BT.601 limited range)")
                             ->check(CLI::ExistingFile);
    nv12->excludes(image)->needs(size);
    size->needs(nv12);
    strideOption_->needs(nv12);
    strideHeightOption_->needs(nv12);
    AddFaceOption(app, "--face", &faces_, true, ZU_FACEPP_MAX_FACES,
                  "face rectangle, inclusive edges; repeatable");
    app->add_option("--roll", roll_, "face roll in quarter turns (1, 2, 3: 90, 180, 270 deg)");
    app->add_option("--frame-id", frameId_, "frame identifier (log lines, dump names)");
    app->add_option("--out", out_, "folder for face_<i>.png and results.json");
    AddSwitchOptions(app, switches);
}

Nv12Frame RunCommand::LoadRawFrame() const {
    Nv12Frame frame;
    frame.width = size_.first;
    frame.height = size_.second;
    frame.stride = strideOption_->count() != 0 ? stride_ : frame.width;
    frame.strideHeight = strideHeightOption_->count() != 0 ? strideHeight_ : frame.height;
    if (frame.stride < frame.width) {
        Fail("--stride " + std::to_string(frame.stride) + ": must be from the width (" +
             std::to_string(frame.width) + ") to " + std::to_string(kMaxEdge));
    }
    if (frame.strideHeight < frame.height) {
        Fail("--stride-height " + std::to_string(frame.strideHeight) +
             ": must be from the height (" + std::to_string(frame.height) + ") to " +
             std::to_string(kMaxEdge));
    }
    std::string bytes;
    if (!ReadWholeFile(nv12_, &bytes)) Fail("cannot read '" + nv12_ + "': " + std::strerror(errno));
    const uint64_t need = Nv12Bytes(frame.stride, frame.strideHeight);
    if (bytes.size() < need) {
        Fail("'" + nv12_ + "' holds " + std::to_string(bytes.size()) + " bytes, an NV12 frame of " +
             std::to_string(frame.stride) + "x" + std::to_string(frame.strideHeight) +
             " needs " + std::to_string(need));
    }
    frame.data.assign(bytes.begin(), bytes.end());
    return frame;
}

Nv12Frame RunCommand::LoadFrame(std::string* source) const {
    if (nv12_.empty() == image_.empty()) Fail("give exactly one of --nv12 FILE and --image FILE");
    if (!nv12_.empty()) {
        *source = nv12_;
        return LoadRawFrame();
    }
    RgbImage rgb;
    std::string error;
    if (!LoadRgbImage(image_, &rgb, &error)) Fail(error);
    if (rgb.width < 2 || rgb.height < 2 || rgb.width > kMaxEdge || rgb.height > kMaxEdge) {
        Fail("image '" + image_ + "': size " + std::to_string(rgb.width) + "x" +
             std::to_string(rgb.height) + " not supported");
    }
    *source = image_;
    return RgbToNv12(rgb);
}

int RunCommand::Execute() {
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
    if (!out_.empty()) MakeDirs(out_);

    Session session;
    std::vector<FrameCall> calls;
    if (int rc = RunCalls(&session, &frame, plan, &calls, &report); rc != 0) return rc;
    if (!out_.empty()) WriteFacePngs(out_, &report);
    const std::string json = ToJson(report);
    if (!out_.empty()) WriteText(WithSlash(out_) + "results.json", json);
    std::fwrite(json.data(), 1, json.size(), stdout);
    return ReportResult(report);
}

}  // namespace

std::unique_ptr<Command> MakeRunCommand(CLI::App* app, Switches* switches) {
    return std::make_unique<RunCommand>(app, switches);
}

}  // namespace tool
}  // namespace zu
