// FacePreprocessInit / Reset / DeInit / GetVersion: results, handle variable, exact log
// lines with their priorities, trace pairing and timing lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"
#include "bounded/bounded_mem.h"
#include "common/timing.h"
#include "interface/handle.h"
#include "interface/lifecycle.h"
#include "interface/trace_section.h"
#include "support/host_capture.h"
#include "support/test_helpers.h"

namespace {

using zutest::LogCapture;
using zutest::LogLine;
using zutest::ScopedProperties;
using zutest::TraceCapture;
using zutest::InitArgs;
using zutest::Ptr;
using zutest::TimingHead;

// Fixture with the property settings, the captured log, valid init arguments and one handle. Tests
// that want automatic release store their handle in the member; local handles they must release
// themselves.
class Lifecycle : public ::testing::Test {
 protected:
    ScopedProperties props;
    LogCapture log;
    InitArgs args;
    algoHandle* handle = nullptr;
    // Runs after a failed ASSERT as well, and before the members are destroyed, so the handle is
    // released while the allocator record in args still exists. DeInit clears the variable, so a
    // test that released the handle itself is not released twice.
    void TearDown() override {
        if (handle != nullptr) FacePreprocessDeInit(&handle);
    }
};

TEST_F(Lifecycle, InitMakesZeroedHandleWithItsLines) {
    props.Set("vendor.zuFacePreprocess.printlog", "1");
    ASSERT_EQ(FacePreprocessInit(&handle, &args.params, 32), 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(handle->pYUVResize, nullptr);
    // Both images share one allocation: 18816 is 112 * 112 * 3 / 2, the bytes of an NV12 image of
    // 112 by 112, and the second image starts right after it.
    EXPECT_EQ(handle->pRGBCrop, handle->pYUVResize + 18816);
    // The property set above arrives in the handle as 1, while dumpimg, which was not set, stays
    // 0.
    EXPECT_EQ(handle->printlog, 1);
    EXPECT_EQ(handle->dumpimg, 0);
    // The handle holds its own copy of the allocator record rather than only the caller's pointer.
    EXPECT_EQ(std::memcmp(&handle->allocator, &args.allocator, sizeof(args.allocator)), 0);
    // One loop covers both images because they lie in the same block.
    for (int i = 0; i < ZU_FACEPP_WORK_BUFFER_BYTES; ++i) ASSERT_EQ(handle->pYUVResize[i], 0) << i;

    const std::vector<LogLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const LogLine& l : lines) {
        EXPECT_EQ(l.tag, "FacePreProcess");
        // Priority 4 is Android's info level; the error lines in the tests below have 6.
        EXPECT_EQ(l.prio, 4);
        EXPECT_EQ(l.level, "I");
        EXPECT_EQ(l.op, "FacePreprocessInit");
        // The number is a source line that moves with edits, so only its sign is checked.
        EXPECT_GT(l.line, 0);
    }
    EXPECT_EQ(lines[0].body, "FacePreProcess Version:V3.0.0, handle:" + Ptr(&handle));
    // The elapsed time differs from run to run, so only the text around it is compared. The head
    // is 58 characters: 13 for the opening mark, 35 for the padded label and 10 up to the value.
    EXPECT_EQ(lines[1].body.substr(0, 58), TimingHead("__PreProcessInit"));
    EXPECT_EQ(lines[1].body.substr(lines[1].body.size() - 4), " ms\n");
    EXPECT_EQ(lines[2].body, "Init Sucess handle:" + Ptr(&handle) + ", *handle:" + Ptr(handle) +
                                 ", pYUVResize:" + Ptr(handle->pYUVResize));
    // The padded head: "[I] " + 35-wide name + " : " + 5-wide line + " ".
    EXPECT_EQ(lines[0].message.substr(0, 42),
              "[I] FacePreprocessInit                  : ");
}

TEST_F(Lifecycle, InitArgumentErrors) {
    // An address that is only compared, never followed; it shows whether Init wrote to the
    // variable.
    algoHandle* const sentinel = reinterpret_cast<algoHandle*>(0x1234);
    struct Case {
        const char* name;
        bool nullHandle;
        bool nullParams;
        uint64_t size;
    } cases[] = {
        {"size 8", false, false, 8},
        {"size 31", false, false, 31},
        {"size 33", false, false, 33},
        {"null params", false, true, 32},
        {"null handle", true, false, 32},
    };
    // Sizes 31 and 33 sit on either side of the accepted 32, so the size must match exactly and a
    // larger one is refused too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        algoHandle* h = sentinel;
        algoHandle** hp = c.nullHandle ? nullptr : &h;
        const FacePreProcessInitParams* pp = c.nullParams ? nullptr : &args.params;
        EXPECT_EQ(FacePreprocessInit(hp, pp, c.size), 1);
        EXPECT_EQ(h, sentinel);  // untouched
        const auto lines = log.Lines();
        // An earlier line precedes the error, so the error is looked up at index 1.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].prio, 6);
        EXPECT_EQ(lines[1].level, "E");
        EXPECT_EQ(lines[1].body, "FacePreprocessInit input error: handle[" + Ptr(hp) +
                                     "] initParam[" + Ptr(pp) + "] paramSize[" +
                                     std::to_string(c.size) + "] sizeof(FacePreProcessInitParams)[32]");
    }
}

