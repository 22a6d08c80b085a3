// zu-facepp replay's reader of captured logs (zu::tool::ParseCaptureLog) against the lines
// the library really writes: frame calls with the dump switch on, their log taken from
// the host stand-in's standard error as it stands and rewritten into logcat's threadtime
// form and into the standard-error form of Android's liblog, then read back. Every frame
// field and face rectangle must return; a format of the library and the reader drifting
// apart loses frames or fields here. Built against Android's own liblog
// (ZU_ANDROID_LIBS), the log is liblog's standard error as liblog wrote it. Lines the
// library never writes keep what is wrong with them.
//
// The dumps go to the folder ctest gives in ZU_DUMP_DIR (tests/CMakeLists.txt), made
// afresh and emptied at the end; without it they fail, and log so, which the reader must
// pass over just the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"
#include "ZuFacePreprocessDiagnostics.h"
#include "formats/capture_log.h"
#include "interface/driver_fixture.h"
#include "support/host_capture.h"
#include "support/nv12_frame.h"
#include "support/scratch_dir.h"
#include "support/test_helpers.h"

namespace {

using zu::tool::CapturedFrame;
using zu::tool::ParseCaptureLog;

struct FrameCase {
    const char* name;
    int32_t width, height, strideWidth, strideHeight;
    int64_t frameId;
    int32_t roll;
    std::vector<Rect> faces;
    bool printlog;  // the handle's detail and timing lines among the dump lines
};

// Ten faces of 40 x 40 along the frame, each apart from the others.
std::vector<Rect> TenFaces() {
    std::vector<Rect> faces;
    for (int32_t i = 0; i < ZU_FACEPP_MAX_FACES; ++i) {
        faces.push_back({10 + 55 * i, 20 + 7 * i, 49 + 55 * i, 59 + 7 * i + i % 3});
    }
    return faces;
}

// Geometry fields all different, so that a field read into another's place shows.
const std::vector<FrameCase> kCases = {
    {"plain, three faces", 600, 400, 640, 408, 4294967296LL, 3,
     {{100, 80, 259, 239}, {10, 12, 101, 103}, {400, 250, 555, 390}}, false},
    {"wide, two faces", 700, 300, 704, 304, -1, 1, {{120, 40, 279, 199}, {500, 100, 651, 260}},
     true},
    {"plain, ten faces", 630, 360, 636, 362, 0, 2, TenFaces(), true},
    {"plain, no face", 320, 240, 320, 240, 7, 0, {}, false},
    // The second face leaves the frame, so the call stops there; its lines are written
    // before any face is looked at.
    {"wide, a face outside the frame", 1280, 720, 1344, 736, INT64_MIN, 3,
     {{200, 100, 399, 299}, {-16, -8, 90, 120}, {900, 400, 1100, 650}}, false},
    {"plain, a face outside the frame", 512, 512, 512, 520, INT64_MAX, 1,
     {{-3, 0, 60, 70}, {30, 40, 200, 222}}, true},
};

// Standard error, the stand-in's log, goes to a file while this object lives.
class StderrToFile {
 public:
    explicit StderrToFile(const std::string& path) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ok_ = saved_ >= 0 && fd >= 0 && dup2(fd, STDERR_FILENO) == STDERR_FILENO;
        if (fd >= 0) close(fd);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    bool ok() const { return ok_; }

 private:
    int saved_ = -1;
    bool ok_ = false;
};

#if !defined(ZU_ANDROID_LIBS)
// Every "<L>/<tag>: <message>" line of the log rewritten by form(level, tag, rest), rest
// starting at the ": " after the tag; other lines kept.
template <typename Form>
std::string Relined(const std::string& log, Form form) {
    std::istringstream in(log);
    std::string out;
    for (std::string l; std::getline(in, l);) {
        const size_t colon = l.find(": ");
        if (l.size() > 2 && l[1] == '/' && colon != std::string::npos) {
            l = form(l.substr(0, 1), l.substr(2, colon - 2), l.substr(colon));
        }
        out += l + "\n";
    }
    return out;
}

// The lines as logcat's threadtime form shows them.
std::string AsThreadtime(const std::string& log) {
    return Relined(log, [](const std::string& level, const std::string& tag,
                           const std::string& rest) {
        return "03-07 14:02:09.517  2211  2305 " + level + " " + tag + rest;
    });
}

// The lines as Android's liblog writes them to standard error when no log daemon takes
// them: "<tag> <L> <MM-DD HH:MM:SS> <pid, %5d> <tid, %5lu> <message>".
std::string AsLiblogStderr(const std::string& log) {
    return Relined(log, [](const std::string& level, const std::string& tag,
                           const std::string& rest) {
        return tag + " " + level + " 03-07 14:02:09  2211  2305 " + rest.substr(2);
    });
}
#endif

// Line n (1-based) of text.
std::string LineAt(const std::string& text, size_t n) {
    std::istringstream in(text);
    std::string l;
    for (size_t i = 0; i < n && std::getline(in, l); ++i) {
    }
    return l;
}

class ReplayLog : public ::testing::Test {
 protected:
    zutest::ScopedProperties props;
    zutest::ScratchDir scratch;
    algoHandle* quiet = nullptr;  // dumpimg on, printlog off
    algoHandle* loud = nullptr;   // dumpimg and printlog on
    std::string dumpFolder;

