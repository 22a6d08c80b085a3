// NotFirstFramePreProcess: rectangles, result records and output slots against the kernels
// run by hand, size and image tests, rotation, partial results, exact log lines with their
// priorities, trace pairing, and the unsafe inputs the driver refuses.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"
#include "interface/driver.h"
#include "interface/face_geometry.h"
#include "interface/handle.h"
#include "kernels/nv12_rgb.h"
#include "kernels/crop_resize_pad.h"
#include "kernels/rotate.h"
#include "support/host_capture.h"
#include "support/test_helpers.h"
#include "common/wrap_int.h"

// Rect lives in the global namespace, so its test operators do too (found by lookup).
inline bool operator==(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

using zutest::LogCapture;
using zutest::LogLine;
using zutest::ScopedProperties;
using zutest::TraceCapture;
using zu::WrapExtent;

constexpr uint8_t kSentinel = 0xA7;
constexpr size_t kSlot = ZU_FACEPP_RGB_FACE_BYTES;
const std::string kOp = "NotFirstFramePreProcess";

using zutest::Ptr;
using zutest::TimingHead;

// An NV12 frame of random bytes held in exactly dataSize bytes.
struct Frame {
    std::vector<uint8_t> data;
    FacePreProcessImage img{};
    Frame(int32_t w, int32_t h, int32_t sw, int32_t sh, int64_t sizeDelta = 0, uint32_t seed = 1) {
        const uint64_t size = static_cast<uint64_t>(static_cast<int64_t>(
            static_cast<uint64_t>(static_cast<uint32_t>(sw) * static_cast<uint32_t>(sh) * 3u >> 1) +
            sizeDelta));
        data.resize(size);
        std::mt19937 rng(seed);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        img.pData = data.empty() ? nullptr : data.data();
        img.dataSize = size;
        img.width = w;
        img.height = h;
        img.strideWidth = sw;
        img.strideHeight = sh;
    }
};

// Output slots and result records, pre-filled with a sentinel.
struct Output {
    std::vector<uint8_t> bytes;
    std::vector<FacePreProcessFaceResult> results;
    FacePreProcessImage img{};
    explicit Output(int faces) : bytes(kSlot * faces, kSentinel), results(faces) {
        std::memset(results.data(), kSentinel, sizeof(FacePreProcessFaceResult) * faces);
        img.pData = bytes.data();
        img.dataSize = bytes.size();
    }
    const uint8_t* Slot(int i) const { return bytes.data() + kSlot * i; }
    bool SlotUntouched(int i) const {
        for (size_t k = 0; k < kSlot; ++k)
            if (Slot(i)[k] != kSentinel) return false;
        return true;
    }
    bool ResultUntouched(int i) const {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&results[i]);
        for (size_t k = 0; k < sizeof(FacePreProcessFaceResult); ++k)
            if (p[k] != kSentinel) return false;
        return true;
    }
};

FacePreProcessParams MakeParams(Frame* frame, Output* out, const std::vector<Rect>& faces,
                                int32_t roll = 0) {
    FacePreProcessParams p;
    std::memset(&p, 0x5C, sizeof(p));  // reserved fields hold garbage
    p.pFaceResult = out->results.data();
    for (size_t i = 0; i < faces.size(); ++i) {
        p.faces[i].faceTag = 0xF00D0000u + static_cast<uint32_t>(i);
        p.faces[i].faceRect = faces[i];
    }
    p.outImg = &out->img;
    p.inImg = &frame->img;
    p.faceRoll = roll;
    p.faceNum = static_cast<int32_t>(faces.size());
    p.frameID = 42;
    return p;
}

