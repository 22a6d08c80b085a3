// NotFirstFramePreProcess, its log lines: the detail and timing lines with printlog on and
// their order, silence with it off, the wide-frame prefix, and the exact line of every
// refusal with its priority.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"
#include "interface/driver.h"
#include "interface/driver_fixture.h"
#include "interface/handle.h"
#include "support/test_helpers.h"

namespace {

using zutest::DriverTest;
using zutest::ExpectLogLine;
using zutest::ExpectTiming;
using zutest::ImgErrorLine;
using zutest::kDriverOp;
using zutest::MakeParams;
using zutest::Nv12Frame;
using zutest::Output;
using zutest::Ptr;
using zutest::RectLine;

// ---- printlog ---------------------------------------------------------------------------

TEST_F(DriverTest, RectDstCropLineOfEachFace) {
    // The rectangles come from the worked table, but the scales come from the result record, so
    // this checks that the log and the record agree. The scale values themselves are not compared
    // with the table here.
    MakeHandle(true);
    for (const zutest::RectCase& c : zutest::kRectCases) {
        SCOPED_TRACE(c.name);
        Nv12Frame frame(c.w, c.h, c.w, c.h);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {c.face});
        log.Clear();
        ASSERT_EQ(Run(&p), 0);
        const FacePreProcessFaceResult& r = out.results[0];
        char dstLine[256];
        // Built after the call, because until then the record still holds the sentinel. The %f
        // format gives six decimals, so the scales are compared as printed text.
        std::snprintf(dstLine, sizeof(dstLine),
                      " %s rectDstCrop[ left:%d, top:%d, right:%d, bottom:%d ] scaleW=%f, scaleH=%f",
                      kDriverOp.c_str(), c.dst.left, c.dst.top, c.dst.right, c.dst.bottom,
                      static_cast<double>(r.scaleW), static_cast<double>(r.scaleH));
        const auto lines = log.Lines();
        // One input line, three lines for the face (rectangle, resize time, conversion time) and
        // one closing time for the whole call: 2 + 3 * 1 = 5.
        ASSERT_EQ(lines.size(), 5u);
        ExpectLogLine(lines[1], "I", kDriverOp, dstLine);
    }
}

TEST_F(DriverTest, PrintlogLinesInOrder) {
    MakeHandle(true);
    Nv12Frame frame(640, 480, 640, 480);
    Output out(2);
    // The trailing 3 is the roll, which the input line must show as rotation=270. Two faces give 2
    // + 3 * 2 = 8 lines.
    FacePreProcessParams p = MakeParams(&frame, &out, {{100, 100, 199, 199}, {0, 0, 639, 479}}, 3);
    ASSERT_EQ(Run(&p), 0);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 8u);
    ExpectLogLine(
        lines[0], "I", kDriverOp,
        " " + kDriverOp + " in w=640, h=480, stride=640, format=1, faceId=1, rotation=270");
    for (size_t f = 0; f < 2; ++f) {
        EXPECT_EQ(lines[1 + 3 * f].body.find(" " + kDriverOp + " rectDstCrop[ left:"), 0u);
        ExpectTiming(lines[2 + 3 * f], "_ResizeUcharNV12OrNV21");
        ExpectTiming(lines[3 + 3 * f], "_ConvertNV12ToRgbNEONFastFloat");
    }
    ExpectTiming(lines[7], "__NotFirstFrameOtherAlgoPrecess");
}

