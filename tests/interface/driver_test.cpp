// NotFirstFramePreProcess, the per-frame sequence: result records and output slots against
// the kernels run by hand, the size and image tests, rotation, partial results, frame
// layout, coordinates at the 32-bit limits, and the trace section on every path.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "ZuFacePreprocess.h"
#include "interface/driver_fixture.h"
#include "interface/face_crop.h"
#include "kernels/rotate.h"

namespace {

using zutest::DriverTest;
using zutest::ExpectLogLine;
using zutest::ExpectSlotEq;
using zutest::kSlot;
using zutest::MakeParams;
using zutest::Nv12Frame;
using zutest::Output;
using zutest::ReferenceFace;
using zutest::TraceCapture;

// ---- Rectangles, records and slots ---------------------------------------------------

TEST_F(DriverTest, RectangleExamples) {
    MakeHandle(true);
    for (const zutest::RectCase& c : zutest::kRectCases) {
        SCOPED_TRACE(c.name);
        // The strides equal the frame size here, so these cases cover the rectangles alone; padded
        // frames come in other tests.
        Nv12Frame frame(c.w, c.h, c.w, c.h);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {c.face});
        ASSERT_EQ(Run(&p), 0);
        float sw = 0, sh = 0;
        ExpectSlotEq(out, 0, ReferenceFace(frame, c.expand, c.src, c.dst, 0, &sw, &sh));
        const FacePreProcessFaceResult& r = out.results[0];
        EXPECT_EQ(r.scaleW, c.scaleW);
        EXPECT_EQ(r.scaleH, c.scaleH);
        // Edges are inclusive, hence the + 1: an expanded rectangle from 72 to 231 is 160 columns
        // wide and gives 112 / 160 = 0.7. The factor is checked against the table, this formula
        // and the reference run, so a wrong table entry can't pass unnoticed.
        EXPECT_EQ(r.scaleW, 112.0f / static_cast<float>(c.expand.right - c.expand.left + 1));
        EXPECT_EQ(r.scaleH, 112.0f / static_cast<float>(c.expand.bottom - c.expand.top + 1));
        EXPECT_EQ(r.scaleW, sw);
        EXPECT_EQ(r.scaleH, sh);
        EXPECT_EQ(r.faceTag, 0xF00D0000u);
        EXPECT_EQ(r.rectExpand, c.expand);
    }
}

// ---- Size test --------------------------------------------------------------------------

TEST_F(DriverTest, FaceSizeBoundaries) {
    MakeHandle(false);
    for (const zutest::FaceSizeCase& c : zutest::kFaceSizeCases) {
        SCOPED_TRACE(c.name);
        Nv12Frame frame(640, 480, 640, 480);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {c.face});
        ASSERT_EQ(Run(&p), c.result);
        // A refused face must leave both its slot and its record as they were, so the size test
        // has to come before the first write to either.
        if (c.result == 3) {
            EXPECT_TRUE(out.SlotUntouched(0));
            EXPECT_TRUE(out.ResultUntouched(0));
        } else {
            // Only shows that something was written; the pixel values are compared in the tests
            // that use ReferenceFace.
            EXPECT_FALSE(out.SlotUntouched(0));
        }
    }
}

TEST_F(DriverTest, FaceOutsideFrameIsAllPadding) {
    MakeHandle(false);
    Nv12Frame frame(640, 480, 640, 480);
    Output out(3);
    // The faces lie right of, left of and above, and below the frame. Each is 101 by 101, which
    // fits a 640 by 480 frame, so lying outside is not a reason for status 3.
    FacePreProcessParams p = MakeParams(
        &frame, &out, {{2000, 100, 2100, 200}, {-500, -400, -400, -300}, {100, 3000, 200, 3100}});
    ASSERT_EQ(Run(&p), 0);
    // Black canvas (Y 16, UV 128) converts to 0, 0, 0.
    for (int i = 0; i < 3; ++i) {
        for (size_t k = 0; k < kSlot; ++k) ASSERT_EQ(out.Slot(i)[k], 0) << i << " " << k;
        const zu::FaceCrop crop = zu::DeriveFaceCrop(p.faces[i].faceRect, 640, 480);
        // The record still carries the expanded rectangle of a face that contributed no pixels.
        EXPECT_EQ(out.results[static_cast<size_t>(i)].rectExpand, crop.rectExpand);
    }
}

