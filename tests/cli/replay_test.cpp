// zu-facepp replay on captures this test makes itself: `run` with dumps on and its log
// kept, as a device would leave them, then replayed from that folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/page_check.h"
#include "cli/tool_runner.h"
#include "formats/bmp_file.h"
#include "formats/png_file.h"
#include "report/replay_page.h"
#include "support/scratch_dir.h"

namespace {

using Json = nlohmann::json;

using zutest::ReadFile;
using zutest::WriteFile;
using Outcome = zutest::ToolOutcome;
const std::string& kPhoto = zutest::kSamplePhoto;

// The captures are made once for the suite: two frames of the sample photo, one of them
// wide (stride above 640, so its dumps carry the prefix), with the library's lines that
// the tool kept in OUT/zu-facepp.log put in logcat's form among unrelated lines.
class Replay : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        dir_ = new zutest::ScratchDir;
        const std::string d = dir_->path();
        Run("run --image '" + kPhoto + "' --face 180,60,330,240 --face 10,10,100,100 "
            "--face 300,300,480,500 --roll 3 --frame-id 4294967296 --dump-dir '" + d + "/dumps' --out '" + d + "/narrow'",
            d + "/narrow.err");
        // The photo as a 512 x 512 frame stored with a stride of 704 (junk beyond the width).
        Run("run --image '" + kPhoto + "' --face 100,100,250,260 --frame-id -1 "
            "--dump-dir '" + d + "/plain'", d + "/unused.err");
        const std::string raw = ReadFile(d + "/plain/facePreprocessIn_frameID_-1.yuv");
        std::string wide(704 * 512 * 3 / 2, '\x5a');
        for (int r = 0; r < 768; ++r) {
            wide.replace(static_cast<size_t>(r) * 704, 512, raw, r * 512, 512);
        }
        WriteFile(d + "/wide.nv12", wide);
        Run("run --nv12 '" + d + "/wide.nv12' --size 512x512 --stride 704 --face 100,100,250,260 "
            "--frame-id -1 --roll 1 --dump-dir '" + d + "/dumps' --out '" + d + "/wide'",
            d + "/wide.err");

        std::string log = "--------- beginning of main\n"
                          "12-24 06:21:25.100  1200  1200 I zygote: not ours\n";
        for (const char* name : {"/narrow/zu-facepp.log", "/wide/zu-facepp.log"}) {
            std::istringstream in(ReadFile(d + name));
            for (std::string l; std::getline(in, l);) {
                const std::string head = "I/FacePreProcess: ";
                if (l.compare(0, head.size(), head) == 0) {
                    l = "12-24 06:21:25.183  1234  5678 I FacePreProcess: " + l.substr(head.size());
                }
                log += l + "\n";
            }
        }
        WriteFile(d + "/capture.log", log);
    }
    static void TearDownTestSuite() {
        std::system(("rm -rf '" + dir_->path() + "'/*").c_str());
        delete dir_;
    }

    // Runs the tool with `args` (shell words); standard error goes to errFile if given.
    static Outcome Run(const std::string& args, const std::string& errFile = "") {
        const Outcome o = zutest::RunTool(dir_->path(), args, {"", errFile, false});
        EXPECT_TRUE(errFile.empty() || o.exitCode == 0) << args << "\n" << o.err;
        return o;
    }

    // A copy of the dump folder to alter.
    static std::string CopyDumps(const std::string& name) {
        const std::string to = dir_->path() + "/" + name;
        std::system(
            ("rm -rf '" + to + "' && cp -r '" + dir_->path() + "/dumps' '" + to + "'").c_str());
        return to;
    }

    static Json Parse(const std::string& text) {
        Json j = Json::parse(text, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << text;
        return j;
    }

    // The number of the line of capture.log that holds `text`.
    static std::string LogLineOf(const std::string& text) {
        const std::string log = ReadFile(dir_->path() + "/capture.log");
        const size_t at = log.find(text);
        EXPECT_NE(at, std::string::npos) << text;
        if (at == std::string::npos) return "?";
        return std::to_string(1 + std::count(log.begin(), log.begin() + at, '\n'));
    }

    static zutest::ScratchDir* dir_;
};
zutest::ScratchDir* Replay::dir_ = nullptr;