TEST_F(Lifecycle, InitAllocatorEntries) {
    struct Case {
        const char* name;
        int nullEntry;  // 0: record itself null, 1..4: that entry null
        int32_t result;
    } cases[] = {{"record", 0, 1}, {"entry 1", 1, 1}, {"entry 2", 2, 0},
                 {"entry 3", 3, 1}, {"entry 4", 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh arguments in each round, since a case changes the record and would otherwise
        // affect the next one.
        InitArgs a;
        if (c.nullEntry == 0) a.params.pAllocator = nullptr;
        if (c.nullEntry == 1) a.allocator.pfnAlloc = nullptr;
        // The realloc entry is the only one that may be null: Init still succeeds, while a missing
        // alloc, free or user data pointer is refused.
        if (c.nullEntry == 2) a.allocator.pfnRealloc = nullptr;
        if (c.nullEntry == 3) a.allocator.pfnFree = nullptr;
        if (c.nullEntry == 4) a.allocator.pUserData = nullptr;
        log.Clear();
        // Starts non-null so that clearing shows. An allocator error leaves null behind, whereas
        // the argument errors of the previous test leave the variable alone.
        algoHandle* h = reinterpret_cast<algoHandle*>(0x1234);
        EXPECT_EQ(FacePreprocessInit(&h, &a.params, 32), c.result);
        if (c.result == 0) {
            EXPECT_NE(h, nullptr);
            // This handle is local and unknown to TearDown, so it is released in the round that
            // made it.
            FacePreprocessDeInit(&h);
        } else {
            EXPECT_EQ(h, nullptr);  // cleared before the allocator test
            ASSERT_EQ(log.Bodies("FacePreprocessInit").back(), "invalid allocator.");
            EXPECT_EQ(log.Lines().back().prio, 6);
        }
    }
}

TEST_F(Lifecycle, ResetClearsBuffer) {
    ASSERT_EQ(FacePreprocessInit(&handle, &args.params, 32), 0);
    // Init already zeroed the buffer; without this pattern the check below would pass even if
    // Reset did nothing.
    std::memset(handle->pYUVResize, 0x5A, ZU_FACEPP_WORK_BUFFER_BYTES);
    log.Clear();
    EXPECT_EQ(FacePreprocessReset(handle), 0);
    for (int i = 0; i < ZU_FACEPP_WORK_BUFFER_BYTES; ++i) ASSERT_EQ(handle->pYUVResize[i], 0) << i;
    EXPECT_EQ(log.Bodies("FacePreprocessReset"),
              (std::vector<std::string>{"Reset Enter. handle:" + Ptr(handle),
                                        "FacePreprocessReset Success."}));
}

TEST_F(Lifecycle, ResetErrors) {
    EXPECT_EQ(FacePreprocessReset(nullptr), -1);
    // No enter line appears for a null handle, so that test comes first. The empty handle below
    // does log its entry before the buffer is found missing.
    EXPECT_EQ(log.Bodies("FacePreprocessReset"), std::vector<std::string>{"handle is null"});
    EXPECT_EQ(log.Lines().back().prio, 6);

    // A handle whose working buffer is gone.
    algoHandle empty{};
    log.Clear();
    EXPECT_EQ(FacePreprocessReset(&empty), -1);
    EXPECT_EQ(log.Bodies("FacePreprocessReset"),
              (std::vector<std::string>{"Reset Enter. handle:" + Ptr(&empty),
                                        "image is null, pYUVResize:" + Ptr(nullptr)}));
}

TEST_F(Lifecycle, DeInitReleasesAndLogs) {
    ASSERT_EQ(FacePreprocessInit(&handle, &args.params, 32), 0);
    // Both addresses are saved because DeInit frees the memory and clears the variable; afterwards
    // they serve only to build the expected text and are not followed.
    algoHandle* const h = handle;
    const uint8_t* const buffer = handle->pYUVResize;
    log.Clear();
    FacePreprocessDeInit(&handle);
    EXPECT_EQ(handle, nullptr);
    const auto bodies = log.Bodies("FacePreprocessDeInit");
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0], "enter FacePreprocessDeInit !");
    EXPECT_EQ(bodies[1], "Deinit Enter. handle:" + Ptr(&handle) + ", *handle:" + Ptr(h) +
                             ", pYUVResize:" + Ptr(buffer));
    EXPECT_EQ(bodies[2].substr(0, 58), TimingHead("__FacePreprocessDeInit"));
    // The closing line prints null for the handle, so the variable is cleared before that line is
    // logged.
    EXPECT_EQ(bodies[3], "Deinit Sucess. handle:" + Ptr(&handle) + ", *handle:" + Ptr(nullptr));

    // A second DeInit on the cleared variable, and one on a null address.
    log.Clear();
    // Releasing twice is allowed because the first call cleared the variable; a null address and a
    // null variable give the same error text.
    FacePreprocessDeInit(&handle);
    FacePreprocessDeInit(nullptr);
    EXPECT_EQ(log.Bodies("FacePreprocessDeInit"),
              (std::vector<std::string>{"enter FacePreprocessDeInit !",
                                        "FacePreprocessDeInit algoHandle is null!",
                                        "enter FacePreprocessDeInit !",
                                        "FacePreprocessDeInit algoHandle is null!"}));
    EXPECT_EQ(log.Lines()[1].prio, 6);
}