// The face the driver must produce, made by running the kernels by hand (scalar twin of
// the conversion) with the given rectangles.
std::vector<uint8_t> ReferenceFace(const Frame& f, const Rect& expand, const Rect& src,
                                   const Rect& dst, int32_t rotation, float* scaleW = nullptr,
                                   float* scaleH = nullptr) {
    static const float mean[3] = {127.5f, 127.5f, 127.5f};
    static const float stdv[3] = {128.0f, 128.0f, 128.0f};
    std::vector<uint8_t> canvas(ZU_FACEPP_YUV_CANVAS_BYTES), rgb(kSlot), out(kSlot);
    float sw = 0, sh = 0;
    EXPECT_EQ(zu::CropResizeAndPad(f.img.pData, f.img.width, f.img.height, f.img.strideWidth,
                                   canvas.data(), 112, 112, &expand, &src, &dst, &sw, &sh),
              0);
    zu::CvtNV12ToRGBNormQuantScalar(canvas.data(), rgb.data(), 112, 112, mean, stdv, 0, -1.0f,
                                    1.9921875f, 255.0f);
    zu::RotateRGBU8(rotation, rgb.data(), 112, 112, 112, out.data());
    if (scaleW) *scaleW = sw;
    if (scaleH) *scaleH = sh;
    return out;
}

void ExpectSlotEq(const Output& out, int i, const std::vector<uint8_t>& expected) {
    for (size_t k = 0; k < kSlot; ++k) {
        ASSERT_EQ(out.Slot(i)[k], expected[k])
            << "slot " << i << " row " << k / (3 * 112) << " column " << (k / 3) % 112
            << " channel " << k % 3;
    }
}

void ExpectLine(const LogLine& l, const char* level, const std::string& body) {
    EXPECT_EQ(l.tag, "FacePreProcess");
    EXPECT_EQ(l.level, level);
    EXPECT_EQ(l.prio, std::string(level) == "E" ? 6 : 4);
    EXPECT_EQ(l.op, kOp);
    EXPECT_GT(l.line, 0);
    EXPECT_EQ(l.body, body);
}

void ExpectTiming(const LogLine& l, const std::string& label) {
    EXPECT_EQ(l.prio, 4);
    EXPECT_EQ(l.level, "I");
    EXPECT_EQ(l.op, kOp);
    EXPECT_GT(l.line, 0);
    const std::string head = TimingHead(label);
    EXPECT_EQ(l.body.substr(0, head.size()), head);
    ASSERT_GE(l.body.size(), head.size() + 4);
    EXPECT_EQ(l.body.substr(l.body.size() - 4), " ms\n");
}

std::string RectLine(const std::string& prefix, const Rect& r) {
    return prefix + " " + kOp + " input parms rect is out of src img! rect = [ left:" +
           std::to_string(r.left) + ", top:" + std::to_string(r.top) + ", right:" +
           std::to_string(r.right) + ", bottom:" + std::to_string(r.bottom) +
           " ] rectWidth=" + std::to_string(WrapExtent(r.left, r.right)) +
           ", rectHeight=" + std::to_string(WrapExtent(r.top, r.bottom));
}

std::string ImgErrorLine(const std::string& prefix, const FacePreProcessImage& in,
                         const FacePreProcessImage& out) {
    return prefix + " " + kOp + " Img error: inImg[" + Ptr(in.pData) + "] outImg[" +
           Ptr(out.pData) + "] dataSize[" + std::to_string(in.dataSize) + "] ";
}

class Driver : public ::testing::Test {
 protected:
    ScopedProperties props;
    LogCapture log;
    algoHandle* handle = nullptr;

    void MakeHandle(bool printlog) {
        zutest::InitArgs init;
        props.Set("vendor.zuFacePreprocess.printlog", printlog ? "1" : "0");
        ASSERT_EQ(FacePreprocessInit(&handle, &init.params, 32), 0);
        log.Clear();
    }
    int32_t Run(FacePreProcessParams* p, uint64_t size = 336) {
        return NotFirstFramePreProcess(handle, p, size);
    }
    void TearDown() override {
        if (handle != nullptr) FacePreprocessDeInit(&handle);
    }
};

// ---- Rectangles, records and slots ---------------------------------------------------

struct RectCase {
    const char* name;
    int32_t w, h;
    Rect face, expand, src, dst;
};

