// zu-facepp as a user runs it: files written, JSON valid, exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/mini_json.h"
#include "nv12_image.h"

namespace {

using zutest::Json;

const std::string kTool = ZU_FACEPP_TOOL;
const std::string kPhoto = std::string(ZU_EXAMPLES_DIR) + "/astronaut.png";

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test {
 protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zu_cli_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Runs the tool with `args` (shell words) and an optional environment prefix.
    Outcome Run(const std::string& args, const std::string& env = "") {
        Outcome o;
        const std::string out = dir_ + "/stdout.txt", err = dir_ + "/stderr.txt";
        std::string cmd = env + " '" + kTool + "' " + args + " >'" + out + "' 2>'" + err + "'";
        int status = std::system(cmd.c_str());
        o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        o.out = Slurp(out);
        o.err = Slurp(err);
        return o;
    }

    Json ParseJson(const std::string& text) {
        Json j;
        std::string error;
        EXPECT_TRUE(zutest::JsonReader::Parse(text, &j, &error)) << error << "\n" << text;
        return j;
    }

    void ExpectFacePng(const std::string& path) {
        zu::tool::RgbImage img;
        std::string error;
        ASSERT_TRUE(zu::tool::LoadRgbImage(path, &img, &error)) << error;
        EXPECT_EQ(img.width, 112) << path;
        EXPECT_EQ(img.height, 112) << path;
    }

    // A 640 x 480 NV12 frame with a diagonal luma ramp, stored with padded strides.
    std::string WriteRawFrame(int stride, int strideHeight, size_t cut = 0) {
        std::vector<uint8_t> data(static_cast<size_t>(stride) * strideHeight * 3 / 2, 128);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) data[y * stride + x] = static_cast<uint8_t>(16 + (x + y) % 220);
        data.resize(data.size() - cut);
        std::string path = dir_ + "/frame.nv12";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        return path;
    }

    std::string dir_;
};

void ExpectRect(const Json& r, int l, int t, int rr, int b) {
    EXPECT_EQ(r["left"].Int(), l);
    EXPECT_EQ(r["top"].Int(), t);
    EXPECT_EQ(r["right"].Int(), rr);
    EXPECT_EQ(r["bottom"].Int(), b);
}

TEST_F(CliTest, RunOnRawFrameWritesFacesAndRecords) {
    std::string frame = WriteRawFrame(704, 496);
    Outcome o = Run("run --nv12 '" + frame + "' --size 640x480 --stride 704 --stride-height 496 "
                    "--face 100,100,199,199,7 --face 0,0,50,300,0x20 --frame-id 42 --out '" + dir_ + "/o'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    Json j = ParseJson(o.out);
    EXPECT_EQ(Slurp(dir_ + "/o/results.json"), o.out);
    EXPECT_EQ(j["result"].Int(), 0);
    EXPECT_EQ(j["frame"]["strideWidth"].Int(), 704);
    EXPECT_EQ(j["frame"]["strideHeight"].Int(), 496);
    ASSERT_EQ(j["calls"].size(), 1u);
    EXPECT_EQ(j["calls"][0]["frameId"].Int(), 42);
    ASSERT_EQ(j["faces"].size(), 2u);
    const Json& f0 = j["faces"][0];
    EXPECT_EQ(f0["index"].Int(), 0);
    EXPECT_EQ(f0["tag"].Int(), 7);
    EXPECT_EQ(static_cast<float>(f0["scaleW"].number), 112.0f / 160.0f);
    EXPECT_EQ(static_cast<float>(f0["scaleH"].number), 112.0f / 160.0f);
    ExpectRect(f0["rectExpand"], 72, 72, 231, 231);
    const Json& f1 = j["faces"][1];
    EXPECT_EQ(f1["tag"].Int(), 0x20);
    EXPECT_EQ(static_cast<float>(f1["scaleW"].number), 112.0f / 336.0f);
    EXPECT_EQ(static_cast<float>(f1["scaleH"].number), 112.0f / 486.0f);
    ExpectRect(f1["rectExpand"], -266, -92, 69, 393);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(j["faces"][i]["png"].text, "face_" + std::to_string(i) + ".png");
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
        EXPECT_EQ(j["faces"][0]["faceRoll"].Int(), roll * 2);
        std::string error;
        ASSERT_TRUE(zu::tool::LoadRgbImage(out + "/face_0.png", &faces[roll], &error)) << error;
    }
    zu::tool::RgbImage turned = zu::tool::RotateRgbCcw(faces[0], 2);
    EXPECT_TRUE(turned.pixels == faces[1].pixels);
}

