// zu-facepp clip as a user runs it, on a clip the test makes: the sample photo panned and
// zoomed over 60 frames, written with OpenCV's writer (FFV1, lossless, where Debian's
// FFmpeg has it; else MJPEG). Every frame's faces are those of `zu-facepp run` on that
// decoded frame, byte for byte; the frame ids increase and one handle serves every frame;
// the trace holds one section per frame. A raw NV12 file of 30 frames gives the faces of
// 30 `run --nv12 --frame N` calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "cli/tool_runner.h"
#include "formats/png_file.h"
#include "image/nv12_convert.h"
#include "image/rgb_transform.h"
#include "support/ftrace_text.h"

namespace {

using Json = nlohmann::json;
using zu::tool::RgbImage;
using zutest::Lines;
using zutest::ReadFile;
using Outcome = zutest::ToolOutcome;

constexpr int kFrames = 60;
constexpr int kWidth = 192, kHeight = 144;

RgbImage Sample() {
    RgbImage photo;
    std::string error;
    EXPECT_TRUE(zu::tool::ReadPng(zutest::kSamplePhoto, &photo, &error)) << error;
    return photo;
}

// Frame k of the clip: a window of the 512 x 512 photo around the face, moving right and
// down and closing in (320 to 261 pixels wide), shrunk to width x height.
RgbImage PannedFrame(const RgbImage& photo, int k, int width, int height) {
    const int w = 320 - k, h = w * 3 / 4;
    const int left = 40 + k, top = 20 + k / 4;
    RgbImage window(w, h);
    for (int y = 0; y < h; ++y) std::copy_n(photo.At(left, top + y), w * 3, window.At(0, y));
    return zu::tool::ResizeRgb(window, width, height);
}

std::string FacesArgs(const Json& line) {
    std::string args;
    const Json& faces = line.at("faces");
    for (size_t i = 0; i < faces.size(); ++i) {
        const Json& f = faces.at(i);
        args += " --face " + std::to_string(f.at(0).get<int>()) + "," + std::to_string(f.at(1).get<int>()) +
                "," + std::to_string(f.at(2).get<int>()) + "," + std::to_string(f.at(3).get<int>()) + "," +
                std::to_string(i);
    }
    return args + " --roll " + std::to_string(line.at("roll").get<int>()) + " --frame-id " +
           std::to_string(line.at("frameId").get<long long>());
}

std::vector<Json> JsonLines(const std::string& path) {
    std::vector<Json> lines;
    for (const std::string& l : Lines(ReadFile(path))) {
        lines.push_back(Json::parse(l, nullptr, false));
        EXPECT_FALSE(lines.back().is_discarded()) << l;
    }
    return lines;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ClipTest : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
        scratch_ = new zutest::ScratchDir;
        dir_ = scratch_->path();
        const RgbImage photo = Sample();
        clip_ = dir_ + "/panned.avi";
        cv::VideoWriter w;
        w.open(clip_, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 30,
               cv::Size(kWidth, kHeight));
        if (!w.isOpened()) {
            w.open(clip_, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                   cv::Size(kWidth, kHeight));
        }
        ASSERT_TRUE(w.isOpened());
        cv::Mat bgr;
        for (int k = 0; k < kFrames; ++k) {
            RgbImage f = PannedFrame(photo, k, kWidth, kHeight);
            cv::cvtColor(cv::Mat(kHeight, kWidth, CV_8UC3, f.pixels.data()), bgr, cv::COLOR_RGB2BGR);
            w.write(bgr);
        }
        w.release();
        // The frames as OpenCV decodes them, as PNG photos for `run --image`.
        ASSERT_EQ(mkdir((dir_ + "/decoded").c_str(), 0777), 0);
        cv::VideoCapture c(clip_, cv::CAP_FFMPEG);
        ASSERT_TRUE(c.isOpened());
        int k = 0;
        for (cv::Mat m, rgb; c.read(m); ++k) {
            cv::cvtColor(m, rgb, cv::COLOR_BGR2RGB);
            std::string error;
            ASSERT_TRUE(zu::tool::WriteRgbPng(Decoded(k), rgb.ptr<uint8_t>(0), rgb.cols, rgb.rows, &error))
                << error;
        }
        ASSERT_EQ(k, kFrames);
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }

    static std::string Decoded(int k) { return dir_ + "/decoded/" + std::to_string(k) + ".png"; }

    static Outcome Run(const std::string& args) { return zutest::RunTool(dir_, args, {}); }

    // The faces of every line equal run's on the same frame with the same boxes, roll and
    // frame id: the PNG bytes and the records.
    static void ExpectRunGivesTheFaces(const std::vector<Json>& lines, const std::string& out,
                                       const std::string& runInput) {
        for (const Json& line : lines) {
            const int k = line.at("frame").get<int>();
            SCOPED_TRACE("frame " + std::to_string(k));
            if (line.at("faces").empty()) continue;
            std::string input = runInput;
            const size_t at = input.find("{k}");
            if (at != std::string::npos) input.replace(at, 3, std::to_string(k));
            const std::string runOut = dir_ + "/run_" + std::to_string(k);
            Outcome o = Run("run " + input + FacesArgs(line) + " --out " + runOut);
            ASSERT_EQ(o.exitCode, 0) << o.err;
            const Json results = Json::parse(o.out);
            const Json& faces = results.at("faces");
            ASSERT_EQ(static_cast<int>(faces.size()), line.at("facesDone").get<int>());
            for (size_t i = 0; i < faces.size(); ++i) {
                const std::string want = ReadFile(runOut + "/face_" + std::to_string(i) + ".png");
                ASSERT_FALSE(want.empty());
                EXPECT_TRUE(ReadFile(out + "/faces/" + std::to_string(k) + "_" + std::to_string(i) + ".png") == want)
                    << "face " << i;
                EXPECT_EQ(faces.at(i).at("scaleW"), line.at("scaleW").at(i));
                EXPECT_EQ(faces.at(i).at("scaleH"), line.at("scaleH").at(i));
                const Json& e = faces.at(i).at("rectExpand");
                EXPECT_EQ(Json::array({e.at("left"), e.at("top"), e.at("right"), e.at("bottom")}),
                          line.at("rectExpand").at(i));
            }
        }
    }

    static zutest::ScratchDir* scratch_;
    static std::string dir_;
    static std::string clip_;
};

zutest::ScratchDir* ClipTest::scratch_ = nullptr;
std::string ClipTest::dir_;
std::string ClipTest::clip_;