const RectCase kRectCases[] = {
    {"inside", 640, 480, {100, 100, 199, 199}, {72, 72, 231, 231}, {72, 72, 231, 231},
     {0, 0, 111, 111}},
    {"tall at left and top", 640, 480, {0, 0, 50, 300}, {-266, -92, 69, 393},
     {0, 0, 69, 393}, {88, 22, 111, 111}},
    {"right and top", 640, 480, {600, 10, 639, 60}, {590, -8, 653, 79}, {590, 0, 639, 79},
     {0, 10, 85, 109}},
    {"whole frame", 640, 480, {0, 0, 639, 479}, {-192, -144, 833, 625}, {0, 0, 639, 479},
     {20, 20, 89, 89}},
};

TEST_F(Driver, RectangleExamples) {
    MakeHandle(true);
    for (const RectCase& c : kRectCases) {
        SCOPED_TRACE(c.name);
        const zu::FaceCrop crop = zu::DeriveFaceCrop(c.face, c.w, c.h);
        EXPECT_EQ(crop.rectExpand, c.expand);
        EXPECT_EQ(crop.rectSrcCrop, c.src);
        EXPECT_EQ(crop.rectDstCrop, c.dst);

        Frame frame(c.w, c.h, c.w, c.h);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {c.face});
        log.Clear();
        ASSERT_EQ(Run(&p), 0);
        float sw = 0, sh = 0;
        ExpectSlotEq(out, 0, ReferenceFace(frame, c.expand, c.src, c.dst, 0, &sw, &sh));
        const FacePreProcessFaceResult& r = out.results[0];
        EXPECT_EQ(r.scaleW, 112.0f / static_cast<float>(c.expand.right - c.expand.left + 1));
        EXPECT_EQ(r.scaleH, 112.0f / static_cast<float>(c.expand.bottom - c.expand.top + 1));
        EXPECT_EQ(r.scaleW, sw);
        EXPECT_EQ(r.scaleH, sh);
        EXPECT_EQ(r.faceTag, 0xF00D0000u);
        EXPECT_EQ(r.rectExpand, c.expand);

        char dstLine[256];
        std::snprintf(dstLine, sizeof(dstLine),
                      " %s rectDstCrop[ left:%d, top:%d, right:%d, bottom:%d ] scaleW=%f, scaleH=%f",
                      kOp.c_str(), c.dst.left, c.dst.top, c.dst.right, c.dst.bottom,
                      static_cast<double>(r.scaleW), static_cast<double>(r.scaleH));
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 5u);
        ExpectLine(lines[1], "I", dstLine);
    }
    EXPECT_EQ(112.0f / 160.0f, 0.7f);
}

TEST_F(Driver, PrintlogLinesInOrder) {
    MakeHandle(true);
    Frame frame(640, 480, 640, 480);
    Output out(2);
    FacePreProcessParams p = MakeParams(&frame, &out, {{100, 100, 199, 199}, {0, 0, 639, 479}}, 3);
    ASSERT_EQ(Run(&p), 0);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 8u);
    ExpectLine(lines[0], "I",
               " " + kOp + " in w=640, h=480, stride=640, format=1, faceId=1, rotation=270");
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(lines[1 + 3 * f].body.find(" " + kOp + " rectDstCrop[ left:"), 0u);
        ExpectTiming(lines[2 + 3 * f], "_ResizeUcharNV12OrNV21");
        ExpectTiming(lines[3 + 3 * f], "_ConvertNV12ToRgbNEONFastFloat");
    }
    ExpectTiming(lines[7], "__NotFirstFrameOtherAlgoPrecess");
}

