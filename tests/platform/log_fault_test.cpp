// The log stand-in's lines and limits, sinks in place of standard error and sinks that throw,
// and the whole stand-in with every allocation failing: it keeps working from fixed buffers
// and never touches the heap.
#include <android/log.h>
#include <cutils/trace.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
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

struct SinkLine {
    int prio;
    std::string tag;
    std::string message;
    bool operator==(const SinkLine& o) const {
        return prio == o.prio && tag == o.tag && message == o.message;
    }
};

struct KeptLines {
    std::vector<SinkLine> lines;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};

// Keeps every line; notes when two calls ever run at once.
void KeepLine(int prio, const char* tag, const char* message, void* user) {
    auto* kept = static_cast<KeptLines*>(user);
    if (kept->inside.fetch_add(1) != 0) kept->overlapped = true;
    kept->lines.push_back({prio, tag, message});
    kept->inside.fetch_sub(1);
}

// A host (the Python package, say) takes the lines in place of standard error: each with
// its priority, tag and message, from any thread, one call at a time. Removing the sink
// brings the lines back to standard error.
TEST(HostLog, SinkTakesTheLinesFromStandardErrorUntilRemoved) {
    KeptLines kept;
    StderrToFile err;
    ZuHostSetLogSink(KeepLine, &kept);
    EXPECT_EQ(__android_log_print(ANDROID_LOG_INFO, "FacePreProcess", "Init %s", "Sucess"), 11);
    EXPECT_EQ(__android_log_print(ANDROID_LOG_ERROR, "T", "bad\n"), 4);
    EXPECT_EQ(__android_log_print(ANDROID_LOG_WARN, nullptr, "w"), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) __android_log_print(ANDROID_LOG_DEBUG, "W", "%d %d", t, i);
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::string whileSet = err.Text();
    ZuHostSetLogSink(nullptr, nullptr);
    EXPECT_EQ(__android_log_print(ANDROID_LOG_INFO, "T", "back"), 4);

    EXPECT_EQ(whileSet, "");
    EXPECT_EQ(err.Text(), "I/T: back\n");
    ASSERT_EQ(kept.lines.size(), 3u + 4 * 500);
    const std::vector<SinkLine> first(kept.lines.begin(), kept.lines.begin() + 3);
    const std::vector<SinkLine> want = {{ANDROID_LOG_INFO, "FacePreProcess", "Init Sucess"},
                                        {ANDROID_LOG_ERROR, "T", "bad\n"},
                                        {ANDROID_LOG_WARN, "", "w"}};
    EXPECT_TRUE(first == want);
    EXPECT_FALSE(kept.overlapped.load());
    int next[4] = {0, 0, 0, 0};  // each thread's lines in its order
    for (size_t k = 3; k < kept.lines.size(); ++k) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(kept.lines[k].message.c_str(), "%d %d", &t, &i), 2);
        ASSERT_TRUE(t >= 0 && t < 4);
        EXPECT_EQ(i, next[t]++);
        EXPECT_EQ(kept.lines[k].prio, ANDROID_LOG_DEBUG);
    }
}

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

// A sink that blocks, as a Python callback waits for the interpreter's lock, while the
// process forks (the forking thread holds that lock): the child, which has only the forking
// thread, logs and installs sinks as usual.
TEST(HostLog, ChildForkedWhileAnotherThreadLogsCanLog) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        bool open = false;
    } gate;
    ZuHostSetLogSink(
        [](int, const char*, const char*, void* user) {
            auto* g = static_cast<Gate*>(user);
            std::unique_lock<std::mutex> lock(g->mutex);
            g->inside = true;
            g->changed.notify_all();
            g->changed.wait(lock, [g] { return g->open; });
        },
        &gate);
    std::thread logger([] { __android_log_print(ANDROID_LOG_INFO, "T", "held"); });
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.inside; });
    }
    std::string report;
    const std::string problem = zutest::RunInChild(5.0, [](char* out, size_t size) {
        KeptLines kept;
        ZuHostSetLogSink(KeepLine, &kept);
        __android_log_print(ANDROID_LOG_INFO, "T", "child");
        ZuHostSetLogSink(nullptr, nullptr);
        std::snprintf(out, size, "%zu %s", kept.lines.size(),
                      kept.lines.empty() ? "" : kept.lines[0].message.c_str());
    }, &report);
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.changed.notify_all();
    logger.join();
    ZuHostSetLogSink(nullptr, nullptr);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(report, "1 child");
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