TEST_F(DriverTest, SilentWithoutPrintlog) {
    MakeHandle(false);
    Nv12Frame frame(640, 480, 640, 480);
    Output out(1);
    FacePreProcessParams p = MakeParams(&frame, &out, {{100, 100, 199, 199}});
    ASSERT_EQ(Run(&p), 0);
    // Shows that the call really wrote a face, so the empty log below cannot come from a call that
    // returned early.
    EXPECT_FALSE(out.SlotUntouched(0));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(DriverTest, WidePrefixInLines) {
    MakeHandle(true);
    struct Case {
        // The stride picks the prefix, not the width: both frames are 640 wide, and one extra byte
        // of stride is enough to switch it on.
        int32_t stride;
        const char* prefix;
    } cases[] = {{640, ""}, {641, "PP_DVQ_"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stride);
        Nv12Frame frame(640, 480, c.stride, 480);
        Output out(2);
        // Left equals right, so this face is one pixel wide and is refused with 3. It is placed
        // second so that a good face is processed before it.
        const Rect bad{5, 5, 5, 50};
        FacePreProcessParams p = MakeParams(&frame, &out, {{100, 100, 199, 199}, bad});
        log.Clear();
        ASSERT_EQ(Run(&p), 3);
        const auto lines = log.Lines();
        // The input line, three lines for the good face, then the error. The refusal ends the
        // call, so there is no closing time line.
        ASSERT_EQ(lines.size(), 5u);
        ExpectLogLine(lines[0], "I", kDriverOp,
                      std::string(c.prefix) + " " + kDriverOp + " in w=640, h=480, stride=" +
                          std::to_string(c.stride) + ", format=1, faceId=1, rotation=0");
        EXPECT_EQ(lines[1].body.find(std::string(c.prefix) + " " + kDriverOp + " rectDstCrop["),
                  0u);
        ExpectLogLine(lines[4], "E", kDriverOp, RectLine(c.prefix, bad));

        // One byte short makes the image unusable. The result becomes 1 instead of 3 and the error
        // is the only line even with printlog on, so the image is checked before the input line is
        // logged and before any face.
        frame.img.dataSize -= 1;
        log.Clear();
        ASSERT_EQ(Run(&p), 1);
        ASSERT_EQ(log.Lines().size(), 1u);
        ExpectLogLine(log.Lines()[0], "E", kDriverOp,
                      ImgErrorLine(c.prefix, frame.img, out.img));
    }
    EXPECT_STREQ(zu::WideFramePrefix(-1), "PP_DVQ_");  // unsigned comparison
}

// ---- Refusal lines ----------------------------------------------------------------------

TEST_F(DriverTest, BadFaceRectLine) {
    // printlog is off, yet the refusals must still be logged: the switch silences detail and
    // timing lines, not errors.
    MakeHandle(false);
    for (const zutest::FaceSizeCase& c : zutest::kFaceSizeCases) {
        SCOPED_TRACE(c.name);
        Nv12Frame frame(640, 480, 640, 480);
        Output out(1);
        FacePreProcessParams p = MakeParams(&frame, &out, {c.face});
        log.Clear();
        ASSERT_EQ(Run(&p), c.result);
        if (c.result == 3) {
            ASSERT_EQ(log.Lines().size(), 1u);
            ExpectLogLine(log.Lines()[0], "E", kDriverOp, RectLine("", c.face));
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST_F(DriverTest, ArgumentErrors) {
    MakeHandle(false);
    Nv12Frame frame(64, 48, 64, 48);
    Output out(1);
    FacePreProcessParams good = MakeParams(&frame, &out, {{10, 10, 30, 30}});
    // Each row breaks one argument and keeps the rest good. The image pointers are expected as
    // null in two rows where the record cannot be read for them: size 8 and the null record. Sizes
    // 335 and 337 are refused as well but still show them.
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
        // A fresh copy each round, so one case's null pointer or face count does not leak into the
        // next.
        FacePreProcessParams p = good;
        if (c.nullIn) p.inImg = nullptr;
        if (c.nullOut) p.outImg = nullptr;
        if (c.nullResults) p.pFaceResult = nullptr;
        p.faceNum = c.faceNum;
        FacePreProcessParams* pp = c.nullParams ? nullptr : &p;
        algoHandle* h = c.nullHandle ? nullptr : handle;
        log.Clear();
        // Called directly because Run passes the fixture's handle, and one case needs a null one.
        ASSERT_EQ(NotFirstFramePreProcess(h, pp, c.size), 1);
        // The Output is shared by all the cases, so a stray write in one also fails the ones after
        // it.
        EXPECT_TRUE(out.SlotUntouched(0));
        EXPECT_TRUE(out.ResultUntouched(0));
        // These are the addresses of the image records themselves, unlike the image error line,
        // which shows their pixel pointers.
        const void* in = c.printsImages ? static_cast<const void*>(p.inImg) : nullptr;
        const void* o = c.printsImages ? static_cast<const void*>(p.outImg) : nullptr;
        ASSERT_EQ(log.Lines().size(), 1u);
        ExpectLogLine(log.Lines()[0], "E", kDriverOp,
                      kDriverOp + " input error: handle[" + Ptr(h) + "] processParam[" + Ptr(pp) +
                          "] inImg[" + Ptr(in) + "] outImg[" + Ptr(o) + "] paramSize[" +
                          std::to_string(c.size) + "] sizeof(FacePreProcessParams)[336]");
    }
}

// Frames that pass the 32-bit size test but whose geometry would let the crop read outside
// the buffer are unusable images.
TEST_F(DriverTest, UnsafeFramesAreImageErrors) {
    MakeHandle(false);
    // Two of these defeat a plain size test. Strides of -64 and -48 multiply to a positive 3072,
    // and 65536 * 65536 is 2^32, which is 0 in 32 bits. 4608 is 64 * 48 * 3 / 2, the bytes of a 64
    // x 48 NV12 frame.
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
        const uint64_t dataSize = c.size != 0 ? c.size : Nv12Frame::AnnouncedSize(c.sw, c.sh);
        // The buffer is never empty, so the geometry alone is what the driver refuses.
        Nv12Frame frame =
            Nv12Frame::WithDataSize(c.w, c.h, c.sw, c.sh, dataSize > 4608 ? dataSize : 4608);
        // The buffer may be larger than announced; the driver must be told the case's own size, so
        // it is put back here.
        frame.img.dataSize = dataSize;
        Output out(1);
        FacePreProcessParams p;
        std::memset(&p, 0, sizeof(p));
        p.pFaceResult = out.results.data();
        // 19 x 19 pixels, a size that suits a 64 x 48 frame, so the face is not the reason for the
        // refusal.
        p.faces[0].faceRect = {2, 2, 20, 20};
        p.inImg = &frame.img;
        p.outImg = &out.img;
        p.faceNum = 1;
        log.Clear();
        ASSERT_EQ(Run(&p), 1);
        EXPECT_TRUE(out.SlotUntouched(0));
        ASSERT_EQ(log.Lines().size(), 1u);
        // The prefix follows the case's stride: -64 and 65536 get it, the latter for being over
        // 640 and the former because it is compared as unsigned.
        ExpectLogLine(log.Lines()[0], "E", kDriverOp,
                      ImgErrorLine(zu::WideFramePrefix(c.sw), frame.img, out.img));
    }
}

TEST_F(DriverTest, HandleWithoutWorkingBuffer) {
    Nv12Frame frame(64, 48, 64, 48);
    Output out(1);
    FacePreProcessParams p = MakeParams(&frame, &out, {{10, 10, 30, 30}});
    algoHandle bare;
    std::memset(&bare, 0, sizeof(bare));
    // Even with printlog on, the refusal must be the only line, so it comes before the input line.
    bare.printlog = 1;
    algoHandle* placeholder = zu::NewPlaceholder();  // made in bypass mode, used without
    ASSERT_NE(placeholder, nullptr);
    // bare lives on the stack and is only zeroed, while placeholder is owned by this test and goes
    // back through ReleaseHandle after the loop.
    for (algoHandle* h : {&bare, placeholder}) {
        log.Clear();
        ASSERT_EQ(NotFirstFramePreProcess(h, &p, 336), 1);
        EXPECT_TRUE(out.SlotUntouched(0));
        ASSERT_EQ(log.Lines().size(), 1u);
        ExpectLogLine(log.Lines()[0], "E", kDriverOp,
                      kDriverOp + " input algoHandle params is NULL, error! \n");
    }
    zu::ReleaseHandle(placeholder);
}

TEST_F(DriverTest, BypassReadsNothing) {
    // Must be set before the handle is made. The init record is all zero, with no allocator, and
    // init still has to succeed.
    props.Set("vendor.zuFacePreprocess.bypass", "1");
    FacePreProcessInitParams init{};
    ASSERT_EQ(FacePreprocessInit(&handle, &init, 32), 0);
    log.Clear();
    // A null record and size 0 are refused with 1 on a normal handle, as in ArgumentErrors; here
    // the result is 0 because bypass is decided before the arguments are checked.
    EXPECT_EQ(NotFirstFramePreProcess(handle, nullptr, 0), 0);
    ASSERT_EQ(log.Lines().size(), 1u);
    ExpectLogLine(log.Lines()[0], "W", kDriverOp, "bypass facePreProcess algo.");
    FacePreprocessDeInit(&handle);
}

}  // namespace
