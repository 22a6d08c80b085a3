// zu-facepp on files nobody checked: replay's logs and dump folders, the face pictures it
// compares with, batch's boxes and list files. Each run has a deadline and a memory bound
// (RunToolBounded) and ends with its one message and exit code; a folder the command
// would write into keeps what it held.
//
// Among them the reproducers of what replay once did with such input: a multiplication of
// strides that overflowed, lines of many heads and face lines matching no frame that took
// time growing with the square of their length, one raw dump held once per frame line,
// dump-folder entries read without end or waited on, faceNum 11 replayed as 10 faces, a
// width of 2^31 dropped without a word, and a 100 MB image name costing 1.24 GB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/tool_runner.h"
#include "support/scratch_dir.h"

namespace {

using zutest::ReadFile;
using zutest::WriteFile;
using Outcome = zutest::ToolOutcome;
using Bounds = zutest::ToolBounds;

const std::string kNoFrame =
    "': it holds no \"Facepreprocess Input Dump,frameID:\" line of NotFirstFramePreProcess "
    "(was the dump switch on?)";
const std::string kDamaged =
    ": the line holds \"Facepreprocess Input Dump,frameID:\" but is no frame line of "
    "NotFirstFramePreProcess as the library writes it: a field is missing, no number, or out "
    "of place";

// A head of the library's lines, as the host stand-in writes it.
std::string Head(int sourceLine) {
    char head[96];
    std::snprintf(head, sizeof head, "I/FacePreProcess: [I] %-35s : %-5d ",
                  "NotFirstFramePreProcess", sourceLine);
    return head;
}

// The frame line of frame 42 of the capture (512 x 512) with fields replaced as given.
std::string FrameLine(const std::string& faceNum = "1", const std::string& width = "512",
                      const std::string& strideWidth = "512",
                      const std::string& strideHeight = "512", const std::string& id = "42") {
    return Head(55) + "Facepreprocess Input Dump,frameID:" + id + ", faceNum:" + faceNum +
           ", witdh:" + width + ", height:512, strideWidth:" + strideWidth +
           ", strideHeight:" + strideHeight + ", faceRoll:1\n";
}

std::string FaceLine(const std::string& index = "0", const std::string& left = "180") {
    return Head(61) + "Facepreprocess Input Dump,faceId:" + index + ", faceRect:(" + left +
           ",60,330,240)\n";
}

// Bytes of a xorshift generator: random enough for a parser, fast to make in bulk.
std::string RandomBytes(size_t n) {
    std::string s(n, '\0');
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        for (size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(x >> (8 * k));
    }
    return s;
}

// A 24-bit BMP header (54 bytes) claiming width x height pixels.
std::string BmpHeader(uint32_t width, uint32_t height) {
    std::string b(54, '\0');
    auto put = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, 54);
    put(10, 54);
    put(14, 40);
    put(18, width);
    put(22, height);
    b[26] = 1;
    b[28] = 24;
    return b;
}

// A capture made once for the suite: frame 42 of the sample photo with two faces, its dump
// folder and the log `run` kept of it; and a replay of it into a folder, as a later
// refused replay must leave it.
class UntrustedInput : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        dir_ = new zutest::ScratchDir;
        const std::string d = dir_->path();
        const Outcome o = zutest::RunTool(
            d, "run --image '" + zutest::kSamplePhoto + "' --face 180,60,330,240 --face "
               "10,10,100,100 --roll 1 --frame-id 42 --dumpimg --dump-dir '" + d +
               "/dumps' --out '" + d + "/own'");
        ASSERT_EQ(o.exitCode, 0) << o.err;
        const Outcome r =
            zutest::RunTool(d, "replay '" + d + "/own/zu-facepp.log' '" + d + "/dumps' --out '" +
                               d + "/previous'");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const char* f : {"/replay.json", "/zu-facepp.log", "/frame_0/results.json",
                              "/frame_0/face_0.png"}) {
            previous_.push_back({d + "/previous" + f, ReadFile(d + "/previous" + f)});
            ASSERT_FALSE(previous_.back().second.empty()) << f;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        previous_.clear();
    }

    static std::string Dir() { return dir_->path(); }

    // A copy of the dump folder to alter.
    static std::string CopyDumps(const std::string& name) {
        const std::string to = Dir() + "/" + name;
        std::system(("rm -rf '" + to + "' && cp -r '" + Dir() + "/dumps' '" + to + "'").c_str());
        return to;
    }

    // The name of the device's picture of face i in the dump folder.
    static std::string FaceDump(int i) {
        for (const std::string& n : zutest::ListDir(Dir() + "/dumps")) {
            if (n.rfind("005_Rotated_RGBU8_faceIdx" + std::to_string(i) + "_", 0) == 0) return n;
        }
        ADD_FAILURE() << "no face picture " << i;
        return "";
    }

    // replay LOG DUMPS within the bounds into a folder of its own.
    static Outcome Replay(const std::string& log, const std::string& dumps,
                          const Bounds& bounds = Bounds()) {
        std::system(("rm -rf '" + Dir() + "/replayed'").c_str());
        const Outcome o = zutest::RunToolBounded(
            Dir(), "replay '" + log + "' '" + dumps + "' --out '" + Dir() + "/replayed'", bounds);
        EXPECT_TRUE(zutest::WithinBounds(o, bounds)) << log;
        return o;
    }

    // replay LOG DUMPS within the bounds into the previous replay's folder, expecting exit
    // code 2 and the one line: the folder's files stay as they were.
    static void Refused(const std::string& log, const std::string& dumps, const std::string& line,
                        const Bounds& bounds = Bounds()) {
        const Outcome o = zutest::RunToolBounded(
            Dir(), "replay '" + log + "' '" + dumps + "' --out '" + Dir() + "/previous'", bounds);
        EXPECT_TRUE(zutest::WithinBounds(o, bounds)) << log;
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_TRUE(zutest::ErrLinesAre(o.err, {line}));
        EXPECT_TRUE(o.out.empty());
        for (const auto& [path, bytes] : previous_) EXPECT_EQ(ReadFile(path), bytes) << path;
    }

    static zutest::ScratchDir* dir_;
    static std::vector<std::pair<std::string, std::string>> previous_;
};
zutest::ScratchDir* UntrustedInput::dir_ = nullptr;
std::vector<std::pair<std::string, std::string>> UntrustedInput::previous_;