TEST_F(Driver, SilentWithoutPrintlog) {
    MakeHandle(false);
    Frame frame(640, 480, 640, 480);
    Output out(1);
    FacePreProcessParams p = MakeParams(&frame, &out, {{100, 100, 199, 199}});
    ASSERT_EQ(Run(&p), 0);
    EXPECT_FALSE(out.SlotUntouched(0));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Driver, WidePrefixInLines) {
    MakeHandle(true);
    struct Case {
        int32_t stride;
        const char* prefix;
    } cases[] = {{640, ""}, {641, "PP_DVQ_"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stride);
        Frame frame(640, 480, c.stride, 480);
        Output out(2);
        const Rect bad{5, 5, 5, 50};
        FacePreProcessParams p = MakeParams(&frame, &out, {{100, 100, 199, 199}, bad});
        log.Clear();
        ASSERT_EQ(Run(&p), 3);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 5u);
        ExpectLine(lines[0], "I",
                   std::string(c.prefix) + " " + kOp + " in w=640, h=480, stride=" +
                       std::to_string(c.stride) + ", format=1, faceId=1, rotation=0");
        EXPECT_EQ(lines[1].body.find(std::string(c.prefix) + " " + kOp + " rectDstCrop["), 0u);
        ExpectLine(lines[4], "E", RectLine(c.prefix, bad));

        frame.img.dataSize -= 1;
        log.Clear();
        ASSERT_EQ(Run(&p), 1);
        ASSERT_EQ(log.Lines().size(), 1u);
        ExpectLine(log.Lines()[0], "E", ImgErrorLine(c.prefix, frame.img, out.img));
    }
    EXPECT_STREQ(zu::WideFramePrefix(-1), "PP_DVQ_");  // unsigned comparison
}

// ---- Size test --------------------------------------------------------------------------

TEST_F(Driver, FaceSizeBoundaries) {
    MakeHandle(false);
    struct Case {
        const char* name;
        Rect face;
        int32_t result;
    } cases[] = {
        {"one pixel wide", {10, 10, 10, 60}, 3},
        {"one pixel high", {10, 10, 60, 10}, 3},
        {"two pixels wide", {10, 10, 11, 60}, 0},
        {"frame wide", {0, 10, 639, 60}, 0},
        {"one wider than the frame", {0, 10, 640, 60}, 3},
        {"frame high", {10, 0, 60, 479}, 0},
        {"one higher than the frame", {10, 0, 60, 480}, 3},
        {"reversed", {60, 10, 10, 60}, 3},
        {"outside the frame", {2000, -900, 2100, -800}, 0},
        {"width wraps to negative", {INT32_MIN, 0, INT32_MAX, 10}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zu::FaceFitsFrame(c.face, 640, 480), c.result == 0);
        Frame frame(640, 480, 640, 480);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {c.face});
        log.Clear();
        ASSERT_EQ(Run(&p), c.result);
        if (c.result == 3) {
            EXPECT_TRUE(out.SlotUntouched(0));
            EXPECT_TRUE(out.ResultUntouched(0));
            ASSERT_EQ(log.Lines().size(), 1u);
            ExpectLine(log.Lines()[0], "E", RectLine("", c.face));
        } else {
            EXPECT_FALSE(out.SlotUntouched(0));
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST_F(Driver, FaceOutsideFrameIsAllPadding) {
    MakeHandle(false);
    Frame frame(640, 480, 640, 480);
    Output out(3);
    FacePreProcessParams p = MakeParams(
        &frame, &out, {{2000, 100, 2100, 200}, {-500, -400, -400, -300}, {100, 3000, 200, 3100}});
    ASSERT_EQ(Run(&p), 0);
    // Black canvas (Y 16, UV 128) converts to 0, 0, 0.
    for (int i = 0; i < 3; ++i) {
        for (size_t k = 0; k < kSlot; ++k) ASSERT_EQ(out.Slot(i)[k], 0) << i << " " << k;
        const zu::FaceCrop crop = zu::DeriveFaceCrop(p.faces[i].faceRect, 640, 480);
        EXPECT_FALSE(zu::CropHasDestination(crop));
        EXPECT_EQ(out.results[i].rectExpand, crop.rectExpand);
    }
    // Negative right and bottom edges compare as unsigned: the frame size is the smaller.
    const zu::FaceCrop left = zu::DeriveFaceCrop(p.faces[1].faceRect, 640, 480);
    ASSERT_LT(left.rectExpand.right, 0);
    ASSERT_LT(left.rectExpand.bottom, 0);
    EXPECT_EQ(left.rectSrcCrop, (Rect{0, 0, 639, 479}));
}

// ---- Counts, rotation, partial results --------------------------------------------------

TEST_F(Driver, NoFacesWritesNothing) {
    MakeHandle(false);
    for (int32_t n : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(n);
        Frame frame(64, 48, 64, 48);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {{10, 10, 20, 20}});
        p.faceNum = n;
        ASSERT_EQ(Run(&p), 0);
        EXPECT_TRUE(out.SlotUntouched(0));
        EXPECT_TRUE(out.ResultUntouched(0));
        EXPECT_TRUE(log.Lines().empty());
    }
}

TEST_F(Driver, RollTurnsTheFace) {
    MakeHandle(false);
    Frame frame(320, 240, 336, 240);
    const Rect face{40, 30, 140, 190};
    Output plain(1);
    FacePreProcessParams p0 = MakeParams(&frame, &plain, {face}, 0);
    ASSERT_EQ(Run(&p0), 0);
    const std::vector<uint8_t> upright(plain.Slot(0), plain.Slot(0) + kSlot);
    struct Case {
        int32_t roll, angle;
    } cases[] = {{1, 90}, {2, 180}, {3, 270}, {0, 0}, {4, 0}, {-1, 0}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roll);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {face}, c.roll);
        ASSERT_EQ(Run(&p), 0);
        std::vector<uint8_t> expected(kSlot);
        zu::RotateRGBU8(c.angle, upright.data(), 112, 112, 112, expected.data());
        ExpectSlotEq(out, 0, expected);
        if (c.angle != 0) {
            EXPECT_NE(std::memcmp(out.Slot(0), upright.data(), kSlot), 0);
        }
    }
}