TEST_F(CliTest, BadArgumentsExitTwoWithOneLine) {
    std::string frame = WriteRawFrame(640, 480);
    std::string shortFrame = dir_ + "/short.nv12";
    ASSERT_EQ(std::rename(WriteRawFrame(640, 480, 1).c_str(), shortFrame.c_str()), 0);
    std::string text = dir_ + "/not_an_image.png";
    std::ofstream(text) << "hello\n";
    std::string eleven;
    for (int i = 0; i < 11; ++i) eleven += " --face 10,10,40,40";
    const std::string nv12 = " --nv12 '" + frame + "' --size 640x480";
    const struct {
        std::string args;
        std::string says;
    } kCases[] = {
        {"", "subcommand"},
        {"frobnicate", "frobnicate"},
        {"run --bogus", "--bogus"},
        {"run --face 1,2,3,4", "exactly one of --nv12"},
        {"run --nv12 '" + frame + "' --image '" + kPhoto + "'", "exactly one of --nv12"},
        {"run --nv12 '" + frame + "'", "--size"},
        {"run --nv12 '" + frame + "' --size 640", "WxH"},
        {"run --nv12 '" + frame + "' --size 0x480", "--size"},
        {"run --nv12 '" + frame + "' --size 640x480x", "--size height"},
        {"run" + nv12 + " --stride 600", "--stride"},
        {"run" + nv12 + " --stride-height 400", "--stride-height"},
        {"run" + nv12 + " --face 1,2,3", "L,T,R,B"},
        {"run" + nv12 + " --face 1,2,3,x", "--face bottom"},
        {"run" + nv12 + " --face 1,2,3,4,-1", "--face tag"},
        {"run" + nv12 + " --face 1,2,3,99999999999", "--face bottom"},
        {"run" + nv12 + eleven, "at most 10 faces"},
        {"run" + nv12 + " --roll abc", "--roll"},
        {"run --nv12 '" + dir_ + "/missing.nv12' --size 640x480", "cannot read"},
        {"run --nv12 '" + shortFrame + "' --size 640x480", "needs 460800"},
        {"run --image '" + dir_ + "/missing.png'", "cannot read image"},
        {"run --image '" + text + "'", "cannot read image"},
        {"run --image '" + kPhoto + "' --size 512x512", "belong to --nv12"},
        {"demo --image '" + text + "' --out '" + dir_ + "/d'", "cannot read image"},
        {"demo --photo-face 0,0,600,600 --out '" + dir_ + "/d'", "--photo-face"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        Outcome o = Run(c.args);
        EXPECT_EQ(o.exitCode, 2);
        std::vector<std::string> lines = Lines(o.err);
        ASSERT_EQ(lines.size(), 1u) << o.err;
        EXPECT_EQ(lines[0].rfind("zu-facepp: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(o.out, "");
    }
}

TEST_F(CliTest, HelpExitsZero) {
    Outcome o = Run("run --help");
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_NE(o.out.find("--face"), std::string::npos);
}

TEST_F(CliTest, LibraryErrorExitsOneWithItsMeaning) {
    // Face 1 is one pixel wide: the library stops with 3 after completing face 0.
    std::string frame = WriteRawFrame(640, 480);
    Outcome o = Run("run --nv12 '" + frame + "' --size 640x480 --face 100,100,199,199 "
                    "--face 10,10,10,50 --out '" + dir_ + "/o'");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("zu-facepp: NotFirstFramePreProcess returned 3: a face rectangle does "
                         "not fit the frame (face 1: 10,10,10,50)"),
              std::string::npos)
        << o.err;
    Json j = ParseJson(o.out);
    EXPECT_EQ(j["result"].Int(), 3);
    EXPECT_EQ(j["calls"][0]["facesDone"].Int(), 1);
    ASSERT_EQ(j["faces"].size(), 1u);
    ExpectFacePng(dir_ + "/o/face_0.png");
    EXPECT_FALSE(Exists(dir_ + "/o/face_1.png"));
}

TEST_F(CliTest, SwitchesReachTheLibrary) {
    std::string frame = WriteRawFrame(640, 480);
    const std::string base = "run --nv12 '" + frame + "' --size 640x480 --face 100,100,199,199";

    Outcome quiet = Run(base);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("in w="), std::string::npos);

    Outcome log = Run(base + " --printlog");
    ASSERT_EQ(log.exitCode, 0) << log.err;
    EXPECT_NE(log.err.find("in w=640, h=480, stride=640"), std::string::npos) << log.err;

    Outcome bypass = Run(base + " --bypass");
    ASSERT_EQ(bypass.exitCode, 0) << bypass.err;
    EXPECT_NE(bypass.err.find("bypass facePreProcess algo."), std::string::npos) << bypass.err;
    EXPECT_EQ(ParseJson(bypass.out)["faces"].size(), 0u);

    // An existing property file is honoured (printlog from it), tracing added on top.
    std::string props = dir_ + "/props.txt";
    std::ofstream(props) << "vendor.zuFacePreprocess.printlog=1";
    Outcome traced = Run(base + " --tracing --out '" + dir_ + "/t'", "ZU_PROPERTIES_FILE='" + props + "'");
    ASSERT_EQ(traced.exitCode, 0) << traced.err;
    EXPECT_NE(traced.err.find("in w=640"), std::string::npos) << traced.err;
    std::string trace = Slurp(dir_ + "/t/trace.txt");
    EXPECT_NE(trace.find("|PreProcess_NotFirstFrame"), std::string::npos) << trace;
    EXPECT_EQ(Slurp(props), "vendor.zuFacePreprocess.printlog=1");
}

TEST_F(CliTest, DumpDirReexecutesWithTheFolder) {
    std::string frame = WriteRawFrame(640, 480);
    std::string dumps = dir_ + "/dumps/nested";
    Outcome o = Run("run --nv12 '" + frame + "' --size 640x480 --face 100,100,199,199 "
                    "--frame-id 5 --dump-dir '" + dumps + "'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(Exists(dumps));
    EXPECT_EQ(ParseJson(o.out)["faces"].size(), 1u);
}

TEST_F(CliTest, DemoWritesSheetFacesAndRecords) {
    const std::string out = dir_ + "/demo";
    Outcome o = Run("demo --out '" + out + "'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find(out + "/contact_sheet.png"), std::string::npos) << o.out;
    Json j = ParseJson(Slurp(out + "/results.json"));
    EXPECT_EQ(j["command"].text, "demo");
    EXPECT_EQ(j["frame"]["width"].Int(), 1920);
    EXPECT_EQ(j["frame"]["height"].Int(), 1080);
    const Json& faces = j["faces"];
    ASSERT_GE(faces.size(), 6u);
    bool rolls[4] = {false, false, false, false};
    bool enlarged = false, crossing = false;
    for (size_t i = 0; i < faces.size(); ++i) {
        const Json& f = faces[i];
        EXPECT_EQ(f["index"].Int(), static_cast<int>(i));
        rolls[f["faceRoll"].Int() & 3] = true;
        enlarged = enlarged || f["scaleW"].number > 1.0;
        const Json& e = f["rectExpand"];
        crossing = crossing || e["left"].Int() < 0 || e["top"].Int() < 0 ||
                   e["right"].Int() > 1919 || e["bottom"].Int() > 1079;
        ExpectFacePng(out + "/" + f["png"].text);
    }
    EXPECT_TRUE(rolls[0] && rolls[1] && rolls[2] && rolls[3]);
    EXPECT_TRUE(enlarged);
    EXPECT_TRUE(crossing);
    zu::tool::RgbImage sheet;
    std::string error;
    ASSERT_TRUE(zu::tool::LoadRgbImage(out + "/contact_sheet.png", &sheet, &error)) << error;
    EXPECT_GT(sheet.width, 960);
}

}  // namespace
