// zu-facepp replay: re-runs the frames of a captured device log on the host and compares
// the faces with the device's own dumps.
//
// The log (logcat text or the host stand-in's standard error) holds the "Input Dump" lines
// the library writes for every frame while its dump switch is on; the dump folder holds the
// raw ".yuv" copy of each such frame and, per face, the "005_Rotated_RGBU8" picture of the
// face as the device handed it over. Every frame is run again from its raw copy with the
// logged geometry, faces and roll (whatever roll the log holds); the faces are written like
// `run` writes them (OUT/frame_<k>/face_<i>.png and results.json), and OUT/replay.json (also
// on standard output) says per face whether the device's picture matches the host's face
// byte for byte, or how many bytes differ and where the first difference is; OUT/report.html
// shows the same as a page (report/replay_page.h).
//
// Exit codes: 0 every compared face matches (also when there was none to compare); 1 a face
// differs, or the device dumped a face the host did not produce; 2 unusable input: no frame
// in the log, a frame line the library does not write (damaged, a number beyond its type,
// faceNum above 10), a frame without all its face lines, a raw dump missing, no regular
// file, larger than the library dumps or shorter than its geometry needs, or a face picture
// that is no 112 x 112 BMP.
//
// Every file of the dump folder that is read must be a regular file (a FIFO, a device or a
// directory under a dump's name is refused without being read) and is read only up to a
// bound; a raw dump named by several frame lines is read once and shared.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "common/files.h"
#include "common/json.h"
#include "formats/bmp_file.h"
#include "formats/capture_log.h"
#include "report/replay_page.h"
#include "report/run_report.h"
#include "session/frame_calls.h"

namespace zu {
namespace tool {

namespace {

constexpr int kEdge = ZU_FACEPP_CANVAS_EDGE;

// A face picture of the device, shared by the frames that name it.
using DevicePicture = std::shared_ptr<const RgbImage>;

// How one face of the host compares with the device's picture of it.
struct FaceComparison {
    std::string deviceDump;  // file name in the dump folder, empty if there is none
    bool compared = false;
    bool match = false;
    bool hostMissing = false;  // the device dumped it, the host call did not produce it
    size_t differingBytes = 0;
    int x = -1, y = -1;        // first differing pixel
    uint8_t host[3] = {0, 0, 0}, device[3] = {0, 0, 0};
};

struct ReplayedFrame {
    CapturedFrame captured;
    std::string rawDump;  // file name in the dump folder
    std::string folder;   // "frame_<k>" under --out
    // The raw dump's bytes, shared by the frames that name the same dump; released once the
    // frame has run.
    std::shared_ptr<const std::string> raw;
    RunReport report;
    std::vector<FaceComparison> faces;
};

std::string Describe(const CapturedFrame& f) {
    if (!f.readable) return "log line " + std::to_string(f.line);
    return "frame " + std::to_string(f.frameId) + " (log line " + std::to_string(f.line) + ")";
}

// The bytes of a file of the dump folder, read under the regular-file rule and the bound;
// Fail with "<what> 'PATH' <why>" otherwise.
std::string ReadDumpFile(const std::string& what, const std::string& path, uint64_t limit) {
    std::string bytes;
    uint64_t size = 0;
    const std::string named = what + " '" + path + "'";
    switch (ReadRegularFile(path, limit, &bytes, &size)) {
        case FileRead::kDone:
            return bytes;
        case FileRead::kCannotOpen:
            Fail(named + " missing: " + std::strerror(errno));
        case FileRead::kDirectory:
            Fail(named + " is a directory, not a file");
        case FileRead::kNotRegular:
            Fail(named + " is not a regular file");
        case FileRead::kTooLarge:
            Fail(named + " holds " + std::to_string(size) + " bytes, more than the " +
                 std::to_string(limit) + " it can have");
        case FileRead::kCannotRead:
            break;
    }
    Fail("cannot read " + named + ": " + std::strerror(errno));
}

constexpr char kFaceStage[] = "005_Rotated_RGBU8_faceIdx";

// The 15-character time tag of a dump name at `at`: digits, with '_' at 4 and 11.
bool IsTimeTag(const std::string& n, size_t at) {
    if (n.size() < at + 15 || n[at + 4] != '_' || n[at + 11] != '_') return false;
    for (size_t k = 0; k < 15; ++k) {
        if (k != 4 && k != 11 && std::isdigit(static_cast<unsigned char>(n[at + k])) == 0) {
            return false;
        }
    }
    return true;
}

// The device's face pictures among the dump folder's names: label, 15-character time tag,
// tail. Indexed once by label and tail (joined by '/', which no file name holds), so that
// finding every face of every frame costs no more than the folder and the log.
class FacePictures {
 public:
    explicit FacePictures(const std::vector<std::string>& names) {
        const std::string stage = kFaceStage;
        for (const std::string& n : names) {
            for (size_t m = n.find(stage); m != std::string::npos; m = n.find(stage, m + 1)) {
                size_t q = m + stage.size();
                const size_t digits = q;
                while (q < n.size() && std::isdigit(static_cast<unsigned char>(n[q]))) ++q;
                if (q == digits || q >= n.size() || n[q] != '_' || !IsTimeTag(n, q + 1)) continue;
                std::string& latest = latest_[n.substr(0, q + 1) + "/" + n.substr(q + 16)];
                if (n > latest) latest = n;
            }
        }
    }

