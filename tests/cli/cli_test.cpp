// zu-facepp as a user runs it: files written, JSON valid, exit codes, and what reaches the
// library through the environment (switches, trace file, dump folder).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "nv12_image.h"

namespace {

using Json = nlohmann::json;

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

// The lines of `text` that the tool wrote itself (not the library's log lines).
std::vector<std::string> ToolLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& l : Lines(text)) {
        if (l.rfind("zu-facepp: ", 0) == 0) lines.push_back(l);
    }
    return lines;
}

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

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

float AsFloat(const Json& v) { return static_cast<float>(v.get<double>()); }

void ExpectRect(const Json& r, int l, int t, int rr, int b) {
    EXPECT_EQ(r.at("left").get<int>(), l);
    EXPECT_EQ(r.at("top").get<int>(), t);
    EXPECT_EQ(r.at("right").get<int>(), rr);
    EXPECT_EQ(r.at("bottom").get<int>(), b);
}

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
        Json j = Json::parse(text, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << text;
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

    std::string dir_;
};

TEST_F(CliTest, RunOnRawFrameWritesFacesAndRecords) {
    std::string frame = WriteRawFrame(704, 496);
    Outcome o = Run("run --nv12 '" + frame + "' --size 640x480 --stride 704 --stride-height 496 "
                    "--face 100,100,199,199,7 --face 0,0,50,300,0x20 --frame-id 42 --out '" + dir_ + "/o'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    Json j = ParseJson(o.out);
    EXPECT_EQ(Slurp(dir_ + "/o/results.json"), o.out);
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
        ASSERT_TRUE(zu::tool::LoadRgbImage(out + "/face_0.png", &faces[roll], &error)) << error;
    }
    zu::tool::RgbImage turned = zu::tool::RotateRgbCcw(faces[0], 2);
    EXPECT_TRUE(turned.pixels == faces[1].pixels);
}

TEST_F(CliTest, BadArgumentsExitTwoWithOneLine) {
    std::string frame = WriteRawFrame(640, 480);
    std::string shortFrame = WriteRawFrame(640, 480, 1, "short.nv12");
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
        {"frobnicate", "unknown command 'frobnicate' (commands: run, demo)"},
        {"run --bogus", "--bogus"},
        {"run --face 1,2,3,4", "exactly one of --nv12"},
        {"run" + nv12 + " --image '" + kPhoto + "'", "--nv12 excludes --image"},
        {"run --nv12 '" + frame + "'", "--nv12 requires --size"},
        {"run --nv12 '" + frame + "' --size 640", "--size: expected WxH"},
        {"run --nv12 '" + frame + "' --size x480", "--size: expected WxH"},
        {"run --nv12 '" + frame + "' --size 0x480", "--size: Value 0 not in range 1 to 16384"},
        {"run --nv12 '" + frame + "' --size 640x480x3", "--size"},
        {"run" + nv12 + " --stride 600", "--stride 600: must be from the width (640)"},
        {"run" + nv12 + " --stride 0", "--stride: Value 0 not in range"},
        {"run" + nv12 + " --stride-height 400", "--stride-height 400: must be from the height (480)"},
        {"run" + nv12 + " --face 1,2,3", "--face: got 3 values, expected L,T,R,B or L,T,R,B,TAG"},
        {"run" + nv12 + " --face 1,2,3,4,5,6", "--face: got 6 values"},
        {"run" + nv12 + " --face 1,2,3,x", "--face: 'x' is not an integer"},
        {"run" + nv12 + " --face 1,2,3,4,-1", "--face: tag -1 is not a 32-bit unsigned integer"},
        {"run" + nv12 + " --face 1,2,3,99999999999", "--face: bottom 99999999999 is not a 32-bit integer"},
        {"run" + nv12 + eleven, "--face: at most 10 faces per frame, got 11"},
        {"run" + nv12 + " --roll abc", "--roll"},
        {"run --nv12 '" + dir_ + "/missing.nv12' --size 640x480", "missing.nv12"},
        {"run --nv12 '" + shortFrame + "' --size 640x480", "needs 460800"},
        {"run --image '" + dir_ + "/missing.png'", "missing.png"},
        {"run --image '" + text + "'", "cannot read image"},
        {"run --image '" + kPhoto + "' --size 512x512", "--nv12"},
        {"demo --image '" + text + "' --out '" + dir_ + "/d'", "cannot read image"},
        {"demo --photo-face 0,0,600,600 --out '" + dir_ + "/d'", "--photo-face"},
        {"demo --photo-face 0,0,60,60,1 --out '" + dir_ + "/d'", "--photo-face: got 5 values, expected L,T,R,B"},
        {"demo --photo-face 0,0,60,60 --photo-face 0,0,70,70 --out '" + dir_ + "/d'",
         "--photo-face: at most 1 face, got 2"},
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
    EXPECT_EQ(o.out.find("--print-dump-dir"), std::string::npos);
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
    EXPECT_EQ(j.at("result").get<int>(), 3);
    EXPECT_EQ(j.at("calls").at(0).at("facesDone").get<int>(), 1);
    ASSERT_EQ(j.at("faces").size(), 1u);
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
    EXPECT_EQ(ParseJson(bypass.out).at("faces").size(), 0u);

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
        bool libraryRan;  // then the log shows that the library read the property file
    } kCases[] = {
        {base + " --face 100,100,199,199", 0, true},
        {base + " --face 10,10,10,50", 1, true},  // the library refuses the face
        {base + " --face 100,100,199,199 --out '" + blocker + "/o'", 2, false},  // no folder
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        Outcome o = Run(c.args, env);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_EQ(o.err.find("in w=640") != std::string::npos, c.libraryRan) << o.err;
        EXPECT_TRUE(FolderEntries(tmp).empty());
    }
    // And it really is made there: no such folder, no run.
    Outcome o = Run(base, "TMPDIR='" + dir_ + "/none'");
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_NE(o.err.find("cannot create a property file in " + dir_ + "/none/"), std::string::npos)
        << o.err;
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
    EXPECT_TRUE(Exists(dumps));
    EXPECT_EQ(ToolLines(o.err),
              std::vector<std::string>{"zu-facepp: dump folder of the library: " + dumps + "/"});
    EXPECT_EQ(ParseJson(o.out).at("faces").size(), 1u);

    // Already the library's folder: no second process needed, the same result.
    o = Run(base + " --dump-dir '" + dumps + "/'", "ZU_DUMP_DIR='" + dumps + "'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(ToolLines(o.err),
              std::vector<std::string>{"zu-facepp: dump folder of the library: " + dumps + "/"});

    // Without --dump-dir the library keeps what it took.
    o = Run(base);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(ToolLines(o.err), std::vector<std::string>{
                                    "zu-facepp: dump folder of the library: /data/vendor/camera/img/"});
}

TEST_F(CliTest, DemoWritesSheetFacesAndRecords) {
    const std::string out = dir_ + "/demo";
    Outcome o = Run("demo --out '" + out + "'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find(out + "/contact_sheet.png"), std::string::npos) << o.out;
    Json j = ParseJson(Slurp(out + "/results.json"));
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
    ASSERT_TRUE(zu::tool::LoadRgbImage(out + "/contact_sheet.png", &sheet, &error)) << error;
    EXPECT_GT(sheet.width, 960);
}

}  // namespace
