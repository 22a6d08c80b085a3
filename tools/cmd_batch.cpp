// zu-facepp batch: many photos through the library into a face dataset: the faces as the
// phone's bytes (PNG files or one faces.npy) and a manifest of every face and every
// failure. Resumable: run again on the same folder to go on where a run stopped.
#include <android/log.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "boxes_file.h"
#include "command.h"
#include "face_batch.h"
#include "files.h"
#include "options.h"
#include "zu_host_platform.h"

namespace zu {
namespace tool {

namespace {

// The library's log lines during a batch: its notes of every handle made and released and
// its error line for every face it refuses would bury the progress line and the summary;
// the refusals are in the manifest with their result. So only fatal lines pass, unless
// --printlog asked for everything.
struct LogFilter {
    bool all = false;
    bool terminal = false;
};

void FilterLog(int prio, const char* tag, const char* message, void* user) {
    const LogFilter* f = static_cast<const LogFilter*>(user);
    if (!f->all && prio < ANDROID_LOG_FATAL) return;
    static const char kLetters[] = "??VDIWEFS";
    const char letter = prio >= 0 && prio < 9 ? kLetters[prio] : '?';
    std::string text = message != nullptr ? message : "";
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::fprintf(stderr, "%s%c/%s: %s\n", f->terminal ? "\r\033[K" : "", letter,
                 tag != nullptr ? tag : "", text.c_str());
}

class BatchCommand : public Command {
 public:
    BatchCommand(CLI::App* app, Switches* switches);
    ~BatchCommand() override { ZuHostSetLogSink(nullptr, nullptr); }
    std::string OutDir() const override { return out_; }
    int Execute() override;

 private:
    std::string boxes_;
    bool detect_ = false;
    std::vector<std::string> photos_;
    std::string list_;
    std::string out_;
    int32_t roll_ = 0;
    int jobs_ = 0;
    std::string format_ = "png";
    bool strict_ = false;
    std::string cascade_;
    const Switches* switches_;
    LogFilter logFilter_;
};

BatchCommand::BatchCommand(CLI::App* app, Switches* switches) : switches_(switches) {
    app->description(
        "make the faces of many photos with the library: DIR/faces/<photo>_<i>.png (or "
        "DIR/faces.npy) and DIR/manifest.jsonl; run again to resume");
    CLI::Option* boxes =
        app->add_option("--boxes", boxes_, "face boxes, one JSON line per photo (as detect writes)")
            ->check(RegularFile());
    CLI::Option* detect = app->add_flag("--detect", detect_, "find the faces with the detector");
    CLI::Option* photos =
        app->add_option("photos", photos_, "photos for --detect (PNG, JPEG, ...)")->needs(detect);
    CLI::Option* list =
        app->add_option("--list", list_, "file of photo paths for --detect, one a line")
            ->check(RegularFile())
            ->needs(detect);
    boxes->excludes(detect);
    photos->excludes(list);
    app->add_option("--out", out_, "output folder (created)")->required();
    app->add_option("--roll", roll_, "face roll of every photo in quarter turns: 0 to 3")
        ->check(CLI::Range(0, 3));
    app->add_option("--jobs", jobs_,
                    "worker threads, one library handle each (default: one per core)")
        ->check(CLI::Range(1, 1024));
    app->add_option("--format", format_, "png (default): one file per face; npy: one faces.npy")
        ->check(CLI::IsMember({"png", "npy"}));
    app->add_flag("--strict", strict_, "exit 1 when a photo or face is recorded as failed");
    app->add_option("--cascade", cascade_, "OpenCV cascade file for --detect")
        ->check(RegularFile());
    AddSwitchOptions(app, switches);
}

int BatchCommand::Execute() {
    std::vector<BatchPhoto> photos;
    std::string error;
    if (!boxes_.empty()) {
        std::vector<PhotoBoxes> lines;
        if (!ReadBoxesFile(boxes_, &lines, &error)) Fail(error);
        for (PhotoBoxes& b : lines) photos.push_back({b.image, false, std::move(b.faces)});
    } else if (detect_) {
        std::vector<std::string> images = photos_;
        if (!list_.empty() && !ReadListFile(list_, &images, &error)) Fail(error);
        for (const std::string& i : images) photos.push_back({i, true, {}});
    } else {
        Fail("batch: give --boxes FILE, or --detect with photos or --list FILE");
    }
    if (photos.empty()) Fail("batch: no photos given");

    BatchOptions options;
    options.outDir = out_;
    options.roll = roll_;
    options.jobs = jobs_;
    options.format = format_ == "npy" ? FaceFormat::kNpy : FaceFormat::kPng;
    options.cascade = cascade_;
    options.progressBar = isatty(STDERR_FILENO) != 0;
    logFilter_.all = switches_->printlog;
    logFilter_.terminal = options.progressBar;
    ZuHostSetLogSink(FilterLog, &logFilter_);
    BatchSummary s;
    if (!RunBatch(photos, options, &s, &error)) {
        // A handle the library will not make is its result, not the arguments.
        if (error.rfind("FacePreprocessInit", 0) == 0) {
            std::fprintf(stderr, "zu-facepp: %s\n", error.c_str());
            return 1;
        }
        Fail(error);
    }
    const size_t failed = s.failedPhotos + s.failedEarlier;
    std::fprintf(stderr,
                 "zu-facepp batch: %zu photos: %zu done now (%zu faces), %zu done before; %zu "
                 "with failures; %d workers, %.1f s, %.1f photos/s; %s%s\n",
                 s.listed, s.processed, s.faces, s.alreadyDone, failed, s.workers, s.seconds,
                 s.seconds > 0 ? static_cast<double>(s.processed) / s.seconds : 0.0,
                 WithSlash(out_).c_str(), "manifest.jsonl");
    if (s.interrupted) {
        std::fprintf(stderr, "zu-facepp batch: interrupted; run the same command again to go on\n");
        return 130;
    }
    return strict_ && failed > 0 ? 1 : 0;
}

}  // namespace

std::unique_ptr<Command> MakeBatchCommand(CLI::App* app, Switches* switches) {
    return std::make_unique<BatchCommand>(app, switches);
}

}  // namespace tool
}  // namespace zu