TEST_F(Replay, EveryFaceOfTheCaptureMatches) {
    const std::string d = dir_->path();
    const Outcome o = Run("replay '" + d + "/capture.log' '" + d + "/dumps' --out '" + d + "/out'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const Json j = Parse(ReadFile(d + "/out/replay.json"));
    EXPECT_EQ(Parse(o.out), j);
    ASSERT_EQ(j.at("frames").size(), 2u);
    const Json& narrow = j["frames"][0];
    EXPECT_EQ(narrow.at("frameId").get<int64_t>(), 4294967296);
    EXPECT_EQ(narrow.at("prefix").get<std::string>(), "");
    EXPECT_EQ(narrow.at("faceRoll").get<int>(), 3);
    EXPECT_EQ(narrow.at("rawDump").get<std::string>(), "facePreprocessIn_frameID_4294967296.yuv");
    const Json& wide = j["frames"][1];
    EXPECT_EQ(wide.at("frameId").get<int64_t>(), -1);
    EXPECT_EQ(wide.at("prefix").get<std::string>(), "PP_DVQ_");
    EXPECT_EQ(wide.at("frame").at("strideWidth").get<int>(), 704);
    EXPECT_EQ(wide.at("rawDump").get<std::string>(), "PP_DVQ_facePreprocessIn_frameID_-1.yuv");
    for (const Json& f : j["frames"]) {
        EXPECT_EQ(f.at("result").get<int>(), 0);
        for (const Json& face : f.at("faces")) {
            EXPECT_TRUE(face.at("compared").get<bool>()) << face;
            EXPECT_TRUE(face.at("match").get<bool>()) << face;
            EXPECT_EQ(face.at("differingBytes").get<int>(), 0);
            EXPECT_EQ(
                face.at("deviceDump")
                    .get<std::string>()
                    .rfind(f.at("prefix").get<std::string>() + "005_Rotated_RGBU8_faceIdx", 0),
                0u);
            EXPECT_FALSE(ReadFile(d + "/out/" + face.at("png").get<std::string>()).empty());
        }
        const Json results =
            Parse(ReadFile(d + "/out/" + f.at("folder").get<std::string>() + "/results.json"));
        EXPECT_EQ(results.at("faces").size(), f.at("faces").size());
    }
    EXPECT_EQ(j.at("compared").get<int>(), 4);
    EXPECT_EQ(j.at("matched").get<int>(), 4);
}

// One byte of face 1's picture altered (green of pixel x 5, y 7: the file holds the rows
// bottom-up, B, G, R), and the log's roll rewritten to 5, which the library leaves
// unturned: both are reported as differences.
TEST_F(Replay, DifferencesAreReported) {
    const std::string d = dir_->path();
    const std::string dumps = CopyDumps("altered");
    const Outcome first = Run("replay '" + d + "/capture.log' '" + dumps + "'");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string bmp =
        dumps + "/" + Parse(first.out)["frames"][0]["faces"][1]["deviceDump"].get<std::string>();
    std::string bytes = ReadFile(bmp);
    const size_t at = 54 + (111 - 7) * 336 + 5 * 3 + 1;
    const int was = static_cast<uint8_t>(bytes[at]);
    const std::string blue = std::to_string(static_cast<uint8_t>(bytes[at - 1]));
    const std::string red = std::to_string(static_cast<uint8_t>(bytes[at + 1]));
    bytes[at] = static_cast<char>(was ^ 0x40);
    WriteFile(bmp, bytes);

    Outcome o = Run("replay '" + d + "/capture.log' '" + dumps + "'");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    Json j = Parse(o.out);
    const Json& face = j["frames"][0]["faces"][1];
    EXPECT_FALSE(face.at("match").get<bool>());
    EXPECT_EQ(face.at("differingBytes").get<int>(), 1);
    EXPECT_EQ(face.at("firstDifference").at("x").get<int>(), 5);
    EXPECT_EQ(face.at("firstDifference").at("y").get<int>(), 7);
    EXPECT_EQ(face.at("firstDifference").at("host")[1].get<int>(), was);
    EXPECT_EQ(face.at("firstDifference").at("device")[1].get<int>(), was ^ 0x40);
    EXPECT_TRUE(j["frames"][0]["faces"][0].at("match").get<bool>());
    EXPECT_EQ(j.at("differed").get<int>(), 1);
    // One line per face, in the order of the log; the altered one says where and how.
    const std::string narrow =
        "zu-facepp: frame 4294967296 (log line " +
        LogLineOf("Facepreprocess Input Dump,frameID:4294967296") + ") face ";
    const std::string wide =
        "zu-facepp: frame -1 (log line " + LogLineOf("Facepreprocess Input Dump,frameID:-1") +
        ") face ";
    auto dump = [&](int frame, int i) {
        return j["frames"][frame]["faces"][i].at("deviceDump").get<std::string>();
    };
    EXPECT_TRUE(zutest::ToolLinesAre(
        o.err, {narrow + "0: matches " + dump(0, 0),
                narrow + "1: 1 bytes differ from " + dump(0, 1) + ", the first at pixel (5, 7): "
                "host [" + red + ", " + std::to_string(was) + ", " + blue + "], device [" + red +
                    ", " + std::to_string(was ^ 0x40) + ", " + blue + "]",
                narrow + "2: matches " + dump(0, 2), wide + "0: matches " + dump(1, 0)}));

    std::string log = ReadFile(d + "/capture.log");
    const size_t roll = log.find("faceRoll:3");
    ASSERT_NE(roll, std::string::npos);
    log.replace(roll, 10, "faceRoll:5");
    WriteFile(d + "/roll5.log", log);
    o = Run("replay '" + d + "/roll5.log' '" + d + "/dumps'");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    j = Parse(o.out);
    EXPECT_EQ(j["frames"][0].at("faceRoll").get<int>(), 5);
    EXPECT_EQ(j["frames"][0].at("result").get<int>(), 0);
    EXPECT_EQ(j.at("differed").get<int>(), 3);
    EXPECT_EQ(j.at("matched").get<int>(), 1);
}

// report.html of a replay where one byte of one face was changed (green of pixel x 5, y 7
// of face 1 of the first frame, as above): the counts equal replay.json's, the frame that
// matches is folded, and the changed face's section shows the desk's and the device's
// face and a difference map whose one coloured pixel is (5, 7). A line of the log with
// markup in it is shown as text. Chromium loads the page with every image and no error.
TEST_F(Replay, ReportPageShowsTheChangedFace) {
    const std::string d = dir_->path();
    const std::string dumps = CopyDumps("page_dumps");
    const Outcome first = Run("replay '" + d + "/capture.log' '" + dumps + "'");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string bmp =
        dumps + "/" + Parse(first.out)["frames"][0]["faces"][1]["deviceDump"].get<std::string>();
    std::string bytes = ReadFile(bmp);
    const size_t at = 54 + (111 - 7) * 336 + 5 * 3 + 1;
    const int was = static_cast<uint8_t>(bytes[at]);
    bytes[at] = static_cast<char>(was ^ 0x40);
    WriteFile(bmp, bytes);
    std::string log = ReadFile(d + "/capture.log");
    const size_t face2 = log.find("faceId:2, faceRect:(300,300,480,500)");
    ASSERT_NE(face2, std::string::npos);
    log.insert(log.find('\n', face2) + 1,
               "12-24 06:21:25.184  1234  5678 I FacePreProcess: [W] NotFirstFramePreProcess    "
               "         : 99    <img src=x onerror=\"alert(1)\"> & 'a note'\n");
    WriteFile(d + "/page.log", log);

    const std::string out = d + "/page";
    const Outcome o = Run("replay '" + d + "/page.log' '" + dumps + "' --out '" + out + "'");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    const Json j = Parse(ReadFile(out + "/replay.json"));
    const std::string html = ReadFile(out + "/report.html");
    EXPECT_NE(html.find("&lt;img src=x onerror=&quot;alert(1)&quot;&gt; &amp; &#39;a note&#39;"),
              std::string::npos);
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);

    // The map: grey (the desk's face, dimmed) but at (5, 7), in the colour of 0x40.
    zu::tool::RgbImage map, device, devicePng;
    std::string error;
    ASSERT_TRUE(zu::tool::ReadPng(out + "/frame_0/diff_1.png", &map, &error)) << error;
    ASSERT_EQ(map.width, 112);
    ASSERT_EQ(map.height, 112);
    std::vector<std::pair<int, int>> coloured;
    for (int y = 0; y < 112; ++y) {
        for (int x = 0; x < 112; ++x) {
            const uint8_t* p = map.At(x, y);
            if (p[0] != p[1] || p[1] != p[2]) coloured.emplace_back(x, y);
        }
    }
    EXPECT_EQ(coloured, (std::vector<std::pair<int, int>>{{5, 7}}));
    const std::array<uint8_t, 3> colour = zu::tool::DifferenceColour(0x40);
    EXPECT_TRUE(std::equal(colour.begin(), colour.end(), map.At(5, 7)));
    ASSERT_TRUE(zu::tool::ReadBmp24(bmp, 1u << 20, &device, &error)) << error;
    ASSERT_TRUE(zu::tool::ReadPng(out + "/frame_0/device_1.png", &devicePng, &error)) << error;
    EXPECT_EQ(devicePng.pixels, device.pixels);
    // Faces that match have no map and no second picture.
    for (const char* none : {"/frame_0/diff_0.png", "/frame_0/device_0.png", "/frame_1/diff_0.png"}) {
        EXPECT_FALSE(zutest::Exists(out + none)) << none;
    }

    ZU_CHROMIUM_OR_SKIP(chromium);
    const zutest::LoadedPage page =
        zutest::LoadInChromium(chromium, out + "/report.html", zutest::ScreenshotPath("replay_report.png"));
    ASSERT_EQ(page.problem, "");
    EXPECT_EQ(page.errors, std::vector<std::string>{});
    EXPECT_EQ(page.brokenImages, std::vector<std::string>{});
    // Frame 0: the frame, faces 0 and 2 (matching), face 1 of the desk and of the device,
    // the map; frame 1: the frame and its face.
    EXPECT_EQ(page.images, 8u);
    size_t faces = 0;
    for (const Json& f : j.at("frames")) faces += f.at("faces").size();
    const std::map<std::string, std::string> counts = {
        {"frames", std::to_string(j.at("frames").size())},
        {"faces", std::to_string(faces)},
        {"compared", std::to_string(j.at("compared").get<int>())},
        {"matched", std::to_string(j.at("matched").get<int>())},
        {"differed", std::to_string(j.at("differed").get<int>())},
        {"uncompared", "0"}};
    EXPECT_EQ(page.counts, counts);
    EXPECT_EQ(j.at("differed").get<int>(), 1);
    const std::vector<zutest::PageRecord> want = {
        {{"frame", "0"}, {"face", "0"}, {"verdict", "matches"}},
        {{"frame", "0"}, {"face", "1"}, {"verdict", "differs"}, {"bytes", "1"}, {"first", "(5, 7)"}},
        {{"frame", "0"}, {"face", "2"}, {"verdict", "matches"}},
        {{"frame", "1"}, {"face", "0"}, {"verdict", "matches"}}};
    EXPECT_EQ(page.records.at("face"), want);
    EXPECT_EQ(page.records.at("worst"),
              (std::vector<zutest::PageRecord>{{{"face", "frame 0, face 1"}, {"what", "1 byte differs"}}}));
    EXPECT_EQ(page.sectionOpen, (std::map<std::string, bool>{{"frame-0", true}, {"frame-1", false}}));
}

