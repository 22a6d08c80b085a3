// zu-facepp as a user runs it: files written, JSON valid, exit codes, and what reaches the
// library through the environment (switches, trace file, dump folder).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/tool_runner.h"
#include "common/json.h"
#include "formats/png_file.h"
#include "image/nv12_convert.h"
#include "image/rgb_transform.h"
#include "support/ftrace_text.h"

namespace {

using Json = nlohmann::json;

using zutest::Lines;
using zutest::ReadFile;
using Outcome = zutest::ToolOutcome;
const std::string& kPhoto = zutest::kSamplePhoto;

std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

float AsFloat(const Json& v) { return static_cast<float>(v.get<double>()); }

void ExpectRect(const Json& r, int l, int t, int rr, int b) {
    EXPECT_EQ(r.at("left").get<int>(), l);
    EXPECT_EQ(r.at("top").get<int>(), t);
    EXPECT_EQ(r.at("right").get<int>(), rr);
    EXPECT_EQ(r.at("bottom").get<int>(), b);
}

class CliTest : public ::testing::Test {
 protected:
    // Runs the tool with `args` (shell words) and an optional environment prefix.
    Outcome Run(const std::string& args, const std::string& env = "") {
        return zutest::RunTool(dir_, args, {env, "", false});
    }

    Json ParseJson(const std::string& text) {
        Json j = Json::parse(text, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << text;
        return j;
    }

    void ExpectFacePng(const std::string& path) {
        zu::tool::RgbImage img;
        std::string error;
        ASSERT_TRUE(zu::tool::ReadPng(path, &img, &error)) << error;
        EXPECT_EQ(img.width, 112) << path;
        EXPECT_EQ(img.height, 112) << path;
    }

    // A 640 x 480 NV12 frame with a diagonal luma ramp, stored with padded strides.
    std::string WriteRawFrame(int stride, int strideHeight, size_t cut = 0,
                              const std::string& name = "frame.nv12") {
        std::vector<uint8_t> data(static_cast<size_t>(stride) * strideHeight * 3 / 2, 128);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) data[y * stride + x] = static_cast<uint8_t>(16 + (x + y) % 220);
        data.resize(data.size() - cut);
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        return path;
    }

    std::string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // The sample photo as the 512 x 512 NV12 frame the tool makes of it.
    static zu::tool::Nv12Frame PhotoFrame() {
        zu::tool::RgbImage photo;
        std::string error;
        EXPECT_TRUE(zu::tool::ReadPng(kPhoto, &photo, &error)) << error;
        return zu::tool::RgbToNv12(photo);
    }

    // `f` (stride equal to its width) as a file of `stride` x `strideHeight` x 3 / 2 bytes
    // with its chroma plane after `chromaRow` luma rows; every other byte is junk.
    static std::vector<uint8_t> Store(const zu::tool::Nv12Frame& f, int stride, int strideHeight,
                                      int chromaRow) {
        std::vector<uint8_t> out(static_cast<size_t>(stride) * strideHeight * 3 / 2, 0xE7);
        const uint8_t* chroma = f.data.data() + static_cast<size_t>(f.stride) * f.height;
        for (int y = 0; y < f.height; ++y) {
            std::copy_n(f.data.data() + static_cast<size_t>(y) * f.stride, f.width,
                        out.begin() + static_cast<ptrdiff_t>(y) * stride);
        }
        for (int r = 0; r < f.height / 2; ++r) {
            std::copy_n(chroma + static_cast<size_t>(r) * f.stride, f.width,
                        out.begin() + static_cast<ptrdiff_t>(chromaRow + r) * stride);
        }
        return out;
    }