    // The picture of face i of the frame; of several (the same frame id dumped more than
    // once) the last in name order is the latest. Empty when there is none.
    std::string Find(const CapturedFrame& f, int i) const {
        const std::string label = f.prefix + kFaceStage + std::to_string(i) + "_";
        const std::string tail = "_w112_h112_reqId" +
                                 std::to_string(static_cast<uint64_t>(f.frameId)) + ".bmp";
        const auto found = latest_.find(label + "/" + tail);
        return found == latest_.end() ? std::string() : found->second;
    }

 private:
    std::map<std::string, std::string> latest_;
};

std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) Fail("cannot read the dump folder '" + dir + "': " + std::strerror(errno));
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void Compare(const uint8_t* host, const RgbImage& device, FaceComparison* c) {
    c->compared = true;
    for (int y = 0; y < kEdge; ++y) {
        for (int x = 0; x < kEdge; ++x) {
            const uint8_t* h = host + (static_cast<size_t>(y) * kEdge + x) * 3;
            const uint8_t* d = device.At(x, y);
            const size_t diff = (h[0] != d[0]) + (h[1] != d[1]) + (h[2] != d[2]);
            if (diff != 0 && c->differingBytes == 0) {
                c->x = x;
                c->y = y;
                std::copy_n(h, 3, c->host);
                std::copy_n(d, 3, c->device);
            }
            c->differingBytes += diff;
        }
    }
    c->match = c->differingBytes == 0;
}

std::string Rgb(const uint8_t* p) {
    return "[" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) +
           "]";
}

class ReplayCommand : public Command {
 public:
    ReplayCommand(CLI::App* app, Switches* switches);
    std::string OutDir() const override { return out_; }
    std::string ReadsLog() const override { return log_; }
    int Execute() override;

 private:
    std::vector<ReplayedFrame> Load() const;
    std::vector<std::vector<DevicePicture>> ReadDevicePictures(
        const FacePictures& index, std::vector<ReplayedFrame>* frames) const;
    void StartReport(ReplayedFrame* r) const;
    static std::vector<DemoCall> CallPlan(const CapturedFrame& c);
    bool CompareFaces(const std::vector<DevicePicture>& devicePictures, ReplayedFrame* r) const;
    void WriteFrameFiles(ReplayedFrame* r) const;
    std::string ToReplayJson(const std::vector<ReplayedFrame>& frames) const;

