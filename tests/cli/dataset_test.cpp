// zu-facepp detect and batch as a user runs them, on a photo set the test makes from the
// sample (shifted, scaled, mirrored, a JPEG, two photos of one name, a broken file, a photo
// without a face): the boxes, the faces byte for byte against `zu-facepp run`, the
// manifest, faces.npy read by NumPy, resuming after kill -9 and Ctrl-C, and the demo and
// run --detect on other photos.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/page_check.h"
#include "cli/tool_runner.h"
#include "detector/face_detect.h"
#include "formats/jpeg_io.h"
#include "formats/png_file.h"
#include "image/rgb_transform.h"
#include "photo/sample_copies.h"
#include "report/dataset_page.h"
#include "report/demo_scene.h"

extern char** environ;

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using zu::tool::RgbImage;

using zutest::kTool;
using zutest::Lines;
using zutest::Literal;
using zutest::ReadFile;
using zutest::WriteFile;
using Outcome = zutest::ToolOutcome;
const std::string& kPhoto = zutest::kSamplePhoto;
using zutest::kSampleFace;
using zutest::Mirror;
using zutest::Paste;
using zutest::RectText;
using zutest::Scale;
using zutest::Shift;

// The seconds and photos per second of batch's summary line.
const std::string kTimings = "[0-9]+\\.[0-9] s, [0-9]+\\.[0-9] photos/s";

Rect ToRect(const Json& a) {
    return {a.at(0).get<int>(), a.at(1).get<int>(), a.at(2).get<int>(), a.at(3).get<int>()};
}

void WritePng(const std::string& path, const RgbImage& img) {
    std::string error;
    ASSERT_TRUE(zu::tool::WriteRgbPng(path, img.pixels.data(), img.width, img.height, &error))
        << error;
}

// A photo of the set: its path (relative to the set's folder, as the lists give it) and
// where its face truly is (none for the broken and the faceless one).
struct SetPhoto {
    std::string path;
    bool hasFace;
    Rect face;
};

