// The log stand-in's lines and limits, sinks that throw, and the whole stand-in with every
// allocation failing: it keeps working from fixed buffers and never touches the heap.
#include <android/log.h>
#include <cutils/trace.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/alloc_fault.h"
#include "platform/platform_test_util.h"
#include "support/host_capture.h"
#include "zu_host_platform.h"

namespace {

using zutest::ScopedEnv;
using zutest::StderrToFile;
using zutest::ScratchDir;

TEST(HostLog, LinesOnStandardError) {
    struct Case {
        int prio;
        const char* tag;
        std::string message;
        std::string line;
    };
    const std::string longMessage(10000, 'm');
    const std::vector<Case> cases = {
        {ANDROID_LOG_VERBOSE, "T", "v", "V/T: v\n"},
        {ANDROID_LOG_DEBUG, "T", "d", "D/T: d\n"},
        {ANDROID_LOG_INFO, "FacePreProcess", "one\n", "I/FacePreProcess: one\n"},
        {ANDROID_LOG_WARN, "T", "two\n\n", "W/T: two\n\n"},
        {ANDROID_LOG_ERROR, "T", "", "E/T: \n"},
        {ANDROID_LOG_FATAL, nullptr, "f", "F/: f\n"},
        {ANDROID_LOG_SILENT, "T", "?", "?/T: ?\n"},
        // Cut as a log entry holds it: 4067 bytes and the NUL.
        {ANDROID_LOG_INFO, "T", longMessage, "I/T: " + std::string(4067, 'm') + "\n"},
    };
    for (const Case& c : cases) {
        StderrToFile err;
        const int rc = __android_log_print(c.prio, c.tag, "%s", c.message.c_str());
        const std::string got = err.Text();
        EXPECT_EQ(got.size(), c.line.size()) << c.message.substr(0, 20);
        EXPECT_TRUE(got == c.line) << got.substr(0, 40) << " against " << c.line.substr(0, 40);
        EXPECT_EQ(rc, static_cast<int>(std::min<size_t>(c.message.size(), 4067)));
    }
    StderrToFile err;
    EXPECT_EQ(__android_log_print(ANDROID_LOG_INFO, "T", nullptr), -1);
    EXPECT_EQ(__android_log_print(ANDROID_LOG_INFO, "T", "%d items, %s", 3, "done"), 13);
    EXPECT_EQ(err.Text(), "I/T: 3 items, done\n");
}

struct SinkState {
    std::vector<std::string> messages;
    bool throwNext = false;
};

void Sink(int, const char*, const char* message, void* user) {
    auto* s = static_cast<SinkState*>(user);
    if (s->throwNext) {
        s->throwNext = false;
        throw std::runtime_error("sink failed");
    }
    s->messages.push_back(message);
}

void TraceSinkThrows(char, const char*, void*) { throw std::bad_alloc(); }

TEST(HostLog, SinkGetsTheCutMessageAndMayThrow) {
    SinkState state;
    ZuHostSetLogSink(Sink, &state);
    EXPECT_EQ(__android_log_print(ANDROID_LOG_INFO, "T", "%s", std::string(5000, 'k').c_str()), 4067);
    state.throwNext = true;
    EXPECT_EQ(__android_log_print(ANDROID_LOG_INFO, "T", "lost"), -1);
    EXPECT_EQ(__android_log_print(ANDROID_LOG_INFO, "T", "after\n"), 6);
    ZuHostSetLogSink(nullptr, nullptr);
    ASSERT_EQ(state.messages.size(), 2u);
    EXPECT_EQ(state.messages[0], std::string(4067, 'k'));
    EXPECT_EQ(state.messages[1], "after\n");

    // A throwing trace sink costs the sink its event, not the file its marker.
    ScratchDir dir;
    const std::string trace = dir.File("trace.txt");
    ScopedEnv env("ZU_TRACE_FILE", trace.c_str());
    ZuHostSetTraceSink(TraceSinkThrows, nullptr);
    atrace_begin_body("section");
    atrace_end_body();
    ZuHostSetTraceSink(nullptr, nullptr);
    const std::string text = zutest::ReadFile(trace);
    EXPECT_NE(text.find("B|"), std::string::npos) << text;
    EXPECT_NE(text.find("E|"), std::string::npos) << text;
}

// With every allocation of the process failing, properties are read, lines logged and
// markers written as usual, and not one allocation is even asked for.
TEST(HostPlatform, WorksWithoutTheHeap) {
    zutest::ScopedProperties props;
    ScratchDir dir;
    const std::string propsFile = dir.File("props.txt");
    const std::string trace = dir.File("trace.txt");
    ASSERT_TRUE(zutest::WriteFile(propsFile, "#x\nfile.prop=from file\ndebug.atrace.tags.enableflags=0x400\n"));
    ScopedEnv envProps("ZU_PROPERTIES_FILE", propsFile.c_str());
    ScopedEnv envTrace("ZU_TRACE_FILE", trace.c_str());
    ASSERT_EQ(ZuHostSetProperty("table.prop", "from table"), 0);
    char fileValue[PROP_VALUE_MAX];
    char tableValue[PROP_VALUE_MAX];
    int fileLength, tableLength, logged;
    std::string err;
    {
        StderrToFile capture;
        ZuFaultArm(1, ZU_FAULT_FROM);
        fileLength = __system_property_get("file.prop", fileValue);
        tableLength = __system_property_get("table.prop", tableValue);
        logged = __android_log_print(ANDROID_LOG_WARN, "T", "[W] %-8s : %-5d %s %lf", "op", 12, "x", 1.5);
        atrace_setup();
        atrace_begin_body("PreProcess_Init");
        atrace_end_body();
        ZuHostSetProperty("table.prop", "changed");
        ZuHostSetProperty("table.prop", nullptr);
        ZuHostResetTrace();
        EXPECT_EQ(ZuFaultDisarm(), 0) << "allocations asked for";
        err = capture.Text();
    }
    EXPECT_EQ(fileLength, 9);
    EXPECT_STREQ(fileValue, "from file");
    EXPECT_EQ(tableLength, 10);
    EXPECT_STREQ(tableValue, "from table");
    EXPECT_EQ(logged, 31);
    EXPECT_EQ(err, "W/T: [W] op       : 12    x 1.500000\n");
    const std::string text = zutest::ReadFile(trace);
    EXPECT_EQ(text.rfind("# tracer: nop\n", 0), 0u) << text;
    EXPECT_NE(text.find("tracing_mark_write: B|"), std::string::npos) << text;
    EXPECT_NE(text.find("tracing_mark_write: E|"), std::string::npos) << text;
    EXPECT_EQ(atrace_is_ready.load(), false);  // ZuHostResetTrace ran
}

}  // namespace