TEST_F(Driver, StopsAtBadFaceKeepingEarlierOnes) {
    MakeHandle(false);
    Frame frame(640, 480, 640, 480);
    Output one(1);
    FacePreProcessParams p1 = MakeParams(&frame, &one, {{100, 100, 199, 199}});
    ASSERT_EQ(Run(&p1), 0);

    Output out(3);
    FacePreProcessParams p =
        MakeParams(&frame, &out, {{100, 100, 199, 199}, {0, 0, 700, 50}, {10, 10, 50, 50}});
    ASSERT_EQ(Run(&p), 3);
    ExpectSlotEq(out, 0, std::vector<uint8_t>(one.Slot(0), one.Slot(0) + kSlot));
    EXPECT_EQ(std::memcmp(&out.results[0], &one.results[0], sizeof(FacePreProcessFaceResult)), 0);
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(out.SlotUntouched(i)) << i;
        EXPECT_TRUE(out.ResultUntouched(i)) << i;
    }
}

// Each face of a frame is worked out alone: ten faces give the same slots as ten calls.
TEST_F(Driver, TenFacesLikeTenCalls) {
    MakeHandle(false);
    Frame frame(200, 160, 208, 164);
    std::vector<Rect> faces;
    for (int i = 0; i < 10; ++i) faces.push_back({-20 + 19 * i, 5 + 9 * i, 20 + 21 * i, 60 + 8 * i});
    Output out(10);
    FacePreProcessParams p = MakeParams(&frame, &out, faces, 1);
    ASSERT_EQ(Run(&p), 0);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        Output single(1);
        FacePreProcessParams ps = MakeParams(&frame, &single, {faces[i]}, 1);
        ASSERT_EQ(Run(&ps), 0);
        ExpectSlotEq(out, i, std::vector<uint8_t>(single.Slot(0), single.Slot(0) + kSlot));
        EXPECT_EQ(out.results[i].faceTag, 0xF00D0000u + i);
        EXPECT_EQ(out.results[i].rectExpand, single.results[0].rectExpand);
    }
}

// ---- Image test and frame layout --------------------------------------------------------

