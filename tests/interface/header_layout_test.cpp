// Record sizes and offsets are static_asserts in the header itself; this checks the
// constants and that the header is plain C as well (header_c_check.c).
#include <gtest/gtest.h>

#include "ZuFacePreprocess.h"

extern "C" int32_t ZuHeaderCheckVersion(void);

TEST(HeaderLayout, SizesAndVersion) {
    EXPECT_EQ(sizeof(FacePreProcessParams), 336u);
    EXPECT_EQ(sizeof(FacePreProcessInitParams), 32u);
    EXPECT_EQ(sizeof(FacePreProcessFaceResult), 28u);
    EXPECT_EQ(sizeof(FacePreProcessFace), 20u);
    EXPECT_EQ(sizeof(algoHandle), 56u);
    EXPECT_EQ(ZuHeaderCheckVersion(), 1);
}
