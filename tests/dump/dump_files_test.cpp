// Dump directory, time tag, dump file names, WriteFile and ReadFile.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cctype>
#include <string>
#include <vector>

#include "dump/bmp_writer.h"
#include "dump/dump_files.h"
#include "support/host_capture.h"
#include "support/scratch_dir.h"

namespace {

using zutest::ListDir;
using zutest::LogCapture;
using zutest::ReadAll;
using zutest::ScratchDir;

// The directory is taken at load time; this binary runs under several ZU_DUMP_DIR values
// (tests/CMakeLists.txt), so the expectation comes from the same environment.
TEST(DumpDir, TakenFromTheEnvironmentAtLoad) {
    // Reads the environment again at test time, so the check holds only while nothing changes
    // ZU_DUMP_DIR after load. The result may be null when the variable is unset, and DumpDirFor
    // has to accept that.
    const char* env = std::getenv("ZU_DUMP_DIR");
    EXPECT_EQ(zu::dumpDir, zu::DumpDirFor(env));
    EXPECT_EQ(zu::dumpDir.back(), '/');
    if (env == nullptr) {
        EXPECT_EQ(zu::dumpDir, "/data/vendor/camera/img/");
    }

    // Unset and empty both select the default folder. Otherwise one slash is added only if the
    // value does not end in one: "rel" becomes "rel/", while "/" stays as it is. Dump names are
    // built by plain concatenation, so the final slash is what separates folder and file.
    const struct {
        const char* env;
        const char* dir;
    } cases[] = {
        {nullptr, "/data/vendor/camera/img/"}, {"", "/data/vendor/camera/img/"},
        {"/tmp/dumps", "/tmp/dumps/"},         {"/tmp/dumps/", "/tmp/dumps/"},
        {"rel", "rel/"},                       {"/", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(zu::DumpDirFor(c.env), c.dir) << (c.env ? c.env : "null");
}

// "MMDD_HHMMSS_mmm"
bool IsTimeTag(const std::string& s) {
    // 15 is 4 digits, a separator, 6 digits, a separator and 3 digits. Checking the length first
    // puts the separators at fixed indexes 4 and 11.
    if (s.size() != 15) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool sep = i == 4 || i == 11;
        // The cast matters because isdigit is undefined for negative char values. Only the shape
        // is checked, so "9999_999999_999" would pass too.
        if (sep ? s[i] != '_' : !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// prefix + time tag + tail
bool IsBmpName(const std::string& name, const std::string& prefix, const std::string& tail) {
    // The length test must come first: it keeps the start positions given to substr and compare
    // inside the string, which would otherwise throw. With the total length exact, the three parts
    // cover the whole name and leave no room for extra characters.
    return name.size() == prefix.size() + 15 + tail.size() &&
           name.compare(0, prefix.size(), prefix) == 0 &&
           IsTimeTag(name.substr(prefix.size(), 15)) &&
           name.compare(prefix.size() + 15, std::string::npos, tail) == 0;
}

// tm counts months from 0 and years from 1900, so tm_mon 2 is March and the tag starts with
// "0315_142530". The year does not appear in the tag.
std::tm March15() {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 15;
    t.tm_hour = 14;
    t.tm_min = 25;
    t.tm_sec = 30;
    return t;
}

TEST(TimeTag, MillisecondsInThreeDigits) {
    const struct {
        int32_t millis;
        const char* tag;
    } cases[] = {{0, "0315_142530_000"}, {7, "0315_142530_007"}, {45, "0315_142530_045"},
                 {999, "0315_142530_999"}, {100, "0315_142530_100"}};
    for (const auto& c : cases) EXPECT_EQ(zu::FormatTimeTag(March15(), c.millis), c.tag);

    // Each field needs zero padding here, and month 0 must print as "01". The day is set because a
    // zeroed tm holds day 0, which is no calendar date.
    std::tm midnight{};
    midnight.tm_mon = 0;
    midnight.tm_mday = 1;
    EXPECT_EQ(zu::FormatTimeTag(midnight, 5), "0101_000000_005");
}

TEST(TimeTag, NowIsLocalTime) {
    // The clock is read on both sides of the call, because a second may roll over in between. The
    // tag then has to agree with one of the two readings.
    const std::time_t before = std::time(nullptr);
    const std::string tag = zu::TimeTag();
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(IsTimeTag(tag)) << tag;
    std::tm a, b;
    localtime_r(&before, &a);
    localtime_r(&after, &b);
    // Keeps "MMDD_HHMMSS_" and drops the milliseconds, which the test cannot predict. The 0 passed
    // to FormatTimeTag below is cut off in the same way.
    const std::string head = tag.substr(0, 12);
    EXPECT_TRUE(head == zu::FormatTimeTag(a, 0).substr(0, 12) ||
                head == zu::FormatTimeTag(b, 0).substr(0, 12))
        << tag;
}

// The tail of a BMP name for each request id; the time tag sits between prefix and tail.
TEST(DumpNames, BmpFileName) {
    // The request id prints as unsigned 64 bits: -1 becomes 2^64 - 1, and 2^31 and 2^32 show that
    // it is neither sign-extended nor cut to 32 bits. Width and height stay signed and are printed
    // unchecked, as in "_w-3_h0".
    const struct {
        int32_t w, h;
        uint64_t reqId;
        const char* tail;
    } cases[] = {
        {112, 112, 1234, "_w112_h112_reqId1234.bmp"},
        {112, 112, 0, "_w112_h112_reqId0.bmp"},
        {641, 480, static_cast<uint64_t>(int64_t{-1}), "_w641_h480_reqId18446744073709551615.bmp"},
        {5, 3, 4294967296ull, "_w5_h3_reqId4294967296.bmp"},
        {5, 3, 2147483648ull, "_w5_h3_reqId2147483648.bmp"},
        {-3, 0, 7, "_w-3_h0_reqId7.bmp"},
    };
    const std::string prefix = "/d/PP_DVQ_004_Quantted_RGBU8_faceIdx0_";
    for (const auto& c : cases) {
        const std::string name = zu::BmpFileName(prefix, c.w, c.h, c.reqId);
        EXPECT_TRUE(IsBmpName(name, prefix, c.tail)) << name;
    }
}

// Here the frame id prints as signed, so -1 gives "-1", where a BMP name would show
// 18446744073709551615 for the same frame.
TEST(DumpNames, RawInputDump) {
    const struct {
        const char* prefix;
        int64_t frameID;
        const char* name;
    } cases[] = {
        {"", 0, "/d/facePreprocessIn_frameID_0.yuv"},
        {"", -1, "/d/facePreprocessIn_frameID_-1.yuv"},
        {"PP_DVQ_", 1234, "/d/PP_DVQ_facePreprocessIn_frameID_1234.yuv"},
        {"", 2147483648, "/d/facePreprocessIn_frameID_2147483648.yuv"},
        {"", 4294967296, "/d/facePreprocessIn_frameID_4294967296.yuv"},
        {"", INT64_MIN, "/d/facePreprocessIn_frameID_-9223372036854775808.yuv"},
        {"", INT64_MAX, "/d/facePreprocessIn_frameID_9223372036854775807.yuv"},
    };
    for (const auto& c : cases) EXPECT_EQ(zu::RawInputDumpName("/d/", c.prefix, c.frameID), c.name);
}

// The names the BMP writers give their files: the worked converted-face name, and the
// double underscore that "_faceId_" leaves after a resized-face label.
TEST(DumpNames, PictureFilesOnDisk) {
    ScratchDir dir;
    const std::vector<uint8_t> rgb(112 * 112 * 3, 9);
    ASSERT_EQ(zu::SaveBMPfile(dir.Slash() + "PP_DVQ_004_Quantted_RGBU8_faceIdx0_", rgb.data(),
                              112, 112, 3, 0, 1234),
              0);
    // NV12 takes 3/2 bytes per pixel: 112 rows of luma plus 56 rows of interleaved chroma, 168
    // rows of 112 bytes.
    const std::vector<uint8_t> nv12(112 * 168, 128);
    ASSERT_EQ(zu::DumpYuvImage(dir.Slash(), "003_Resized_Yuv_faceIdx2_", nv12.data(), 112, 112,
                               1, static_cast<uint64_t>(int64_t{-1})),
              0);
    // The indexes below rely on the listing being in name order, with '0' sorting before 'P'.
    const auto names = ListDir(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(IsBmpName(names[0], "003_Resized_Yuv_faceIdx2__faceId_",
                          "_w112_h112_reqId18446744073709551615.bmp"))
        << names[0];
    EXPECT_TRUE(IsBmpName(names[1], "PP_DVQ_004_Quantted_RGBU8_faceIdx0_",
                          "_w112_h112_reqId1234.bmp"))
        << names[1];
}

// INT32_MAX is the last count that fits. Plain narrowing would turn 2^32 + 5 into 5 and write a
// short file without complaint; the -1 given instead is a length that WriteFile refuses.
TEST(DumpByteCount, NarrowsOnlyWhatFits) {
    const struct {
        uint64_t count;
        int32_t narrowed;
    } cases[] = {{0, 0},
                 {1, 1},
                 {INT32_MAX, INT32_MAX},
                 {2147483648ull, -1},
                 {4294967296ull + 5, -1},
                 {UINT64_MAX, -1}};
    for (const auto& c : cases) EXPECT_EQ(zu::DumpByteCount(c.count), c.narrowed) << c.count;
}

// "[E] WriteFile : <line> WriteFile <same line> : ..." : the head's line number is repeated.
void ExpectRepeatedHead(const zutest::LogLine& l, const std::string& rest) {
    // The expected number comes from the captured line itself, so edits that move the logging
    // statement do not break the tests.
    EXPECT_EQ(l.prio, 6);
    EXPECT_EQ(l.level, "E");
    EXPECT_EQ(l.op, "WriteFile");
    EXPECT_EQ(l.body, "WriteFile " + std::to_string(l.line) + " : " + rest);
}

TEST(WriteFile, RefusesBadInputWithoutAFile) {
    ScratchDir dir;
    const uint8_t data[4] = {1, 2, 3, 4};
    const struct {
        const void* data;
        int32_t len;
    } cases[] = {{nullptr, 4}, {data, 0}, {data, -1}, {data, INT32_MIN}};
    for (const auto& c : cases) {
        // A fresh capture for each case lets the count of one line apply to that call alone.
        LogCapture log;
        EXPECT_EQ(zu::WriteFile(dir.Slash() + "f.yuv", c.data, c.len), -1);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        ExpectRepeatedHead(lines[0], "input parm error!\n");
    }
    // All cases share one file name, so a single look at the end shows that no refused call left
    // even an empty file.
    EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST(WriteFile, WritesAndReplaces) {
    ScratchDir dir;
    const std::string path = dir.Slash() + "facePreprocessIn_frameID_0.yuv";
    std::vector<uint8_t> data(1000);
    // The pattern repeats only after 256 bytes, so the slice taken from offset 10 (70, 77, 84)
    // differs from the start of the data (0, 7, 14).
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    LogCapture log;
    ASSERT_EQ(zu::WriteFile(path, data.data(), 1000), 0);
    EXPECT_EQ(ReadAll(path), data);
    // The second write is shorter than the first, so leftover bytes of the old 1000 would show up
    // in the comparison.
    ASSERT_EQ(zu::WriteFile(path, data.data() + 10, 3), 0);
    EXPECT_EQ(ReadAll(path), std::vector<uint8_t>(data.begin() + 10, data.begin() + 13));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].prio, 4);
    EXPECT_EQ(lines[1].op, "WriteFile");
    EXPECT_EQ(lines[1].body, "save file: " + path + " success!\n");
}

// WriteFile does not create parent folders. The failed open is reported with the path, unlike the
// refusal of bad arguments.
TEST(WriteFile, MissingDirectory) {
    ScratchDir dir;
    const std::string path = dir.Slash() + "missing/facePreprocessIn_frameID_0.yuv";
    const uint8_t byte = 1;
    LogCapture log;
    EXPECT_EQ(zu::WriteFile(path, &byte, 1), -1);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    ExpectRepeatedHead(lines[0], "Write " + path + " Failed!\n");
}

TEST(ReadFile, Outcomes) {
    ScratchDir dir;
    const std::string path = dir.Slash() + "in.yuv";
    const std::vector<uint8_t> data = {5, 6, 7, 8, 9};
    ASSERT_EQ(zu::WriteFile(path, data.data(), 5), 0);
    const std::string missing = dir.Slash() + "none.yuv";
    // The file holds 5 bytes. Reading fewer succeeds, even 0, a length that WriteFile refuses.
    // Asking for 6 fails as a short read, and -1 gives the same message; only the missing file
    // reports an open error.
    const struct {
        const std::string* path;
        int32_t len;
        int32_t result;
        const char* body;  // with %s for the path
        int prio;
    } cases[] = {
        {&path, 5, 0, "read %s success.\n", 4},
        {&path, 3, 0, "read %s success.\n", 4},
        {&path, 0, 0, "read %s success.\n", 4},
        {&path, 6, -1, "read file Error:%s!\n", 6},
        {&path, -1, -1, "read file Error:%s!\n", 6},
        {&missing, 1, -1, "open file Error:%s!\n", 6},
    };
    for (const auto& c : cases) {
        // Eight bytes leave room for the longest request, 6, and the filler 0xEE does not occur in
        // the file.
        std::vector<uint8_t> buf(8, 0xEE);
        LogCapture log;
        EXPECT_EQ(zu::ReadFile(c.path->c_str(), buf.data(), c.len), c.result) << c.len;
        std::string body = c.body;
        body.replace(body.find("%s"), 2, *c.path);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].op, "ReadFile");
        EXPECT_EQ(lines[0].prio, c.prio);
        EXPECT_EQ(lines[0].body, body);
        if (c.result == 0) {
            for (int32_t i = 0; i < c.len; ++i) EXPECT_EQ(buf[i], data[i]);
        }
        // A negative length must leave the buffer untouched; converted to an unsigned size it
        // would become a huge request.
        if (c.len < 0) {
            EXPECT_EQ(buf, std::vector<uint8_t>(8, 0xEE));
        }
    }
}

}  // namespace
