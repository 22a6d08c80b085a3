// The public headers are plain C as well: header_c_check.c compiles them, the layout
// checks included, as a C translation unit of this binary. Sizes and offsets are
// static_asserts in the header itself; what is left to check at run time is that the
// version the C view of the header announces is the one the library returns, and that the
// diagnostic texts a C consumer sees are, byte for byte, the library's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZuFacePreprocess.h"

extern "C" int32_t ZuHeaderCheckVersion(void);
extern "C" const char* const* ZuHeaderCheckDiagnosticTexts(void);

TEST(PublicHeader, CViewAnnouncesTheLibraryVersion) {
    EXPECT_EQ(ZuHeaderCheckVersion(), GetVersion());
    EXPECT_EQ(ZuHeaderCheckVersion(), 1);
}

// Written out here rather than taken from the header: a change of the header's texts
// changes what devices, hosts and captured logs have to match.
TEST(PublicHeader, CViewHoldsTheDiagnosticTexts) {
    const std::vector<std::string> expected = {
        "vendor.zuFacePreprocess.tracing",
        "vendor.zuFacePreprocess.bypass",
        "vendor.zuFacePreprocess.dumpimg",
        "vendor.zuFacePreprocess.printlog",
        "FacePreProcess",
        "[I] %-35s : %-5d ",
        "[W] %-35s : %-5d ",
        "[E] %-35s : %-5d ",
        "/data/vendor/camera/img/",
        "PP_DVQ_",
        "NotFirstFramePreProcess",
        "Facepreprocess Input Dump,",
        "Facepreprocess Input Dump,frameID:",
        "Facepreprocess Input Dump,faceId:",
        "%sFacepreprocess Input Dump,frameID:%lld, faceNum:%d, witdh:%d, height:%d, "
        "strideWidth:%d, strideHeight:%d, faceRoll:%d",
        "%sFacepreprocess Input Dump,faceId:%d, faceRect:(%d,%d,%d,%d)",
    };
    std::vector<std::string> got;
    for (const char* const* t = ZuHeaderCheckDiagnosticTexts(); *t != nullptr; ++t) got.push_back(*t);
    EXPECT_EQ(got, expected);
}
