// zu-facepp demo: the sample photo composed into a 1920 x 1080 frame at several scales,
// places and turns, processed call by call, with a contact sheet of the result and a page
// (OUT/report.html) that shows the sheet and the records.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "common/files.h"
#include "detector/face_detect.h"
#include "formats/photo_io.h"
#include "formats/png_file.h"
#include "image/nv12_convert.h"
#include "image/rgb_transform.h"
#include "report/contact_sheet.h"
#include "report/demo_page.h"
#include "session/frame_calls.h"

#ifndef ZU_FACEPP_EXAMPLES_DIR
// Builds a test frame from one photo, sends it through the library and writes pictures, records
// and a page of the result. Execute loads the photo, lets PhotoFaces settle where its faces are
// and TurnUpright bring photo and faces upright, and composes the scene from them. The calls of
// the scene then fill a RunReport, which WriteFiles saves and PrintSummary prints. The roll found
// on the way is shared through foundRoll_, so these steps depend on their order.
#define ZU_FACEPP_EXAMPLES_DIR ""
#endif
#ifndef ZU_FACEPP_DATA_FROM_BIN
// Taken relative to the folder of the running program, not the working directory; the build can
// define another value.
#define ZU_FACEPP_DATA_FROM_BIN "../share/ZuFacePreprocess"
#endif

namespace zu {
namespace tool {

namespace {

// The sample photo: where `cmake --install` puts it beside the installed program, else
// in the source tree the program was built from.
std::string DefaultPhoto() {
    char exe[4096];
    // readlink adds no terminating zero, so one byte is held back for the one set below. On
    // failure it returns -1 and the search goes on in the source tree.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        dir = dir.substr(0, dir.rfind('/'));
        // A program in /usr/local/bin gives
        // /usr/local/bin/../share/ZuFacePreprocess/astronaut.png, which realpath below shortens to
        // /usr/local/share/ZuFacePreprocess/astronaut.png.
        const std::string installed = dir + "/" + ZU_FACEPP_DATA_FROM_BIN + "/astronaut.png";
        char real[PATH_MAX];
        if (access(installed.c_str(), R_OK) == 0 && realpath(installed.c_str(), real) != nullptr) {
            return real;
        }
    }
    const std::string source = std::string(ZU_FACEPP_EXAMPLES_DIR) + "/astronaut.png";
    if (access(source.c_str(), R_OK) == 0) return source;
    // No return follows: the function relies on Fail not coming back.
    Fail("cannot find the sample photo astronaut.png; give it with --image FILE");
}

// How the faces were split into calls: one per roll, unless a roll has more than ten.
std::string CallsNote(const DemoScene& scene) {
    // One flag per quarter turn. Calls with rolls 0, 1, 2, 3 pass the loop and give "one per
    // roll"; with 0, 1, 1 the third call finds its flag set, which means the faces of roll 1 were
    // split.
    bool seen[4] = {false, false, false, false};
    for (const DemoCall& c : scene.calls) {
        if (seen[c.faceRoll & 3]) return "by roll, ten faces at most";
        seen[c.faceRoll & 3] = true;
    }
    return "one per roll";
}

// One line for face f of the report; dir holds its picture.
void PrintFace(const FaceReport& f, const std::string& dir) {
    const Rect& r = f.face.rect;
    // A face that was not processed has no result to show, so its line ends after the rectangle
    // that was asked for.
    if (!f.done) {
        std::printf("  face %d  roll %d  rect %d,%d,%d,%d  not processed\n", f.index, f.faceRoll,
                    r.left, r.top, r.right, r.bottom);
        return;
    }
    const Rect& e = f.result.rectExpand;
    std::printf(
        "  face %d  roll %d  rect %d,%d,%d,%d  rectExpand %d,%d,%d,%d  scale %.4f x %.4f"
        "  %s%s  (%s)\n",
        f.index, f.faceRoll, r.left, r.top, r.right, r.bottom, e.left, e.top, e.right, e.bottom,
        static_cast<double>(f.result.scaleW), static_cast<double>(f.result.scaleH), dir.c_str(),
        f.png.c_str(), f.what.c_str());
}

class DemoCommand : public Command {
 public:
    DemoCommand(CLI::App* app, Switches* switches);
    std::string OutDir() const override { return out_; }
    int Execute() override;

 private:
    void TurnUpright(RgbImage* photo, std::vector<Rect>* faces) const;
    std::vector<Rect> PhotoFaces(const std::string& path, const RgbImage& photo,
                                 const char** how) const;
    static RunReport SceneReport(const std::string& photoPath, const Nv12Frame& frame);
    void WriteFiles(const DemoScene& scene, RunReport* report) const;
    void PrintSummary(const std::string& photoPath, const RgbImage& photo,
                      const std::vector<Rect>& faces, const char* how, const DemoScene& scene,
                      const RunReport& report) const;

