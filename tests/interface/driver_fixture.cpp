/*
 * Builds what a driver test feeds in and what it compares against afterwards. A test makes a
 * handle through DriverTest, points a parameter record at an Output and a frame, runs the call,
 * and then checks pixels against ReferenceFace and log bodies against the line builders. The
 * parameter record holds raw pointers into the Output and the frame, so both must outlive the
 * call. The case tables at the end give rectangles with their expected results, worked out in
 * advance.
 */
#include "interface/driver_fixture.h"

#include <cstring>

#include "common/wrap_int.h"
#include "kernels/nv12_rgb.h"
#include "kernels/crop_resize_pad.h"
#include "kernels/rotate.h"
#include "support/test_helpers.h"

namespace zutest {

// Log lines carry this text twice, as their op field and inside most bodies, so both checks share
// one string.
const std::string kDriverOp = "NotFirstFramePreProcess";

// img points into bytes, so a copied Output would still describe the original's buffer.
Output::Output(int faces)
    : bytes(kSlot * static_cast<size_t>(faces), kSentinel),
      results(static_cast<size_t>(faces)) {
    if (!results.empty()) {  // memset on the null data() of an empty vector is undefined
        // Padding bytes get the sentinel too, which ResultUntouched relies on when it compares the
        // whole record.
        std::memset(static_cast<void*>(results.data()), kSentinel,
                    sizeof(FacePreProcessFaceResult) * results.size());
    }
    img.pData = bytes.data();
    img.dataSize = bytes.size();
}

bool Output::SlotUntouched(int i) const {
    for (size_t k = 0; k < kSlot; ++k)
        if (Slot(i)[k] != kSentinel) return false;
    return true;
}

bool Output::ResultUntouched(int i) const {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&results[static_cast<size_t>(i)]);
    for (size_t k = 0; k < sizeof(FacePreProcessFaceResult); ++k)
        if (p[k] != kSentinel) return false;
    return true;
}

FacePreProcessParams MakeParams(Nv12Frame* frame, Output* out, const std::vector<Rect>& faces,
                                int32_t roll) {
    FacePreProcessParams p;
    // Filled before the named fields are set, so any field left unset keeps 0x5C in every byte.
    std::memset(&p, 0x5C, sizeof(p));  // reserved fields hold garbage
    p.pFaceResult = out->results.data();
    // There is no bound check here: the list must fit the record's faces array.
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

std::vector<uint8_t> ReferenceFace(const Nv12Frame& f, const Rect& expand, const Rect& src,
                                   const Rect& dst, int32_t rotation, float* scaleW,
                                   float* scaleH) {
    static const float mean[3] = {127.5f, 127.5f, 127.5f};
    static const float stdv[3] = {128.0f, 128.0f, 128.0f};
    std::vector<uint8_t> canvas(ZU_FACEPP_YUV_CANVAS_BYTES), rgb(kSlot), out(kSlot);
    float sw = 0, sh = 0;
    // EXPECT, not ASSERT, because ASSERT needs a function returning void.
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
    // Byte 1000 is row 1000 / 336 = 2, column 333 % 112 = 109, channel 1.
    for (size_t k = 0; k < kSlot; ++k) {
        ASSERT_EQ(out.Slot(i)[k], expected[k])
            << "slot " << i << " row " << k / (3 * 112) << " column " << (k / 3) % 112
            << " channel " << k % 3;
    }
}

void ExpectTiming(const LogLine& l, const std::string& label) {
    EXPECT_EQ(l.prio, 4);
    EXPECT_EQ(l.level, "I");
    EXPECT_EQ(l.op, kDriverOp);
    EXPECT_GT(l.line, 0);
    const std::string head = TimingHead(label);
    EXPECT_EQ(l.body.substr(0, head.size()), head);
    // Long enough for the head and the " ms\n" ending without overlap; the time between them is
    // not checked.
    ASSERT_GE(l.body.size(), head.size() + 4);
    EXPECT_EQ(l.body.substr(l.body.size() - 4), " ms\n");
}

std::string RectLine(const std::string& prefix, const Rect& r) {
    return prefix + " " + kDriverOp + " input parms rect is out of src img! rect = [ left:" +
           std::to_string(r.left) + ", top:" + std::to_string(r.top) + ", right:" +
           std::to_string(r.right) + ", bottom:" + std::to_string(r.bottom) +
           " ] rectWidth=" + std::to_string(zu::WrapExtent(r.left, r.right)) +
           ", rectHeight=" + std::to_string(zu::WrapExtent(r.top, r.bottom));
}

std::string ImgErrorLine(const std::string& prefix, const FacePreProcessImage& in,
                         const FacePreProcessImage& out) {
    return prefix + " " + kDriverOp + " Img error: inImg[" + Ptr(in.pData) + "] outImg[" +
           Ptr(out.pData) + "] dataSize[" + std::to_string(in.dataSize) + "] ";
}

// The scales are canvas size / rectExpand size in float: 112 / 160 is the float 0.7.
const std::vector<RectCase> kRectCases = {
    {"inside", 640, 480, {100, 100, 199, 199}, {72, 72, 231, 231}, {72, 72, 231, 231},
     {0, 0, 111, 111}, 0.7f, 0.7f},
    {"tall at left and top", 640, 480, {0, 0, 50, 300}, {-266, -92, 69, 393},
     {0, 0, 69, 393}, {88, 22, 111, 111}, 112.0f / 336.0f, 112.0f / 486.0f},
    {"right and top", 640, 480, {600, 10, 639, 60}, {590, -8, 653, 79}, {590, 0, 639, 79},
     {0, 10, 85, 109}, 112.0f / 64.0f, 112.0f / 88.0f},
    {"whole frame", 640, 480, {0, 0, 639, 479}, {-192, -144, 833, 625}, {0, 0, 639, 479},
     {20, 20, 89, 89}, 112.0f / 1026.0f, 112.0f / 770.0f},
};

// Size alone decides, not position: the face at 2000, -900 lies off the frame but is 101 x 101, so
// it passes. Columns 0 to 640 make 641, one too many for 640.
const std::vector<FaceSizeCase> kFaceSizeCases = {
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

// With 2 x 2 chroma blocks, the last column or row of an odd frame has no partner; column 640 of
// 641 is such a one.
const std::vector<OddFrameCase> kOddFrameCases = {
    {641, 481, {600, 440, 640, 480}},
    {641, 481, {0, 0, 640, 480}},
    {99, 77, {50, 40, 98, 76}},
    {3, 3, {0, 0, 2, 2}},
};

void DriverTest::MakeHandle(bool printlog) {
    InitArgs init;
    // Set before the init call, since the switches are read when the handle is made. The clear
    // below drops the lines init itself logged.
    props.Set("vendor.zuFacePreprocess.printlog", printlog ? "1" : "0");
    ASSERT_EQ(FacePreprocessInit(&handle, &init.params, 32), 0);
    log.Clear();
}

void DriverTest::TearDown() {
    // The handle is still null in tests that never made one.
    if (handle != nullptr) FacePreprocessDeInit(&handle);
}

}  // namespace zutest
