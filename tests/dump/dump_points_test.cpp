// The dump points of NotFirstFramePreProcess: the files of a frame and their names and
// pictures, the "Input Dump" lines, the same results as without dumps, a missing dump
// folder, a call stopped at a bad face, and what D1 and D2 read.
//
// The dump folder is taken when the library is loaded, so ctest runs this binary with
// ZU_DUMP_DIR naming a folder of the build tree (tests/CMakeLists.txt); each test makes it
// afresh and removes it at the end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"
#include "dump/bmp_writer.h"
#include "dump/dump_files.h"
#include "dump/dump_points.h"
#include "interface/driver_fixture.h"
#include "interface/face_crop.h"
#include "kernels/crop_resize_pad.h"
#include "kernels/nv12_rgb.h"
#include "kernels/rotate.h"
#include "support/scratch_dir.h"
#include "support/test_helpers.h"

namespace {

using zutest::ExpectLogLine;
using zutest::kDriverOp;
using zutest::ListDir;
using zutest::LogLine;
using zutest::Nv12Frame;
using zutest::Output;
using zutest::ReadAll;

// The dump folder without its final slash.
std::string Folder() { return zu::dumpDir.substr(0, zu::dumpDir.size() - 1); }

class DumpPoints : public ::testing::Test {
 protected:
    zutest::ScopedProperties props;
    zutest::LogCapture log;
    algoHandle* on = nullptr;   // dumpimg on
    algoHandle* off = nullptr;  // dumpimg off
    std::vector<LogLine> offLines;  // the lines of RunBoth's call with dumpimg off

    void SetUp() override {
        const char* env = std::getenv("ZU_DUMP_DIR");
        if (env == nullptr || *env == '\0') {
            GTEST_SKIP() << "needs ZU_DUMP_DIR at load (ctest sets it)";
        }
        const std::string folder = Folder();
        mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0755);
        mkdir(folder.c_str(), 0755);
        zutest::ClearDir(folder);
        zutest::InitArgs init;
        props.Set("vendor.zuFacePreprocess.dumpimg", "1");
        ASSERT_EQ(FacePreprocessInit(&on, &init.params, 32), 0);
        props.Set("vendor.zuFacePreprocess.dumpimg", "0");
        ASSERT_EQ(FacePreprocessInit(&off, &init.params, 32), 0);
        log.Clear();
    }
    void TearDown() override {
        if (on != nullptr) FacePreprocessDeInit(&on);
        if (off != nullptr) FacePreprocessDeInit(&off);
        if (!zu::dumpDir.empty()) {
            zutest::ClearDir(Folder());
            rmdir(Folder().c_str());
        }
    }

    // The call on both handles: same result, output slots and result records. The log
    // holds the lines of the call with dumps afterwards.
    int32_t RunBoth(Nv12Frame* frame, const std::vector<Rect>& faces, int32_t roll,
                    int64_t frameId, Output* outOn) {
        Output outOff(std::max(1, static_cast<int>(faces.size())));
        FacePreProcessParams pOff = zutest::MakeParams(frame, &outOff, faces, roll);
        FacePreProcessParams pOn = zutest::MakeParams(frame, outOn, faces, roll);
        pOff.frameID = pOn.frameID = frameId;
        log.Clear();
        const int32_t rOff = NotFirstFramePreProcess(off, &pOff, 336);
        EXPECT_TRUE(ListDir(Folder()).empty()) << "dumps with dumpimg off";
        offLines = log.Lines();
        log.Clear();
        const int32_t rOn = NotFirstFramePreProcess(on, &pOn, 336);
        EXPECT_EQ(rOn, rOff);
        EXPECT_EQ(outOn->bytes, outOff.bytes);
        EXPECT_EQ(0, std::memcmp(outOn->results.data(), outOff.results.data(),
                                 sizeof(FacePreProcessFaceResult) * faces.size()));
        return rOn;
    }
};

// The one file of the folder named label + time tag + tail ("_w.._h.._reqId...bmp").
std::string FindBmp(const std::vector<std::string>& names, const std::string& label, int32_t w,
                    int32_t h, int64_t frameId) {
    const std::string tail = "_w" + std::to_string(w) + "_h" + std::to_string(h) + "_reqId" +
                             std::to_string(static_cast<uint64_t>(frameId)) + ".bmp";
    std::string found;
    for (const std::string& n : names) {
        if (n.size() == label.size() + 15 + tail.size() && n.compare(0, label.size(), label) == 0 &&
            n.compare(label.size() + 15, std::string::npos, tail) == 0 &&
            n[label.size() + 4] == '_' && n[label.size() + 11] == '_') {
            EXPECT_TRUE(found.empty()) << "two files for " << label;
            found = n;
        }
    }
    EXPECT_FALSE(found.empty()) << "no " << label << "<time>" << tail;
    return found;
}