    void SetUp() override {
        const char* env = std::getenv("ZU_DUMP_DIR");
        if (env != nullptr && *env != '\0') {
            dumpFolder = env;
            mkdir(dumpFolder.substr(0, dumpFolder.rfind('/')).c_str(), 0755);
            mkdir(dumpFolder.c_str(), 0755);
        }
        zutest::InitArgs init;
        props.Set(ZU_FACEPP_PROP_DUMPIMG, "1");
        props.Set(ZU_FACEPP_PROP_PRINTLOG, "0");
        ASSERT_EQ(FacePreprocessInit(&quiet, &init.params, ZU_FACEPP_INIT_PARAMS_SIZE), 0);
        props.Set(ZU_FACEPP_PROP_PRINTLOG, "1");
        ASSERT_EQ(FacePreprocessInit(&loud, &init.params, ZU_FACEPP_INIT_PARAMS_SIZE), 0);
    }
    void TearDown() override {
        if (quiet != nullptr) FacePreprocessDeInit(&quiet);
        if (loud != nullptr) FacePreprocessDeInit(&loud);
        if (!dumpFolder.empty()) {
            zutest::ClearDir(dumpFolder);
            rmdir(dumpFolder.c_str());
        }
    }

    // The frame calls of every case, in order; returns the standard error they wrote.
    std::string RunCases() {
        const std::string file = scratch.File("stderr.log");
        {
            StderrToFile redirect(file);
            EXPECT_TRUE(redirect.ok());
            for (const FrameCase& c : kCases) {
                zutest::Nv12Frame frame(c.width, c.height, c.strideWidth, c.strideHeight);
                zutest::Output out(std::max<int>(1, static_cast<int>(c.faces.size())));
                FacePreProcessParams p = zutest::MakeParams(&frame, &out, c.faces, c.roll);
                p.frameID = c.frameId;
                NotFirstFramePreProcess(c.printlog ? loud : quiet, &p, ZU_FACEPP_PARAMS_SIZE);
            }
        }
        return zutest::ReadFile(file);
    }
};

void ExpectEveryFrame(const std::string& log, const char* form) {
    SCOPED_TRACE(form);
    const std::vector<CapturedFrame> frames = ParseCaptureLog(log);
    ASSERT_EQ(frames.size(), kCases.size()) << log;
    for (size_t k = 0; k < kCases.size(); ++k) {
        const FrameCase& c = kCases[k];
        const CapturedFrame& f = frames[k];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.prefix, c.strideWidth > 640 ? "PP_DVQ_" : "");
        EXPECT_EQ(f.frameId, c.frameId);
        EXPECT_EQ(f.faceNum, static_cast<int32_t>(c.faces.size()));
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.strideWidth, c.strideWidth);
        EXPECT_EQ(f.strideHeight, c.strideHeight);
        EXPECT_EQ(f.faceRoll, c.roll);
        ASSERT_EQ(f.faces.size(), c.faces.size());
        for (size_t i = 0; i < c.faces.size(); ++i) {
            EXPECT_EQ(f.faces[i].left, c.faces[i].left) << "face " << i;
            EXPECT_EQ(f.faces[i].top, c.faces[i].top) << "face " << i;
            EXPECT_EQ(f.faces[i].right, c.faces[i].right) << "face " << i;
            EXPECT_EQ(f.faces[i].bottom, c.faces[i].bottom) << "face " << i;
        }
        EXPECT_NE(LineAt(log, f.line).find("Input Dump,frameID:"), std::string::npos)
            << "line " << f.line << ": " << LineAt(log, f.line);
    }
}