    // Empty means the sample photo, which PhotoFaces takes as leave to use the known face.
    std::string image_;
    std::vector<FaceRequest> photoFace_;
    bool detect_ = false;
    int32_t roll_ = 0;
    std::string cascade_;
    std::string out_ = "out";
    // Mutable because PhotoFaces and TurnUpright are const and yet record the roll here;
    // WriteFiles and PrintSummary read it later.
    mutable int32_t foundRoll_ = 0;
    const Switches* switches_;  // the roll the photo's faces lie in, as found or given
};

DemoCommand::DemoCommand(CLI::App* app, Switches* switches) : switches_(switches) {
    app->add_option("--image", image_, "photo to build the frame from (default: the sample)")
        ->check(RegularFile());
    CLI::Option* face = AddFaceOption(app, "--photo-face", &photoFace_, false, 1,
                                      "face of that photo (default: found by the detector; "
                                      "the sample's is known)");
    CLI::Option* detect =
        app->add_flag("--detect", detect_, "find the faces with the detector, also in the sample");
    // A given face leaves the detector nothing to do, so the parser refuses the two together.
    face->excludes(detect);
    AddRollOption(app, &roll_, true,
                  "the quarter turns (0 to 3) the photo's faces lie in: the photo is turned "
                  "upright first; auto: the detector finds them");
    app->add_option("--cascade", cascade_, "OpenCV cascade file for the detector")
        ->check(RegularFile());
    app->add_option("--out", out_, "output folder (default: out)");
    AddMaxPixelsOption(app);
    AddSwitchOptions(app, switches);
}

// The faces the copies are built around: --photo-face, else the sample's known face (the
// scene of the golden digests), else what the detector finds.
std::vector<Rect> DemoCommand::PhotoFaces(const std::string& path, const RgbImage& photo,
                                          const char** how) const {
    if (!photoFace_.empty()) {
        const Rect face = photoFace_[0].rect;
        // Edges are inclusive, so right may be at most width - 1, and a face is right - left + 1
        // pixels wide. Left 100 and right 108 make 9 px and pass; right 107 makes 8 and is
        // refused.
        if (face.left < 0 || face.top < 0 || face.right >= photo.width ||
            face.bottom >= photo.height || face.right - face.left < 8 ||
            face.bottom - face.top < 8) {
            Fail("--photo-face: the face must lie inside the photo and be at least 9 px");
        }
        *how = "given";
        return {face};
    }
    // Holds for the sample alone: a photo given with --image goes to the detector even if it is
    // the same picture.
    if (image_.empty() && !detect_) {
        *how = "known";
        return {kAstronautFace};
    }
    FaceDetector detector;
    std::string error;
    if (!detector.Load(cascade_, &error)) Fail(error);
    // The rectangles found are in the photo as loaded, not yet turned; TurnUpright relies on that.
    TurnFaces found = detector.Find(photo, roll_);
    foundRoll_ = found.roll;
    std::vector<Rect> faces = std::move(found.faces);
    if (faces.empty()) {
        Fail("no face found in '" + path + "'; give one with --photo-face L,T,R,B");
    }
    *how = "detected";
    return faces;
}

int DemoCommand::Execute() {
    const std::string photoPath = image_.empty() ? DefaultPhoto() : image_;
    RgbImage photo;
    PhotoError perr;
    if (!LoadPhoto(photoPath, &photo, &perr)) Fail(PhotoErrorMessage(photoPath, perr));
    // PhotoFaces points this at a string literal on each path that returns, so the pointer stays
    // valid for the summary.
    const char* how = "";
    std::vector<Rect> faces = PhotoFaces(photoPath, photo, &how);
    // Must come after PhotoFaces, as it needs the roll found there and turns the faces along with
    // the photo.
    TurnUpright(&photo, &faces);
    MakeDirs(out_);
    DemoScene scene = BuildDemoScene(photo, faces);
    // Small faces can drop out of every copy, and an empty plan would leave nothing to run or
    // show.
    if (scene.calls.empty()) {
        Fail("the faces of '" + photoPath +
             "' come out smaller than 8 px in every copy of the demo");
    }

    RunReport report = SceneReport(photoPath, scene.frame);
    Session session;
    std::vector<FrameCall> calls;
    if (int rc = RunCalls(&session, &scene.frame, scene.calls, &calls, &report); rc != 0) return rc;
    // Comes before the summary, which prints the picture name held in each face record.
    WriteFiles(scene, &report);
    PrintSummary(photoPath, photo, faces, how, scene, report);
    return CheckDumpsWritten(*switches_, DumpCount(report), ReportResult(report));
}

// A photo whose faces lie at a roll is turned back (clockwise) by as much, with its faces,
// so that the scene is built from the upright photo.
void DemoCommand::TurnUpright(RgbImage* photo, std::vector<Rect>* faces) const {
    // A roll given by the user replaces the stored one. With auto the detector's value stays, or 0
    // if no detector ran, and the photo is then left as it is.
    if (roll_ != kRollAuto) foundRoll_ = roll_;
    // The helpers turn counterclockwise, so turning back by the roll takes the rest of a full
    // circle: roll 1 gives 3 turns, roll 3 gives 1, and roll 0 gives 4 & 3 = 0.
    const int back = (4 - foundRoll_) & 3;
    if (back == 0) return;
    // The rectangles go first because they need the photo's size before the turn; an odd number of
    // quarter turns swaps width and height.
    for (Rect& r : *faces) r = RotateRectCcw(r, photo->width, photo->height, back);
    *photo = RotateRgbCcw(*photo, back);
}

// Fills in the source and the frame's dimensions; the records of faces and calls are added when
// RunCalls gets the report.
RunReport DemoCommand::SceneReport(const std::string& photoPath, const Nv12Frame& frame) {
    RunReport report;
    report.command = "demo";
    report.source = photoPath;
    report.width = frame.width;
    report.height = frame.height;
    report.stride = frame.stride;
    report.strideHeight = frame.strideHeight;
    return report;
}

// The face pictures, results.json, the contact sheet, the frame as composed and the page.
void DemoCommand::WriteFiles(const DemoScene& scene, RunReport* report) const {
    // Runs before ToJson, so that what it enters in the report reaches results.json.
    WriteFacePngs(out_, report);
    const std::string dir = WithSlash(out_);
    WriteText(dir + "results.json", ToJson(*report));
    // The background is converted back from the NV12 frame, so the sheet shows the picture the
    // library was given, with its coarser chroma; frame.png below keeps the RGB scene as composed.
    RgbImage sheet = ContactSheet(Nv12ToRgb(scene.frame), 2, report->faces,
                                  "zu-facepp demo: " + std::to_string(report->faces.size()) +
                                      " faces, " + std::to_string(report->calls.size()) +
                                      " frame calls (" + CallsNote(scene) + ")" +
                                      (foundRoll_ != 0 ? ", photo at roll " +
                                                             std::to_string(foundRoll_)
                                                       : ""));
    WritePng(dir + "contact_sheet.png", sheet.pixels.data(), sheet.width, sheet.height);
    WritePng(dir + "frame.png", scene.rgb.pixels.data(), scene.rgb.width, scene.rgb.height);
    // Gets nothing but the folder, so it comes last, when the sheet and the records are already
    // there.
    WriteDemoPage(out_);
}

// What was run, face by face, and where the files are, on standard output.
void DemoCommand::PrintSummary(const std::string& photoPath, const RgbImage& photo,
                               const std::vector<Rect>& faces, const char* how,
                               const DemoScene& scene, const RunReport& report) const {
    const std::string dir = WithSlash(out_);
    std::printf("zu-facepp demo: %dx%d NV12 frame from %s, %zu faces in %zu frame calls\n",
                report.width, report.height, photoPath.c_str(), report.faces.size(),
                report.calls.size());
    if (foundRoll_ != 0) {
        std::printf("  photo at roll %d (%s), turned upright\n", foundRoll_,
                    roll_ == kRollAuto ? "found" : "given");
    }
    // Photo and faces have been turned by now, so these are upright sizes: a 400x600 photo at roll
    // 1 is listed as 600x400.
    for (const Rect& r : faces) {
        std::printf("  photo %dx%d, face %d,%d,%d,%d (%s)\n", photo.width, photo.height, r.left,
                    r.top, r.right, r.bottom, how);
    }
    // Copies that did not make it into the scene are named here, so that a lower face count is
    // explained.
    for (const std::string& line : scene.leftOut) std::printf("  left out: %s\n", line.c_str());
    for (const FaceReport& f : report.faces) PrintFace(f, dir);
    std::printf("results:       %sresults.json\n", dir.c_str());
    std::printf("contact sheet: %scontact_sheet.png\n", dir.c_str());
    std::printf("frame:         %sframe.png\n", dir.c_str());
    std::printf("page:          %sreport.html\n", dir.c_str());
}

}  // namespace

// The command keeps the switches pointer until Execute, so the caller's object must live at least
// that long.
std::unique_ptr<Command> MakeDemoCommand(CLI::App* app, Switches* switches) {
    return std::make_unique<DemoCommand>(app, switches);
}

}  // namespace tool
}  // namespace zu
