// Shared pieces of the NotFirstFramePreProcess suites: output slots and result records
// pre-filled with a sentinel, the parameter record, the face the driver must produce
// (the kernels run by hand), the driver's log line bodies, and the worked rectangle cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"
#include "support/host_capture.h"
#include "support/log_lines.h"
#include "support/nv12_frame.h"
#include "support/rect_compare.h"

namespace zutest {

constexpr uint8_t kSentinel = 0xA7;
constexpr size_t kSlot = ZU_FACEPP_RGB_FACE_BYTES;
extern const std::string kDriverOp;  // "NotFirstFramePreProcess"

// Output slots and result records, pre-filled with a sentinel.
struct Output {
    std::vector<uint8_t> bytes;
    std::vector<FacePreProcessFaceResult> results;
    FacePreProcessImage img{};
    explicit Output(int faces);
    const uint8_t* Slot(int i) const { return bytes.data() + kSlot * static_cast<size_t>(i); }
    std::vector<uint8_t> SlotCopy(int i) const { return {Slot(i), Slot(i) + kSlot}; }
    bool SlotUntouched(int i) const;
    bool ResultUntouched(int i) const;
};

// A parameter record over the frame and the output with these faces (faceTag
// 0xF00D0000 + i), frameID 42, reserved fields holding garbage.
FacePreProcessParams MakeParams(Nv12Frame* frame, Output* out, const std::vector<Rect>& faces,
                                int32_t roll = 0);

// The face the driver must produce, made by running the kernels by hand (scalar twin of
// the conversion) with the given rectangles; the crop's scales go to scaleW / scaleH.
std::vector<uint8_t> ReferenceFace(const Nv12Frame& f, const Rect& expand, const Rect& src,
                                   const Rect& dst, int32_t rotation, float* scaleW = nullptr,
                                   float* scaleH = nullptr);

// Every byte of slot i, stopping at the first difference (row, column, channel named).
void ExpectSlotEq(const Output& out, int i, const std::vector<uint8_t>& expected);

// A timing line of the driver with this label.
void ExpectTiming(const LogLine& l, const std::string& label);

// Bodies of the driver's error lines.
std::string RectLine(const std::string& prefix, const Rect& r);
std::string ImgErrorLine(const std::string& prefix, const FacePreProcessImage& in,
                         const FacePreProcessImage& out);

// The worked rectangles of a face in a frame, with the scales of the crop.
struct RectCase {
    const char* name;
    int32_t w, h;
    Rect face, expand, src, dst;
    float scaleW, scaleH;
};
extern const std::vector<RectCase> kRectCases;

// Faces at the edges of the size test in a 640 x 480 frame, with the call's result.
struct FaceSizeCase {
    const char* name;
    Rect face;
    int32_t result;
};
extern const std::vector<FaceSizeCase> kFaceSizeCases;

// Faces in frames of odd width or height.
struct OddFrameCase {
    int32_t w, h;
    Rect face;
};
extern const std::vector<OddFrameCase> kOddFrameCases;

// Properties cleared, log captured, and a handle made with the chosen printlog switch.
class DriverTest : public ::testing::Test {
 protected:
    ScopedProperties props;
    LogCapture log;
    algoHandle* handle = nullptr;

    void MakeHandle(bool printlog);
    int32_t Run(FacePreProcessParams* p, uint64_t size = 336) {
        return NotFirstFramePreProcess(handle, p, size);
    }
    void TearDown() override;
};

}  // namespace zutest