TEST_F(ReplayLog, ReadsBackEveryFrameTheLibraryLogs) {
    const std::string log = RunCases();
    ASSERT_NE(log.find("PP_DVQ_Facepreprocess Input Dump,frameID:-9223372036854775808"),
              std::string::npos)
        << log;
#if defined(ZU_ANDROID_LIBS)
    // liblog's own form, and the lines among the others of the calls.
    ASSERT_NE(log.find("\nFacePreProcess I "), std::string::npos) << log;
    ExpectEveryFrame(log, "Android liblog's standard error");
#else
    // The stand-in's form, and the lines among the others of the calls.
    ASSERT_NE(log.find("I/FacePreProcess: [I] NotFirstFramePreProcess"), std::string::npos)
        << log;
    ExpectEveryFrame(log, "host stand-in's standard error");
    ExpectEveryFrame(AsThreadtime(log), "logcat threadtime");
    ExpectEveryFrame(AsLiblogStderr(log), "liblog's standard error");
#endif
}

// Lines the library never writes: kept with what is wrong with them, never dropped or
// read as another frame.
TEST(CaptureLogProblems, LinesTheLibraryNeverWritesKeepTheirProblem) {
    const std::string head = "I/FacePreProcess: [I] NotFirstFramePreProcess             : 55    ";
    auto frame = [&head](const std::string& fields) {
        return head + "Facepreprocess Input Dump,frameID:" + fields + "\n";
    };
    const std::string face = head + "Facepreprocess Input Dump,faceId:0, faceRect:(1,2,30,40)\n";
    const std::string rest = ", height:8, strideWidth:8, strideHeight:8, faceRoll:0";
    const struct {
        const char* name;
        std::string log;
        bool readable;
        std::string problem;
        size_t faces;
    } kCases[] = {
        {"sound", frame("5, faceNum:1, witdh:8" + rest) + face, true, "", 1},
        {"width of 2^31", frame("5, faceNum:1, witdh:2147483648" + rest) + face, true,
         "witdh 2147483648 does not fit 32 bits", 1},
        {"width of -2^31 - 1", frame("5, faceNum:1, witdh:-2147483649" + rest), true,
         "witdh -2147483649 does not fit 32 bits", 0},
        {"frame ID of 2^63", frame("9223372036854775808, faceNum:0, witdh:8" + rest), false,
         "frameID 9223372036854775808 does not fit 64 bits", 0},
        {"faceNum 11", frame("5, faceNum:11, witdh:8" + rest) + face, true,
         "faceNum 11 is above 10: the library refuses such a call before it logs it", 1},
        {"face edge of -2^31 - 1",
         frame("5, faceNum:1, witdh:8" + rest) +
             head + "Facepreprocess Input Dump,faceId:0, faceRect:(1,-2147483649,30,40)\n",
         true, "face 0 (log line 2): faceRect value -2147483649 does not fit 32 bits", 1},
        {"faceNum absent", frame("5, faceNum:, witdh:8" + rest), false,
         "the line holds \"Facepreprocess Input Dump,frameID:\" but is no frame line of "
         "NotFirstFramePreProcess as the library writes it: a field is missing, no number, or "
         "out of place",
         0},
        {"21 digits", frame("5, faceNum:1, witdh:100000000000000000000" + rest), false,
         "the line holds \"Facepreprocess Input Dump,frameID:\" but is no frame line of "
         "NotFirstFramePreProcess as the library writes it: a field is missing, no number, or "
         "out of place",
         0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<CapturedFrame> frames = ParseCaptureLog(c.log);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].line, 1u);
        EXPECT_EQ(frames[0].readable, c.readable);
        EXPECT_EQ(frames[0].problem, c.problem);
        EXPECT_EQ(frames[0].faces.size(), c.faces);
    }
}

// The raw dump's size in 64 bits: strides near 2^31 and negative ones.
TEST(CaptureLogProblems, RawDumpSizeOfExtremeStrides) {
    CapturedFrame f;
    f.prefix = "PP_DVQ_";
    f.frameId = -1;
    f.strideWidth = INT32_MAX;
    f.strideHeight = INT32_MAX;
    EXPECT_EQ(f.RawDumpNeeds(), 6917529021198630913u);
    EXPECT_EQ(f.RawDumpName(), "PP_DVQ_facePreprocessIn_frameID_-1.yuv");
    f.strideWidth = INT32_MIN;
    EXPECT_EQ(f.RawDumpNeeds(), 0u);
    f.strideWidth = 641;
    f.strideHeight = 3;
    EXPECT_EQ(f.RawDumpNeeds(), 2884u);
}

}  // namespace
