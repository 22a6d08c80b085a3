// zu-facepp batch: many photos through the library into a face dataset: the faces as the
// phone's bytes (PNG files or one faces.npy) and a manifest of every face and every
// failure. Resumable: run again on the same folder to go on where a run stopped.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "common/files.h"
#include "dataset/engines.h"
#include "formats/boxes_file.h"

namespace zu {
namespace tool {

namespace {

// The library's log lines during a batch: its notes of every handle made and released and
// its error line for every face it refuses would bury the progress line and the summary
// (the refusals are in the manifest, with their result). While the batch runs, standard
// error goes through a pipe that drops the library's lines ("I/FacePreProcess: ...", any
// level below fatal) unless --printlog asked for them, and passes everything else; the
// tool's own lines go to the real standard error directly.
class StderrFilter {
 public:
    explicit StderrFilter(bool passLibrary) : passLibrary_(passLibrary) {
        int p[2];
        std::fflush(stderr);
        if (pipe(p) != 0) return;
        original_ = dup(STDERR_FILENO);
        if (original_ < 0 || dup2(p[1], STDERR_FILENO) < 0) {
            close(p[0]);
            close(p[1]);
            if (original_ >= 0) close(original_);
            original_ = -1;
            return;
        }
        close(p[1]);
        reader_ = std::thread([this, in = p[0]] { Pump(in); });
    }
    ~StderrFilter() {
        if (original_ < 0) return;
        std::fflush(stderr);
        dup2(original_, STDERR_FILENO);  // closes the pipe's last write end: the pump ends
        reader_.join();
        close(original_);
    }
    StderrFilter(const StderrFilter&) = delete;
    StderrFilter& operator=(const StderrFilter&) = delete;

    // Where the tool writes its own lines while the filter runs.
    int fd() const { return original_ >= 0 ? original_ : STDERR_FILENO; }

 private:
    static bool LibraryLine(const std::string& line) {
        const size_t colon = line.find(": ");
        return line.size() > 2 && std::string("VDIWE").find(line[0]) != std::string::npos &&
               line[1] == '/' && colon != std::string::npos && line.find(' ') > colon;
    }
    void Pump(int in) {
        std::string pending;
        char buf[4096];
        for (;;) {
            const ssize_t n = read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, nl + 1);
                pending.erase(0, nl + 1);
                if (passLibrary_ || !LibraryLine(line)) Write(line);
            }
        }
        if (!pending.empty()) Write(pending);
        close(in);
    }
    void Write(const std::string& text) {
        for (size_t at = 0; at < text.size();) {
            const ssize_t n = write(original_, text.data() + at, text.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            at += static_cast<size_t>(n);
        }
    }

    bool passLibrary_;
    int original_ = -1;
    std::thread reader_;
};

class BatchCommand : public Command {
 public:
    BatchCommand(CLI::App* app, Switches* switches);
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
};

BatchCommand::BatchCommand(CLI::App* app, Switches* switches) : switches_(switches) {
    app->footer(
        "Writes DIR/faces/<photo>_<i>.png (or DIR/faces.npy) and DIR/manifest.jsonl, one line "
        "per face and per failed photo; run again on DIR to go on where a run stopped.\n"
        "Exit codes of batch: 0 every photo processed or recorded as failed; 1 with --strict "
        "a listed photo has a failure line, or the library made no handle, or dumps were asked "
        "for and the dump folder is not writable (no photo is processed then); 2 unusable "
        "arguments; 130 stopped by Ctrl-C or SIGTERM.");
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
    AddRollOption(app, &roll_, true,
                  "face roll in quarter turns (0 to 3) of the photos whose boxes give none; "
                  "auto with --detect: the detector finds each photo's");
    app->add_option("--jobs", jobs_,
                    "worker threads, one core and one library handle each (default: one per core)")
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
        if (roll_ == kRollAuto) Fail("batch: --roll auto needs --detect");
        for (PhotoBoxes& b : lines) photos.push_back({b.image, false, std::move(b.faces), b.roll});
    } else if (detect_) {
        std::vector<std::string> images = photos_;
        if (!list_.empty() && !ReadListFile(list_, &images, &error)) Fail(error);
        for (const std::string& i : images) photos.push_back({i, true, {}, roll_});
    } else {
        Fail("batch: give --boxes FILE, or --detect with photos or --list FILE");
    }
    if (photos.empty()) Fail("batch: no photos given");
    // Checked first: the photos a run records are skipped by the next one, so dumps the
    // library cannot write now would never be made.
    if (DumpsRequested(*switches_)) {
        if (const std::string problem = DumpFolderProblem(); !problem.empty()) {
            std::fprintf(stderr, "zu-facepp: %s; no photo processed, as their dumps would be lost\n",
                         problem.c_str());
            return 1;
        }
    }

    BatchOptions options;
    options.outDir = out_;
    options.roll = roll_;
    options.jobs = jobs_;
    options.format = format_ == "npy" ? FaceFormat::kNpy : FaceFormat::kPng;
    options.cascade = cascade_;
    options.progressBar = isatty(STDERR_FILENO) != 0;
    StderrFilter filter(switches_->printlog);
    options.statusFd = filter.fd();
    BatchSummary s;
    if (!RunBatch(photos, options, &s, &error)) {
        // A handle the library will not make is its result, not the arguments.
        if (error.rfind("FacePreprocessInit", 0) == 0) {
            dprintf(filter.fd(), "zu-facepp: %s\n", error.c_str());
            return 1;
        }
        Fail(error);
    }
    const size_t failed = s.failedPhotos + s.failedEarlier;
    dprintf(filter.fd(),
            "zu-facepp batch: %zu photos: %zu done now (%zu faces), %zu done before; %zu "
            "with failures; %d workers, %.1f s, %.1f photos/s; %s%s\n",
            s.listed, s.processed, s.faces, s.alreadyDone, failed, s.workers, s.seconds,
            s.seconds > 0 ? static_cast<double>(s.processed) / s.seconds : 0.0,
            WithSlash(out_).c_str(), "manifest.jsonl");
    if (s.interrupted) {
        dprintf(filter.fd(), "zu-facepp batch: interrupted; run the same command again to go on\n");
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