TEST_F(ClipTest, EveryFrameGivesTheFacesOfRunOnThatFrameThroughOneHandle) {
    const std::string out = dir_ + "/detected";
    Outcome o = Run("clip " + clip_ + " --detect --tracing --out " + out);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(zutest::ErrLinesMatch(
        o.err, {zutest::Literal("zu-facepp clip: 60 frames of '" + clip_ + "' (FFMPEG reader): ") +
                    "[0-9]+ faces, 60 calls on one handle; [0-9.]+ s, [0-9.]+ frames/s",
                "zu-facepp clip: library time per call: median [0-9.]+ ms, 99th percentile "
                "[0-9.]+ ms, worst [0-9.]+ ms",
                zutest::Literal("zu-facepp clip: every frame: " + out + "/frames.jsonl")}));
    const std::vector<Json> lines = JsonLines(out + "/frames.jsonl");
    ASSERT_EQ(lines.size(), static_cast<size_t>(kFrames));
    long long lastId = -1;
    for (int k = 0; k < kFrames; ++k) {
        const Json& l = lines[static_cast<size_t>(k)];
        EXPECT_EQ(l.at("frame").get<int>(), k);
        EXPECT_GT(l.at("frameId").get<long long>(), lastId);
        lastId = l.at("frameId").get<long long>();
        EXPECT_EQ(l.at("boxes").get<std::string>(), "detected");
        EXPECT_EQ(l.at("result").get<int>(), 0);
        EXPECT_GE(l.at("faces").size(), 1u) << "frame " << k;  // the face is in every frame
        EXPECT_EQ(l.at("facesDone").get<size_t>(), l.at("faces").size());
    }
    ExpectRunGivesTheFaces(lines, out, "--image " + dir_ + "/decoded/{k}.png");

    // One handle: the library's notes of one Init (and its release) for the whole clip.
    const std::string log = ReadFile(out + "/zu-facepp.log");
    EXPECT_EQ(Count(log, "Init Sucess"), 1u) << log;
    // The trace: one section per frame, in order, each holding the library's call.
    std::vector<zutest::TraceMarker> markers;
    ASSERT_EQ(zutest::CheckTraceText(ReadFile(out + "/trace.txt"), &markers), "");
    int frame = -1, inside = 0;
    bool open = false;
    for (const zutest::TraceMarker& m : markers) {
        if (m.kind == 'B' && m.name.rfind("zu-facepp clip frame ", 0) == 0) {
            EXPECT_FALSE(open);
            EXPECT_EQ(m.name, "zu-facepp clip frame " + std::to_string(++frame));
            open = true;
        } else if (m.kind == 'B' && m.name == "PreProcess_NotFirstFrame") {
            EXPECT_TRUE(open);
            ++inside;
        }
        if (m.kind == 'E' && open && inside == frame + 1) open = false;
    }
    EXPECT_EQ(frame, kFrames - 1);
    EXPECT_EQ(inside, kFrames);
    const Json summary = Json::parse(ReadFile(out + "/summary.json"));
    EXPECT_EQ(summary.at("frames").get<int>(), kFrames);
    EXPECT_EQ(summary.at("handles").get<int>(), 1);
    EXPECT_GT(summary.at("framesPerSecond").get<double>(), 0.0);
    EXPECT_LE(summary.at("callMs").at("median").get<double>(), summary.at("callMs").at("worst").get<double>());
}

// 30 raw NV12 frames with padded rows, the boxes from a file (one frame without a line, one
// with two faces, rolls that change): the faces of `run --nv12 --frame N` on each.
TEST_F(ClipTest, RawFramesGiveTheFacesOfRunOnEachFrame) {
    constexpr int kRaw = 30, kW = 128, kH = 96, kStride = 144;
    const RgbImage photo = Sample();
    std::string raw;
    std::string faces;
    for (int k = 0; k < kRaw; ++k) {
        const zu::tool::Nv12Frame f = zu::tool::RgbToNv12(PannedFrame(photo, 2 * k, kW, kH));
        std::string stored(static_cast<size_t>(kStride) * kH * 3 / 2, static_cast<char>(0xE7));
        for (int r = 0; r < kH * 3 / 2; ++r) {
            stored.replace(static_cast<size_t>(r) * kStride, kW,
                           reinterpret_cast<const char*>(f.data.data()) + static_cast<size_t>(r) * kW, kW);
        }
        raw += stored;
        if (k == 7) continue;  // no line: a call without faces
        const int l = 40 + k / 3, t = 10 + k / 5;
        faces += "{\"frame\": " + std::to_string(k) + ", \"roll\": " + std::to_string(k % 4) +
                 ", \"faces\": [[" + std::to_string(l) + ", " + std::to_string(t) + ", " +
                 std::to_string(l + 37) + ", " + std::to_string(t + 37) + "]" +
                 (k == 12 ? ", [0, 0, 60, 50]" : "") + "]}\n";
    }
    ASSERT_TRUE(zutest::WriteFile(dir_ + "/thirty.nv12", raw));
    ASSERT_TRUE(zutest::WriteFile(dir_ + "/thirty.jsonl", faces));
    const std::string out = dir_ + "/raw";
    const std::string geometry = " --size 128x96 --stride 144";
    Outcome o = Run("clip --nv12 " + dir_ + "/thirty.nv12" + geometry + " --faces " + dir_ +
                    "/thirty.jsonl --frame-id 1000 --out " + out);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::vector<Json> lines = JsonLines(out + "/frames.jsonl");
    ASSERT_EQ(lines.size(), static_cast<size_t>(kRaw));
    for (int k = 0; k < kRaw; ++k) {
        const Json& l = lines[static_cast<size_t>(k)];
        EXPECT_EQ(l.at("frame").get<int>(), k);
        EXPECT_EQ(l.at("frameId").get<int>(), 1000 + k);
        EXPECT_EQ(l.at("boxes").get<std::string>(), k == 7 ? "none" : "file");
        EXPECT_EQ(l.at("roll").get<int>(), k == 7 ? 0 : k % 4);
        EXPECT_EQ(l.at("facesDone").get<int>(), k == 7 ? 0 : k == 12 ? 2 : 1);
    }
    ExpectRunGivesTheFaces(lines, out, "--nv12 " + dir_ + "/thirty.nv12" + geometry + " --frame {k}");
    EXPECT_EQ(Count(ReadFile(out + "/zu-facepp.log"), "Init Sucess"), 1u);
}