TEST_F(Lifecycle, BypassModeOperations) {
    props.Set("vendor.zuFacePreprocess.bypass", "1");
    ASSERT_EQ(FacePreprocessInit(&handle, &args.params, 32), 0);
    ASSERT_NE(handle, nullptr);
    // Bypass mode still hands out a non-null handle, so a caller that checks for null goes on as
    // usual. It is only a placeholder and has no working buffer.
    EXPECT_TRUE(zu::IsPlaceholder(handle));
    EXPECT_EQ(log.Bodies("FacePreprocessInit"),
              std::vector<std::string>{"bypass facePreProcess algo."});
    EXPECT_EQ(log.Lines()[0].prio, 4);
    // The letter in the text and the log priority are separate: this line says W but is logged at
    // 4.
    EXPECT_EQ(log.Lines()[0].level, "W");

    // No argument is examined in bypass mode...
    algoHandle* other = nullptr;
    // Null parameters and a size of 3 would both be refused with 1 outside bypass mode.
    EXPECT_EQ(FacePreprocessInit(&other, nullptr, 3), 0);
    FacePreprocessDeInit(&other);
    // ...but a null handle address gets nothing stored and 1.
    log.Clear();
    EXPECT_EQ(FacePreprocessInit(nullptr, &args.params, 32), 1);
    EXPECT_EQ(log.Bodies("FacePreprocessInit").back(),
              "FacePreprocessInit input error: handle[" + Ptr(nullptr) + "] initParam[" +
                  Ptr(&args.params) + "] paramSize[32] sizeof(FacePreProcessInitParams)[32]");

    log.Clear();
    EXPECT_EQ(FacePreprocessReset(handle), 0);
    // Outside bypass mode a null handle gives -1 here; in bypass mode Reset answers 0 before it
    // looks at the handle.
    EXPECT_EQ(FacePreprocessReset(nullptr), 0);
    EXPECT_EQ(GetVersion(), 1);
    EXPECT_EQ(log.Bodies("FacePreprocessReset"),
              (std::vector<std::string>{"bypass facePreProcess algo.",
                                        "bypass facePreProcess algo."}));

    log.Clear();
    FacePreprocessDeInit(&handle);
    EXPECT_EQ(handle, nullptr);
    // The variable is null by now, and bypass mode reports that with its own text, different from
    // the one in normal mode.
    FacePreprocessDeInit(&handle);
    EXPECT_EQ(log.Bodies("FacePreprocessDeInit"),
              (std::vector<std::string>{"enter FacePreprocessDeInit !", "bypass facePreProcess algo.",
                                        "enter FacePreprocessDeInit !", "bypass facePreProcess algo.",
                                        "handle is null"}));
}