TEST_F(Driver, DataSizeExactOrShort) {
    MakeHandle(false);
    for (int64_t delta : {0, -1}) {
        SCOPED_TRACE(delta);
        Frame frame(640, 480, 640, 480, delta);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {{100, 100, 199, 199}});
        log.Clear();
        ASSERT_EQ(Run(&p), delta == 0 ? 0 : 1);
        if (delta != 0) {
            EXPECT_TRUE(out.SlotUntouched(0));
            ASSERT_EQ(log.Lines().size(), 1u);
            ExpectLine(log.Lines()[0], "E", ImgErrorLine("", frame.img, out.img));
        }
    }
}

// The chroma plane is read strideWidth x height bytes after pData, whatever strideHeight.
TEST_F(Driver, ChromaFollowsHeightRows) {
    MakeHandle(false);
    Frame tall(320, 240, 320, 256);
    Frame exact(320, 240, 320, 240);
    // The same luma rows and, strideWidth x height bytes on, the same chroma rows.
    std::memcpy(exact.data.data(), tall.data.data(), exact.data.size());
    const Rect face{100, 60, 220, 200};
    Output a(1), b(1);
    FacePreProcessParams pa = MakeParams(&tall, &a, {face});
    FacePreProcessParams pb = MakeParams(&exact, &b, {face});
    ASSERT_EQ(Run(&pa), 0);
    ASSERT_EQ(Run(&pb), 0);
    ExpectSlotEq(a, 0, std::vector<uint8_t>(b.Slot(0), b.Slot(0) + kSlot));
    const zu::FaceCrop crop = zu::DeriveFaceCrop(face, 320, 240);
    ExpectSlotEq(a, 0, ReferenceFace(tall, crop.rectExpand, crop.rectSrcCrop, crop.rectDstCrop, 0));
}