class DatasetTest : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zu_dataset_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(mkdir((dir_ + "/photos").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir_ + "/photos/more").c_str(), 0700), 0);
        const RgbImage photo = zutest::SamplePhoto();
        const Rect mirrored = {511 - kSampleFace.right, kSampleFace.top, 511 - kSampleFace.left,
                               kSampleFace.bottom};
        WritePng(dir_ + "/photos/a.png", photo);
        WritePng(dir_ + "/photos/wide.png", Paste(photo, 640, 480, 64, 0));
        WritePng(dir_ + "/photos/mirror.png", Mirror(photo));
        WritePng(dir_ + "/photos/more/a.png",
                 Paste(zu::tool::ResizeRgb(photo, 448, 448), 600, 500, 100, 20));
        std::vector<uint8_t> jpeg;
        std::string error;
        ASSERT_TRUE(zu::tool::EncodeJpeg(zu::tool::ResizeRgb(photo, 384, 384), 92,
                                         zu::tool::JpegSubsampling::k420, false, &jpeg, &error))
            << error;
        WriteFile(dir_ + "/photos/small.jpg", std::string(jpeg.begin(), jpeg.end()));
        const std::string png = ReadFile(kPhoto);
        WriteFile(dir_ + "/photos/broken.png", png.substr(0, png.size() / 3));
        RgbImage plain(320, 240);
        for (int y = 0; y < plain.height; ++y) {
            for (int x = 0; x < plain.width; ++x) {
                uint8_t* p = plain.At(x, y);
                p[0] = static_cast<uint8_t>(x * 255 / 320);
                p[1] = static_cast<uint8_t>(y);
                p[2] = 128;
            }
        }
        WritePng(dir_ + "/photos/plain.png", plain);
        photos_ = {
            {"photos/a.png", true, kSampleFace},
            {"photos/wide.png", true, Shift(kSampleFace, 64, 0)},
            {"photos/small.jpg", true, Scale(kSampleFace, 3, 4)},
            {"photos/mirror.png", true, mirrored},
            {"photos/more/a.png", true, Shift(Scale(kSampleFace, 7, 8), 100, 20)},
            {"photos/broken.png", false, {}},
            {"photos/plain.png", false, {}},
        };
        std::string list;
        for (const SetPhoto& p : photos_) list += p.path + "\n";
        WriteFile(dir_ + "/list.txt", "# the test's photo set\n" + list + "\n");
    }

    static void TearDownTestSuite() {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Runs the tool in the set's folder with `args` (shell words).
    static Outcome Run(const std::string& args) {
        return zutest::RunTool(dir_, args, {"", "", true});
    }

    // The tool started in the background (stdout and stderr to files); its process id.
    static pid_t Start(const std::vector<std::string>& args) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, (dir_ + "/bg.out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (dir_ + "/bg.err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> all = {kTool};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, kTool.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        EXPECT_EQ(rc, 0);
        return pid;
    }

    static int Wait(pid_t pid) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static size_t CountLines(const std::string& path) {
        const std::string text = ReadFile(path);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // Waits until the file has at least n lines (or the process ended), at most 20 s.
    static void AwaitLines(const std::string& path, size_t n, pid_t pid) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (CountLines(path) < n && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ADD_FAILURE() << "the run ended before it was stopped";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static std::vector<OrderedJson> Manifest(const std::string& ds) {
        std::vector<OrderedJson> lines;
        for (const std::string& l : Lines(ReadFile(dir_ + "/" + ds + "/manifest.jsonl"))) {
            OrderedJson j = OrderedJson::parse(l, nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << l;
            lines.push_back(j);
        }
        return lines;
    }

    static std::vector<std::string> Keys(const OrderedJson& j) {
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
        return keys;
    }

    static std::string dir_;
    static std::vector<SetPhoto> photos_;
};

std::string DatasetTest::dir_;
std::vector<SetPhoto> DatasetTest::photos_;

TEST_F(DatasetTest, DetectGivesOneLineOfBoxesPerPhoto) {
    Outcome o = Run("detect --list list.txt --out boxes.jsonl --jobs 3");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "");
    const std::vector<std::string> lines = Lines(ReadFile(dir_ + "/boxes.jsonl"));
    ASSERT_EQ(lines.size(), photos_.size());
    for (size_t i = 0; i < photos_.size(); ++i) {
        SCOPED_TRACE(photos_[i].path);
        Json j = Json::parse(lines[i]);
        EXPECT_EQ(j.at("image").get<std::string>(), photos_[i].path);  // in list order
        const Json& faces = j.at("faces");
        if (photos_[i].hasFace) {
            ASSERT_EQ(faces.size(), 1u) << lines[i];
            EXPECT_GE(zu::tool::RectIoU(ToRect(faces.at(0)), photos_[i].face), 0.5) << lines[i];
        } else {
            EXPECT_TRUE(faces.empty()) << lines[i];
        }
    }
    Json broken = Json::parse(lines[5]);
    EXPECT_EQ(broken.at("error").get<std::string>(), "not_an_image");
    EXPECT_NE(broken.at("message").get<std::string>().find("photos/broken.png"), std::string::npos);
    EXPECT_FALSE(Json::parse(lines[6]).contains("error"));  // a photo without a face is fine
    // The same lines on standard output, the broken photo named on standard error.
    o = Run("detect photos/a.png photos/broken.png");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(Lines(o.out), (std::vector<std::string>{lines[0], lines[5]}));
    EXPECT_TRUE(zutest::ErrLinesMatch(
        o.err, {Literal("zu-facepp detect: 'photos/broken.png' is not a readable image: damaged "
                        "or truncated PNG data (the file ends early)"),
                Literal("zu-facepp detect: 2 photos, 1 faces, 1 unusable, ") + "[0-9]+\\.[0-9] s"}));
}

TEST_F(DatasetTest, BatchFacesAreTheBytesOfRunAndTheManifestListsEverything) {
    ASSERT_EQ(Run("detect --list list.txt --out boxes.jsonl").exitCode, 0);
    // Beside the detector's boxes: a photo with a box the library refuses after a good one,
    // and one with twelve faces (calls of ten).
    std::string boxes = ReadFile(dir_ + "/boxes.jsonl");
    std::string twelve;
    for (int i = 0; i < 12; ++i) twelve += std::string(i ? ", " : "") + "[177, 66, 271, 160]";
    boxes += "{\"image\": \"photos/a.png\", \"faces\": [[0, 0, 1, 1]]}\n";  // listed twice
    WriteFile(dir_ + "/photos/twice.png", ReadFile(dir_ + "/photos/a.png"));
    WriteFile(dir_ + "/photos/many.png", ReadFile(dir_ + "/photos/a.png"));
    boxes +=
        "{\"image\": \"photos/twice.png\", \"faces\": [[177, 66, 271, 160], [0, 0, 600, 100]]}\n";
    boxes += "{\"image\": \"photos/many.png\", \"faces\": [" + twelve + "]}\n";
    WriteFile(dir_ + "/boxes_more.jsonl", boxes);

    Outcome o = Run("batch --boxes boxes_more.jsonl --out ds --jobs 3 --roll 0");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // Not a terminal: the summary and nothing else (the library's lines, its refusal among
    // them, are held back). The counts by kind, then the failed photos in list order with
    // their reasons; a photo without a face is not one of them.
    const std::string brokenLine =
        "zu-facepp batch: not an image: 'photos/broken.png' is not a readable image: damaged or "
        "truncated PNG data (the file ends early)";
    const std::string refusedLine =
        "zu-facepp batch: refused by the library: 'photos/twice.png' face 1 [0, 0, 600, 100]: "
        "NotFirstFramePreProcess returned 3 (a face is larger than the frame or narrower or "
        "shorter than 2 pixels)";
    const std::string countsLine =
        "zu-facepp batch: 18 faces written; 1 no face; 0 unreadable; 1 not an image; 1 refused "
        "by the library";
    const std::string manifestLine = "zu-facepp batch: every face and failure: ds/manifest.jsonl";
    EXPECT_TRUE(zutest::ErrLinesMatch(
        o.err, {Literal("zu-facepp batch: 9 photos: 9 done now (18 faces), 0 done before; 3 "
                        "workers, ") + kTimings,
                Literal(countsLine), Literal(brokenLine), Literal(refusedLine),
                Literal(manifestLine)}));
    EXPECT_NE(ReadFile(dir_ + "/ds/zu-facepp.log").find("E/FacePreProcess: [E] "), std::string::npos);

    const std::vector<OrderedJson> manifest = Manifest("ds");
    std::map<std::string, std::vector<OrderedJson>> byImage;
    for (const OrderedJson& j : manifest) byImage[j.at("image").get<std::string>()].push_back(j);
    ASSERT_EQ(byImage.size(), 9u);
    const std::vector<std::string> faceKeys = {"image",      "face",   "roll",   "faceRect",
                                               "rectExpand", "scaleW", "scaleH", "file"};
    const std::map<std::string, std::string> names = {
        {"photos/a.png", "a"},         {"photos/wide.png", "wide"},
        {"photos/small.jpg", "small"}, {"photos/mirror.png", "mirror"},
        {"photos/more/a.png", "a~2"},  {"photos/twice.png", "twice"},
        {"photos/many.png", "many"}};
    size_t faces = 0;
    for (const auto& [image, lines] : byImage) {
        SCOPED_TRACE(image);
        if (image == "photos/broken.png" || image == "photos/plain.png") {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(Keys(lines[0]), (std::vector<std::string>{"image", "error", "message"}));
            EXPECT_EQ(lines[0].at("error").get<std::string>(),
                      image == "photos/plain.png" ? "no_face" : "not_an_image");
            EXPECT_NE(lines[0].at("message").get<std::string>().find(image), std::string::npos);
            continue;
        }
        if (image == "photos/twice.png") {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(Keys(lines[1]),
                      (std::vector<std::string>{"image", "error", "message", "result", "meaning"}));
            EXPECT_EQ(lines[1].at("error").get<std::string>(), "library");
            EXPECT_EQ(lines[1].at("result").get<int>(), 3);
            EXPECT_NE(lines[1].at("message").get<std::string>().find("face 1 [0, 0, 600, 100]"),
                      std::string::npos);
        }
        const size_t n = image == "photos/many.png" ? 12 : 1;
        size_t faceLines = 0;
        for (const OrderedJson& j : lines) {
            if (!j.contains("face")) continue;
            EXPECT_EQ(Keys(j), faceKeys);
            EXPECT_EQ(j.at("face").get<size_t>(), faceLines);
            EXPECT_EQ(j.at("file").get<std::string>(),
                      "faces/" + names.at(image) + "_" + std::to_string(faceLines) + ".png");
            ++faceLines;
        }
        ASSERT_EQ(faceLines, n);
        faces += n;
        // The same photo and boxes through `zu-facepp run`: the same bytes and records.
        const Rect box = ToRect(lines[0].at("faceRect"));
        const std::string out = "run_" + names.at(image);
        Outcome r = Run("run --image " + image + " --face " + RectText(box) + " --out " + out);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json rec = Json::parse(r.out).at("faces").at(0);
        const Json& e = rec.at("rectExpand");
        EXPECT_EQ(lines[0].at("rectExpand"),
                  OrderedJson::array({e.at("left"), e.at("top"), e.at("right"), e.at("bottom")}));
        EXPECT_EQ(static_cast<float>(lines[0].at("scaleW").get<double>()),
                  static_cast<float>(rec.at("scaleW").get<double>()));
        EXPECT_EQ(static_cast<float>(lines[0].at("scaleH").get<double>()),
                  static_cast<float>(rec.at("scaleH").get<double>()));
        const std::string runFace = ReadFile(dir_ + "/" + out + "/face_0.png");
        ASSERT_FALSE(runFace.empty());
        for (const OrderedJson& j : lines) {
            if (j.contains("file")) {
                EXPECT_EQ(ReadFile(dir_ + "/ds/" + j.at("file").get<std::string>()), runFace)
                    << j.dump();
            }
        }
    }
    EXPECT_EQ(faces, 18u);

    // Again on the same folder: nothing new, the manifest as it was, the same counts (from
    // the manifest); --strict: the photo without a face is named too, and the last line
    // says what made the exit code 1.
    const std::string before = ReadFile(dir_ + "/ds/manifest.jsonl");
    o = Run("batch --boxes boxes_more.jsonl --out ds --strict");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_TRUE(zutest::ErrLinesMatch(
        o.err, {Literal("zu-facepp batch: 9 photos: 0 done now (0 faces), 9 done before; 0 "
                        "workers, ") + kTimings,
                Literal(countsLine), Literal(brokenLine),
                Literal("zu-facepp batch: no face: no face boxes given for 'photos/plain.png'"),
                Literal(refusedLine), Literal(manifestLine),
                Literal("zu-facepp batch: --strict: exit 1: 3 photos failed (1 no face, 1 not "
                        "an image, 1 refused by the library)")}));
    EXPECT_EQ(ReadFile(dir_ + "/ds/manifest.jsonl"), before);
}

// The summary names at most ten failed photos, in list order, and counts the rest; a
// photo without a face is named, and fails the run, only with --strict.
TEST_F(DatasetTest, BatchSummaryNamesTenFailuresAndStrictSaysWhy) {
    std::string boxes;
    for (int i = 0; i < 12; ++i) {
        boxes += "{\"image\": \"gone/m" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                 ".png\", \"faces\": [[1, 1, 20, 20]]}\n";
    }
    WriteFile(dir_ + "/gone.jsonl", boxes);
    WriteFile(dir_ + "/plain.jsonl", "{\"image\": \"photos/plain.png\", \"faces\": []}\n");
    const std::string head = Literal("zu-facepp batch: ");

    Outcome o = Run("batch --boxes gone.jsonl --out gone --jobs 2");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> want = {
        head + Literal("12 photos: 12 done now (0 faces), 0 done before; 2 workers, ") + kTimings,
        Literal("zu-facepp batch: 0 faces written; 0 no face; 12 unreadable; 0 not an image; 0 "
                "refused by the library")};
    for (int i = 0; i < 10; ++i) {
        want.push_back(head + Literal("unreadable: ") + ".*'gone/m0" + std::to_string(i) +
                       Literal(".png'") + ".*");
    }
    want.push_back(Literal("zu-facepp batch: 2 more failed photos"));
    want.push_back(Literal("zu-facepp batch: every face and failure: gone/manifest.jsonl"));
    EXPECT_TRUE(zutest::ErrLinesMatch(o.err, want));

    const std::string noFace =
        "zu-facepp batch: 0 faces written; 1 no face; 0 unreadable; 0 not an image; 0 refused by "
        "the library";
    o = Run("batch --boxes plain.jsonl --out plain");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(zutest::ErrLinesMatch(
        o.err, {head + Literal("1 photos: 1 done now (0 faces), 0 done before; 1 workers, ") +
                    kTimings,
                Literal(noFace),
                Literal("zu-facepp batch: every face and failure: plain/manifest.jsonl")}));
    o = Run("batch --boxes plain.jsonl --out plain --strict");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_TRUE(zutest::ErrLinesMatch(
        o.err, {head + Literal("1 photos: 0 done now (0 faces), 1 done before; 0 workers, ") +
                    kTimings,
                Literal(noFace),
                Literal("zu-facepp batch: no face: no face boxes given for 'photos/plain.png'"),
                Literal("zu-facepp batch: every face and failure: plain/manifest.jsonl"),
                Literal("zu-facepp batch: --strict: exit 1: 1 photo failed (1 no face)")}));
}

TEST_F(DatasetTest, NpyRowsAreTheFacesOfThePngDataset) {
    Outcome o = Run("batch --detect --list list.txt --out dsp --jobs 2");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    o = Run("batch --detect --list list.txt --out dsn --format npy --jobs 2");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::map<std::pair<std::string, int>, std::string> pngFaces;
    for (const OrderedJson& j : Manifest("dsp")) {
        if (!j.contains("file")) continue;
        RgbImage img;
        std::string error;
        ASSERT_TRUE(
            zu::tool::ReadPng(dir_ + "/dsp/" + j.at("file").get<std::string>(), &img, &error))
            << error;
        pngFaces[{j.at("image").get<std::string>(), j.at("face").get<int>()}] =
            std::string(img.pixels.begin(), img.pixels.end());
    }
    ASSERT_EQ(pngFaces.size(), 5u);

    // NumPy reads the file as it is: shape and dtype.
    const std::string npy = dir_ + "/dsn/faces.npy";
    Outcome py;
    const std::string cmd = "/usr/bin/python3 -c \"import numpy as np; a = np.load('" + npy +
                            "', mmap_mode='r'); print(a.shape, a.dtype)\"";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {0};
    const size_t got = std::fread(buf, 1, sizeof buf - 1, p);
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(std::string(buf, got), "(5, 112, 112, 3) uint8\n");

    const std::string bytes = ReadFile(npy);
    ASSERT_EQ(bytes.size(), 128u + 5u * 37632u);
    int row = 0;
    for (const OrderedJson& j : Manifest("dsn")) {
        if (!j.contains("face")) continue;
        EXPECT_FALSE(j.contains("file"));
        ASSERT_EQ(j.at("row").get<int>(), row) << "rows in manifest order";
        const auto key = std::make_pair(j.at("image").get<std::string>(), j.at("face").get<int>());
        ASSERT_EQ(pngFaces.count(key), 1u) << j.dump();
        EXPECT_TRUE(bytes.compare(128 + static_cast<size_t>(row) * 37632, 37632, pngFaces[key]) ==
                    0)
            << j.dump();
        ++row;
    }
    EXPECT_EQ(row, 5);
    // A folder of PNG faces is not continued as npy (nor the other way round).
    o = Run("batch --detect --list list.txt --out dsp --format npy");
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_TRUE(zutest::ErrLinesAre(
        o.err, {"zu-facepp: 'dsp' holds faces as PNG files; run with --format png"}));
}

TEST_F(DatasetTest, AStoppedRunResumesToTheSameDataset) {
    // Forty photos of 800 x 600 under ten folders (each name ten times), so that a run
    // takes long enough to be stopped in the middle.
    const RgbImage big = Paste(zu::tool::ResizeRgb(zutest::SamplePhoto(), 576, 576), 800, 600, 150, 12);
    WritePng(dir_ + "/big.png", big);
    const Rect face = Shift(Scale(kSampleFace, 9, 8), 150, 12);
    std::string boxes;
    for (int d = 0; d < 10; ++d) {
        const std::string folder = "many/" + std::to_string(d);
        ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "/" + folder + "'").c_str()), 0);
        for (const char* name : {"p", "q", "r", "s"}) {
            const std::string path = folder + "/" + name + ".png";
            ASSERT_EQ(symlink((dir_ + "/big.png").c_str(), (dir_ + "/" + path).c_str()), 0);
            boxes += "{\"image\": \"" + path + "\", \"faces\": [[" + std::to_string(face.left) +
                     ", " + std::to_string(face.top) + ", " + std::to_string(face.right) + ", " +
                     std::to_string(face.bottom) + "]]}\n";
        }
    }
    WriteFile(dir_ + "/many.jsonl", boxes);
    // The runs started here take the paths relative to the set's folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    struct Back {
        const char* to;
        ~Back() { EXPECT_EQ(chdir(to), 0); }
    } back{cwd};

    for (const std::string format : {"png", "npy"}) {
        SCOPED_TRACE(format);
        const std::string whole = "whole_" + format, again = "again_" + format,
                          stopped = "stopped_" + format;
        // Two runs never stopped, with workers enough to finish the photos out of order:
        // the same bytes, the photos in list order, and no journal left.
        for (const std::string& ds : {whole, again}) {
            ASSERT_EQ(
                Run("batch --boxes many.jsonl --out " + ds + " --format " + format + " --jobs 3")
                    .exitCode,
                0);
            EXPECT_FALSE(zutest::Exists(dir_ + "/" + ds + "/manifest.journal.jsonl"));
        }
        const std::string wholeManifest = ReadFile(dir_ + "/" + whole + "/manifest.jsonl");
        ASSERT_EQ(ReadFile(dir_ + "/" + again + "/manifest.jsonl"), wholeManifest);
        std::vector<std::string> a = Lines(wholeManifest);
        ASSERT_EQ(a.size(), 40u);
        const std::vector<std::string> listed = Lines(ReadFile(dir_ + "/many.jsonl"));
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(Json::parse(a[i]).at("image"), Json::parse(listed[i]).at("image"));
        }

        // kill -9 after some photos, then a torn line and a stray temporary file as a kill
        // in the middle of a write would leave them.
        const std::string journal = dir_ + "/" + stopped + "/manifest.journal.jsonl";
        std::vector<std::string> args = {"batch",    "--boxes", "many.jsonl", "--out", stopped,
                                         "--format", format,    "--jobs",     "2"};
        pid_t pid = Start(args);
        AwaitLines(journal, 8, pid);
        kill(pid, SIGKILL);
        EXPECT_EQ(Wait(pid), 128 + SIGKILL);
        const size_t killedAt = CountLines(journal);
        EXPECT_LT(killedAt, 40u);
        EXPECT_FALSE(zutest::Exists(dir_ + "/" + stopped + "/manifest.jsonl"));
        {
            std::ofstream m(journal, std::ios::app);
            m << "{\"image\": \"many/9/s.png\", \"face\": 0, \"faceRe";
        }
        if (format == "png") WriteFile(dir_ + "/" + stopped + "/faces/.p_0.png.tmp", "half");

        // Ctrl-C in the next run: it finishes the photos in hand and says how to go on; the
        // journal holds complete lines, and there is no manifest yet.
        pid = Start(args);
        AwaitLines(journal, killedAt + 10, pid);
        kill(pid, SIGINT);
        EXPECT_EQ(Wait(pid), 130);
        EXPECT_TRUE(zutest::ErrLinesMatch(
            ReadFile(dir_ + "/bg.err"),
            {Literal("zu-facepp batch: 40 photos: ") + "[0-9]+" + Literal(" done now (") +
                 "[0-9]+" + Literal(" faces), ") + "[0-9]+" +
                 Literal(" done before; 2 workers, ") + kTimings,
             Literal("zu-facepp batch: ") + "[0-9]+" +
                 Literal(" faces written; 0 no face; 0 unreadable; 0 not an image; 0 "
                                "refused by the library"),
             Literal("zu-facepp batch: the photos done so far: " + stopped +
                     "/manifest.journal.jsonl (" + stopped +
                     "/manifest.jsonl is written when every photo is done)"),
             Literal("zu-facepp batch: interrupted; run the same command again to go on")}));
        const std::string afterInt = ReadFile(journal);
        ASSERT_FALSE(afterInt.empty());
        EXPECT_EQ(afterInt.back(), '\n');
        for (const std::string& l : Lines(afterInt)) {
            EXPECT_FALSE(Json::parse(l, nullptr, false).is_discarded()) << l;
        }
        EXPECT_FALSE(zutest::Exists(dir_ + "/" + stopped + "/manifest.jsonl"));

        Outcome o = Run("batch --boxes many.jsonl --out " + stopped + " --format " + format);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_TRUE(zutest::ErrHasLine(
            o.err, "zu-facepp batch: every face and failure: " + stopped + "/manifest.jsonl"));
        EXPECT_FALSE(zutest::Exists(dir_ + "/" + stopped + "/faces/.p_0.png.tmp"));
        EXPECT_FALSE(zutest::Exists(journal));

        // The bytes of the run never stopped, the faces too.
        EXPECT_EQ(ReadFile(dir_ + "/" + stopped + "/manifest.jsonl"), wholeManifest);
        if (format == "png") {
            std::set<std::string> files;
            for (const std::string& l : a) {
                const std::string file = Json::parse(l).at("file").get<std::string>();
                ASSERT_EQ(ReadFile(dir_ + "/" + stopped + "/" + file),
                          ReadFile(dir_ + "/" + whole + "/" + file))
                    << file;
                files.insert(file);
            }
            EXPECT_EQ(Json::parse(a[0]).at("file").get<std::string>(), "faces/p_0.png");
            EXPECT_EQ(files.size(), 40u);
            EXPECT_EQ(files.count("faces/p~10_0.png"), 1u);
        } else {
            EXPECT_TRUE(ReadFile(dir_ + "/" + stopped + "/faces.npy") ==
                        ReadFile(dir_ + "/" + whole + "/faces.npy"));
        }
    }
}

