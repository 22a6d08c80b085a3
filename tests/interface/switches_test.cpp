// The reading rule of the four switches, and when each is read.
#include <gtest/gtest.h>

#include "ZuFacePreprocess.h"
#include "interface/switches.h"
#include "support/host_capture.h"
#include "support/test_helpers.h"

namespace {

using zutest::ScopedProperties;

// A value counts as on exactly when its first character is '1': "10" and "1abc" switch on, while
// "01", " 1" and "true" do not, so nothing is trimmed or parsed as a number.
TEST(Switches, ReadingRule) {
    struct Case {
        const char* value;  // null: unset
        bool on;
    } cases[] = {
        {"1", true},      {"10", true},     {"1x", true},  {"1abc", true},
        {nullptr, false}, {"", false},      {"0", false},  {"true", false},
        {"yes", false},   {" 1", false},    {"01", false}, {"2", false},
    };
    for (const Case& c : cases) {
        ScopedProperties props;
        if (c.value != nullptr) props.Set("vendor.zuFacePreprocess.printlog", c.value);
        EXPECT_EQ(zu::ReadSwitch(zu::kPropPrintlog), c.on) << (c.value ? c.value : "(unset)");
    }
}

TEST(Switches, HandleKeepsItsSwitchesBypassIsReReadAtInit) {
    ScopedProperties props;
    zutest::InitArgs init;
    const FacePreProcessInitParams& params = init.params;

    props.Set("vendor.zuFacePreprocess.dumpimg", "1");
    algoHandle* a = nullptr;
    ASSERT_EQ(FacePreprocessInit(&a, &params, 32), 0);
    EXPECT_EQ(a->dumpimg, 1);
    EXPECT_EQ(a->printlog, 0);
    // Handle a took its switches in its own FacePreprocessInit, so changing the properties now
    // must leave its fields as they were.
    props.Set("vendor.zuFacePreprocess.printlog", "1");
    props.Unset("vendor.zuFacePreprocess.dumpimg");
    EXPECT_EQ(a->printlog, 0);  // made before the change

    props.Set("vendor.zuFacePreprocess.bypass", "1");
    // BypassOn answers from state that FacePreprocessInit refreshes, not from the property, so
    // setting the property alone leaves it false; making b is what turns it on, also for the older
    // handle a.
    EXPECT_FALSE(zu::BypassOn());  // not until the next FacePreprocessInit
    algoHandle* b = nullptr;
    ASSERT_EQ(FacePreprocessInit(&b, &params, 32), 0);
    EXPECT_TRUE(zu::BypassOn());
    EXPECT_EQ(FacePreprocessReset(a), 0);  // bypass now holds for every handle
    FacePreprocessDeInit(&a);
    FacePreprocessDeInit(&b);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
}

}  // namespace