TEST_F(Driver, ArgumentErrors) {
    MakeHandle(false);
    Frame frame(64, 48, 64, 48);
    Output out(1);
    FacePreProcessParams good = MakeParams(&frame, &out, {{10, 10, 30, 30}});
    struct Case {
        const char* name;
        bool nullHandle, nullParams, nullIn, nullOut, nullResults;
        uint64_t size;
        int32_t faceNum;
        bool printsImages;  // the line shows the two image pointers
    } cases[] = {
        {"size 8", false, false, false, false, false, 8, 1, false},
        {"size 335", false, false, false, false, false, 335, 1, true},
        {"size 337", false, false, false, false, false, 337, 1, true},
        {"null handle", true, false, false, false, false, 336, 1, true},
        {"null params", false, true, false, false, false, 336, 1, false},
        {"null inImg", false, false, true, false, false, 336, 1, true},
        {"null outImg", false, false, false, true, false, 336, 1, true},
        {"eleven faces", false, false, false, false, false, 336, 11, true},
        {"null result array", false, false, false, false, true, 336, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FacePreProcessParams p = good;
        if (c.nullIn) p.inImg = nullptr;
        if (c.nullOut) p.outImg = nullptr;
        if (c.nullResults) p.pFaceResult = nullptr;
        p.faceNum = c.faceNum;
        FacePreProcessParams* pp = c.nullParams ? nullptr : &p;
        algoHandle* h = c.nullHandle ? nullptr : handle;
        log.Clear();
        ASSERT_EQ(NotFirstFramePreProcess(h, pp, c.size), 1);
        EXPECT_TRUE(out.SlotUntouched(0));
        EXPECT_TRUE(out.ResultUntouched(0));
        const void* in = c.printsImages ? static_cast<const void*>(p.inImg) : nullptr;
        const void* o = c.printsImages ? static_cast<const void*>(p.outImg) : nullptr;
        ASSERT_EQ(log.Lines().size(), 1u);
        ExpectLine(log.Lines()[0], "E",
                   kOp + " input error: handle[" + Ptr(h) + "] processParam[" + Ptr(pp) +
                       "] inImg[" + Ptr(in) + "] outImg[" + Ptr(o) + "] paramSize[" +
                       std::to_string(c.size) + "] sizeof(FacePreProcessParams)[336]");
    }
}

// Frames that pass the 32-bit size test but whose geometry would let the crop read outside
// the buffer are unusable images.
TEST_F(Driver, UnsafeFramesAreImageErrors) {
    MakeHandle(false);
    struct Case {
        const char* name;
        int32_t w, h, sw, sh;
        uint64_t size;  // 0: the 32-bit announced size
    } cases[] = {
        {"zero width", 0, 48, 64, 48, 0},
        {"zero height", 64, 0, 64, 48, 0},
        {"negative width", -64, 48, 64, 48, 0},
        {"zero stride", 64, 48, 0, 48, 0},
        {"negative strides", 64, 48, -64, -48, 0},
        {"stride below width", 64, 48, 32, 48, 0},
        {"stride height below height", 64, 48, 64, 47, 0},
        {"stride height zero", 64, 48, 64, 0, 0},
        {"size test wraps", 64, 48, 65536, 65536, 4608},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(c.size != 0 ? c.size : 4608, 16);
        FacePreProcessImage in{};
        in.pData = data.data();
        in.dataSize = c.size != 0 ? c.size
                                  : (static_cast<uint32_t>(c.sw) * static_cast<uint32_t>(c.sh) * 3u) >> 1;
        if (in.dataSize > data.size()) {
            data.resize(in.dataSize);
            in.pData = data.data();
        }
        in.width = c.w;
        in.height = c.h;
        in.strideWidth = c.sw;
        in.strideHeight = c.sh;
        Output out(1);
        FacePreProcessParams p;
        std::memset(&p, 0, sizeof(p));
        p.pFaceResult = out.results.data();
        p.faces[0].faceRect = {2, 2, 20, 20};
        p.inImg = &in;
        p.outImg = &out.img;
        p.faceNum = 1;
        log.Clear();
        ASSERT_EQ(Run(&p), 1);
        EXPECT_TRUE(out.SlotUntouched(0));
        ASSERT_EQ(log.Lines().size(), 1u);
        ExpectLine(log.Lines()[0], "E",
                   ImgErrorLine(zu::WideFramePrefix(c.sw), in, out.img));
    }
}

// Odd frame sizes: the crop stops at the last even column and row, so nothing past the
// frame is read (the frame buffer below is exactly dataSize bytes).
TEST_F(Driver, OddFrameStaysInside) {
    MakeHandle(false);
    struct Case {
        int32_t w, h;
        Rect face;
    } cases[] = {
        {641, 481, {600, 440, 640, 480}},
        {641, 481, {0, 0, 640, 480}},
        {99, 77, {50, 40, 98, 76}},
        {3, 3, {0, 0, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.face);
        const zu::FaceCrop crop = zu::DeriveFaceCrop(c.face, c.w, c.h);
        EXPECT_LE(crop.rectSrcCrop.right, (c.w & ~1) - 1);
        EXPECT_LE(crop.rectSrcCrop.bottom, (c.h & ~1) - 1);
        EXPECT_TRUE(zu::CropSourceInsideFrame(crop, c.w, c.h));
        Frame frame(c.w, c.h, c.w, c.h);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {c.face});
        ASSERT_EQ(Run(&p), 0);
        ExpectSlotEq(out, 0,
                     ReferenceFace(frame, crop.rectExpand, crop.rectSrcCrop, crop.rectDstCrop, 0));
    }
    // Even sizes keep the edge as it is: AlignEven(min(edge, size)) - 1.
    EXPECT_EQ(zu::DeriveFaceCrop({600, 440, 639, 479}, 640, 480).rectSrcCrop.right, 639);
}

// Coordinates near the 32-bit limits wrap as two's complement and never make the crop
// read outside the frame.
TEST_F(Driver, ExtremeCoordinates) {
    MakeHandle(false);
    const Rect faces[] = {
        {INT32_MAX - 100, 10, INT32_MAX, 100},
        {INT32_MIN, INT32_MIN, INT32_MIN + 300, INT32_MIN + 200},
        {INT32_MAX - 639, INT32_MAX - 479, INT32_MAX, INT32_MAX},
        {INT32_MIN + 10, 0, INT32_MIN + 600, 400},
        {1 << 30, 1 << 30, (1 << 30) + 500, (1 << 30) + 300},
    };
    for (const Rect& face : faces) {
        SCOPED_TRACE(testing::Message() << face);
        Frame frame(640, 480, 640, 480);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {face});
        const int32_t result = Run(&p);
        EXPECT_TRUE(result == 0 || result == 3) << result;
        const zu::FaceCrop crop = zu::DeriveFaceCrop(face, 640, 480);
        if (zu::CropHasDestination(crop) && zu::CropSourceInsideFrame(crop, 640, 480)) {
            EXPECT_EQ(result, 0);
        }
    }
}