// A handle made in one bypass state and used or released in the other. Under ASan a
// read past the placeholder's byte or a mismatched release fails the test.
TEST_F(Lifecycle, HandlesCrossBypassStates) {
    // Placeholder, then bypass off.
    props.Set("vendor.zuFacePreprocess.bypass", "1");
    ASSERT_EQ(FacePreprocessInit(&handle, &args.params, 32), 0);
    props.Unset("vendor.zuFacePreprocess.bypass");
    algoHandle* full = nullptr;
    // Changing the property is not enough by itself: the next Init puts it into effect for the
    // calls that follow, which is why a second handle is made here.
    ASSERT_EQ(FacePreprocessInit(&full, &args.params, 32), 0);  // bypass now off
    log.Clear();
    // With bypass off the placeholder counts as a handle without a buffer, so Reset fails with -1
    // instead of touching memory it doesn't have.
    EXPECT_EQ(FacePreprocessReset(handle), -1);
    EXPECT_EQ(log.Bodies("FacePreprocessReset").back(), "image is null, pYUVResize:" + Ptr(nullptr));
    log.Clear();
    // Kept for the expected text, since DeInit clears the variable.
    algoHandle* const placeholder = handle;
    FacePreprocessDeInit(&handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(log.Bodies("FacePreprocessDeInit")[1],
              "Deinit Enter. handle:" + Ptr(&handle) + ", *handle:" + Ptr(placeholder) +
                  ", pYUVResize:" + Ptr(nullptr));

    // Full handle, then bypass on: Reset returns at once, DeInit releases it with free.
    props.Set("vendor.zuFacePreprocess.bypass", "1");
    algoHandle* third = nullptr;
    // This handle is made only to switch the mode while the full one is still alive.
    ASSERT_EQ(FacePreprocessInit(&third, &args.params, 32), 0);  // turns bypass on
    EXPECT_EQ(FacePreprocessReset(full), 0);
    FacePreprocessDeInit(&full);
    EXPECT_EQ(full, nullptr);
    FacePreprocessDeInit(&third);
    EXPECT_EQ(third, nullptr);
}

TEST_F(Lifecycle, GetVersionAlwaysOne) {
    EXPECT_EQ(GetVersion(), 1);
    ASSERT_EQ(FacePreprocessInit(&handle, &args.params, 32), 0);
    FacePreprocessDeInit(&handle);
    EXPECT_EQ(GetVersion(), 1);
    // Asking for the version leaves no log line, whether or not a handle exists.
    EXPECT_TRUE(log.Bodies("GetVersion").empty());
}

TEST_F(Lifecycle, TraceSectionsPairOnEveryPath) {
    props.Set("vendor.zuFacePreprocess.tracing", "1");
    // The hexadecimal form of the 1024 used in other tests; both spellings of the tag mask are
    // accepted.
    props.Set("debug.atrace.tags.enableflags", "0x400");
    TraceCapture trace;
    algoHandle* h = nullptr;
    // Even this refused call opens a section, so tracing is switched on before the arguments are
    // tested.
    EXPECT_EQ(FacePreprocessInit(&h, &args.params, 31), 1);     // argument error
    FacePreProcessInitParams noAllocator{};
    EXPECT_EQ(FacePreprocessInit(&h, &noAllocator, 32), 1);     // allocator error
    ASSERT_EQ(FacePreprocessInit(&handle, &args.params, 32), 0);  // success
    // Both failed Inits left h null, so this takes DeInit's error path, which must close its
    // section as well.
    FacePreprocessDeInit(&h);                                     // null handle
    FacePreprocessDeInit(&handle);                                // release
    if (!zutest::TraceObservable()) GTEST_SKIP() << zutest::kNoTraceEvents;
    const auto events = trace.Events();
    // Five calls with one begin and one end each; the loop below also shows that the pairs don't
    // overlap.
    ASSERT_EQ(events.size(), 10u);
    const char* names[] = {"PreProcess_Init", "PreProcess_Init", "PreProcess_Init",
                           "PreProcess_DeInit", "PreProcess_DeInit"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(events[2 * i].kind, 'B');
        EXPECT_EQ(events[2 * i].name, names[i]);
        EXPECT_EQ(events[2 * i + 1].kind, 'E');
    }
}

TEST_F(Lifecycle, TraceNeedsSwitchAndCameraTag) {
    // Skipped at the start, because without observable events the empty check would pass and prove
    // nothing.
    if (!zutest::TraceObservable()) GTEST_SKIP() << zutest::kNoTraceEvents;
    TraceCapture trace;
    struct Case {
        const char* tracing;
        const char* tags;
    } cases[] = {{"0", "1024"}, {"1", "0"}, {"1", "0x3ff"}, {"1", ""}};
    // The first case has the tag but not the switch, the others the switch but not the tag. 0x3ff
    // sets bits 0 to 9 and so just misses bit 10, the 0x400 that is needed.
    for (const Case& c : cases) {
        ScopedProperties p;
        p.Set("vendor.zuFacePreprocess.tracing", c.tracing);
        p.Set("debug.atrace.tags.enableflags", c.tags);
        ASSERT_EQ(FacePreprocessInit(&handle, &args.params, 32), 0);
        FacePreprocessDeInit(&handle);
    }
    EXPECT_TRUE(trace.Events().empty());
    {
        ScopedProperties p;
        p.Set("vendor.zuFacePreprocess.tracing", "1");
        p.Set("debug.atrace.tags.enableflags", "1024");
        ASSERT_EQ(FacePreprocessInit(&handle, &args.params, 32), 0);
    }
    // Counterpart to the empty check: the same capture does see events once both conditions hold.
    // There are two because only Init has run; DeInit is left to TearDown.
    EXPECT_EQ(trace.Events().size(), 2u);
}

// A section opened while tracing was on is closed even after tracing went off.
TEST_F(Lifecycle, OpenedSectionClosesAfterSwitchOff) {
    if (!zutest::TraceObservable()) GTEST_SKIP() << zutest::kNoTraceEvents;
    props.Set("vendor.zuFacePreprocess.tracing", "1");
    props.Set("debug.atrace.tags.enableflags", "1024");
    algoHandle* h = nullptr;
    ASSERT_EQ(FacePreprocessInit(&h, &args.params, 32), 0);  // tracing on
    // Started after the first Init, so that call's own section is not counted.
    TraceCapture trace;
    {
        // Opens while tracing is on and closes at the end of this block, after the Init below has
        // switched tracing off. That Init adds no events, which leaves one begin and one end.
        zu::TraceSection section("Section");
        props.Unset("vendor.zuFacePreprocess.tracing");
        ASSERT_EQ(FacePreprocessInit(&handle, &args.params, 32), 0);  // tracing off
    }
    const auto events = trace.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, 'E');
    // Only h needs releasing here; the fixture's handle is released in TearDown.
    FacePreprocessDeInit(&h);
}