// ---- Counts, rotation, partial results --------------------------------------------------

TEST_F(DriverTest, NoFacesWritesNothing) {
    MakeHandle(false);
    for (int32_t n : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(n);
        Nv12Frame frame(64, 48, 64, 48);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {{10, 10, 20, 20}});
        // The face list keeps its one entry, so the count alone must stop the driver from writing.
        p.faceNum = n;
        ASSERT_EQ(Run(&p), 0);
        EXPECT_TRUE(out.SlotUntouched(0));
        EXPECT_TRUE(out.ResultUntouched(0));
        // The log is not cleared between rounds, so a line from an earlier count would fail here
        // too.
        EXPECT_TRUE(log.Lines().empty());
    }
}

TEST_F(DriverTest, RollTurnsTheFace) {
    MakeHandle(false);
    Nv12Frame frame(320, 240, 336, 240);
    // The face is 101 by 161 and the frame has 16 bytes of row padding, so the upright slot comes
    // from a crop that is not square and a stride that is not the width.
    const Rect face{40, 30, 140, 190};
    Output plain(1);
    FacePreProcessParams p0 = MakeParams(&frame, &plain, {face}, 0);
    ASSERT_EQ(Run(&p0), 0);
    const std::vector<uint8_t> upright = plain.SlotCopy(0);
    struct Case {
        // Only rolls 1 to 3 turn the face. Other values are not reduced modulo 4: 5 gives the
        // upright face, not the 90 degrees of 1.
        int32_t roll, angle;
    } cases[] = {{1, 90}, {2, 180}, {3, 270}, {0, 0}, {4, 0}, {-1, 0}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roll);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {face}, c.roll);
        ASSERT_EQ(Run(&p), 0);
        std::vector<uint8_t> expected(kSlot);
        // The expected slot is the finished roll 0 slot turned by the kernel, so rotation must be
        // the last step and must not change the crop or the scaling.
        zu::RotateRGBU8(c.angle, upright.data(), 112, 112, 112, expected.data());
        ExpectSlotEq(out, 0, expected);
        if (c.angle != 0) {
            // Guards the test itself: if the upright face looked the same after a turn, a driver
            // that ignored the roll would pass.
            EXPECT_NE(std::memcmp(out.Slot(0), upright.data(), kSlot), 0);
        }
    }
}

TEST_F(DriverTest, StopsAtBadFaceKeepingEarlierOnes) {
    MakeHandle(false);
    Nv12Frame frame(640, 480, 640, 480);
    Output one(1);
    FacePreProcessParams p1 = MakeParams(&frame, &one, {{100, 100, 199, 199}});
    ASSERT_EQ(Run(&p1), 0);

    Output out(3);
    FacePreProcessParams p =
        MakeParams(&frame, &out, {{100, 100, 199, 199}, {0, 0, 700, 50}, {10, 10, 50, 50}});
    // The second face spans 0 to 700, wider than the 640 columns, and its status 3 becomes the
    // result of the whole call.
    ASSERT_EQ(Run(&p), 3);
    ExpectSlotEq(out, 0, one.SlotCopy(0));
    // The records can be compared byte for byte because both faces are at index 0 and so carry the
    // same tag.
    EXPECT_EQ(std::memcmp(&out.results[0], &one.results[0], sizeof(FacePreProcessFaceResult)), 0);
    // Index 1 is the refused face and index 2 the one after it, which is never started.
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(out.SlotUntouched(i)) << i;
        EXPECT_TRUE(out.ResultUntouched(i)) << i;
    }
}