// R, G, B of a BMP file, top row first.
std::vector<uint8_t> BmpPixels(const std::string& name, int32_t w, int32_t h) {
    const std::vector<uint8_t> f = ReadAll(zu::dumpDir + name);
    const size_t rowSize = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> rgb;
    if (f.size() != 54 + rowSize * static_cast<size_t>(h)) {
        ADD_FAILURE() << name << " holds " << f.size() << " bytes";
        return rgb;
    }
    for (int32_t y = h - 1; y >= 0; --y) {
        const uint8_t* row = f.data() + 54 + rowSize * static_cast<size_t>(y);
        for (int32_t x = 0; x < w; ++x) {
            rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
        }
    }
    return rgb;
}

std::vector<uint8_t> DumpRgb(const uint8_t* nv12, int32_t w, int32_t h) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    zu::CvtNV12ToRGB(nv12, rgb.data(), w, h);
    return rgb;
}

// The canvas of a face, cropped by hand.
std::vector<uint8_t> Canvas(const Nv12Frame& f, const Rect& face) {
    const zu::FaceCrop c = zu::DeriveFaceCrop(face, f.img.width, f.img.height);
    std::vector<uint8_t> canvas(ZU_FACEPP_YUV_CANVAS_BYTES);
    float sw = 0, sh = 0;
    EXPECT_EQ(zu::CropResizeAndPad(f.img.pData, f.img.width, f.img.height, f.img.strideWidth,
                                   canvas.data(), 112, 112, &c.rectExpand, &c.rectSrcCrop,
                                   &c.rectDstCrop, &sw, &sh),
              0);
    return canvas;
}

std::string FrameLine(const std::string& prefix, int64_t id, int32_t faceNum,
                      const FacePreProcessImage& in, int32_t roll) {
    return prefix + "Facepreprocess Input Dump,frameID:" + std::to_string(id) +
           ", faceNum:" + std::to_string(faceNum) + ", witdh:" + std::to_string(in.width) +
           ", height:" + std::to_string(in.height) +
           ", strideWidth:" + std::to_string(in.strideWidth) +
           ", strideHeight:" + std::to_string(in.strideHeight) +
           ", faceRoll:" + std::to_string(roll);
}

std::string FaceLine(const std::string& prefix, int i, const Rect& r) {
    return prefix + "Facepreprocess Input Dump,faceId:" + std::to_string(i) + ", faceRect:(" +
           std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom) + ")";
}

const std::vector<Rect> kFaces = {{20, 20, 80, 90}, {100, 10, 180, 100}, {-10, 50, 40, 119}};