    const Switches* switches_;
    std::string log_;
    std::string dumpDir_;
    std::string out_;
};

ReplayCommand::ReplayCommand(CLI::App* app, Switches* switches) : switches_(switches) {
    app->add_option("LOG", log_,
                    "captured log holding the library's \"Input Dump\" lines (logcat text, "
                    "DIR/zu-facepp.log of a run, or the library's standard error)")
        ->required()
        ->check(RegularFile());
    app->add_option("DUMPDIR", dumpDir_,
                    "the device's dump folder: the raw .yuv frames, and the 005_Rotated_RGBU8 "
                    "face pictures to compare with")
        ->required()
        ->check(CLI::ExistingDirectory);
    app->add_option("--out", out_,
                    "folder for frame_<k>/face_<i>.png, frame_<k>/results.json, replay.json "
                    "and the page report.html");
    AddSwitchOptions(app, switches);
}

// Every frame of the log with its raw dump, checked before anything runs.
std::vector<ReplayedFrame> ReplayCommand::Load() const {
    std::string text;
    uint64_t size = 0;
    switch (ReadRegularFile(log_, UINT64_MAX, &text, &size)) {
        case FileRead::kDone:
            break;
        case FileRead::kDirectory:
            Fail("'" + log_ + "' is a directory, not a file");
        case FileRead::kNotRegular:
            Fail("'" + log_ + "' is not a regular file");
        default:
            Fail("cannot read '" + log_ + "': " + std::strerror(errno));
    }
    const std::vector<CapturedFrame> captured = ParseCaptureLog(text);
    text = std::string();
    if (captured.empty()) {
        Fail("no frame in '" + log_ + "': it holds no \"Facepreprocess Input Dump,frameID:\" line "
             "of NotFirstFramePreProcess (was the dump switch on?)");
    }
    const std::string dir = WithSlash(dumpDir_);
    std::vector<ReplayedFrame> frames(captured.size());
    std::map<std::string, std::shared_ptr<const std::string>> raws;
    for (size_t k = 0; k < captured.size(); ++k) {
        const CapturedFrame& c = captured[k];
        if (!c.problem.empty()) Fail(Describe(c) + ": " + c.problem);
        if (c.faces.size() != c.ExpectedFaces()) {
            Fail(Describe(c) + ": the log holds " + std::to_string(c.faces.size()) + " of its " +
                 std::to_string(c.ExpectedFaces()) + " \"Input Dump,faceId:\" lines");
        }
        ReplayedFrame& r = frames[k];
        r.captured = c;
        r.folder = "frame_" + std::to_string(k);
        r.rawDump = c.RawDumpName();
        std::shared_ptr<const std::string>& raw = raws[r.rawDump];
        if (raw == nullptr) {
            raw = std::make_shared<const std::string>(
                ReadDumpFile(Describe(c) + ": raw dump", dir + r.rawDump, kMaxRawDumpBytes));
        }
        const uint64_t need = c.RawDumpNeeds();
        if (raw->size() < need) {
            Fail(Describe(c) + ": raw dump '" + dir + r.rawDump + "' holds " +
                 std::to_string(raw->size()) + " bytes, its stride " +
                 std::to_string(std::max(c.strideWidth, 0)) + " x stride height " +
                 std::to_string(std::max(c.strideHeight, 0)) + " frame needs " +
                 std::to_string(need));
        }
        r.raw = raw;
    }
    return frames;
}

// The frame as the device handed it over: the logged geometry, the whole raw dump
// (dataSize as on the device).
Nv12Frame FrameOf(const ReplayedFrame& r) {
    Nv12Frame frame;
    frame.width = r.captured.width;
    frame.height = r.captured.height;
    frame.stride = r.captured.strideWidth;
    frame.strideHeight = r.captured.strideHeight;
    frame.data.assign(r.raw->begin(), r.raw->end());
    return frame;
}

int ReplayCommand::Execute() {
    std::vector<ReplayedFrame> frames = Load();
    const FacePictures index(FolderNames(dumpDir_));
    const std::vector<std::vector<DevicePicture>> devicePictures =
        ReadDevicePictures(index, &frames);
    if (!out_.empty()) MakeDirs(out_);
    bool anyDiffers = false;
    for (size_t k = 0; k < frames.size(); ++k) {
        ReplayedFrame& r = frames[k];
        StartReport(&r);
        Nv12Frame frame = FrameOf(r);
        r.raw.reset();
        Session session;
        std::vector<FrameCall> calls;
        if (int rc = RunCalls(&session, &frame, CallPlan(r.captured), &calls, &r.report);
            rc != 0) {
            return rc;
        }
        anyDiffers = CompareFaces(devicePictures[k], &r) || anyDiffers;
        WriteFrameFiles(&r);
        // The host's faces are compared and written: only the report stays of the frame.
        for (FaceReport& f : r.report.faces) f.rgb = nullptr;
    }

    const std::string json = ToReplayJson(frames);
    if (!out_.empty()) {
        WriteText(WithSlash(out_) + "replay.json", json);
        WriteReplayPage(out_);
    }
    std::fwrite(json.data(), 1, json.size(), stdout);
    size_t dumps = 0;
    for (const ReplayedFrame& r : frames) dumps += DumpCount(r.report);
    return CheckDumpsWritten(*switches_, dumps, anyDiffers ? 1 : 0);
}

// Every face picture of the device (of the dump folder's names), read before any face is
// written, each once however many frames name it; each frame's faces get the name of theirs
// (empty where the device dumped none).
std::vector<std::vector<DevicePicture>> ReplayCommand::ReadDevicePictures(
    const FacePictures& index, std::vector<ReplayedFrame>* frames) const {
    std::vector<std::vector<DevicePicture>> pictures(frames->size());
    std::map<std::string, DevicePicture> read;
    for (size_t k = 0; k < frames->size(); ++k) {
        ReplayedFrame& r = (*frames)[k];
        r.faces.resize(r.captured.faces.size());
        pictures[k].resize(r.captured.faces.size());
        for (size_t i = 0; i < r.faces.size(); ++i) {
            FaceComparison& c = r.faces[i];
            c.deviceDump = index.Find(r.captured, static_cast<int>(i));
            if (c.deviceDump.empty()) continue;
            DevicePicture& pic = read[c.deviceDump];
            if (pic == nullptr) {
                RgbImage image;
                std::string error;
                if (!ReadBmp24(WithSlash(dumpDir_) + c.deviceDump, kMaxFacePictureBytes, &image,
                               &error)) {
                    Fail(error);
                }
                if (image.width != kEdge || image.height != kEdge) {
                    Fail("'" + c.deviceDump + "' is " + std::to_string(image.width) + "x" +
                         std::to_string(image.height) + ", not a 112 x 112 face");
                }
                pic = std::make_shared<const RgbImage>(std::move(image));
            }
            pictures[k][i] = pic;
        }
    }
    return pictures;
}

// The frame's report, named after its raw dump, with the logged geometry.
void ReplayCommand::StartReport(ReplayedFrame* r) const {
    const CapturedFrame& c = r->captured;
    r->report.command = "replay";
    r->report.source = WithSlash(dumpDir_) + r->rawDump;
    r->report.width = c.width;
    r->report.height = c.height;
    r->report.stride = c.strideWidth;
    r->report.strideHeight = c.strideHeight;
}

// The frame's one call as the log has it.
std::vector<DemoCall> ReplayCommand::CallPlan(const CapturedFrame& c) {
    std::vector<DemoCall> plan(1);
    plan[0].faceRoll = c.faceRoll;
    plan[0].frameId = c.frameId;
    for (size_t i = 0; i < c.faces.size(); ++i) {
        plan[0].faces.push_back(DemoFace{FaceRequest{c.faces[i], static_cast<uint32_t>(i)}, ""});
    }
    return plan;
}

// The host's faces against the device's pictures, one line each on standard error; true
// when one differs or was dumped by the device only.
bool ReplayCommand::CompareFaces(const std::vector<DevicePicture>& devicePictures,
                                 ReplayedFrame* r) const {
    const CapturedFrame& c = r->captured;
    bool anyDiffers = false;
    for (size_t i = 0; i < r->faces.size(); ++i) {
        FaceComparison& fc = r->faces[i];
        if (fc.deviceDump.empty()) continue;
        const FaceReport& face = r->report.faces[i];
        if (!face.done) {
            fc.hostMissing = true;
            anyDiffers = true;
            std::fprintf(stderr, "zu-facepp: %s face %zu: the device dumped it, the host call "
                         "returned %d before it\n", Describe(c).c_str(), i, r->report.Result());
            continue;
        }
        Compare(face.rgb, *devicePictures[i], &fc);
        if (fc.match) {
            std::fprintf(stderr, "zu-facepp: %s face %zu: matches %s\n", Describe(c).c_str(), i,
                         fc.deviceDump.c_str());
        } else {
            anyDiffers = true;
            std::fprintf(stderr,
                         "zu-facepp: %s face %zu: %zu bytes differ from %s, the first at "
                         "pixel (%d, %d): host %s, device %s\n",
                         Describe(c).c_str(), i, fc.differingBytes, fc.deviceDump.c_str(), fc.x,
                         fc.y, Rgb(fc.host).c_str(), Rgb(fc.device).c_str());
        }
    }
    return anyDiffers;
}

// With --out: the frame's faces and results.json in its own folder.
void ReplayCommand::WriteFrameFiles(ReplayedFrame* r) const {
    if (out_.empty()) return;
    const std::string folder = WithSlash(out_) + r->folder;
    MakeDirs(folder);
    WriteFacePngs(folder, &r->report);
    WriteText(WithSlash(folder) + "results.json", ToJson(r->report));
}

std::string ReplayCommand::ToReplayJson(const std::vector<ReplayedFrame>& frames) const {
    size_t compared = 0, matched = 0, differed = 0;
    Json list = Json::array();
    for (const ReplayedFrame& r : frames) {
        const CapturedFrame& c = r.captured;
        Json frame = {{"logLine", c.line},
                      {"frameId", c.frameId},
                      {"prefix", c.prefix},
                      {"frame",
                       {{"width", c.width},
                        {"height", c.height},
                        {"strideWidth", c.strideWidth},
                        {"strideHeight", c.strideHeight}}},
                      {"faceRoll", c.faceRoll},
                      {"faceNum", c.faceNum},
                      {"rawDump", r.rawDump},
                      {"result", r.report.Result()},
                      {"meaning", FrameResultMeaning(r.report.Result())}};
        if (!out_.empty()) frame["folder"] = r.folder;
        Json faces = Json::array();
        for (size_t i = 0; i < r.faces.size(); ++i) {
            const FaceComparison& fc = r.faces[i];
            const FaceReport& face = r.report.faces[i];
            Json f = {{"index", i}, {"faceRect", EdgesObject(face.face.rect)}, {"done", face.done}};
            if (!face.png.empty()) f["png"] = r.folder + "/" + face.png;
            f["deviceDump"] = fc.deviceDump.empty() ? Json() : Json(fc.deviceDump);
            f["compared"] = fc.compared;
            if (fc.hostMissing) f["hostMissing"] = true;
            if (fc.compared) {
                ++compared;
                (fc.match ? matched : differed) += 1;
                f["match"] = fc.match;
                f["differingBytes"] = fc.differingBytes;
                if (!fc.match) {
                    f["firstDifference"] = {
                        {"x", fc.x},
                        {"y", fc.y},
                        {"host", Json::array({fc.host[0], fc.host[1], fc.host[2]})},
                        {"device", Json::array({fc.device[0], fc.device[1], fc.device[2]})}};
                }
            } else if (fc.hostMissing) {
                ++differed;
            }
            faces.push_back(std::move(f));
        }
        frame["faces"] = std::move(faces);
        list.push_back(std::move(frame));
    }
    const Json j = {{"command", "replay"},
                    {"log", log_},
                    {"dumpDir", dumpDir_},
                    {"frames", std::move(list)},
                    {"compared", compared},
                    {"matched", matched},
                    {"differed", differed}};
    return JsonDocument(j);
}

}  // namespace

std::unique_ptr<Command> MakeReplayCommand(CLI::App* app, Switches* switches) {
    return std::make_unique<ReplayCommand>(app, switches);
}

}  // namespace tool
}  // namespace zu