// Each face of a frame is worked out alone: ten faces give the same slots as ten calls.
TEST_F(DriverTest, TenFacesLikeTenCalls) {
    MakeHandle(false);
    Nv12Frame frame(200, 160, 208, 164);
    std::vector<Rect> faces;
    // The faces move right and down and change size: the first spans columns -20 to 20 and crosses
    // the left edge, the last spans 151 to 209 and crosses the right edge of the 200 columns.
    for (int i = 0; i < 10; ++i) faces.push_back({-20 + 19 * i, 5 + 9 * i, 20 + 21 * i, 60 + 8 * i});
    Output out(10);
    FacePreProcessParams p = MakeParams(&frame, &out, faces, 1);
    ASSERT_EQ(Run(&p), 0);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const size_t k = static_cast<size_t>(i);
        Output single(1);
        FacePreProcessParams ps = MakeParams(&frame, &single, {faces[k]}, 1);
        ASSERT_EQ(Run(&ps), 0);
        ExpectSlotEq(out, i, single.SlotCopy(0));
        // The tag is checked against the index, not the single call, where the face is at index 0
        // and has the base tag.
        EXPECT_EQ(out.results[k].faceTag, 0xF00D0000u + static_cast<uint32_t>(i));
        EXPECT_EQ(out.results[k].rectExpand, single.results[0].rectExpand);
    }
}

// ---- Image test and frame layout --------------------------------------------------------

TEST_F(DriverTest, DataSizeExactOrShort) {
    MakeHandle(false);
    for (int64_t delta : {0, -1}) {
        SCOPED_TRACE(delta);
        // Without padding an NV12 frame of this size takes 640 * 480 * 3 / 2 = 460800 bytes; the
        // second round falls one byte short of that.
        Nv12Frame frame(640, 480, 640, 480, delta);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {{100, 100, 199, 199}});
        // Cleared in each round so that the single line counted below belongs to this call.
        log.Clear();
        ASSERT_EQ(Run(&p), delta == 0 ? 0 : 1);
        if (delta != 0) {
            EXPECT_TRUE(out.SlotUntouched(0));
            ASSERT_EQ(log.Lines().size(), 1u);
            ExpectLogLine(log.Lines()[0], "E", zutest::kDriverOp,
                          zutest::ImgErrorLine("", frame.img, out.img));
        }
    }
}

// The chroma plane is read strideWidth x height bytes after pData, whatever strideHeight.
TEST_F(DriverTest, ChromaFollowsHeightRows) {
    MakeHandle(false);
    // Here the two rules differ: the chroma is read from byte 320 * 240 = 76800, while
    // strideHeight would put it at 320 * 256 = 81920. Code that used strideHeight would still pass
    // with the second frame, so both are needed.
    Nv12Frame tall(320, 240, 320, 256);
    Nv12Frame exact(320, 240, 320, 240);
    // The same luma rows and, strideWidth x height bytes on, the same chroma rows.
    std::memcpy(exact.data.data(), tall.data.data(), exact.data.size());
    const Rect face{100, 60, 220, 200};
    Output a(1), b(1);
    FacePreProcessParams pa = MakeParams(&tall, &a, {face});
    FacePreProcessParams pb = MakeParams(&exact, &b, {face});
    ASSERT_EQ(Run(&pa), 0);
    ASSERT_EQ(Run(&pb), 0);
    ExpectSlotEq(a, 0, b.SlotCopy(0));
    const zu::FaceCrop crop = zu::DeriveFaceCrop(face, 320, 240);
    ExpectSlotEq(a, 0, ReferenceFace(tall, crop.rectExpand, crop.rectSrcCrop, crop.rectDstCrop, 0));
}

// Odd frame sizes: the frame buffer is exactly dataSize bytes, and the face is the one the
// kernels make from the crop that stops at the last even column and row.
TEST_F(DriverTest, OddFrameStaysInside) {
    MakeHandle(false);
    for (const zutest::OddFrameCase& c : zutest::kOddFrameCases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.face);
        const zu::FaceCrop crop = zu::DeriveFaceCrop(c.face, c.w, c.h);
        // Strides equal to the odd sizes leave no padding that could hide a read past the last
        // column or row.
        Nv12Frame frame(c.w, c.h, c.w, c.h);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {c.face});
        ASSERT_EQ(Run(&p), 0);
        ExpectSlotEq(out, 0,
                     ReferenceFace(frame, crop.rectExpand, crop.rectSrcCrop, crop.rectDstCrop, 0));
    }
}