// One ".yuv" and 1 + 3 x faces pictures, with their names, contents and lines; the call
// computes and returns the same as without dumps.
TEST_F(DumpPoints, FilesOfAFrame) {
    const struct {
        int32_t stride;
        int64_t frameId;
        int32_t roll;
        size_t faces;
    } cases[] = {
        {640, 0, 0, 3}, {641, 4294967296, 1, 3}, {644, -1, 2, 1}, {200, 2147483648, 3, 2},
        {640, 7, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("stride " + std::to_string(c.stride) + ", frameID " +
                     std::to_string(c.frameId));
        zutest::ClearDir(Folder());
        log.Clear();
        Nv12Frame frame(200, 120, c.stride, 120, 0, static_cast<uint32_t>(c.stride));
        const std::vector<Rect> faces(kFaces.begin(), kFaces.begin() + c.faces);
        Output out(std::max(1, static_cast<int>(c.faces)));  // a frame needs an output buffer
        ASSERT_EQ(RunBoth(&frame, faces, c.roll, c.frameId, &out), 0);
        EXPECT_TRUE(offLines.empty());

        const std::string prefix = c.stride > 640 ? "PP_DVQ_" : "";
        const auto names = ListDir(Folder());
        ASSERT_EQ(names.size(), 2 + 3 * c.faces);
        const std::string raw =
            prefix + "facePreprocessIn_frameID_" + std::to_string(c.frameId) + ".yuv";
        EXPECT_EQ(ReadAll(zu::dumpDir + raw), frame.data) << raw;

        const std::string in =
            FindBmp(names, prefix + "001_InImage_Yuv_faceId_", c.stride, 120, c.frameId);
        EXPECT_EQ(BmpPixels(in, c.stride, 120), DumpRgb(frame.data.data(), c.stride, 120));
        for (size_t i = 0; i < c.faces; ++i) {
            const std::string idx = std::to_string(i);
            const std::string resized = FindBmp(
                names, prefix + "003_Resized_Yuv_faceIdx" + idx + "__faceId_", 112, 112, c.frameId);
            const std::string converted = FindBmp(
                names, prefix + "004_Quantted_RGBU8_faceIdx" + idx + "_", 112, 112, c.frameId);
            const std::string rotated = FindBmp(
                names, prefix + "005_Rotated_RGBU8_faceIdx" + idx + "_", 112, 112, c.frameId);
            const std::vector<uint8_t> canvas = Canvas(frame, faces[i]);
            EXPECT_EQ(BmpPixels(resized, 112, 112), DumpRgb(canvas.data(), 112, 112));
            const std::vector<uint8_t> face = BmpPixels(converted, 112, 112);
            ASSERT_EQ(face.size(), zutest::kSlot);
            std::vector<uint8_t> turned(zutest::kSlot);
            zu::RotateRGBU8(c.roll * 90, face.data(), 112, 112, 112, turned.data());
            EXPECT_EQ(turned, out.SlotCopy(static_cast<int>(i))) << "face " << i;
            EXPECT_EQ(BmpPixels(rotated, 112, 112), out.SlotCopy(static_cast<int>(i)));
        }

        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 2 + c.faces);
        EXPECT_EQ(lines[0].op, "WriteFile");
        EXPECT_EQ(lines[0].body, "save file: " + zu::dumpDir + raw + " success!\n");
        ExpectLogLine(
            lines[1], "I", kDriverOp,
            FrameLine(prefix, c.frameId, static_cast<int32_t>(c.faces), frame.img, c.roll));
        for (size_t i = 0; i < c.faces; ++i) {
            ExpectLogLine(lines[2 + i], "I", kDriverOp,
                          FaceLine(prefix, static_cast<int>(i), faces[i]));
        }
    }
}

// No folder: every dump fails with its line, the call goes on unchanged.
TEST_F(DumpPoints, MissingFolder) {
    rmdir(Folder().c_str());
    Nv12Frame frame(200, 120, 660, 120);
    const std::vector<Rect> faces(kFaces.begin(), kFaces.begin() + 2);
    Output out(2);
    EXPECT_EQ(RunBoth(&frame, faces, 1, 42, &out), 0);
    EXPECT_FALSE(zutest::Exists(Folder()));

    const std::string raw = zu::dumpDir + "PP_DVQ_facePreprocessIn_frameID_42.yuv";
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u + 3 + 7);
    EXPECT_EQ(lines[0].op, "WriteFile");
    EXPECT_EQ(lines[0].prio, 6);
    EXPECT_EQ(lines[0].body,
              "WriteFile " + std::to_string(lines[0].line) + " : Write " + raw + " Failed!\n");
    ExpectLogLine(lines[1], "E", kDriverOp, "WriteFile fail:" + raw);
    ExpectLogLine(lines[2], "I", kDriverOp, FrameLine("PP_DVQ_", 42, 2, frame.img, 1));
    const std::vector<std::string> labels = {
        "001_InImage_Yuv_faceId_",       "003_Resized_Yuv_faceIdx0__faceId_",
        "004_Quantted_RGBU8_faceIdx0_", "005_Rotated_RGBU8_faceIdx0_",
        "003_Resized_Yuv_faceIdx1__faceId_", "004_Quantted_RGBU8_faceIdx1_",
        "005_Rotated_RGBU8_faceIdx1_"};
    for (size_t k = 0; k < labels.size(); ++k) {
        const LogLine& l = lines[5 + k];
        EXPECT_EQ(l.op, "SaveBMPfile");
        EXPECT_EQ(l.prio, 6);
        const std::string head = "save_bmp_image() create the bmp file error! " + zu::dumpDir +
                                 "PP_DVQ_" + labels[k];
        EXPECT_EQ(l.body.compare(0, head.size(), head), 0) << l.body;
    }
}