// --detect-every carries the boxes and roll of the last detection; --frames picks every
// third frame; faces.npy holds the faces of the PNG run, and track.avi one picture a frame.
TEST_F(ClipTest, DetectionEveryKFramesCarriesTheBoxesAndNpyHoldsThePngFaces) {
    const std::string args = "clip " + clip_ + " --detect --detect-every 4 --frames 2:40:3 --roll auto";
    Outcome png = Run(args + " --out " + dir_ + "/every_png --track-video");
    ASSERT_EQ(png.exitCode, 0) << png.err;
    Outcome npy = Run(args + " --out " + dir_ + "/every_npy --format npy");
    ASSERT_EQ(npy.exitCode, 0) << npy.err;
    const std::vector<Json> lines = JsonLines(dir_ + "/every_png/frames.jsonl");
    const std::vector<Json> rows = JsonLines(dir_ + "/every_npy/frames.jsonl");
    ASSERT_EQ(lines.size(), 13u);  // 2, 5, ..., 38
    ASSERT_EQ(rows.size(), 13u);
    Json detected;
    size_t row = 0, most = 0;
    const std::string npyBytes = ReadFile(dir_ + "/every_npy/faces.npy");
    for (size_t p = 0; p < lines.size(); ++p) {
        const Json& l = lines[p];
        SCOPED_TRACE("frame " + std::to_string(l.at("frame").get<int>()));
        EXPECT_EQ(l.at("frame").get<size_t>(), 2 + 3 * p);
        EXPECT_EQ(l.at("boxes").get<std::string>(), p % 4 == 0 ? "detected" : "carried");
        if (p % 4 == 0) detected = l.at("faces");
        EXPECT_EQ(l.at("faces"), detected);
        most = std::max(most, l.at("facesDone").get<size_t>());
        // The same line but for where the faces are.
        Json withoutRow = rows[p], withoutMs = l;
        withoutRow.erase("row");
        withoutRow.erase("ms");
        withoutMs.erase("ms");
        EXPECT_EQ(withoutRow, withoutMs);
        for (int i = 0; i < l.at("facesDone").get<int>(); ++i, ++row) {
            if (i == 0) {
                EXPECT_EQ(rows[p].at("row").get<size_t>(), row);
            }
            RgbImage face;
            std::string error;
            ASSERT_TRUE(zu::tool::ReadPng(dir_ + "/every_png/faces/" + std::to_string(2 + 3 * p) + "_" +
                                              std::to_string(i) + ".png",
                                          &face, &error))
                << error;
            ASSERT_GE(npyBytes.size(), 128 + (row + 1) * 37632);
            const auto* stored = reinterpret_cast<const uint8_t*>(npyBytes.data()) + 128 + row * 37632;
            EXPECT_TRUE(std::equal(face.pixels.begin(), face.pixels.end(), stored));
        }
    }
    EXPECT_EQ(npyBytes.size(), 128 + row * 37632);
    cv::VideoCapture track(dir_ + "/every_png/track.avi", cv::CAP_FFMPEG);
    ASSERT_TRUE(track.isOpened());
    int pictures = 0;
    for (cv::Mat m; track.read(m); ++pictures) {
        EXPECT_EQ(m.cols, static_cast<int>(112 * most));
        EXPECT_EQ(m.rows, 112);
    }
    EXPECT_EQ(pictures, 13);
    RgbImage strip;
    std::string error;
    ASSERT_TRUE(zu::tool::ReadPng(dir_ + "/every_png/strip.png", &strip, &error)) << error;
    EXPECT_EQ(strip.width, 16 + 13 * 128 + 16);
}

}  // namespace