// 200 MB of random bytes: read once, no frame in it.
TEST_F(UntrustedInput, RandomLogOf200Megabytes) {
    const std::string log = Dir() + "/random.log";
    ASSERT_TRUE(WriteFile(log, RandomBytes(200u << 20)));
    Refused(log, Dir() + "/dumps", "zu-facepp: no frame in '" + log + kNoFrame, {30, 768});
    std::remove(log.c_str());
}

// Numbers the library never writes: each line is reported where it stands, none dropped,
// none replayed as another call; negative ones it does write are replayed as they are.
TEST_F(UntrustedInput, LogLinesWithHugeNegativeOrAbsentNumbers) {
    const std::string d = Dir();
    const std::string frame42 = "zu-facepp: frame 42 (log line 1): ";
    std::string elevenFaces = FrameLine("11");
    for (int i = 0; i < 11; ++i) elevenFaces += FaceLine(std::to_string(i));
    const struct {
        const char* name;
        std::string log;
        std::string line;
    } kCases[] = {
        {"width of 2^31", FrameLine("1", "2147483648") + FaceLine(),
         frame42 + "witdh 2147483648 does not fit 32 bits"},
        {"faceNum 11", elevenFaces,
         frame42 + "faceNum 11 is above 10: the library refuses such a call before it logs it"},
        {"frame ID beyond 64 bits", FrameLine("1", "512", "512", "512", "99999999999999999999"),
         "zu-facepp: log line 1: frameID 99999999999999999999 does not fit 64 bits"},
        {"face edge of 2^31", FrameLine() + FaceLine("0", "2147483648"),
         frame42 + "face 0 (log line 2): faceRect value 2147483648 does not fit 32 bits"},
        // The strides' product times 3 once overflowed 64 signed bits.
        {"strides near 2^31", FrameLine("1", "512", "2147483647", "2147483647") + FaceLine(),
         frame42 + "raw dump '" + d + "/dumps/facePreprocessIn_frameID_42.yuv' holds 393216 "
                   "bytes, its stride 2147483647 x stride height 2147483647 frame needs "
                   "6917529021198630913"},
        {"faceNum absent", FrameLine(""), "zu-facepp: log line 1" + kDamaged},
        {"width of 30 digits", FrameLine("1", std::string(30, '7')) + FaceLine(),
         "zu-facepp: log line 1" + kDamaged},
        {"face index negative", FrameLine() + FaceLine("-1"),
         frame42 + "the log holds 0 of its 1 \"Input Dump,faceId:\" lines"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteFile(d + "/numbers.log", c.log);
        Refused(d + "/numbers.log", d + "/dumps", c.line);
    }

    // A width of -5 and faceNum -3: the library refuses the frame, as the replay shows.
    WriteFile(d + "/negative.log", FrameLine("-3", "-5"));
    const Outcome o = Replay(d + "/negative.log", d + "/dumps");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(zutest::ToolLinesAre(o.err, {}));
    const nlohmann::json j = nlohmann::json::parse(o.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << o.out;
    EXPECT_EQ(j["frames"][0]["frame"]["width"].get<int>(), -5);
    EXPECT_EQ(j["frames"][0]["faceNum"].get<int>(), -3);
    EXPECT_EQ(j["frames"][0]["result"].get<int>(), 1);
}

// Lines whose reading took time growing with the square of their length, in logs that
// still hold frame 42: read in a fraction of the deadline, the frame replayed.
TEST_F(UntrustedInput, LinesOfManyHeadsAreReadInLinearTime) {
    const std::string d = Dir();
    const std::string own = ReadFile(d + "/own/zu-facepp.log");
    std::string heads;
    for (int i = 0; i < 250000; ++i) heads += "[I] ";
    std::string operations;
    for (int i = 0; i < 40000; ++i) operations += "[I] NotFirstFramePreProcess ";
    std::string padded;
    for (int i = 0; i < 30000; ++i) padded += "[I] NotFirstFramePreProcess";
    padded += std::string(1 << 20, ' ') + " : 5 ";
    const struct {
        const char* name;
        std::string line;
    } kCases[] = {
        {"a megabyte of \"[I] \"", heads},
        {"heads with the operation", operations},
        {"heads before a megabyte of blanks", padded},
        {"heads before a prefix without end", heads + " : 55    " + std::string(1 << 20, 'x')},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteFile(d + "/heads.log", c.line + "\n" + c.line + "\n" + own);
        const Outcome o = Replay(d + "/heads.log", d + "/dumps");
        EXPECT_EQ(o.exitCode, 0) << o.err;
        EXPECT_TRUE(zutest::ErrHasLine(o.err, "zu-facepp: frame 42 (log line 7) face 1: matches " +
                                                  FaceDump(1)));
    }
}

// 150000 frames waiting for faces, then 150000 face lines of another prefix (a log of
// 49 MB): each face line once looked at every frame.
TEST_F(UntrustedInput, FaceLinesMatchingNoFrameAreReadInLinearTime) {
    const std::string d = Dir();
    const std::string head = Head(61);
    std::string log;
    for (int i = 0; i < 150000; ++i) log += FrameLine("10", "512", "512", "512", "7");
    for (int i = 0; i < 150000; ++i) {
        log += head + "PP_DVQ_" + FaceLine(std::to_string(i % 10)).substr(head.size());
    }
    WriteFile(d + "/unmatched.log", log);
    Refused(d + "/unmatched.log", d + "/dumps",
            "zu-facepp: frame 7 (log line 1): the log holds 0 of its 10 \"Input Dump,faceId:\" "
            "lines");
    std::remove((d + "/unmatched.log").c_str());
}

// The capture's frame 42 logged 1000 times: its raw dump (384 KiB) and its two face
// pictures are read and held once, not once per frame line.
TEST_F(UntrustedInput, DumpsNamedByManyFrameLinesAreReadOnce) {
    const std::string d = Dir();
    std::string lines;
    for (const std::string& l : zutest::Lines(ReadFile(d + "/own/zu-facepp.log"))) {
        if (l.find("Input Dump,") != std::string::npos) lines += l + "\n";
    }
    std::string log;
    for (int i = 0; i < 1000; ++i) log += lines;
    WriteFile(d + "/repeated.log", log);
    const Bounds bounds = {30, 192};
    const Outcome o = zutest::RunToolBounded(
        d, "replay '" + d + "/repeated.log' '" + d + "/dumps'", bounds);
    EXPECT_TRUE(zutest::WithinBounds(o, bounds));
    EXPECT_EQ(o.exitCode, 0) << o.err.substr(0, 2000);
    const nlohmann::json j = nlohmann::json::parse(o.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << o.out.substr(0, 2000);
    EXPECT_EQ(j["frames"].size(), 1000u);
    EXPECT_EQ(j["matched"].get<int>(), 2000);
}

// Dump-folder entries that are no regular file, or larger than anything the library
// dumps: refused by name without being opened for reading or read to their end.
TEST_F(UntrustedInput, DumpFolderEntriesMustBeRegularFilesOfBoundedSize) {
    const std::string d = Dir();
    const std::string log = d + "/own/zu-facepp.log";
    const std::string raw = "facePreprocessIn_frameID_42.yuv";
    const std::string face = FaceDump(0);
    const std::string rawLine = "zu-facepp: frame 42 (log line 5): raw dump '";
    // The library's own lines mention the raw dump's name; the frame line is line 5.
    ASSERT_NE(ReadFile(log).find("frameID:42, faceNum:2"), std::string::npos);

    enum Kind { kFifo, kDevZero, kDirectory, kSparse, kClaims2p31 };
    const struct {
        const char* name;
        std::string entry;
        Kind kind;
        std::string line;  // after the entry's path
    } kCases[] = {
        {"raw dump a FIFO", raw, kFifo, "' is not a regular file"},
        {"raw dump /dev/zero", raw, kDevZero, "' is not a regular file"},
        {"raw dump a directory", raw, kDirectory, "' is a directory, not a file"},
        {"raw dump of 4 GiB", raw, kSparse,
         "' holds 4294967296 bytes, more than the 2147483647 it can have"},
        {"face picture a FIFO", face, kFifo, "' is not a regular file"},
        {"face picture /dev/zero", face, kDevZero, "' is not a regular file"},
        {"face picture a directory", face, kDirectory, "' is a directory, not a file"},
        {"face picture of 4 GiB", face, kSparse,
         "' holds 4294967296 bytes, more than the 16777216 of a picture read here"},
        {"face picture claiming 2^31 x 2^31", face, kClaims2p31,
         "' claims 2147483648 x 2147483648 pixels, more than the 65536 x 65536 read of a BMP"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string dumps = CopyDumps("entries");
        const std::string path = dumps + "/" + c.entry;
        ASSERT_EQ(unlink(path.c_str()), 0);
        switch (c.kind) {
            case kFifo:
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                break;
            case kDevZero:
                ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
                break;
            case kDirectory:
                ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
                break;
            case kSparse: {
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(ftruncate(fd, off_t{1} << 32), 0);
                close(fd);
                break;
            }
            case kClaims2p31:
                ASSERT_TRUE(WriteFile(path, BmpHeader(1u << 31, 1u << 31)));
                break;
        }
        const std::string head = c.entry == raw ? rawLine : "zu-facepp: '";
        Refused(log, dumps, head + path + c.line, {10, 256});
    }
}

// Boxes files of broken JSON lines after a good one: the first broken line is named, no
// photo is processed, the dataset folder keeps what it held.
TEST_F(UntrustedInput, BoxesFilesOfBrokenJsonLines) {
    const std::string d = Dir();
    ASSERT_EQ(mkdir((d + "/ds").c_str(), 0700), 0);
    const std::string manifest = "{\"image\": \"earlier.png\", \"face\": 0}\n";
    WriteFile(d + "/ds/manifest.jsonl", manifest);
    const std::string good = "{\"image\": \"" + zutest::kSamplePhoto +
                             "\", \"faces\": [[180, 60, 330, 240]]}\n";
    const std::string longName = "\"image\" is longer than 4096 bytes, the longest path a photo "
                                 "can have";
    const struct {
        const char* name;
        std::string line;
        std::string reason;
    } kCases[] = {
        {"cut short", "{\"image\": \"a.png\", \"faces\": [[1, 2", "not a JSON line"},
        {"no object", "[\"a.png\", [[1, 2, 3, 4]]]", "not a JSON object"},
        {"bytes", RandomBytes(300), "not a JSON line"},
        {"invalid UTF-8", "{\"image\": \"caf\xe9.png\"}", "not a JSON line"},
        {"nested a million deep", std::string(1000000, '['), "not a JSON line"},
        {"face beyond 32 bits", "{\"image\": \"a.png\", \"faces\": [[1, 2, 3, 2147483648]]}",
         "face 0 is not [left, top, right, bottom] of 32-bit integers"},
        {"roll 7", "{\"image\": \"a.png\", \"roll\": 7}", "\"roll\" is not 0, 1, 2 or 3"},
        {"image name of 5000 bytes", "{\"image\": \"" + std::string(5000, 'n') + "\"}", longName},
        // Once 1.24 GB; read no further than the bound of a line.
        {"image name of 100 MB", "{\"image\": \"" + std::string(100u << 20, 'n') + "\"}",
         "longer than 1048576 bytes"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteFile(d + "/broken.jsonl", good + c.line + "\n" + good);
        const Bounds bounds = {20, 256};
        const Outcome o = zutest::RunToolBounded(
            d, "batch --boxes broken.jsonl --out ds", bounds, {"", "", true});
        EXPECT_TRUE(zutest::WithinBounds(o, bounds));
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_TRUE(zutest::ErrLinesAre(o.err, {"zu-facepp: broken.jsonl:2: " + c.reason}));
        EXPECT_EQ(zutest::ListDir(d + "/ds"), std::vector<std::string>{"manifest.jsonl"});
        EXPECT_EQ(ReadFile(d + "/ds/manifest.jsonl"), manifest);
    }
    std::remove((d + "/broken.jsonl").c_str());

    // A photo list with a line beyond the bound.
    WriteFile(d + "/list.txt", zutest::kSamplePhoto + "\n" + std::string(2u << 20, 'p') + "\n");
    const Outcome o = zutest::RunToolBounded(d, "detect --list list.txt --out found.jsonl", {},
                                             {"", "", true});
    EXPECT_TRUE(zutest::WithinBounds(o, {}));
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_TRUE(zutest::ErrLinesAre(o.err, {"zu-facepp: list.txt:2: longer than 1048576 bytes"}));
    EXPECT_FALSE(zutest::Exists(d + "/found.jsonl"));
}

}  // namespace
