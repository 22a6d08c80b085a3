// Photos that could hurt a dataset run, as every command meets them: files that claim far
// more pixels than they hold (PNG, GIF and JPEG bombs, a BMP of 2^31 x 2^31), formats the
// tool does not read, and paths that are no regular files (a FIFO, a device, a folder).
// Each is refused with its own line and exit code within a deadline and a memory bound,
// and what a dataset folder held before is still there. A stop that comes while a photo
// is being read leaves the photo for the next run instead of recording it as failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/tool_runner.h"
#include "formats/jpeg_io.h"
#include "photo/sample_copies.h"

namespace {

using zutest::Literal;
using zutest::ReadFile;
using zutest::WriteFile;

// The deadline of every run here, and the most memory (peak resident set) it may take: a
// photo decoded instead of refused would take 432 MB (the 12000 x 12000 bomb) or far more
// (the others); the tool itself takes about 30 MB, 180 MB under ASan with the detector.
constexpr int kDeadlineSeconds = 30;
constexpr long kMaxRssKb = 300 * 1024;

void Put32(std::string* s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s->push_back(static_cast<char>(v >> shift));
}

std::string Chunk(const char* kind, const std::string& data) {
    std::string c;
    Put32(&c, static_cast<uint32_t>(data.size()));
    c += kind;
    c += data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(kind), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    Put32(&c, static_cast<uint32_t>(crc));
    return c;
}

// A PNG of w x h at `depth` bits of grey whose image data is `idat` (zlib bytes).
std::string Png(uint32_t w, uint32_t h, int depth, const std::string& idat) {
    std::string head;
    Put32(&head, w);
    Put32(&head, h);
    head += static_cast<char>(depth);
    head += std::string(4, '\0');  // grey, deflate, filter 0, not interlaced
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", head) + Chunk("IDAT", idat) +
           Chunk("IEND", "");
}

std::string Deflate(const std::string& raw) {
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    std::string out(n, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &n,
                        reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                        9),
              Z_OK);
    out.resize(n);
    return out;
}

// A header and a few bytes of image data: claims w x h, holds next to nothing.
std::string PngClaiming(uint32_t w, uint32_t h) { return Png(w, h, 8, Deflate(std::string(64, '\0'))); }

// A true bomb: a whole 12000 x 12000 picture, one bit a pixel, all black, in about 20 KB;
// decoded it would take 432 MB of RGB.
std::string PngBomb() {
    const uint32_t edge = 12000;
    const std::string row(1 + edge / 8, '\0');
    std::string raw;
    raw.reserve(row.size() * edge);
    for (uint32_t y = 0; y < edge; ++y) raw += row;
    return Png(edge, edge, 1, Deflate(raw));
}

// A GIF whose logical screen is 65535 x 65535, with one 2 x 2 image.
std::string GifClaimingItsScreen() {
    std::string g = "GIF89a";
    g += std::string("\xff\xff\xff\xff\x80\x00\x00", 7);      // screen, a 2-colour table
    g += std::string("\x00\x00\x00\xff\xff\xff", 6);
    g += std::string("\x2c\0\0\0\0\x02\0\x02\0\0", 10);        // image at 0,0, 2 x 2
    g += std::string("\x02\x02\x44\x01\x00\x3b", 6);           // LZW: clear, 4 pixels, end
    return g;
}

// A BMP header of 2^31 x 2^31 (BITMAPINFOHEADER, 24 bits), without pixels.
std::string BmpClaiming() {
    std::string b = "BM";
    auto le32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    };
    le32(54);
    le32(0);
    le32(54);
    le32(40);
    le32(0x80000000u);  // width
    le32(0x80000000u);  // height
    b += std::string("\x01\x00\x18\x00", 4);
    le32(0);
    le32(0);
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    return b;
}

// A baseline JPEG whose frame header says 60000 x 60000 (the data is of 16 x 16).
std::string JpegClaiming() {
    zu::tool::RgbImage small(16, 16);
    std::vector<uint8_t> jpeg;
    std::string error;
    EXPECT_TRUE(zu::tool::EncodeJpeg(small, 90, zu::tool::JpegSubsampling::k444, false, &jpeg,
                                     &error));
    std::string j(jpeg.begin(), jpeg.end());
    const size_t sof = j.find("\xff\xc0");
    EXPECT_NE(sof, std::string::npos);
    j.replace(sof + 5, 4, "\xea\x60\xea\x60");
    return j;
}

