// The rectangles of a face (face_crop.h): the worked rectangle tables, the face size test,
// faces outside the frame, odd frame sizes, and the checks on the result.
#include <gtest/gtest.h>

#include <climits>

#include "interface/driver_fixture.h"
#include "interface/face_crop.h"

namespace {

using zutest::kFaceSizeCases;
using zutest::kRectCases;

TEST(FaceCrop, WorkedRectangles) {
    for (const zutest::RectCase& c : kRectCases) {
        SCOPED_TRACE(c.name);
        const zu::FaceCrop crop = zu::DeriveFaceCrop(c.face, c.w, c.h);
        EXPECT_EQ(crop.rectExpand, c.expand);
        EXPECT_EQ(crop.rectSrcCrop, c.src);
        EXPECT_EQ(crop.rectDstCrop, c.dst);
        EXPECT_TRUE(zu::CropHasDestination(crop));
        EXPECT_TRUE(zu::CropSourceInsideFrame(crop, c.w, c.h));
    }
}

TEST(FaceCrop, FaceSizeBoundaries) {
    for (const zutest::FaceSizeCase& c : kFaceSizeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zu::FaceFitsFrame(c.face, 640, 480), c.result == 0);
    }
}

// Faces wholly outside the frame have no canvas destination; negative right and bottom
// edges compare as unsigned, so the frame size is the smaller.
TEST(FaceCrop, FaceOutsideFrameHasNoDestination) {
    const Rect faces[] = {{2000, 100, 2100, 200}, {-500, -400, -400, -300}, {100, 3000, 200, 3100}};
    for (const Rect& face : faces) {
        SCOPED_TRACE(testing::Message() << face);
        EXPECT_FALSE(zu::CropHasDestination(zu::DeriveFaceCrop(face, 640, 480)));
    }
    const zu::FaceCrop left = zu::DeriveFaceCrop(faces[1], 640, 480);
    ASSERT_LT(left.rectExpand.right, 0);
    ASSERT_LT(left.rectExpand.bottom, 0);
    EXPECT_EQ(left.rectSrcCrop, (Rect{0, 0, 639, 479}));
}

// Odd frame sizes: the crop stops at the last even column and row, so nothing past the
// frame is read.
TEST(FaceCrop, OddFrameStaysInside) {
    for (const zutest::OddFrameCase& c : zutest::kOddFrameCases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.face);
        const zu::FaceCrop crop = zu::DeriveFaceCrop(c.face, c.w, c.h);
        EXPECT_LE(crop.rectSrcCrop.right, (c.w & ~1) - 1);
        EXPECT_LE(crop.rectSrcCrop.bottom, (c.h & ~1) - 1);
        EXPECT_TRUE(zu::CropSourceInsideFrame(crop, c.w, c.h));
    }
    // Even sizes keep the edge as it is: AlignEven(min(edge, size)) - 1.
    EXPECT_EQ(zu::DeriveFaceCrop({600, 440, 639, 479}, 640, 480).rectSrcCrop.right, 639);
}

}  // namespace
