// zu-facepp batch: many photos through the library into a face dataset: the faces as the
// phone's bytes (PNG files or one faces.npy) and a manifest of every face and every
// failure. Resumable: run again on the same folder to go on where a run stopped.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/stderr_filter.h"
#include "clip/clip_source.h"
#include "common/files.h"
#include "dataset/engines.h"
#include "formats/boxes_file.h"

namespace zu {
namespace tool {

namespace {

// Words of the manifest's failure kinds in the summary.
const char* KindWords(const std::string& kind) {
    if (kind == "no_face") return "no face";
    if (kind == "unreadable") return "unreadable";
    if (kind == "not_an_image") return "not an image";
    if (kind == "library") return "refused by the library";
    if (kind == "not_a_video") return "not a video";
    if (kind == "bad_clip") return "clip ends in a fault";
    return "failed";
}

// The photos shown by name at the end of a batch; the manifest has them all.
constexpr size_t kNamedFailures = 10;

class BatchCommand : public Command {
 public:
    BatchCommand(CLI::App* app, Switches* switches);
    std::string OutDir() const override { return out_; }
    int Execute() override;
    // A refused face is in the manifest and the summary, with its result.
    bool RecordsLibraryErrors() const override { return true; }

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
    int64_t every_ = 1;

    void PrintSummary(int fd, const BatchSummary& s) const;
    std::string cascade_;
    const Switches* switches_;
};

BatchCommand::BatchCommand(CLI::App* app, Switches* switches) : switches_(switches) {
    app->footer(
        "Writes DIR/faces/<photo>_<i>.png (or DIR/faces.npy) and DIR/manifest.jsonl, one line "
        "per face and per failed photo in list order, when every photo is done (till then "
        "DIR/manifest.journal.jsonl lists the photos done), and then the page DIR/index.html; "
        "run again on DIR to go on where a run stopped. Clips (video files with --detect, boxes "
        "lines with \"frame\") give lines per frame and faces/<clip>/<frame>_<i>.png.\n"
        "Exit codes of batch: 0 every photo processed or recorded as failed; 1 with --strict "
        "a listed photo has a failure line (no face included), or the library made no handle, "
        "or dumps were asked for and the dump folder is not writable (no photo is processed "
        "then); 2 unusable "
        "arguments; 130 stopped by Ctrl-C or SIGTERM.");
    CLI::Option* boxes =
        app->add_option("--boxes", boxes_, "face boxes, one JSON line per photo (as detect writes)")
            ->check(RegularFile());
    CLI::Option* detect = app->add_flag("--detect", detect_, "find the faces with the detector");
    CLI::Option* photos =
        app->add_option("photos", photos_, "photos for --detect (JPEG, PNG or GIF)")->needs(detect);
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
    app->add_option("--every", every_,
                    "clips (video files; boxes lines with \"frame\"): frames 0, K, 2K, ... "
                    "(default 1: every frame)")
        ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
    AddMaxPixelsOption(app);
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
        // Lines with "frame" are a clip's frames: one item per clip, in the place of its
        // first line.
        std::map<std::string, size_t> clipAt;
        for (PhotoBoxes& b : lines) {
            if (b.frame < 0) {
                photos.push_back({b.image, false, std::move(b.faces), b.roll, false, {}});
                continue;
            }
            const auto [at, fresh] = clipAt.emplace(b.image, photos.size());
            if (fresh) photos.push_back({b.image, false, {}, -2, true, {}});
            photos[at->second].frames[b.frame] = {std::move(b.faces), b.roll};
        }
    } else if (detect_) {
        std::vector<std::string> images = photos_;
        if (!list_.empty() && !ReadListFile(list_, &images, &error)) Fail(error);
        // Files with a video's extension are clips.
        for (const std::string& i : images) photos.push_back({i, true, {}, roll_, HasVideoExtension(i), {}});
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
    options.every = every_;
    const int status = StderrFilter::ToolFd();  // the progress line does not wait for a line end
    options.statusFd = status;
    options.progressBar = isatty(status) != 0;
    BatchSummary s;
    if (!RunBatch(photos, options, &s, &error)) {
        // A handle the library will not make is its result, not the arguments.
        if (error.rfind("FacePreprocessInit", 0) == 0) {
            dprintf(status, "zu-facepp: %s\n", error.c_str());
            return 1;
        }
        Fail(error);
    }
    PrintSummary(status, s);
    if (s.interrupted) {
        dprintf(status, "zu-facepp batch: interrupted; run the same command again to go on\n");
        return 130;
    }
    const BatchCounts& c = s.all;
    const size_t failed = c.unreadable + c.notAnImage + c.library + c.notAVideo + c.badClip +
                          (strict_ ? c.noFace : 0);
    if (!strict_ || failed == 0) return 0;
    std::string kinds;
    for (const auto& [n, words] : {std::pair<size_t, const char*>{c.noFace, "no face"},
                                   {c.unreadable, "unreadable"},
                                   {c.notAnImage, "not an image"},
                                   {c.library, "refused by the library"},
                                   {c.notAVideo, "not a video"},
                                   {c.badClip, "clip ending in a fault"}}) {
        if (n > 0) kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " + words;
    }
    dprintf(status, "zu-facepp batch: --strict: exit 1: %zu photo%s failed (%s)\n", failed,
            failed == 1 ? "" : "s", kinds.c_str());
    return 1;
}

// The end of a batch, one fact a line: what was done, the count of each kind of photo,
// the failed photos by name (at most ten; with --strict those without a face too), and
// where every face and failure is listed.
void BatchCommand::PrintSummary(int fd, const BatchSummary& s) const {
    dprintf(fd,
            "zu-facepp batch: %zu photos: %zu done now (%zu faces), %zu done before; %d "
            "workers, %.1f s, %.1f photos/s\n",
            s.listed, s.processed, s.faces, s.alreadyDone, s.workers, s.seconds,
            s.seconds > 0 ? static_cast<double>(s.processed) / s.seconds : 0.0);
    if (s.clips > 0) {
        dprintf(fd, "zu-facepp batch: %zu clip%s among them: %zu frames done now, %zu done before\n",
                s.clips, s.clips == 1 ? "" : "s", s.framesProcessed, s.framesBefore);
    }
    const BatchCounts& c = s.all;
    dprintf(fd,
            "zu-facepp batch: %zu faces written; %zu no face; %zu unreadable; %zu not an image; "
            "%zu refused by the library\n",
            c.faces, c.noFace, c.unreadable, c.notAnImage, c.library);
    if (c.notAVideo + c.badClip > 0) {
        dprintf(fd, "zu-facepp batch: %zu not a video; %zu cut short, without frames or changing size\n", c.notAVideo,
                c.badClip);
    }
    size_t named = 0, more = 0;
    for (const BatchFailure& f : s.failures) {
        if (f.kind == "no_face" && !strict_) continue;
        if (named == kNamedFailures) {
            ++more;
            continue;
        }
        ++named;
        dprintf(fd, "zu-facepp batch: %s: %s\n", KindWords(f.kind), f.message.c_str());
    }
    if (more > 0) dprintf(fd, "zu-facepp batch: %zu more failed photos\n", more);
    const std::string dir = WithSlash(out_);
    if (s.complete) {
        dprintf(fd, "zu-facepp batch: every face and failure: %smanifest.jsonl\n", dir.c_str());
    } else {
        dprintf(fd,
                "zu-facepp batch: the photos done so far: %smanifest.journal.jsonl (%smanifest.jsonl "
                "is written when every photo is done)\n",
                dir.c_str(), dir.c_str());
    }
}

}  // namespace

std::unique_ptr<Command> MakeBatchCommand(CLI::App* app, Switches* switches) {
    return std::make_unique<BatchCommand>(app, switches);
}

}  // namespace tool
}  // namespace zu
