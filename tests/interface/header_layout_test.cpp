// The public header is plain C as well: header_c_check.c compiles it, its layout checks
// included, as a C translation unit of this binary. Sizes and offsets are static_asserts
// in the header itself; what is left to check at run time is that the version the C view
// of the header announces is the one the library returns.
#include <gtest/gtest.h>

#include "ZuFacePreprocess.h"

extern "C" int32_t ZuHeaderCheckVersion(void);

TEST(PublicHeader, CViewAnnouncesTheLibraryVersion) {
    EXPECT_EQ(ZuHeaderCheckVersion(), GetVersion());
    EXPECT_EQ(ZuHeaderCheckVersion(), 1);
}