// A damaged line in the middle of the journal or of manifest.jsonl: named, left out with
// the photos beside it, which are done again; every other line is kept, and the complete
// run has the bytes of one never damaged. A file of lines none of which is a manifest
// line is not taken for one.
TEST_F(DatasetTest, ADamagedManifestLineIsLeftOutAndItsPhotosDoneAgain) {
    ASSERT_EQ(Run("detect --list list.txt --out damaged_boxes.jsonl").exitCode, 0);
    ASSERT_EQ(Run("batch --boxes damaged_boxes.jsonl --out undamaged --jobs 2").exitCode, 0);
    const std::string good = ReadFile(dir_ + "/undamaged/manifest.jsonl");
    const std::vector<std::string> lines = Lines(good);
    ASSERT_EQ(lines.size(), 7u);
    for (const std::string file : {"manifest.journal.jsonl", "manifest.jsonl"}) {
        SCOPED_TRACE(file);
        const std::string ds = std::string("damaged_") + file[9];
        ASSERT_EQ(std::system(("cp -r '" + dir_ + "/undamaged' '" + dir_ + "/" + ds + "'").c_str()), 0);
        // Line 3 (small.jpg's) cut short, as a disk that lost part of a block leaves it.
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) {
            text += (i == 2 ? lines[i].substr(0, 50) : lines[i]) + "\n";
        }
        ASSERT_EQ(unlink((dir_ + "/" + ds + "/manifest.jsonl").c_str()), 0);
        WriteFile(dir_ + "/" + ds + "/" + file, text);
        Outcome o = Run("batch --boxes damaged_boxes.jsonl --out " + ds);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_TRUE(zutest::ErrHasLine(
            o.err, "zu-facepp batch: " + ds + "/" + file +
                       ":3: not a manifest line; left out, and the photos beside it "
                       "('photos/wide.png', 'photos/mirror.png') will be done again"));
        EXPECT_NE(o.err.find("zu-facepp batch: 7 photos: 3 done now (3 faces), 4 done before; "),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(ReadFile(dir_ + "/" + ds + "/manifest.jsonl"), good);
        EXPECT_FALSE(zutest::Exists(dir_ + "/" + ds + "/manifest.journal.jsonl"));
    }
    // Not a manifest: refused, and left as it is.
    ASSERT_EQ(mkdir((dir_ + "/foreign").c_str(), 0700), 0);
    const std::string boxes = ReadFile(dir_ + "/damaged_boxes.jsonl");
    WriteFile(dir_ + "/foreign/manifest.jsonl", boxes);
    Outcome o = Run("batch --boxes damaged_boxes.jsonl --out foreign");
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_TRUE(zutest::ErrLinesAre(
        o.err, {"zu-facepp: foreign/manifest.jsonl:1: not a manifest line of zu-facepp batch"}));
    EXPECT_EQ(ReadFile(dir_ + "/foreign/manifest.jsonl"), boxes);
}