// Unusable input ends with exit code 2 and one line saying what is wrong.
TEST_F(Replay, UnusableInput) {
    const std::string d = dir_->path();
    const std::string truncated = CopyDumps("truncated");
    const std::string raw = truncated + "/PP_DVQ_facePreprocessIn_frameID_-1.yuv";
    std::string bytes = ReadFile(raw);
    bytes.resize(bytes.size() - 1);
    WriteFile(raw, bytes);
    const std::string missing = CopyDumps("missing");
    std::remove((missing + "/facePreprocessIn_frameID_4294967296.yuv").c_str());
    WriteFile(d + "/empty.log", "12-24 06:21:25.100  1200  1200 I zygote: nothing here\n");
    const std::string log = ReadFile(d + "/capture.log");
    WriteFile(d + "/cut.log", log.substr(0, log.find('\n', log.find("faceId:0,")) + 1));
    const size_t wideAt = log.find("PP_DVQ_Facepreprocess Input Dump,frameID:-1");
    ASSERT_NE(wideAt, std::string::npos);
    const size_t wideLine =
        1 + static_cast<size_t>(std::count(log.begin(), log.begin() + wideAt, '\n'));

    const std::string narrow = "zu-facepp: frame 4294967296 (log line " +
                               LogLineOf("Facepreprocess Input Dump,frameID:4294967296") + "): ";
    const std::string missingLine = narrow + "raw dump '" + missing +
                                    "/facePreprocessIn_frameID_4294967296.yuv' missing: " +
                                    std::strerror(ENOENT);
    const std::string cutLine =
        narrow + "the log holds 1 of its 3 \"Input Dump,faceId:\" lines";
    const struct {
        std::string log, dumps, line;
    } cases[] = {
        {d + "/capture.log", truncated,
         "zu-facepp: frame -1 (log line " + std::to_string(wideLine) + "): raw dump '" + raw +
             "' holds " + std::to_string(bytes.size()) +
             " bytes, its stride 704 x stride height 512 frame needs " +
             std::to_string(704 * 512 * 3 / 2)},
        {d + "/capture.log", missing, missingLine},
        {d + "/empty.log", d + "/dumps",
         "zu-facepp: no frame in '" + d + "/empty.log': it holds no \"Facepreprocess Input "
         "Dump,frameID:\" line of NotFirstFramePreProcess (was the dump switch on?)"},
        {d + "/cut.log", d + "/dumps", cutLine},
    };
    for (const auto& c : cases) {
        const Outcome o = Run("replay '" + c.log + "' '" + c.dumps + "' --out '" + d + "/refused'");
        EXPECT_EQ(o.exitCode, 2) << c.log << " " << c.dumps << "\n" << o.err;
        EXPECT_TRUE(zutest::ErrLinesAre(o.err, {c.line}));
        EXPECT_TRUE(o.out.empty());
        EXPECT_FALSE(zutest::Exists(d + "/refused"));
    }
    // Without --out: the same lines.
    EXPECT_TRUE(zutest::ErrLinesAre(Run("replay '" + d + "/capture.log' '" + missing + "'").err,
                                    {missingLine}));
    EXPECT_TRUE(
        zutest::ErrLinesAre(Run("replay '" + d + "/cut.log' '" + d + "/dumps'").err, {cutLine}));
}