namespace {

// batch takes clips: every --every-th frame with --detect, the faces those of `clip` on the
// same frames; a cut clip keeps its frames before the fault and gets its line, a file that
// is no video one too; a stopped run resumes per frame to the same manifest.
TEST_F(ClipTest, BatchMakesTheFramesOfClipsIntoADatasetAndResumesPerFrame) {
    const std::string bytes = ReadFile(clip_);
    ASSERT_TRUE(zutest::WriteFile(dir_ + "/cut.avi", bytes.substr(0, bytes.size() / 2)));
    ASSERT_TRUE(zutest::WriteFile(dir_ + "/notes.avi", "no video\n"));
    const std::string inputs = clip_ + " " + dir_ + "/cut.avi " + dir_ + "/notes.avi";
    const std::string ds = dir_ + "/ds";
    Outcome o = Run("batch --detect " + inputs + " --every 7 --jobs 1 --out " + ds);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    Outcome c = Run("clip " + clip_ + " --detect --frames 0::7 --out " + dir_ + "/every7");
    ASSERT_EQ(c.exitCode, 0) << c.err;
    const std::vector<Json> manifest = JsonLines(ds + "/manifest.jsonl");
    std::vector<int> framesOfClip, framesOfCut;
    std::string cutFault, notVideo;
    for (const Json& l : manifest) {
        const std::string image = l.at("image").get<std::string>();
        if (!l.contains("frame")) {
            (image == clip_ ? cutFault : image == dir_ + "/cut.avi" ? cutFault : notVideo) =
                l.at("error").get<std::string>() + ": " + l.at("message").get<std::string>();
            continue;
        }
        const int k = l.at("frame").get<int>();
        (image == clip_ ? framesOfClip : framesOfCut).push_back(k);
        if (image != clip_) continue;
        EXPECT_EQ(l.at("file").get<std::string>(), "faces/panned/" + std::to_string(k) + "_" +
                                                        std::to_string(l.at("face").get<int>()) + ".png");
        EXPECT_TRUE(ReadFile(ds + "/" + l.at("file").get<std::string>()) ==
                    ReadFile(dir_ + "/every7/faces/" + std::to_string(k) + "_" +
                             std::to_string(l.at("face").get<int>()) + ".png"))
            << "frame " << k;
    }
    EXPECT_EQ(framesOfClip, (std::vector<int>{0, 7, 14, 21, 28, 35, 42, 49, 56}));
    ASSERT_FALSE(framesOfCut.empty());
    EXPECT_EQ(framesOfCut.back() % 7, 0);
    EXPECT_EQ(cutFault.rfind("bad_clip: '" + dir_ + "/cut.avi' ended after ", 0), 0u) << cutFault;
    EXPECT_EQ(notVideo, "not_a_video: '" + dir_ + "/notes.avi' is not a video OpenCV's videoio can read");
    EXPECT_TRUE(zutest::ErrHasLine(o.err, "zu-facepp batch: 3 clips among them: " +
                                              std::to_string(framesOfClip.size() + framesOfCut.size()) +
                                              " frames done now, 0 done before"));

    // Stopped in the middle of frame 28's line: the torn line may be the end of frame 21's
    // lines, so those go too; the run again gives the same manifest, with frames 0, 7 and
    // 14 done before.
    const std::string whole = ReadFile(ds + "/manifest.jsonl");
    const size_t at28 = whole.find("\"frame\": 28,");
    ASSERT_NE(at28, std::string::npos);
    ASSERT_TRUE(zutest::WriteFile(ds + "/manifest.jsonl", whole.substr(0, at28 + 20)));
    Outcome again = Run("batch --detect " + inputs + " --every 7 --jobs 1 --out " + ds);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(ReadFile(ds + "/manifest.jsonl") == whole);
    EXPECT_TRUE(zutest::ErrHasLine(again.err, "zu-facepp batch: 3 clips among them: " +
                                                  std::to_string(framesOfClip.size() + framesOfCut.size() - 3) +
                                                  " frames done now, 3 done before"));
    // Once more: nothing left to do.
    Outcome done = Run("batch --detect " + inputs + " --every 7 --out " + ds);
    ASSERT_EQ(done.exitCode, 0) << done.err;
    EXPECT_TRUE(ReadFile(ds + "/manifest.jsonl") == whole);
    EXPECT_FALSE(zutest::Exists(ds + "/manifest.journal.jsonl"));

    // The same stop in the journal of a run that had not completed (no manifest.jsonl):
    // resumed, the same bytes; and three workers, which finish the clips' frames in another
    // order, write them too (each clip at its place in the list, its frames in order).
    ASSERT_EQ(std::remove((ds + "/manifest.jsonl").c_str()), 0);
    ASSERT_TRUE(zutest::WriteFile(ds + "/manifest.journal.jsonl", whole.substr(0, at28 + 20)));
    Outcome journaled = Run("batch --detect " + inputs + " --every 7 --jobs 2 --out " + ds);
    ASSERT_EQ(journaled.exitCode, 0) << journaled.err;
    EXPECT_TRUE(ReadFile(ds + "/manifest.jsonl") == whole);
    EXPECT_FALSE(zutest::Exists(ds + "/manifest.journal.jsonl"));
    Outcome three = Run("batch --detect " + inputs + " --every 7 --jobs 3 --out " + dir_ + "/ds3");
    ASSERT_EQ(three.exitCode, 0) << three.err;
    EXPECT_TRUE(ReadFile(dir_ + "/ds3/manifest.jsonl") == whole);

    // Boxes lines with "frame": those frames (every second of them), with their boxes and
    // roll, as `clip --faces` gives them.
    std::string boxes, faces;
    for (const Json& l : JsonLines(dir_ + "/every7/frames.jsonl")) {
        const Json line = {{"image", clip_}, {"frame", l.at("frame")}, {"roll", 1}, {"faces", l.at("faces")}};
        boxes += line.dump() + "\n";
        faces += Json{{"frame", l.at("frame")}, {"roll", 1}, {"faces", l.at("faces")}}.dump() + "\n";
    }
    ASSERT_TRUE(zutest::WriteFile(dir_ + "/clip_boxes.jsonl", boxes));
    ASSERT_TRUE(zutest::WriteFile(dir_ + "/clip_faces.jsonl", faces));
    Outcome b = Run("batch --boxes " + dir_ + "/clip_boxes.jsonl --every 2 --out " + dir_ + "/dsb");
    ASSERT_EQ(b.exitCode, 0) << b.err;
    Outcome cf = Run("clip " + clip_ + " --faces " + dir_ + "/clip_faces.jsonl --out " + dir_ + "/cf");
    ASSERT_EQ(cf.exitCode, 0) << cf.err;
    std::vector<int> framesB;
    for (const Json& l : JsonLines(dir_ + "/dsb/manifest.jsonl")) {
        const int k = l.at("frame").get<int>();
        framesB.push_back(k);
        EXPECT_EQ(l.at("roll").get<int>(), 1);
        EXPECT_TRUE(ReadFile(dir_ + "/dsb/" + l.at("file").get<std::string>()) ==
                    ReadFile(dir_ + "/cf/faces/" + std::to_string(k) + "_" +
                             std::to_string(l.at("face").get<int>()) + ".png"));
    }
    EXPECT_EQ(framesB, (std::vector<int>{0, 14, 28, 42, 56}));
}

}  // namespace