// A phone held sideways: every quarter turn of the sample and of a mirrored, wider copy.
// detect --roll auto gives each photo's roll and its box in the turned photo's pixels;
// batch --detect --roll auto writes the faces upright, close to the upright photos' faces,
// with the roll on every line; batch --boxes takes those lines' rolls and gives the same
// bytes; a faceless photo is still no_face.
TEST_F(DatasetTest, TurnedPhotosGiveTheirRollAndUprightFaces) {
    ASSERT_EQ(mkdir((dir_ + "/turned").c_str(), 0700), 0);
    const RgbImage photo = zutest::SamplePhoto();
    const Rect mirrored = {511 - kSampleFace.right, kSampleFace.top, 511 - kSampleFace.left,
                           kSampleFace.bottom};
    const RgbImage uprights[2] = {photo, Paste(Mirror(photo), 900, 600, 300, 40)};
    const Rect faces[2] = {kSampleFace, Shift(mirrored, 300, 40)};
    std::string photos;
    std::map<std::string, std::pair<int, Rect>> want;  // photo: roll, box
    for (int u = 0; u < 2; ++u) {
        for (int k = 0; k < 4; ++k) {
            const std::string path = "turned/" + std::to_string(u) + "_" + std::to_string(k) + ".png";
            WritePng(dir_ + "/" + path, zu::tool::RotateRgbCcw(uprights[u], k));
            want[path] = {k, zu::tool::RotateRectCcw(faces[u], uprights[u].width,
                                                     uprights[u].height, k)};
            photos += " " + path;
        }
    }
    photos += " photos/plain.png";

    Outcome o = Run("detect --roll auto" + photos + " --out turned.jsonl");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    for (const std::string& l : Lines(ReadFile(dir_ + "/turned.jsonl"))) {
        const Json j = Json::parse(l);
        const std::string image = j.at("image").get<std::string>();
        SCOPED_TRACE(image);
        if (image == "photos/plain.png") {
            EXPECT_EQ(j.at("faces").size(), 0u);
            continue;
        }
        EXPECT_EQ(j.at("roll").get<int>(), want[image].first);
        ASSERT_EQ(j.at("faces").size(), 1u);
        EXPECT_GE(zu::tool::RectIoU(ToRect(j.at("faces").at(0)), want[image].second), 0.5)
            << l;
    }

    o = Run("batch --detect --roll auto" + photos + " --out turned_auto");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::map<std::string, RgbImage> upright;  // the faces of roll 0, to compare with
    size_t lines = 0;
    for (const OrderedJson& j : Manifest("turned_auto")) {
        const std::string image = j.at("image").get<std::string>();
        SCOPED_TRACE(image);
        ++lines;
        if (image == "photos/plain.png") {
            EXPECT_EQ(j.at("error").get<std::string>(), "no_face");
            continue;
        }
        ASSERT_TRUE(j.contains("roll")) << j.dump();
        EXPECT_EQ(j.at("roll").get<int>(), want[image].first);
        RgbImage face;
        std::string error;
        ASSERT_TRUE(zu::tool::ReadPng(dir_ + "/turned_auto/" + j.at("file").get<std::string>(),
                                      &face, &error))
            << error;
        upright[image] = face;
    }
    EXPECT_EQ(lines, 9u);
    // Mean difference per byte of two 112 x 112 faces.
    auto distance = [](const RgbImage& a, const RgbImage& b) {
        double d = 0;
        for (size_t i = 0; i < a.pixels.size(); ++i) {
            d += std::abs(static_cast<int>(a.pixels[i]) - static_cast<int>(b.pixels[i]));
        }
        return d / static_cast<double>(a.pixels.size());
    };
    for (int u = 0; u < 2; ++u) {
        const RgbImage& ref = upright["turned/" + std::to_string(u) + "_0.png"];
        ASSERT_EQ(ref.pixels.size(), 112u * 112u * 3u);
        for (int k = 1; k < 4; ++k) {
            const std::string path = "turned/" + std::to_string(u) + "_" + std::to_string(k) + ".png";
            const RgbImage& got = upright[path];
            ASSERT_EQ(got.pixels.size(), ref.pixels.size()) << path;
            // Upright: nearer the upright photo's face than any turn of it is (the crops
            // of a turned frame sample other pixels, so they are not equal).
            const double same = distance(got, ref);
            for (int t = 1; t < 4; ++t) {
                EXPECT_LT(same, distance(got, zu::tool::RotateRgbCcw(ref, t)) / 1.5)
                    << path << " against the upright face turned " << t;
            }
        }
    }

    o = Run("batch --boxes turned.jsonl --out turned_boxes");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // The same face lines, in list order (the faceless photo's message says how its faces
    // were sought).
    auto faceLines = [](const std::string& text) {
        std::vector<std::string> l;
        for (const std::string& line : Lines(text)) {
            if (line.find("\"error\"") == std::string::npos) l.push_back(line);
        }
        return l;
    };
    EXPECT_EQ(faceLines(ReadFile(dir_ + "/turned_boxes/manifest.jsonl")),
              faceLines(ReadFile(dir_ + "/turned_auto/manifest.jsonl")));
}