TEST(TimingLine, FormatsMilliseconds) {
    LogCapture log;
    // The last argument is in microseconds: 1500 is printed as 1.500000 ms.
    zu::LogTimingLine("Op", 77, "_Label", 1500);
    zu::LogTimingLine("Op", 78, "_Label", 0);
    // 16777217 is 2^24 + 1, which a float can't hold, so it becomes 16777216. Divided by 1000, the
    // nearest float is 16777.216797, the value expected below.
    zu::LogTimingLine("Op", 79, "_Label", 16777217);  // rounded to float first
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message,
              "[I] Op                                  : 77    [TIMECOST]===_Label                             === cost: 1.500000 ms\n");
    EXPECT_EQ(lines[0].prio, 4);
    EXPECT_EQ(lines[1].body.substr(lines[1].body.size() - 12), "0.000000 ms\n");
    EXPECT_EQ(lines[2].body.substr(lines[2].body.size() - 16), "16777.216797 ms\n");
}

TEST(MallocMem, ZeroFillsOrReportsTwo) {
    LogCapture log;
    uint8_t* p = nullptr;
    ASSERT_EQ(zu::MallocMem(&p, 100), 0);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
    // The block is released with plain free, so MallocMem has to take it from the matching C
    // allocator.
    std::free(p);
    // A negative size widens with its sign: no allocation, the error line, 2.
    p = reinterpret_cast<uint8_t*>(0x1);
    // As an unsigned 64-bit size, -1 becomes 2^64 - 1, which no allocation can meet.
    EXPECT_EQ(zu::MallocMem(&p, -1), 2);
    // The pointer started as a non-null dummy, so a failed call must clear it rather than leave
    // the old value for a later free.
    EXPECT_EQ(p, nullptr);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, 6);
    EXPECT_EQ(lines[0].op, "MallocMem");
    // The number in this text is the source line that also stands in the line's head, so the
    // expected text is built from the captured line instead of a constant.
    EXPECT_EQ(lines[0].body,
              "enter MallocMem, count=" + std::to_string(lines[0].line) + ", malloc error");
}

}  // namespace