// ---- Handles ----------------------------------------------------------------------------

TEST_F(Driver, HandleWithoutWorkingBuffer) {
    Frame frame(64, 48, 64, 48);
    Output out(1);
    FacePreProcessParams p = MakeParams(&frame, &out, {{10, 10, 30, 30}});
    algoHandle bare;
    std::memset(&bare, 0, sizeof(bare));
    bare.printlog = 1;
    algoHandle* placeholder = zu::NewPlaceholder();  // made in bypass mode, used without
    ASSERT_NE(placeholder, nullptr);
    for (algoHandle* h : {&bare, placeholder}) {
        log.Clear();
        ASSERT_EQ(NotFirstFramePreProcess(h, &p, 336), 1);
        EXPECT_TRUE(out.SlotUntouched(0));
        ASSERT_EQ(log.Lines().size(), 1u);
        ExpectLine(log.Lines()[0], "E", kOp + " input algoHandle params is NULL, error! \n");
    }
    zu::ReleaseHandle(placeholder);
}

TEST_F(Driver, BypassReadsNothing) {
    props.Set("vendor.zuFacePreprocess.bypass", "1");
    FacePreProcessInitParams init{};
    ASSERT_EQ(FacePreprocessInit(&handle, &init, 32), 0);
    log.Clear();
    EXPECT_EQ(NotFirstFramePreProcess(handle, nullptr, 0), 0);
    ASSERT_EQ(log.Lines().size(), 1u);
    ExpectLine(log.Lines()[0], "W", "bypass facePreProcess algo.");
    FacePreprocessDeInit(&handle);
}

TEST_F(Driver, TraceSectionClosedOnEveryPath) {
    props.Set("vendor.zuFacePreprocess.tracing", "1");
    props.Set("debug.atrace.tags.enableflags", "1024");
    MakeHandle(false);
    TraceCapture trace;
    Frame frame(640, 480, 640, 480);
    Frame shortFrame(640, 480, 640, 480, -1);
    Output out(2);
    algoHandle bare;
    std::memset(&bare, 0, sizeof(bare));
    FacePreProcessParams ok = MakeParams(&frame, &out, {{100, 100, 199, 199}});
    FacePreProcessParams badRect = MakeParams(&frame, &out, {{100, 100, 199, 199}, {1, 1, 1, 1}});
    FacePreProcessParams badImg = MakeParams(&shortFrame, &out, {{100, 100, 199, 199}});
    EXPECT_EQ(NotFirstFramePreProcess(handle, &ok, 336), 0);
    EXPECT_EQ(NotFirstFramePreProcess(handle, &ok, 8), 1);
    EXPECT_EQ(NotFirstFramePreProcess(handle, &badImg, 336), 1);
    EXPECT_EQ(NotFirstFramePreProcess(&bare, &ok, 336), 1);
    EXPECT_EQ(NotFirstFramePreProcess(handle, &badRect, 336), 3);
    const auto events = trace.Events();
    ASSERT_EQ(events.size(), 10u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(events[2 * i].kind, 'B');
        EXPECT_EQ(events[2 * i].name, "PreProcess_NotFirstFrame");
        EXPECT_EQ(events[2 * i + 1].kind, 'E');
    }
}

}  // namespace