// --jobs 1 is one core: the detector runs on the worker's thread alone (OpenCV would
// otherwise spread each search over every core). CPU time over wall time of the run, with
// a margin; a loaded machine only lowers it.
TEST_F(DatasetTest, OneJobKeepsToOneCore) {
    ASSERT_EQ(mkdir((dir_ + "/large").c_str(), 0700), 0);
    const RgbImage large = zu::tool::ResizeRgb(zutest::SamplePhoto(), 2048, 2048);
    std::string photos;
    for (int i = 0; i < 2; ++i) {
        const std::string path = "large/" + std::to_string(i) + ".png";
        WritePng(dir_ + "/" + path, zu::tool::RotateRgbCcw(large, i));
        photos += " " + path;
    }
    struct rusage before, after;
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &before), 0);
    const auto start = std::chrono::steady_clock::now();
    Outcome o = Run("detect --roll auto --jobs 1" + photos + " --out large.jsonl");
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &after), 0);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) +
                       seconds(after.ru_stime) - seconds(before.ru_stime);
    EXPECT_LT(cpu / wall, 1.3) << cpu << " s of CPU in " << wall << " s";
}

TEST_F(DatasetTest, RunAndDemoUseTheDetectedFaces) {
    // run --detect: the detector's box, the faces of batch.
    ASSERT_EQ(Run("detect photos/wide.png --out wide.jsonl").exitCode, 0);
    const Rect box = ToRect(Json::parse(ReadFile(dir_ + "/wide.jsonl")).at("faces").at(0));
    Outcome o = Run("run --image photos/wide.png --detect --out rw");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(zutest::ToolLinesAre(
        o.err, {"zu-facepp: note: 1 face found in 'photos/wide.png': " + RectText(box)}));
    const Json rec = Json::parse(o.out).at("faces").at(0).at("faceRect");
    EXPECT_EQ(rec.at("left").get<int>(), box.left);
    EXPECT_EQ(rec.at("bottom").get<int>(), box.bottom);
    o = Run("run --image photos/plain.png --detect");
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_TRUE(zutest::ErrLinesAre(
        o.err, {"zu-facepp: no face found in 'photos/plain.png'; give the faces with --face"}));

    // demo on the sample (asked to detect), a mirrored and a non-square copy: every face of
    // the scene holds the centre of the true face placed the same way.
    struct Case {
        std::string args;
        std::string path;
        Rect face;
    };
    const Case cases[] = {
        {"--detect", "photos/a.png", photos_[0].face},
        {"--image photos/mirror.png", "photos/mirror.png", photos_[3].face},
        {"--image photos/wide.png", "photos/wide.png", photos_[1].face},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        o = Run("demo " + c.args + " --out demo_out");
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_NE(o.out.find("(detected)"), std::string::npos) << o.out;
        const Json faces = Json::parse(ReadFile(dir_ + "/demo_out/results.json")).at("faces");
        RgbImage photo;
        std::string error;
        ASSERT_TRUE(zu::tool::ReadPng(dir_ + "/" + c.path, &photo, &error)) << error;
        const zu::tool::DemoScene truth = zu::tool::BuildDemoScene(photo, c.face);
        std::vector<Rect> want;
        for (const auto& call : truth.calls) {
            for (const auto& f : call.faces) want.push_back(f.request.rect);
        }
        ASSERT_EQ(faces.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            const Json& r = faces.at(i).at("faceRect");
            const int cx = (want[i].left + want[i].right) / 2;
            const int cy = (want[i].top + want[i].bottom) / 2;
            EXPECT_TRUE(r.at("left").get<int>() <= cx && cx <= r.at("right").get<int>() &&
                        r.at("top").get<int>() <= cy && cy <= r.at("bottom").get<int>())
                << "face " << i << ": " << r.dump() << " misses " << cx << "," << cy;
        }
    }
    o = Run("demo --image photos/plain.png --out demo_out");
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_TRUE(zutest::ErrLinesAre(
        o.err,
        {"zu-facepp: no face found in 'photos/plain.png'; give one with --photo-face L,T,R,B"}));
}