// Coordinates near the 32-bit limits wrap as two's complement and never make the crop
// read outside the frame.
TEST_F(DriverTest, ExtremeCoordinates) {
    MakeHandle(false);
    // No face is larger than the frame, the third being exactly 640 by 480; what is extreme is the
    // position, so expanding it can wrap.
    const Rect faces[] = {
        {INT32_MAX - 100, 10, INT32_MAX, 100},
        {INT32_MIN, INT32_MIN, INT32_MIN + 300, INT32_MIN + 200},
        {INT32_MAX - 639, INT32_MAX - 479, INT32_MAX, INT32_MAX},
        {INT32_MIN + 10, 0, INT32_MIN + 600, 400},
        {1 << 30, 1 << 30, (1 << 30) + 500, (1 << 30) + 300},
    };
    for (const Rect& face : faces) {
        SCOPED_TRACE(testing::Message() << face);
        Nv12Frame frame(640, 480, 640, 480);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {face});
        const int32_t result = Run(&p);
        EXPECT_TRUE(result == 0 || result == 3) << result;
        const zu::FaceCrop crop = zu::DeriveFaceCrop(face, 640, 480);
        // Either status is accepted in general, but a crop with a destination and a source inside
        // the frame has to succeed.
        if (zu::CropHasDestination(crop) && zu::CropSourceInsideFrame(crop, 640, 480)) {
            EXPECT_EQ(result, 0);
        }
    }
}

// ---- Trace ------------------------------------------------------------------------------

TEST_F(DriverTest, TraceSectionClosedOnEveryPath) {
    // Both properties are set before the handle is made. The tag value 1024 is bit 10, the same as
    // 0x400.
    props.Set("vendor.zuFacePreprocess.tracing", "1");
    props.Set("debug.atrace.tags.enableflags", "1024");
    MakeHandle(false);
    // Started after MakeHandle, so only the five calls below are counted.
    TraceCapture trace;
    Nv12Frame frame(640, 480, 640, 480);
    Nv12Frame shortFrame(640, 480, 640, 480, -1);
    Output out(2);
    algoHandle bare;
    std::memset(&bare, 0, sizeof(bare));
    FacePreProcessParams ok = MakeParams(&frame, &out, {{100, 100, 199, 199}});
    FacePreProcessParams badRect = MakeParams(&frame, &out, {{100, 100, 199, 199}, {1, 1, 1, 1}});
    FacePreProcessParams badImg = MakeParams(&shortFrame, &out, {{100, 100, 199, 199}});
    // Called directly rather than through Run, so that handle and parameter size can be varied:
    // success, wrong size, short image, handle without buffers, and a refused second face.
    EXPECT_EQ(NotFirstFramePreProcess(handle, &ok, 336), 0);
    EXPECT_EQ(NotFirstFramePreProcess(handle, &ok, 8), 1);
    EXPECT_EQ(NotFirstFramePreProcess(handle, &badImg, 336), 1);
    EXPECT_EQ(NotFirstFramePreProcess(&bare, &ok, 336), 1);
    EXPECT_EQ(NotFirstFramePreProcess(handle, &badRect, 336), 3);
    // The skip comes after the status checks, which therefore count even where trace events can't
    // be observed.
    if (!zutest::TraceObservable()) GTEST_SKIP() << zutest::kNoTraceEvents;
    const auto events = trace.Events();
    ASSERT_EQ(events.size(), 10u);
    // Five calls give five pairs in strict turn, so no section stays open into the next call.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(events[2 * i].kind, 'B');
        EXPECT_EQ(events[2 * i].name, "PreProcess_NotFirstFrame");
        EXPECT_EQ(events[2 * i + 1].kind, 'E');
    }
}

}  // namespace