// The tool's own log of a desk run is a capture as it stands: replay reads
// OUT/zu-facepp.log of `run --dumpimg --out` with that run's dump folder.
TEST_F(Replay, TheToolsOwnLogIsACapture) {
    const std::string d = dir_->path();
    const Outcome run = Run("run --image '" + kPhoto + "' --face 180,60,330,240 --face "
                            "300,300,480,500 --roll 2 --frame-id 77 --dumpimg --dump-dir '" + d +
                            "/own_dumps' --out '" + d + "/own'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Standard error has none of the library's notes; the log file has them.
    EXPECT_TRUE(zutest::ErrLinesAre(run.err, {}));
    const std::string log = ReadFile(d + "/own/zu-facepp.log");
    EXPECT_NE(log.find("I/FacePreProcess: [I] FacePreprocessInit"), std::string::npos) << log;
    EXPECT_NE(log.find("Facepreprocess Input Dump,frameID:77"), std::string::npos) << log;

    const Outcome o = Run("replay '" + d + "/own/zu-facepp.log' '" + d + "/own_dumps' --out '" +
                          d + "/own_replay'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const Json j = Parse(o.out);
    ASSERT_EQ(j.at("frames").size(), 1u);
    EXPECT_EQ(j["frames"][0].at("frameId").get<int64_t>(), 77);
    EXPECT_EQ(j["frames"][0].at("faceRoll").get<int>(), 2);
    EXPECT_EQ(j.at("compared").get<int>(), 2);
    EXPECT_EQ(j.at("matched").get<int>(), 2);
    const size_t at = log.find("Facepreprocess Input Dump,frameID:77");
    const std::string line = "zu-facepp: frame 77 (log line " +
                             std::to_string(1 + std::count(log.begin(), log.begin() + at, '\n')) +
                             ") face ";
    auto dump = [&](int i) { return j["frames"][0]["faces"][i].at("deviceDump").get<std::string>(); };
    EXPECT_TRUE(zutest::ErrLinesAre(o.err, {line + "0: matches " + dump(0),
                                            line + "1: matches " + dump(1)}));
    // The replay keeps its own run's library lines in its folder.
    EXPECT_NE(ReadFile(d + "/own_replay/zu-facepp.log").find("Init Sucess"), std::string::npos);

    // Replayed into the run's own folder, the capture is not overwritten by the replay's
    // lines: it is left as it was, and a note says so.
    const Outcome same =
        Run("replay '" + d + "/own/zu-facepp.log' '" + d + "/own_dumps' --out '" + d + "/own'");
    ASSERT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(ReadFile(d + "/own/zu-facepp.log"), log);
    EXPECT_TRUE(zutest::ErrLinesAre(
        same.err, {"zu-facepp: note: '" + d + "/own/zu-facepp.log' is the log this run reads; "
                   "the library's lines of this run are not kept",
                   line + "0: matches " + dump(0), line + "1: matches " + dump(1)}));
}

}  // namespace