class PhotoInputTest : public ::testing::Test {
 protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zu_photo_input_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }

    std::string Put(const std::string& name, const std::string& bytes) {
        EXPECT_TRUE(WriteFile(dir_ + "/" + name, bytes));
        return name;
    }

    // The tool in the test's folder under the deadline (timeout(1): 124 when it is over),
    // started by a small Python process that then reads the peak memory of its children:
    // a child of this test process would start with this process's pages in its count.
    zutest::ToolOutcome RunBounded(const std::string& args, const std::string& env = "") {
        const std::string measure = dir_ + "/measure.py";
        const std::string peak = dir_ + "/peak.txt";
        WriteFile(measure,
                  "import resource, subprocess, sys\n"
                  "code = subprocess.call(sys.argv[2:])\n"
                  "with open(sys.argv[1], 'w') as f:\n"
                  "    f.write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n"
                  "sys.exit(code)\n");
        std::remove(peak.c_str());
        const zutest::ToolOutcome o = zutest::RunTool(
            dir_, args,
            {env + " /usr/bin/python3 '" + measure + "' '" + peak + "' timeout -k 5 " +
                 std::to_string(kDeadlineSeconds),
             "", true});
        const long peakKb = std::atol(ReadFile(peak).c_str());
        EXPECT_NE(o.exitCode, 124) << args << ": past the deadline of " << kDeadlineSeconds << " s";
        EXPECT_GT(peakKb, 0) << args;
        EXPECT_LE(peakKb, kMaxRssKb) << args << ": took " << peakKb << " KB at its peak";
        return o;
    }

    std::string dir_;
};