// Faces after a bad one are neither processed nor dumped; a handle without working buffer
// has made D1 only.
TEST_F(DumpPoints, CallsThatStop) {
    Nv12Frame frame(200, 120, 200, 120);
    const std::vector<Rect> faces = {kFaces[0], {50, 50, 50, 90}, kFaces[1]};
    Output out(3);
    EXPECT_EQ(RunBoth(&frame, faces, 0, 9, &out), ZU_FACEPP_BAD_FACE_RECT);
    ASSERT_EQ(offLines.size(), 1u);
    ASSERT_EQ(log.Lines().size(), 6u);  // saved, frame, three faces, then the same error
    EXPECT_EQ(log.Lines().back().body, offLines[0].body);
    auto names = ListDir(Folder());
    EXPECT_EQ(names.size(), 5u);
    FindBmp(names, "005_Rotated_RGBU8_faceIdx0_", 112, 112, 9);
    for (const std::string& n : names) EXPECT_EQ(n.find("faceIdx1"), std::string::npos) << n;

    zutest::ClearDir(Folder());
    log.Clear();
    uint8_t* const work = on->pYUVResize;
    on->pYUVResize = nullptr;
    FacePreProcessParams p = zutest::MakeParams(&frame, &out, {kFaces[0]});
    EXPECT_EQ(NotFirstFramePreProcess(on, &p, 336), ZU_FACEPP_BAD_ARGUMENT);
    on->pYUVResize = work;
    EXPECT_EQ(ListDir(Folder()), std::vector<std::string>{"facePreprocessIn_frameID_42.yuv"});
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3].body, kDriverOp + " input algoHandle params is NULL, error! \n");
}

// D1 reads at most the ten face entries, and a dataSize that does not fit 32 bits is
// refused rather than narrowed (2^32 + 16 would otherwise become 16).
TEST_F(DumpPoints, InputFrameReadsOnlyWhatItMay) {
    Nv12Frame frame(8, 4, 8, 4);  // 48 bytes
    Output out(1);
    FacePreProcessParams p = zutest::MakeParams(&frame, &out, {});
    for (int i = 0; i < ZU_FACEPP_MAX_FACES; ++i) p.faces[i].faceRect = {i, i, i + 3, i + 3};
    const struct {
        int32_t faceNum;
        size_t faceLines;
    } counts[] = {{11, 10}, {INT32_MAX, 10}, {10, 10}, {3, 3}, {0, 0}, {-4, 0}};
    for (const auto& c : counts) {
        log.Clear();
        p.faceNum = c.faceNum;
        zu::DumpInputFrame("", p, frame.img);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 2 + c.faceLines) << c.faceNum;
        for (size_t i = 0; i < c.faceLines; ++i) {
            ExpectLogLine(lines[2 + i], "I", kDriverOp,
                          FaceLine("", static_cast<int>(i), p.faces[i].faceRect));
        }
    }

    zutest::ClearDir(Folder());
    for (uint64_t size : {uint64_t{2147483648u}, uint64_t{4294967296u} + 16, UINT64_MAX}) {
        log.Clear();
        FacePreProcessImage big = frame.img;  // 48 bytes behind pData, whatever it says
        big.dataSize = size;
        p.faceNum = 0;
        zu::DumpInputFrame("PP_DVQ_", p, big);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].op, "WriteFile");
        EXPECT_EQ(lines[0].body,
                  "WriteFile " + std::to_string(lines[0].line) + " : input parm error!\n");
        ExpectLogLine(lines[1], "E", kDriverOp,
                      "WriteFile fail:" + zu::dumpDir + "PP_DVQ_facePreprocessIn_frameID_42.yuv");
        EXPECT_TRUE(ListDir(Folder()).empty());
    }
}

// D2 reads the frame as strideWidth x height with its chroma strideWidth x height bytes on,
// never past dataSize: 7 x 5 with an odd width and height held in exactly
// 7 x 5 x 3 / 2 = 52 bytes has two of its three chroma rows, so the last luma row takes
// the second one.
TEST_F(DumpPoints, InputPictureStaysInsideTheFrame) {
    Nv12Frame frame(5, 5, 7, 5);
    ASSERT_EQ(frame.data.size(), 52u);
    Output out(1);
    EXPECT_EQ(RunBoth(&frame, {}, 0, 3, &out), 0);
    std::vector<uint8_t> whole(frame.data.begin(), frame.data.begin() + 49);
    whole.insert(whole.end(), frame.data.begin() + 42, frame.data.begin() + 49);
    const auto names = ListDir(Folder());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(BmpPixels(FindBmp(names, "001_InImage_Yuv_faceId_", 7, 5, 3), 7, 5),
              DumpRgb(whole.data(), 7, 5));
}

}  // namespace
