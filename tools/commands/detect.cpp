// zu-facepp detect: the face detector over many photos, one JSON line of boxes per photo,
// so that the boxes can be looked at or edited before `zu-facepp batch --boxes` makes the
// faces.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/stderr_filter.h"
#include "common/files.h"
#include "dataset/engines.h"
#include "formats/boxes_file.h"

namespace zu {
namespace tool {

namespace {

// Binds the command-line options to its fields when constructed, then turns them into one
// detection run when executed. Execute gathers the photo paths, packs the settings into
// DetectOptions and hands RunDetect an open stream to write to, either standard output or a
// temporary file that takes its final name only after success. The fields are filled by the parser
// between construction and Execute, so the object must stay in place until parsing is done.
class DetectCommand : public Command {
 public:
    explicit DetectCommand(CLI::App* app);
    // Empty because --out names a single file here, not a folder of results.
    std::string OutDir() const override { return ""; }
    int Execute() override;

 private:
    std::vector<std::string> photos_;
    std::string list_;
    std::string out_;
    // 0 means --jobs was not given; the range check keeps a user from entering it.
    int jobs_ = 0;
    int32_t roll_ = 0;
    std::string cascade_;
};

DetectCommand::DetectCommand(CLI::App* app) {
    app->footer(
        "One JSON line per photo, in the order given: {\"image\": ..., \"roll\": R, \"faces\": "
        "[[left, top, right, bottom], ...]}; a photo that cannot be used gets \"faces\": [] and "
        "\"error\", \"message\". The input of batch --boxes.");
    CLI::Option* photos = app->add_option("photos", photos_, "photos (JPEG, PNG or GIF)");
    CLI::Option* list =
        app->add_option("--list", list_, "file of photo paths, one a line")->check(RegularFile());
    // Photos and --list cannot be combined, so in Execute photos_ is empty whenever list_ is set.
    photos->excludes(list);
    app->add_option("--out", out_, "write the lines to this file (default: standard output)");
    AddRollOption(app, &roll_, true,
                  "the quarter turns (0 to 3) the faces lie in, searched in that turn; auto: "
                  "every turn, the surest one kept");
    app->add_option("--jobs", jobs_, "worker threads, one core each (default: one per core)")
        ->check(CLI::Range(1, 1024));
    AddMaxPixelsOption(app);
    app->add_option("--cascade", cascade_,
                    "OpenCV cascade file (default: $ZU_FACE_CASCADE, else OpenCV's "
                    "haarcascade_frontalface_alt2.xml)")
        ->check(RegularFile());
}

int DetectCommand::Execute() {
    std::vector<std::string> images = photos_;
    if (!list_.empty()) {
        std::string error;
        if (!ReadListFile(list_, &images, &error)) Fail(error);
    }
    // Catches both a call without arguments and a list file that yields no path.
    if (images.empty()) Fail("detect: give photos, or --list FILE with at least one");

    DetectOptions options;
    options.jobs = jobs_;
    options.roll = roll_;
    options.cascade = cascade_;
    options.statusFd = StderrFilter::ToolFd();  // the progress line does not wait for a line end
    options.progressBar = isatty(options.statusFd) != 0;
    std::FILE* out = stdout;
    std::string temp;
    // With --out boxes.jsonl the lines go to boxes.jsonl.tmp, in the same folder, so the later
    // rename stays within one file system.
    if (!out_.empty()) {
        // Written under a temporary name and renamed when complete, so a stopped run leaves
        // no half file under the name.
        temp = out_ + ".tmp";
        out = std::fopen(temp.c_str(), "wb");
        if (out == nullptr) Fail("cannot write '" + temp + "': " + std::strerror(errno));
    }
    DetectSummary summary;
    std::string error;
    bool ok = RunDetect(images, options, out, &summary, &error);
    if (out != stdout) {
        // Buffered lines may reach the disk only at fclose, so its result must be known before the
        // rename. The ok tests keep an earlier error from RunDetect from being overwritten.
        const bool closed = std::fclose(out) == 0;
        if (ok && !closed) {
            ok = false;
            error = "cannot write '" + temp + "': " + std::strerror(errno);
        }
        if (ok && std::rename(temp.c_str(), out_.c_str()) != 0) {
            ok = false;
            error = "cannot rename to '" + out_ + "': " + std::strerror(errno);
        }
        // Must come before Fail below, which ends the command.
        if (!ok) std::remove(temp.c_str());
    }
    if (!ok) Fail(error);
    // Goes to standard error so that standard output holds nothing but the JSON lines.
    std::fprintf(stderr, "zu-facepp detect: %zu photos, %zu faces, %zu unusable, %.1f s%s%s\n",
                 summary.photos, summary.faces, summary.unusable, summary.seconds,
                 out_.empty() ? "" : "; boxes in ", out_.c_str());
    return 0;
}

}  // namespace

std::unique_ptr<Command> MakeDetectCommand(CLI::App* app, Switches*) {
    return std::make_unique<DetectCommand>(app);
}

}  // namespace tool
}  // namespace zu