TEST_F(PhotoInputTest, RunRefusesPhotosFromTheirHeaders) {
    ASSERT_EQ(mkfifo((dir_ + "/fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir_ + "/folder.png").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir_ + "/zero.png").c_str()), 0);
    const std::string claims = Put("claims.png", PngClaiming(60000, 60000));
    const std::string wide = Put("wide.png", PngClaiming(100000, 100000));
    const std::string under = Put("under.png", PngClaiming(16000, 16000));
    const std::string bomb = Put("bomb.png", PngBomb());
    const std::string gif = Put("screen.gif", GifClaimingItsScreen());
    const std::string bmp = Put("huge.bmp", BmpClaiming());
    const std::string jpeg = Put("claims.jpg", JpegClaiming());
    const std::string size = std::to_string(ReadFile(dir_ + "/" + claims).size());
    const std::string face = " --face 10,10,40,40";
    const struct {
        std::string args;
        int exitCode;
        std::string line;
    } kCases[] = {
        // Above the pixel limit: refused from the header, before anything is allocated.
        {"run --image " + claims + face, 2,
         "image '" + claims + "': size 60000x60000 is 3600000000 pixels, more than the limit "
         "of 268435456"},
        {"run --image " + jpeg + face, 2,
         "image '" + jpeg + "': size 60000x60000 is 3600000000 pixels, more than the limit of "
         "268435456"},
        {"run --image " + wide + face + " --max-pixels 4294836225", 2,
         "image '" + wide + "': size 100000x100000 not supported (2 to 65535 pixels a side)"},
        {"run --image " + bomb + face + " --max-pixels 10000000", 2,
         "image '" + bomb + "': size 12000x12000 is 144000000 pixels, more than the limit of "
         "10000000"},
        {"demo --out d --image " + gif + " --max-pixels 1000000", 2,
         "image '" + gif + "': size 65535x65535 is 4294836225 pixels, more than the limit of "
         "1000000"},
        // Within the limit (raised), but too short to hold what it claims.
        {"run --image " + claims + face + " --max-pixels 4000000000", 2,
         "'" + claims + "' is not a readable image: damaged or truncated PNG data (a file of " +
             size + " bytes cannot hold 60000x60000 pixels)"},
        {"run --image " + under + face, 2,
         "'" + under + "' is not a readable image: damaged or truncated PNG data (a file of " +
             size + " bytes cannot hold 16000x16000 pixels)"},
        // BMP photos are not read, whatever their header says.
        {"run --image " + bmp + face, 2,
         "'" + bmp + "' is not a readable image: BMP files are not read (PNG, JPEG and GIF "
         "are)"},
        {"run --image " + claims + face + " --max-pixels 3", 2,
         "--max-pixels: Value 3 not in range 4 to 4294836225"},
        // No regular file: refused before it is opened.
        {"run --image fifo.png" + face, 2, "--image: 'fifo.png' is not a regular file"},
        {"run --image zero.png" + face, 2, "--image: 'zero.png' is not a regular file"},
        {"run --image folder.png" + face, 2, "--image: 'folder.png' is a directory, not a file"},
        {"demo --out d --image fifo.png", 2, "--image: 'fifo.png' is not a regular file"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        const zutest::ToolOutcome o = RunBounded(c.args);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_TRUE(zutest::ErrLinesAre(o.err, {"zu-facepp: " + c.line}));
    }
}

TEST_F(PhotoInputTest, DetectAndBatchRecordThemAndKeepWhatWasWritten) {
    WriteFile(dir_ + "/good.png", ReadFile(zutest::kSamplePhoto));
    ASSERT_EQ(mkfifo((dir_ + "/fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir_ + "/folder.png").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir_ + "/zero.png").c_str()), 0);
    Put("bomb.png", PngClaiming(60000, 60000));
    Put("huge.bmp", BmpClaiming());
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"fifo.png", "{\"image\": \"fifo.png\", \"error\": \"unreadable\", \"message\": \"cannot "
                     "read image 'fifo.png': not a regular file (a FIFO)\"}"},
        {"zero.png", "{\"image\": \"zero.png\", \"error\": \"unreadable\", \"message\": \"cannot "
                     "read image 'zero.png': not a regular file (a character device)\"}"},
        {"folder.png", "{\"image\": \"folder.png\", \"error\": \"unreadable\", \"message\": "
                       "\"cannot read image 'folder.png': Is a directory\"}"},
        {"bomb.png", "{\"image\": \"bomb.png\", \"error\": \"not_an_image\", \"message\": \"image "
                     "'bomb.png': size 60000x60000 is 3600000000 pixels, more than the limit of "
                     "268435456\"}"},
        {"huge.bmp", "{\"image\": \"huge.bmp\", \"error\": \"not_an_image\", \"message\": "
                     "\"'huge.bmp' is not a readable image: BMP files are not read (PNG, JPEG "
                     "and GIF are)\"}"},
    };
    const std::string face = "[177, 66, 271, 160]";
    std::string boxes = "{\"image\": \"good.png\", \"faces\": [" + face + "]}\n";
    WriteFile(dir_ + "/first.jsonl", boxes);
    std::string list = "good.png\n";
    for (const auto& [path, line] : bad) {
        boxes += "{\"image\": \"" + path + "\", \"faces\": [" + face + "]}\n";
        list += path + "\n";
    }
    WriteFile(dir_ + "/all.jsonl", boxes);
    WriteFile(dir_ + "/list.txt", list);

    // detect: a line for each, the good photo's with its face.
    zutest::ToolOutcome o = RunBounded("detect --list list.txt --jobs 1");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> lines = zutest::Lines(o.out);
    ASSERT_EQ(lines.size(), 1 + bad.size());
    for (size_t i = 0; i < bad.size(); ++i) {
        std::string want = bad[i].second;
        want.insert(want.find(", \"error\""), ", \"faces\": []");
        EXPECT_EQ(lines[1 + i], want);
    }

    // batch: a first run writes the good photo; a second one over the same folder adds a
    // failure line for each of the others and keeps the first run's lines and faces.
    ASSERT_EQ(RunBounded("batch --boxes first.jsonl --out ds --jobs 1").exitCode, 0);
    const std::string before = ReadFile(dir_ + "/ds/manifest.jsonl");
    const std::string faceFile = ReadFile(dir_ + "/ds/faces/good_0.png");
    ASSERT_FALSE(faceFile.empty());
    o = RunBounded("batch --boxes all.jsonl --out ds --jobs 1");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::string after = ReadFile(dir_ + "/ds/manifest.jsonl");
    ASSERT_EQ(after.compare(0, before.size(), before), 0) << after;
    std::vector<std::string> added = zutest::Lines(after.substr(before.size()));
    ASSERT_EQ(added.size(), bad.size());
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(added[i], bad[i].second);
    EXPECT_EQ(ReadFile(dir_ + "/ds/faces/good_0.png"), faceFile);
    EXPECT_TRUE(zutest::ErrLinesMatch(
        o.err,
        {Literal("zu-facepp batch: 6 photos: 5 done now (0 faces), 1 done before; 1 workers, ") +
             ".*",
         Literal("zu-facepp batch: 1 faces written; 0 no face; 3 unreadable; 2 not an image; 0 "
                 "refused by the library"),
         Literal("zu-facepp batch: unreadable: cannot read image 'fifo.png': not a regular file "
                 "(a FIFO)"),
         Literal("zu-facepp batch: unreadable: cannot read image 'zero.png': not a regular file "
                 "(a character device)"),
         Literal("zu-facepp batch: unreadable: cannot read image 'folder.png': Is a directory"),
         Literal("zu-facepp batch: not an image: image 'bomb.png': size 60000x60000 is "
                 "3600000000 pixels, more than the limit of 268435456"),
         Literal("zu-facepp batch: not an image: 'huge.bmp' is not a readable image: BMP files "
                 "are not read (PNG, JPEG and GIF are)"),
         Literal("zu-facepp batch: every face and failure: ds/manifest.jsonl")}));
}

// The read of slow.png waits (the test shim, as a read from a slow network file system
// waits) until SIGTERM reaches the reading thread; the read then fails with EINTR. The
// run ends with 130 and lists nothing for slow.png, and the next run does it.
TEST_F(PhotoInputTest, AStopDuringAReadLeavesThePhotoForTheNextRun) {
    const std::string photo = ReadFile(zutest::kSamplePhoto);
    WriteFile(dir_ + "/a.png", photo);
    WriteFile(dir_ + "/slow.png", photo);
    WriteFile(dir_ + "/c.png", photo);
    std::string boxes;
    for (const char* p : {"a.png", "slow.png", "c.png"}) {
        boxes += "{\"image\": \"" + std::string(p) + "\", \"faces\": [[177, 66, 271, 160]]}\n";
    }
    WriteFile(dir_ + "/boxes.jsonl", boxes);
    // In the background: once the shim says which thread waits, SIGTERM to that thread.
    const std::string mark = dir_ + "/reading";
    const std::string killer = "(for i in $(seq 300); do [ -s '" + mark +
                               "' ] && break; sleep 0.1; done; kill -TERM $(cat '" + mark +
                               "')) >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(killer.c_str()), 0);
    const std::string shim = "LD_PRELOAD=" ZU_EINTR_SHIM " ZU_SLOW_SUFFIX=slow.png ZU_SLOW_MARK='" +
                             mark + "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
    zutest::ToolOutcome o = RunBounded("batch --boxes boxes.jsonl --out ds --jobs 1", shim);
    EXPECT_EQ(o.exitCode, 130) << o.err;
    EXPECT_FALSE(ReadFile(mark).empty()) << "the shim did not see the read";
    // Nothing journaled for slow.png, and no manifest.jsonl: the run is not complete.
    const std::vector<std::string> lines =
        zutest::Lines(ReadFile(dir_ + "/ds/manifest.journal.jsonl"));
    EXPECT_TRUE(ReadFile(dir_ + "/ds/manifest.jsonl").empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("{\"image\": \"a.png\", \"face\": 0,", 0), 0u) << lines[0];
    EXPECT_TRUE(zutest::ErrLinesMatch(
        o.err,
        {Literal("zu-facepp batch: 3 photos: 1 done now (1 faces), 0 done before; 1 workers, ") +
             ".*",
         Literal("zu-facepp batch: 1 faces written; 0 no face; 0 unreadable; 0 not an image; 0 "
                 "refused by the library"),
         Literal("zu-facepp batch: the photos done so far: ds/manifest.journal.jsonl "
                 "(ds/manifest.jsonl is written when every photo is done)"),
         Literal("zu-facepp batch: interrupted; run the same command again to go on")}));

    o = RunBounded("batch --boxes boxes.jsonl --out ds --jobs 1");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::vector<std::string> all = zutest::Lines(ReadFile(dir_ + "/ds/manifest.jsonl"));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].rfind("{\"image\": \"slow.png\", \"face\": 0,", 0), 0u) << all[1];
    EXPECT_EQ(all[2].rfind("{\"image\": \"c.png\", \"face\": 0,", 0), 0u) << all[2];
}

}  // namespace