TEST_F(DatasetTest, UnusableArgumentsExitTwoWithOneLine) {
    WriteFile(dir_ + "/bad.jsonl", "{\"image\": \"photos/a.png\", \"faces\": []}\n[1, 2]\n");
    WriteFile(dir_ + "/ok.jsonl", "{\"image\": \"photos/a.png\", \"faces\": [[177, 66, 271, 160]]}\n");
    const std::string help = " (see zu-facepp --help)";
    const std::string noSuchFile = std::strerror(ENOENT);
    const struct {
        std::string args;
        std::string line;  // the one line on standard error, after "zu-facepp: "
    } kCases[] = {
        {"batch --out x", "batch: give --boxes FILE, or --detect with photos or --list FILE"},
        {"batch --boxes ok.jsonl", "--out is required" + help},
        {"batch --boxes ok.jsonl --detect --out x", "--boxes excludes --detect" + help},
        {"batch photos/a.png --out x", "photos requires --detect" + help},
        {"batch --detect --out x", "batch: no photos given"},
        {"batch --boxes bad.jsonl --out x", "bad.jsonl:2: not a JSON object"},
        {"batch --boxes missing.jsonl --out x", "--boxes: cannot open 'missing.jsonl': " + noSuchFile},
        {"batch --boxes ok.jsonl --out x --format tiff", "--format: tiff not in {png,npy}"},
        {"batch --boxes ok.jsonl --out x --roll 4", "--roll: '4' is not 0, 1, 2, 3 or auto"},
        {"batch --boxes ok.jsonl --out x --jobs 0", "--jobs: Value 0 not in range 1 to 1024"},
        {"batch --boxes ok.jsonl --out list.txt", "'list.txt' is not a directory"},
        {"detect", "detect: give photos, or --list FILE with at least one"},
        {"detect --list missing.txt", "--list: cannot open 'missing.txt': " + noSuchFile},
        {"detect photos/a.png --cascade list.txt", "'list.txt' is not an OpenCV cascade file"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        Outcome o = Run(c.args);
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_TRUE(zutest::ErrLinesAre(o.err, {"zu-facepp: " + c.line}));
    }
}

// What the page of a dataset shows, worked out from the manifest by itself.
struct PageFacts {
    std::map<std::string, std::string> counts;  // data-count -> number
    std::multiset<std::tuple<std::string, std::string, std::string>> failures;  // image, kind, reason
    std::vector<zutest::PageRecord> faces, rolls;
};

PageFacts FactsOf(const std::vector<OrderedJson>& manifest) {
    const std::map<std::string, std::string> words = {{"no_face", "no face found"},
                                                      {"unreadable", "unreadable"},
                                                      {"not_an_image", "not an image"},
                                                      {"library", "refused by the library"}};
    std::map<std::string, size_t> kinds = {
        {"no_face", 0}, {"unreadable", 0}, {"not_an_image", 0}, {"library", 0}};
    std::set<std::string> photos, withFaces;
    std::map<int, std::pair<size_t, std::set<std::string>>> rolls;
    PageFacts f;
    for (const OrderedJson& j : manifest) {
        const std::string image = j.at("image").get<std::string>();
        photos.insert(image);
        if (j.contains("error")) {
            const std::string kind = j.at("error").get<std::string>();
            ++kinds[kind];
            f.failures.insert({image, words.at(kind), j.at("message").get<std::string>()});
            continue;
        }
        withFaces.insert(image);
        const OrderedJson& r = j.at("faceRect");
        f.faces.push_back({{"image", image},
                           {"face", std::to_string(j.at("face").get<int>())},
                           {"roll", std::to_string(j.at("roll").get<int>())},
                           {"faceRect", "[" + std::to_string(r[0].get<int>()) + ", " +
                                            std::to_string(r[1].get<int>()) + ", " +
                                            std::to_string(r[2].get<int>()) + ", " +
                                            std::to_string(r[3].get<int>()) + "]"}});
        auto& roll = rolls[j.at("roll").get<int>()];
        ++roll.first;
        roll.second.insert(image);
    }
    f.counts = {{"photos", std::to_string(photos.size())},
                {"faces", std::to_string(f.faces.size())},
                {"photos_with_faces", std::to_string(withFaces.size())},
                {"failed", std::to_string(f.failures.size())},
                {"faces_on_page", std::to_string(f.faces.size())}};
    for (const auto& [kind, n] : kinds) f.counts[kind] = std::to_string(n);
    for (const auto& [roll, r] : rolls) {
        f.rolls.push_back({{"roll", std::to_string(roll)},
                           {"faces", std::to_string(r.first)},
                           {"photos", std::to_string(r.second.size())}});
    }
    return f;
}

// The numbers a page marks with data-count, read from its text.
std::map<std::string, std::string> CountsOf(const std::string& html) {
    std::map<std::string, std::string> counts;
    const std::string head = "<span data-count=\"";
    for (size_t at = html.find(head); at != std::string::npos; at = html.find(head, at + 1)) {
        const size_t name = at + head.size();
        const size_t quote = html.find("\">", name);
        const size_t end = html.find("</span>", quote);
        if (quote == std::string::npos || end == std::string::npos) break;
        counts[html.substr(name, quote - name)] = html.substr(quote + 2, end - quote - 2);
    }
    return counts;
}

// index.html of a batch of the set (with a photo the library refuses after a good face,
// and two names with markup in them), written by the first run and again by the resumed
// one: its counts, failures, rolls and faces are the manifest's, each face on the sheet is
// the face file at half size (the same sheet from faces.npy), each face links to its
// photo, the names are text. Chromium loads it, and a second page of faces, with every
// image and no error.
TEST_F(DatasetTest, BatchPageShowsWhatTheManifestHolds) {
    ASSERT_EQ(Run("detect --list list.txt --out page_boxes.jsonl").exitCode, 0);
    const std::string refused = "photos/<b>&'x\".png", broken = "photos/<img src=x>.png";
    WriteFile(dir_ + "/" + refused, ReadFile(dir_ + "/photos/a.png"));
    WriteFile(dir_ + "/" + broken, ReadFile(dir_ + "/photos/broken.png"));
    std::vector<std::string> lines = Lines(ReadFile(dir_ + "/page_boxes.jsonl"));
    ASSERT_EQ(lines.size(), photos_.size());
    lines.push_back(
        Json{{"image", refused}, {"faces", {{177, 66, 271, 160}, {0, 0, 600, 100}}}}.dump());
    lines.push_back(Json{{"image", broken}, {"faces", {{1, 1, 20, 20}}}}.dump());
    std::string first, all;
    for (size_t i = 0; i < lines.size(); ++i) (i < 5 ? first : all) += lines[i] + "\n";
    all = first + all;
    WriteFile(dir_ + "/page_first.jsonl", first);
    WriteFile(dir_ + "/page_all.jsonl", all);

    Outcome o = Run("batch --boxes page_first.jsonl --out pageds --jobs 1");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(CountsOf(ReadFile(dir_ + "/pageds/index.html")), FactsOf(Manifest("pageds")).counts);
    o = Run("batch --boxes page_all.jsonl --out pageds --jobs 1");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::vector<OrderedJson> manifest = Manifest("pageds");
    const PageFacts facts = FactsOf(manifest);
    EXPECT_EQ(facts.counts.at("photos"), "9");
    EXPECT_EQ(facts.counts.at("faces"), "6");
    EXPECT_EQ(facts.counts.at("library"), "1");
    EXPECT_EQ(facts.counts.at("not_an_image"), "2");
    const std::string html = ReadFile(dir_ + "/pageds/index.html");
    EXPECT_EQ(CountsOf(html), facts.counts);
    EXPECT_NE(html.find("href=\"../photos/%3Cb%3E%26%27x%22.png\""), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;&amp;&#39;x&quot;.png"), std::string::npos);
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);
    EXPECT_EQ(html.find("<b>&"), std::string::npos);

    RgbImage sheet;
    std::string error;
    ASSERT_TRUE(zu::tool::ReadPng(dir_ + "/pageds/pages/sheet_1.png", &sheet, &error)) << error;
    ASSERT_EQ(sheet.width, 6 * 56);
    ASSERT_EQ(sheet.height, 56);
    size_t k = 0;
    for (const OrderedJson& j : manifest) {
        if (!j.contains("file")) continue;
        RgbImage face;
        ASSERT_TRUE(zu::tool::ReadPng(dir_ + "/pageds/" + j.at("file").get<std::string>(), &face,
                                      &error))
            << error;
        for (int y = 0; y < 56; ++y) {
            for (int x = 0; x < 56; ++x) {
                for (int n = 0; n < 3; ++n) {
                    const int sum = face.At(2 * x, 2 * y)[n] + face.At(2 * x + 1, 2 * y)[n] +
                                    face.At(2 * x, 2 * y + 1)[n] + face.At(2 * x + 1, 2 * y + 1)[n];
                    ASSERT_EQ(sheet.At(static_cast<int>(k) * 56 + x, y)[n], (sum + 2) / 4)
                        << "face " << k << " at (" << x << ", " << y << "), channel " << n;
                }
            }
        }
        ++k;
    }
    o = Run("batch --boxes page_all.jsonl --out pagenpy --format npy --jobs 1");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(ReadFile(dir_ + "/pagenpy/pages/sheet_1.png"), ReadFile(dir_ + "/pageds/pages/sheet_1.png"));

    ZU_CHROMIUM_OR_SKIP(chromium);
    zutest::LoadedPage page =
        zutest::LoadInChromium(chromium, dir_ + "/pageds/index.html", zutest::ScreenshotPath("dataset_index.png"));
    ASSERT_EQ(page.problem, "");
    EXPECT_EQ(page.errors, std::vector<std::string>{});
    EXPECT_EQ(page.brokenImages, std::vector<std::string>{});
    EXPECT_EQ(page.images, 1u);
    EXPECT_EQ(page.counts, facts.counts);
    std::multiset<std::tuple<std::string, std::string, std::string>> failures;
    for (const zutest::PageRecord& r : page.records["failure"]) {
        failures.insert({r.at("image"), r.at("kind"), r.at("message")});
    }
    EXPECT_EQ(failures, facts.failures);
    EXPECT_EQ(page.records["face"], facts.faces);
    EXPECT_EQ(page.records["roll"], facts.rolls);

    // Four faces a sheet, one sheet a page: the second page holds the last two faces.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);  // the photos' paths are relative to the set's folder
    const bool written = zu::tool::WriteDatasetPage("pageds", {2, 2, 1, 2}, &error);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(written) << error;
    page = zutest::LoadInChromium(chromium, dir_ + "/pageds/pages/faces_2.html",
                                  zutest::ScreenshotPath("dataset_faces_2.png"));
    ASSERT_EQ(page.problem, "");
    EXPECT_EQ(page.errors, std::vector<std::string>{});
    EXPECT_EQ(page.brokenImages, std::vector<std::string>{});
    EXPECT_EQ(page.images, 1u);
    EXPECT_EQ(page.counts, (std::map<std::string, std::string>{{"faces_on_page", "2"}}));
    EXPECT_EQ(page.records["face"],
              std::vector<zutest::PageRecord>(facts.faces.begin() + 4, facts.faces.end()));
}

// Photos named in Latin-1, one with a face and one broken: detect's and batch's lines
// parse, the stray bytes written as U+FFFD, and batch run again finds both done.
TEST_F(DatasetTest, PhotoNamesThatAreNoUtf8GiveValidLinesAndResume) {
    ASSERT_EQ(mkdir((dir_ + "/latin1").c_str(), 0700), 0);
    WriteFile(dir_ + "/latin1/caf\xe9.png", ReadFile(dir_ + "/photos/a.png"));
    WriteFile(dir_ + "/latin1/\xffpre.png", ReadFile(dir_ + "/photos/broken.png"));
    const std::string photos = "'latin1/caf\xe9.png' 'latin1/\xffpre.png'";
    const std::string cafe = "latin1/caf\xEF\xBF\xBD.png", broken = "latin1/\xEF\xBF\xBDpre.png";

    Outcome o = Run("detect " + photos + " --out latin1.jsonl");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::vector<std::string> lines = Lines(ReadFile(dir_ + "/latin1.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    const Json found = Json::parse(lines[0], nullptr, false);
    const Json failed = Json::parse(lines[1], nullptr, false);
    ASSERT_FALSE(found.is_discarded()) << lines[0];
    ASSERT_FALSE(failed.is_discarded()) << lines[1];
    EXPECT_EQ(found.at("image").get<std::string>(), cafe);
    EXPECT_EQ(found.at("faces").size(), 1u);
    EXPECT_EQ(failed.at("image").get<std::string>(), broken);
    EXPECT_EQ(failed.at("error").get<std::string>(), "not_an_image");
    EXPECT_NE(failed.at("message").get<std::string>().find(broken), std::string::npos);

    o = Run("batch --detect " + photos + " --out latin1_ds");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::map<std::string, OrderedJson> byImage;
    for (const OrderedJson& j : Manifest("latin1_ds")) byImage[j.at("image").get<std::string>()] = j;
    ASSERT_EQ(byImage.size(), 2u);
    EXPECT_EQ(byImage[cafe].at("face").get<int>(), 0);
    // The "file" of the line is the file on disk, named as the manifest can hold it.
    const std::string file = byImage[cafe].at("file").get<std::string>();
    EXPECT_EQ(file, "faces/caf\xEF\xBF\xBD_0.png");
    struct stat st;
    EXPECT_EQ(stat((dir_ + "/latin1_ds/" + file).c_str(), &st), 0) << file;
    EXPECT_EQ(byImage[broken].at("error").get<std::string>(), "not_an_image");
    const std::string before = ReadFile(dir_ + "/latin1_ds/manifest.jsonl");
    o = Run("batch --detect " + photos + " --out latin1_ds");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.err.find("0 done now (0 faces), 2 done before; "), std::string::npos) << o.err;
    EXPECT_TRUE(zutest::ErrHasLine(o.err, "zu-facepp batch: 1 faces written; 0 no face; 0 "
                                          "unreadable; 1 not an image; 0 refused by the library"));
    EXPECT_EQ(ReadFile(dir_ + "/latin1_ds/manifest.jsonl"), before);
}

}  // namespace