    zutest::ScratchDir scratch_;  // removed with everything the test wrote
    const std::string dir_ = scratch_.path();
};

TEST_F(CliTest, RunOnRawFrameWritesFacesAndRecords) {
    std::string frame = WriteRawFrame(704, 496);
    Outcome o = Run("run --nv12 '" + frame + "' --size 640x480 --stride 704 --stride-height 496 "
                    "--face 100,100,199,199,7 --face 0,0,50,300,0x20 --frame-id 42 --out '" + dir_ + "/o'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    Json j = ParseJson(o.out);
    EXPECT_EQ(ReadFile(dir_ + "/o/results.json"), o.out);
    EXPECT_EQ(j.at("result").get<int>(), 0);
    EXPECT_EQ(j.at("frame").at("strideWidth").get<int>(), 704);
    EXPECT_EQ(j.at("frame").at("strideHeight").get<int>(), 496);
    ASSERT_EQ(j.at("calls").size(), 1u);
    EXPECT_EQ(j.at("calls").at(0).at("frameId").get<int>(), 42);
    ASSERT_EQ(j.at("faces").size(), 2u);
    const Json& f0 = j.at("faces").at(0);
    EXPECT_EQ(f0.at("index").get<int>(), 0);
    EXPECT_EQ(f0.at("tag").get<int>(), 7);
    EXPECT_EQ(AsFloat(f0.at("scaleW")), 112.0f / 160.0f);
    EXPECT_EQ(AsFloat(f0.at("scaleH")), 112.0f / 160.0f);
    ExpectRect(f0.at("rectExpand"), 72, 72, 231, 231);
    const Json& f1 = j.at("faces").at(1);
    EXPECT_EQ(f1.at("tag").get<int>(), 0x20);
    EXPECT_EQ(AsFloat(f1.at("scaleW")), 112.0f / 336.0f);
    EXPECT_EQ(AsFloat(f1.at("scaleH")), 112.0f / 486.0f);
    ExpectRect(f1.at("rectExpand"), -266, -92, 69, 393);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(j.at("faces").at(i).at("png").get<std::string>(), "face_" + std::to_string(i) + ".png");
        ExpectFacePng(dir_ + "/o/face_" + std::to_string(i) + ".png");
    }
}

TEST_F(CliTest, RunOnPhotoTurnsByRoll) {
    // The same face with roll 0 and roll 2: the second PNG is the first turned by 180.
    zu::tool::RgbImage faces[2];
    for (int roll = 0; roll < 2; ++roll) {
        std::string out = dir_ + "/r" + std::to_string(roll);
        Outcome o = Run("run --image '" + kPhoto + "' --face 177,66,271,160 --roll " +
                        std::to_string(roll * 2) + " --out '" + out + "'");
        ASSERT_EQ(o.exitCode, 0) << o.err;
        Json j = ParseJson(o.out);
        EXPECT_EQ(j.at("faces").at(0).at("faceRoll").get<int>(), roll * 2);
        std::string error;
        ASSERT_TRUE(zu::tool::ReadPng(out + "/face_0.png", &faces[roll], &error)) << error;
    }
    zu::tool::RgbImage turned = zu::tool::RotateRgbCcw(faces[0], 2);
    EXPECT_TRUE(turned.pixels == faces[1].pixels);
}

TEST_F(CliTest, BadArgumentsExitTwoWithOneLine) {
    std::string frame = WriteRawFrame(640, 480);
    std::string eleven;
    for (int i = 0; i < 11; ++i) eleven += " --face 10,10,40,40";
    const std::string nv12 = " --nv12 '" + frame + "' --size 640x480";
    const std::string help = " (see zu-facepp --help)";
    const struct {
        std::string args;
        std::string line;  // the one line on standard error, after "zu-facepp: "
    } kCases[] = {
        {"", "A subcommand is required" + help},
        {"frobnicate", "unknown command 'frobnicate' (commands: run, demo, replay, detect, batch)"},
        {"run --bogus", "unknown option --bogus (see zu-facepp run --help)"},
        {"run --face 1,2,3,4", "give exactly one of --nv12 FILE and --image FILE"},
        {"run" + nv12 + " --image '" + kPhoto + "'", "--nv12 excludes --image" + help},
        {"run --nv12 '" + frame + "'", "--nv12 requires --size" + help},
        {"run --nv12 '" + frame + "' --size 640", "--size: expected WxH, e.g. 1920x1080"},
        {"run --nv12 '" + frame + "' --size x480", "--size: expected WxH, e.g. 1920x1080"},
        {"run --nv12 '" + frame + "' --size 0x480", "--size: Value 0 not in range 1 to 16384"},
        {"run --nv12 '" + frame + "' --size 640x480x3",
         "--size: At Most 2 required but received 4" + help},
        {"run" + nv12 + " --stride 600", "--stride 600: must be from the width (640) to 16384"},
        {"run" + nv12 + " --stride 0", "--stride: Value 0 not in range 1 to 16384"},
        {"run" + nv12 + " --stride-height 400",
         "--stride-height 400: must be from the height (480) to 16384"},
        {"run" + nv12 + " --face 1,2,3", "--face: got 3 values, expected L,T,R,B or L,T,R,B,TAG"},
        {"run" + nv12 + " --face 1,2,3,4,5,6",
         "--face: got 6 values, expected L,T,R,B or L,T,R,B,TAG"},
        {"run" + nv12 + " --face 1,2,3,x", "--face: 'x' is not an integer"},
        {"run" + nv12 + " --face 1,2,3,4,-1", "--face: tag -1 is not a 32-bit unsigned integer"},
        {"run" + nv12 + " --face 1,2,3,99999999999", "--face: bottom 99999999999 is not a 32-bit integer"},
        {"run" + nv12 + eleven, "--face: at most 10 faces per frame, got 11"},
        {"run" + nv12 + " --roll abc", "--roll: 'abc' is not 0, 1, 2, 3 or auto"},
        {"run" + nv12 + " --layout sideways", "--layout: sideways not in {packed,padded}"},
        // CLI11's check of a non-negative number, with the largest double as its bound.
        {"run" + nv12 + " --frame -1",
         "--frame: Value -1 not in range 0.000000 to " +
             std::to_string(std::numeric_limits<double>::max())},
        {"run --image '" + kPhoto + "' --frame 1", "--frame requires --nv12" + help},
        {"run --image '" + kPhoto + "' --layout padded", "--layout requires --nv12" + help},
        {"run --image '" + kPhoto + "' --size 512x512", "--size requires --nv12" + help},
        {"demo --photo-face 0,0,600,600 --out '" + dir_ + "/d'",
         "--photo-face: the face must lie inside the photo and be at least 9 px"},
        {"demo --photo-face 0,0,60,60,1 --out '" + dir_ + "/d'", "--photo-face: got 5 values, expected L,T,R,B"},
        {"demo --photo-face 0,0,60,60 --photo-face 0,0,70,70 --out '" + dir_ + "/d'",
         "--photo-face: at most 1 face, got 2"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        Outcome o = Run(c.args);
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_TRUE(zutest::ErrLinesAre(o.err, {"zu-facepp: " + c.line}));
        EXPECT_EQ(o.out, "");
    }
}

// What users ran into: each input is refused with exit code 2 and one line that names the
// file and what is wrong with it, or runs with a note where the result could surprise.
TEST_F(CliTest, DoubtfulInputsAreRefusedOrExplained) {
    const zu::tool::Nv12Frame photo = PhotoFrame();
    const std::vector<uint8_t> frame = Store(photo, 512, 512, 512);
    const std::string one = WriteBytes("one.nv12", frame);
    std::vector<uint8_t> threeFrames;
    for (int i = 0; i < 3; ++i) threeFrames.insert(threeFrames.end(), frame.begin(), frame.end());
    const std::string three = WriteBytes("three.nv12", threeFrames);
    const std::string empty = WriteBytes("empty.nv12", {});
    const std::string padded = WriteBytes("padded.nv12", Store(photo, 576, 528, 528));
    const std::string png = ReadFile(kPhoto);
    const std::string truncated =
        WriteBytes("truncated.png", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2));
    const std::string text = WriteBytes("text.png", {'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string folder = dir_ + "/folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = dir_ + "/missing.nv12";
    const std::string missingPng = dir_ + "/missing.png";

    const std::string run = "run --size 512x512 --nv12 ";
    const std::string face = " --face 177,66,271,160";
    const std::string rule = ": the library refuses faces larger than the frame or narrower or "
                             "shorter than 2 pixels, result 3";
    const std::string noSuchFile = std::strerror(ENOENT);
    const struct {
        std::string args;
        int exitCode;
        std::string line;  // the tool's one line on standard error; empty: none
    } kCases[] = {
        // A padded camera buffer: read as the library reads it, with a note, or repacked.
        {run + padded + " --stride 576 --stride-height 528" + face, 0,
         "note: the chroma plane is read right after the 512 rows of the height, as the "
         "library reads it; if the file stores it after the 528 rows of --stride-height, give "
         "--layout padded"},
        {run + padded + " --stride 576 --stride-height 528 --layout padded" + face, 0,
         "note: repacked the padded frame: its chroma plane, stored after 528 rows, now "
         "follows the 512 rows of the height, where the library reads it"},
        {run + padded + " --stride 576 --stride-height 528 --layout packed" + face, 0, ""},
        // Rolls the library would not turn by.
        {run + one + face + " --roll 4", 2, "--roll: '4' is not 0, 1, 2, 3 or auto"},
        {run + one + face + " --roll 7", 2, "--roll: '7' is not 0, 1, 2, 3 or auto"},
        {run + one + face + " --roll -1", 2, "--roll: '-1' is not 0, 1, 2, 3 or auto"},
        {run + one + face + " --roll 3", 0, ""},
        // A raw file holds exactly one frame of the geometry, or --frame picks one.
        {"run --size 500x500 --nv12 " + one + face, 2,
         "'" + one + "' holds 393216 bytes, not a whole number of frames: one 500x500 NV12 "
         "frame (stride 500, stride height 500) is 375000 bytes"},
        {run + empty + face, 2,
         "'" + empty + "' holds 0 bytes, not a whole number of frames: one 512x512 NV12 frame "
         "(stride 512, stride height 512) is 393216 bytes"},
        {run + three + face, 2,
         "'" + three + "' holds 1179648 bytes, 3 frames of 393216 bytes: pick one with "
         "--frame 0 to 2"},
        {run + three + face + " --frame 3", 2,
         "--frame 3: '" + three + "' holds 1179648 bytes, 3 frames of 393216 bytes (--frame 0 "
         "to 2)"},
        {run + three + face + " --frame 2", 0, ""},
        {run + one + face + " --frame 0", 0, ""},
        // Only regular files are read.
        {run + "/dev/zero" + face, 2, "--nv12: '/dev/zero' is not a regular file"},
        {run + fifo + face, 2, "--nv12: '" + fifo + "' is not a regular file"},
        {run + folder + face, 2, "--nv12: '" + folder + "' is a directory, not a file"},
        {run + missing + face, 2,
         "--nv12: cannot open '" + missing + "': " + noSuchFile},
        // Photos: the system's reason, or that the file is no image.
        {"run --image " + missingPng + face, 2,
         "--image: cannot open '" + missingPng + "': " + noSuchFile},
        {"run --image " + folder + face, 2, "--image: '" + folder + "' is a directory, not a file"},
        {"run --image " + truncated + face, 2,
         "'" + truncated + "' is not a readable image: damaged or truncated PNG data"},
        {"run --image " + text + face, 2,
         "'" + text + "' is not a readable image: not a PNG, JPEG, BMP, GIF, PNM, TGA or PSD file"},
        {"demo --out " + dir_ + "/d --image " + truncated, 2,
         "'" + truncated + "' is not a readable image: damaged or truncated PNG data"},
        {"demo --out " + dir_ + "/d --image " + missingPng, 2,
         "--image: cannot open '" + missingPng + "': " + noSuchFile},
        // Refused faces name the rule; faces partly or wholly outside the frame are not refused.
        {run + one + " --face 0,0,512,512", 1,
         "face 0 (0,0,512,512) is 513 x 513, larger than the 512 x 512 frame" + rule},
        {run + one + " --face 0,0,100,600", 1,
         "face 0 (0,0,100,600) is 101 x 601, taller than the 512 x 512 frame" + rule},
        {run + one + face + " --face 10,10,100,10", 1,
         "face 1 (10,10,100,10) is 91 x 1, shorter than 2 pixels" + rule},
        {run + one + " --face 400,400,600,600", 0, ""},
        {run + one + " --face 1000,1000,1100,1100", 0, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        Outcome o = Run(c.args);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        std::vector<std::string> expected;
        if (!c.line.empty()) expected.push_back("zu-facepp: " + c.line);
        if (c.exitCode == 2) {
            EXPECT_TRUE(zutest::ErrLinesAre(o.err, expected));  // refused before the library ran
        } else {
            EXPECT_TRUE(zutest::ToolLinesAre(o.err, expected));
        }
        if (c.exitCode == 2) {
            EXPECT_EQ(o.out, "");
        } else {
            EXPECT_FALSE(ParseJson(o.out).is_discarded());
        }
    }
}

// A camera buffer whose chroma follows the padded rows, repacked, gives the faces of the
// same frame stored without padding, byte for byte; read as it lies it does not.
TEST_F(CliTest, PaddedFrameIsRepackedIntoTheLibraryLayout) {
    const zu::tool::Nv12Frame photo = PhotoFrame();
    const std::string plain = WriteBytes("plain.nv12", Store(photo, 576, 512, 512));
    const std::string padded = WriteBytes("padded.nv12", Store(photo, 576, 528, 528));
    const std::string args = " --size 512x512 --stride 576 --face 177,66,271,160,3 "
                             "--face 0,0,300,200,4 --roll 1";
    Outcome a = Run("run --nv12 " + plain + args + " --out " + dir_ + "/plain");
    Outcome b = Run("run --nv12 " + padded + args + " --stride-height 528 --layout padded --out " +
                    dir_ + "/padded");
    Outcome c = Run("run --nv12 " + padded + args + " --stride-height 528 --out " + dir_ + "/raw");
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    ASSERT_EQ(c.exitCode, 0) << c.err;
    for (const char* name : {"face_0.png", "face_1.png"}) {
        SCOPED_TRACE(name);
        const std::string want = ReadFile(dir_ + "/plain/" + name);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(ReadFile(dir_ + "/padded/" + name) == want);
        EXPECT_FALSE(ReadFile(dir_ + "/raw/" + name) == want);
    }
    Json ja = ParseJson(a.out), jb = ParseJson(b.out);
    EXPECT_EQ(jb.at("frame").at("strideHeight").get<int>(), 528);
    EXPECT_EQ(ja.at("faces"), jb.at("faces"));
}

// --frame N takes frame N of a sequence and nothing else: the same faces as that frame alone.
TEST_F(CliTest, FrameOfASequence) {
    zu::tool::Nv12Frame photo = PhotoFrame();
    const std::vector<uint8_t> wanted = Store(photo, 512, 512, 512);
    std::vector<uint8_t> sequence(wanted.size(), 16);  // frame 0: black
    sequence.insert(sequence.end(), wanted.begin(), wanted.end());
    sequence.insert(sequence.end(), wanted.size(), 235);  // frame 2: white
    const std::string alone = WriteBytes("alone.nv12", wanted);
    const std::string three = WriteBytes("three.nv12", sequence);
    const std::string args = " --size 512x512 --face 177,66,271,160";
    Outcome a = Run("run --nv12 " + alone + args + " --out " + dir_ + "/a");
    Outcome b = Run("run --nv12 " + three + args + " --frame 1 --out " + dir_ + "/b");
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const std::string want = ReadFile(dir_ + "/a/face_0.png");
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(ReadFile(dir_ + "/b/face_0.png") == want);
}

TEST_F(CliTest, HelpExitsZero) {
    Outcome o = Run("run --help");
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_NE(o.out.find("--face"), std::string::npos);
    EXPECT_EQ(o.out.find("--print-dump-dir"), std::string::npos);
}

TEST_F(CliTest, LibraryErrorExitsOneWithItsMeaning) {
    // Face 1 is one pixel wide: the library stops with 3 after completing face 0.
    std::string frame = WriteRawFrame(640, 480);
    Outcome o = Run("run --nv12 '" + frame + "' --size 640x480 --face 100,100,199,199 "
                    "--face 10,10,10,50 --out '" + dir_ + "/o'");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(zutest::ToolLinesAre(o.err, {
        "zu-facepp: face 1 (10,10,10,50) is 1 x 41, narrower than 2 pixels: the library refuses "
        "faces larger than the frame or narrower or shorter than 2 pixels, result 3"}));
    // The library's own line stays as it is.
    EXPECT_NE(o.err.find("input parms rect is out of src img!"), std::string::npos) << o.err;
    Json j = ParseJson(o.out);
    EXPECT_EQ(j.at("result").get<int>(), 3);
    EXPECT_EQ(j.at("meaning").get<std::string>(),
              "a face is larger than the frame or narrower or shorter than 2 pixels");
    EXPECT_EQ(j.at("calls").at(0).at("facesDone").get<int>(), 1);
    ASSERT_EQ(j.at("faces").size(), 1u);
    ExpectFacePng(dir_ + "/o/face_0.png");
    EXPECT_FALSE(zutest::Exists(dir_ + "/o/face_1.png"));
}

TEST_F(CliTest, SwitchesReachTheLibrary) {
    std::string frame = WriteRawFrame(640, 480);
    const std::string base = "run --nv12 '" + frame + "' --size 640x480 --face 100,100,199,199";

    Outcome quiet = Run(base);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_TRUE(zutest::ErrLinesAre(quiet.err, {}));  // not even the library's notes

    Outcome log = Run(base + " --printlog");
    ASSERT_EQ(log.exitCode, 0) << log.err;
    EXPECT_NE(log.err.find("in w=640, h=480, stride=640"), std::string::npos) << log.err;

    Outcome bypass = Run(base + " --bypass --verbose");
    ASSERT_EQ(bypass.exitCode, 0) << bypass.err;
    EXPECT_NE(bypass.err.find("bypass facePreProcess algo."), std::string::npos) << bypass.err;
    EXPECT_EQ(ParseJson(bypass.out).at("faces").size(), 0u);

    // An existing property file is honoured (printlog from it), tracing added on top.
    std::string props = dir_ + "/props.txt";
    std::ofstream(props) << "vendor.zuFacePreprocess.printlog=1";
    Outcome traced = Run(base + " --tracing --out '" + dir_ + "/t'", "ZU_PROPERTIES_FILE='" + props + "'");
    ASSERT_EQ(traced.exitCode, 0) << traced.err;
    // The tool does not know of the detail lines: they are kept in the log, not shown.
    EXPECT_EQ(traced.err.find("in w=640"), std::string::npos) << traced.err;
    EXPECT_NE(ReadFile(dir_ + "/t/zu-facepp.log").find("in w=640"), std::string::npos);
    std::string trace = ReadFile(dir_ + "/t/trace.txt");
    EXPECT_NE(trace.find("|PreProcess_NotFirstFrame"), std::string::npos) << trace;
    EXPECT_EQ(ReadFile(props), "vendor.zuFacePreprocess.printlog=1");
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Where the library's lines go: OUT/zu-facepp.log when there is an output folder (the
// file holds the last run), standard error with --verbose or --printlog; error lines on
// standard error always (and in the log).
TEST_F(CliTest, LibraryLinesGoToTheLogFile) {
    const std::string frame = WriteRawFrame(640, 480);
    const std::string base = "run --nv12 '" + frame + "' --size 640x480 ";
    const std::string good = base + "--face 100,100,199,199";
    const std::string bad = base + "--face 10,10,10,50";
    const std::string note = "Init Sucess";
    const std::string detail = "in w=640, h=480, stride=640";
    const std::string error = "E/FacePreProcess: [E] NotFirstFramePreProcess";
    const std::string refusal =
        "zu-facepp: face 0 (10,10,10,50) is 1 x 41, narrower than 2 pixels: the library "
        "refuses faces larger than the frame or narrower or shorter than 2 pixels, result 3";
    const struct {
        std::string args;
        int exitCode;
        std::vector<std::string> shown, hidden;  // on standard error
        std::vector<std::string> logged;         // in OUT/zu-facepp.log; empty: no such file
    } kCases[] = {
        {good, 0, {}, {note}, {}},
        {good + " --out '" + dir_ + "/q'", 0, {}, {note, detail}, {note}},
        {good + " --out '" + dir_ + "/v' --verbose", 0, {note}, {detail}, {note}},
        {good + " --printlog", 0, {note, detail}, {}, {}},
        {good + " --out '" + dir_ + "/p' --printlog", 0, {note, detail}, {}, {note, detail}},
        {bad, 1, {error, refusal}, {note}, {}},
        {bad + " --out '" + dir_ + "/e'", 1, {error, refusal}, {note}, {note, error}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        for (const std::string& t : c.shown) EXPECT_NE(o.err.find(t), std::string::npos) << t;
        for (const std::string& t : c.hidden) EXPECT_EQ(o.err.find(t), std::string::npos) << t;
        const size_t out = c.args.find("--out '");
        const std::string log =
            out == std::string::npos
                ? ""
                : c.args.substr(out + 7, c.args.find('\'', out + 7) - out - 7) + "/zu-facepp.log";
        EXPECT_EQ(!log.empty() && zutest::Exists(log), !c.logged.empty());
        if (log.empty()) continue;
        const std::string text = ReadFile(log);
        for (const std::string& t : c.logged) EXPECT_NE(text.find(t), std::string::npos) << t;
        // Every line of the log is one of the library's, whole.
        for (const std::string& l : zutest::Lines(text)) {
            EXPECT_EQ(l.find("/FacePreProcess: ["), 1u) << l;
        }
    }
    // A second run into the same folder starts the file afresh.
    const std::string again = good + " --out '" + dir_ + "/q'";
    ASSERT_EQ(Run(again).exitCode, 0);
    EXPECT_EQ(Count(ReadFile(dir_ + "/q/zu-facepp.log"), note), 1u);
}


TEST_F(CliTest, TraceFileOfTheToolHoldsOneRun) {
    // OUT/trace.txt is the tool's own and starts afresh; a caller's ZU_TRACE_FILE is
    // appended to, as several processes may share it.
    std::string frame = WriteRawFrame(640, 480);
    const std::string base = "run --nv12 '" + frame + "' --size 640x480 --face 100,100,199,199 "
                             "--tracing --out '" + dir_ + "/t'";
    for (int run = 0; run < 2; ++run) {
        Outcome o = Run(base);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(Count(ReadFile(dir_ + "/t/trace.txt"), "|PreProcess_NotFirstFrame"), 1u);
    }
    const std::string shared = dir_ + "/shared_trace.txt";
    for (size_t run = 1; run <= 2; ++run) {
        Outcome o = Run(base, "ZU_TRACE_FILE='" + shared + "'");
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(Count(ReadFile(shared), "|PreProcess_NotFirstFrame"), run);
    }
}

TEST_F(CliTest, PropertyFileIsRemovedOnEveryExit) {
    // The temporary property file goes to $TMPDIR; whatever way the run ends, none is left.
    std::string frame = WriteRawFrame(640, 480);
    std::string blocker = dir_ + "/blocker";
    std::ofstream(blocker) << "a file where a folder is wanted\n";
    const std::string tmp = dir_ + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    const std::string env = "TMPDIR='" + tmp + "'";
    const std::string base = "run --nv12 '" + frame + "' --size 640x480 --printlog";
    const struct {
        std::string args;
        int exitCode;
        bool libraryRan;   // then the log shows that the library read the property file
        std::string line;  // the tool's line on standard error; empty: none
    } kCases[] = {
        {base + " --face 100,100,199,199", 0, true, ""},
        {base + " --face 10,10,10,50", 1, true,  // the library refuses the face
         "zu-facepp: face 0 (10,10,10,50) is 1 x 41, narrower than 2 pixels: the library "
         "refuses faces larger than the frame or narrower or shorter than 2 pixels, result 3"},
        {base + " --face 100,100,199,199 --out '" + blocker + "/o'", 2, false,  // no folder
         "zu-facepp: cannot create directory '" + blocker + "/o': " + std::strerror(ENOTDIR)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        Outcome o = Run(c.args, env);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_EQ(o.err.find("in w=640") != std::string::npos, c.libraryRan) << o.err;
        if (!c.line.empty()) {
            EXPECT_TRUE(zutest::ErrHasLine(o.err, c.line));
        }
        EXPECT_TRUE(FolderEntries(tmp).empty());
    }
    // And it really is made there: no such folder, no run.
    Outcome o = Run(base, "TMPDIR='" + dir_ + "/none'");
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_TRUE(zutest::ErrLinesAre(o.err, {"zu-facepp: cannot create a property file in " +
                                                dir_ + "/none/: " + std::strerror(ENOENT)}));
}

TEST_F(CliTest, DumpDirReachesTheLibraryThroughAFreshProcess) {
    // The library takes ZU_DUMP_DIR once, when it is loaded: the tool must set it and run
    // itself again. --print-dump-dir shows the folder the library took at load time.
    std::string frame = WriteRawFrame(640, 480);
    const std::string base = "run --nv12 '" + frame + "' --size 640x480 --face 100,100,199,199 "
                             "--frame-id 5 --print-dump-dir";
    std::string dumps = dir_ + "/dumps/nested";
    Outcome o = Run(base + " --dump-dir '" + dumps + "'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(zutest::Exists(dumps));
    EXPECT_TRUE(
        zutest::ToolLinesAre(o.err, {"zu-facepp: dump folder of the library: " + dumps + "/"}));
    EXPECT_EQ(ParseJson(o.out).at("faces").size(), 1u);

    // Already the library's folder: no second process needed, the same result.
    o = Run(base + " --dump-dir '" + dumps + "/'", "ZU_DUMP_DIR='" + dumps + "'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(
        zutest::ToolLinesAre(o.err, {"zu-facepp: dump folder of the library: " + dumps + "/"}));

    // Without --dump-dir the library keeps what it took.
    o = Run(base);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(zutest::ToolLinesAre(
        o.err, {"zu-facepp: dump folder of the library: /data/vendor/camera/img/"}));
}

TEST_F(CliTest, DemoWritesSheetFacesAndRecords) {
    const std::string out = dir_ + "/demo";
    Outcome o = Run("demo --out '" + out + "'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find(out + "/contact_sheet.png"), std::string::npos) << o.out;
    // The library's notes are in the folder's log, not on standard error.
    EXPECT_TRUE(zutest::ErrLinesAre(o.err, {}));
    EXPECT_NE(ReadFile(out + "/zu-facepp.log").find("Init Sucess"), std::string::npos);
    Json j = ParseJson(ReadFile(out + "/results.json"));
    EXPECT_EQ(j.at("command").get<std::string>(), "demo");
    EXPECT_EQ(j.at("frame").at("width").get<int>(), 1920);
    EXPECT_EQ(j.at("frame").at("height").get<int>(), 1080);
    const Json& faces = j.at("faces");
    ASSERT_GE(faces.size(), 6u);
    bool rolls[4] = {false, false, false, false};
    bool enlarged = false, crossing = false;
    for (size_t i = 0; i < faces.size(); ++i) {
        const Json& f = faces.at(i);
        EXPECT_EQ(f.at("index").get<int>(), static_cast<int>(i));
        rolls[f.at("faceRoll").get<int>() & 3] = true;
        enlarged = enlarged || f.at("scaleW").get<double>() > 1.0;
        const Json& e = f.at("rectExpand");
        crossing = crossing || e.at("left").get<int>() < 0 || e.at("top").get<int>() < 0 ||
                   e.at("right").get<int>() > 1919 || e.at("bottom").get<int>() > 1079;
        ExpectFacePng(out + "/" + f.at("png").get<std::string>());
    }
    EXPECT_TRUE(rolls[0] && rolls[1] && rolls[2] && rolls[3]);
    EXPECT_TRUE(enlarged);
    EXPECT_TRUE(crossing);
    zu::tool::RgbImage sheet;
    std::string error;
    ASSERT_TRUE(zu::tool::ReadPng(out + "/contact_sheet.png", &sheet, &error)) << error;
    EXPECT_GT(sheet.width, 960);
}

TEST_F(CliTest, DemoTraceOpensAsFtraceText) {
    const std::string out = dir_ + "/traced";
    Outcome o = Run("demo --tracing --out '" + out + "'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<zutest::TraceMarker> markers;
    EXPECT_EQ(zutest::CheckTraceText(ReadFile(out + "/trace.txt"), &markers), "");
    size_t frames = 0;
    for (const auto& m : markers) frames += m.kind == 'B' && m.name == "PreProcess_NotFirstFrame";
    EXPECT_GE(frames, 4u);  // one frame call per roll at least
}

// A photo whose name is no UTF-8 (Latin-1 "caf\xe9", a stray \xff, quotes): results.json
// still parses, the stray bytes written as U+FFFD.
TEST_F(CliTest, PhotoNameThatIsNoUtf8GivesValidJson) {
    const std::string name = dir_ + "/caf\xe9 \"1\"\xff.png";
    zutest::WriteFile(name, ReadFile(kPhoto));
    Outcome o = Run("run --image '" + name + "' --face 180,60,330,240 --out '" + dir_ + "/o'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(ReadFile(dir_ + "/o/results.json"), o.out);
    Json j = ParseJson(o.out);
    EXPECT_EQ(j.at("input").get<std::string>(), dir_ + "/caf\xEF\xBF\xBD \"1\"\xEF\xBF\xBD.png");
    EXPECT_EQ(j.at("faces").size(), 1u);
}

// The text of a 32-bit float: the shortest "%.Ng" (N from 6 to 9) that reads back as the
// same float; null when it is not finite.
TEST(JsonWriter, FloatIsTheShortestTextThatReadsBack) {
    const struct {
        float value;
        const char* text;
    } kCases[] = {
        {0.7f, "0.7"},                  // 6 digits (0.699999988)
        {100000.0f, "100000"},
        {2.5e-5f, "2.5e-05"},
        {-0.0f, "-0"},
        {0.7368421f, "0.7368421"},      // 7
        {33554430.0f, "3.355443e+07"},
        {0.45901638f, "0.45901638"},    // 8
        {1.0000001f, "1.0000001"},
        {3.4028235e38f, "3.4028235e+38"},
        {0x1.4e0eap-7f, "0.0101946145"},  // 9
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zu::tool::FloatText(c.value), c.text);
        EXPECT_EQ(std::strtof(c.text, nullptr), c.value);
        EXPECT_EQ(zu::tool::JsonLine(zu::tool::Json(c.value)), c.text);
    }
    for (float v : {std::nanf(""), HUGE_VALF, -HUGE_VALF}) {
        EXPECT_EQ(zu::tool::FloatText(v), "null");
        EXPECT_EQ(zu::tool::JsonLine(zu::tool::Json(v)), "null");
    }
}

// One line: ", " and ": ", members in the order given. A document: the outer value one
// member a line; below it only arrays of objects (and objects holding one) over lines.
TEST(JsonWriter, LinesAndDocuments) {
    using zu::tool::Json;
    const Rect r = {-1, 2, 30, 40};
    const Json v = {{"z", "a\tb"},
                    {"edges", zu::tool::EdgesArray(r)},
                    {"list", Json::array({zu::tool::EdgesObject(r), Json{{"n", nullptr}}})},
                    {"empty", Json::array()},
                    {"outer", {{"inner", Json::array({Json{{"t", true}}})}, {"u", 7u}}}};
    EXPECT_EQ(zu::tool::JsonLine(v),
              R"({"z": "a\tb", "edges": [-1, 2, 30, 40], "list": [{"left": -1, "top": 2, )"
              R"("right": 30, "bottom": 40}, {"n": null}], "empty": [], "outer": {"inner": )"
              R"([{"t": true}], "u": 7}})");
    EXPECT_EQ(zu::tool::JsonDocument(v),
              "{\n"
              "  \"z\": \"a\\tb\",\n"
              "  \"edges\": [-1, 2, 30, 40],\n"
              "  \"list\": [\n"
              "    {\"left\": -1, \"top\": 2, \"right\": 30, \"bottom\": 40},\n"
              "    {\"n\": null}\n"
              "  ],\n"
              "  \"empty\": [],\n"
              "  \"outer\": {\n"
              "    \"inner\": [\n"
              "      {\"t\": true}\n"
              "    ],\n"
              "    \"u\": 7\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(zu::tool::Utf8Text("caf\xe9 \xc3\xa9"), "caf\xEF\xBF\xBD \xc3\xa9");
}

TEST_F(CliTest, WriteFailuresNameThePathAndTheReason) {
    // A folder in the place of an output file blocks it for root too; a read-only --out
    // folder only for other users.
    const std::string frame = WriteRawFrame(640, 480);
    const std::string run = "run --nv12 '" + frame + "' --size 640x480 --face 100,100,199,199";
    struct Case {
        std::string args, out, blocked, reason;
        bool readOnly;
    } kCases[] = {
        {run, "/run_png", "face_0.png", std::strerror(EISDIR), false},
        {run, "/run_json", "results.json", std::strerror(EISDIR), false},
        {"demo", "/demo_sheet", "contact_sheet.png", std::strerror(EISDIR), false},
        {"demo", "/demo_frame", "frame.png", std::strerror(EISDIR), false},
        {run, "/run_ro", "face_0.png", std::strerror(EACCES), true},
        {"demo", "/demo_ro", "face_0.png", std::strerror(EACCES), true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args + " " + c.out);
        const std::string out = dir_ + c.out;
        ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
        if (c.readOnly) {
            if (geteuid() == 0) continue;  // root writes into read-only folders
            ASSERT_EQ(chmod(out.c_str(), 0555), 0);
        } else {
            ASSERT_EQ(mkdir((out + "/" + c.blocked).c_str(), 0777), 0);
        }
        Outcome o = Run(c.args + " --out '" + out + "'");
        EXPECT_EQ(o.exitCode, 2) << o.err;
        EXPECT_TRUE(zutest::ToolLinesAre(
            o.err, {"zu-facepp: cannot write '" + out + "/" + c.blocked + "': " + c.reason}));
        chmod(out.c_str(), 0777);
    }
}

TEST_F(CliTest, DumpsTheLibraryCannotWriteFailTheRun) {
    // The library only logs the dumps it cannot write: the tool counts them and ends with
    // 1. A dump folder below a regular file is unwritable for root too.
    const std::string frame = WriteRawFrame(640, 480);
    const std::string run = "run --nv12 '" + frame + "' --size 640x480 --face 100,100,199,199";
    zutest::WriteFile(dir_ + "/plain", "a file\n");
    const std::string under = dir_ + "/plain/dumps";
    const std::string readOnly = dir_ + "/ro_dumps";
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    const std::string note = "zu-facepp: note: the dump folder " + under +
                             "/ is not writable; give one with --dump-dir";
    auto lost = [](const std::string& dir, const char* reason, int count) {
        return "zu-facepp: the dump folder '" + dir + "/' is not writable: " + reason + "; " +
               std::to_string(count) + " dumps not written";
    };
    struct Case {
        std::string args, env;
        int exitCode;
        std::vector<std::string> lines;
        bool asUser;  // needs a user whom file modes bind
        size_t faces;  // in the records on standard output
    } kCases[] = {
        // The frame's raw copy and picture, three pictures per face.
        {run + " --dumpimg", "ZU_DUMP_DIR='" + under + "'", 1,
         {note, lost(under, std::strerror(ENOTDIR), 5)}, false, 1},
        {run + " --face 300,200,399,299 --dumpimg", "ZU_DUMP_DIR='" + under + "'", 1,
         {note, lost(under, std::strerror(ENOTDIR), 8)}, false, 2},
        // The library's result comes first; the dumps made before the refused face count.
        {run + " --face 10,10,10,50 --dumpimg", "ZU_DUMP_DIR='" + under + "'", 1,
         {note,
          "zu-facepp: face 1 (10,10,10,50) is 1 x 41, narrower than 2 pixels: the library "
          "refuses faces larger than the frame or narrower or shorter than 2 pixels, result 3",
          lost(under, std::strerror(ENOTDIR), 5)},
         false, 1},
        {run + " --dump-dir '" + readOnly + "'", "", 1,
         {lost(readOnly, std::strerror(EACCES), 5)}, true, 1},
        // No dumps asked for: the folder does not matter.
        {run, "ZU_DUMP_DIR='" + under + "'", 0, {}, false, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        if (c.asUser && geteuid() == 0) continue;
        Outcome o = Run(c.args, c.env);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_TRUE(zutest::ToolLinesAre(o.err, c.lines));
        EXPECT_EQ(ParseJson(o.out).at("faces").size(), c.faces);
    }
    EXPECT_TRUE(FolderEntries(readOnly).empty());
}

TEST_F(CliTest, DemoDumpsTheLibraryCannotWriteFailTheDemo) {
    zutest::WriteFile(dir_ + "/plain", "a file\n");
    const std::string under = dir_ + "/plain/dumps";
    Outcome o = Run("demo --dumpimg --out '" + dir_ + "/demo_lost'", "ZU_DUMP_DIR='" + under + "'");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    // Four calls (two dumps each) and eight faces (three each).
    EXPECT_TRUE(zutest::ErrHasLine(o.err, "zu-facepp: the dump folder '" + under +
                                              "/' is not writable: " + std::strerror(ENOTDIR) +
                                              "; 32 dumps not written"));
}

TEST_F(CliTest, BatchWithUnwritableDumpsProcessesNoPhoto) {
    // A later run skips the photos this one records, so their dumps would never be made.
    zutest::WriteFile(dir_ + "/plain", "a file\n");
    zutest::WriteFile(dir_ + "/boxes.jsonl",
                      "{\"image\": \"" + kPhoto + "\", \"faces\": [[100, 100, 299, 299]]}\n");
    Outcome o = Run("batch --boxes '" + dir_ + "/boxes.jsonl' --out '" + dir_ + "/ds' --dumpimg",
                    "ZU_DUMP_DIR='" + dir_ + "/plain/dumps'");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_TRUE(zutest::ErrLinesAre(
        o.err, {"zu-facepp: note: the dump folder " + dir_ +
                    "/plain/dumps/ is not writable; give one with --dump-dir",
                "zu-facepp: the dump folder '" + dir_ + "/plain/dumps/' is not writable: " +
                    std::strerror(ENOTDIR) + "; no photo processed, as their dumps would be lost"}));
    EXPECT_FALSE(zutest::Exists(dir_ + "/ds/manifest.jsonl"));
}

TEST_F(CliTest, UnknownOptionsComeFirstWithTheNearestKnownOne) {
    // Before the relations between options, which would speak of the option meant.
    const std::string frame = WriteRawFrame(640, 480);
    struct Case {
        std::string args, line;
    } kCases[] = {
        {"run --imgae '" + kPhoto + "' --detect",
         "zu-facepp: unknown option --imgae; did you mean --image?"},
        {"run --nv12 '" + frame + "' --size 640x480 --face 1,1,50,50 --rol 1",
         "zu-facepp: unknown option --rol; did you mean --roll?"},
        {"run --image '" + kPhoto + "' --face 1,1,50,50 --outt=" + dir_,
         "zu-facepp: unknown option --outt; did you mean --out?"},
        {"run --image '" + kPhoto + "' --fcae 1,1,50,50", "zu-facepp: unknown option --fcae; did you mean --face?"},
        {"run --image '" + kPhoto + "' --face 1,1,50,50 --face-id 3",
         "zu-facepp: unknown option --face-id; did you mean --frame-id?"},
        {"run --image '" + kPhoto + "' --xyz", "zu-facepp: unknown option --xyz (see zu-facepp run --help)"},
        {"run --image '" + kPhoto + "' --print-dump", "zu-facepp: unknown option --print-dump (see zu-facepp run --help)"},
        {"batch --out ds --jbos 2 --detect '" + kPhoto + "'",
         "zu-facepp: unknown option --jbos; did you mean --jobs?"},
        {"batch --boxs b.jsonl --out ds", "zu-facepp: unknown option --boxs; did you mean --boxes?"},
        {"batch --out ds --detect '" + kPhoto + "' --cascde=c.xml",
         "zu-facepp: unknown option --cascde; did you mean --cascade?"},
        {"batch --frobnicate --out ds", "zu-facepp: unknown option --frobnicate (see zu-facepp batch --help)"},
        // Another command's option is unknown here.
        {"batch --out ds --image '" + kPhoto + "'", "zu-facepp: unknown option --image (see zu-facepp batch --help)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        Outcome o = Run(c.args);
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_TRUE(zutest::ErrLinesAre(o.err, {c.line}));
        EXPECT_TRUE(o.out.empty()) << o.out;
    }
    EXPECT_FALSE(zutest::Exists(dir_ + "/ds"));
    // After a lone "--" the words are the photos of batch, not options.
    Outcome o = Run("batch --out '" + dir_ + "/after' --detect -- --imgae");
    EXPECT_EQ(o.err.find("unknown option"), std::string::npos) << o.err;
}

}  // namespace
