// The trace file as Perfetto's trace viewer and systrace read it: "# tracer: nop" once at
// the top, then per marker "<comm>-<tid> (<tgid>) [<cpu>] <flags> <s>.<us>:
// tracing_mark_write: B|<pid>|<name>" or "...: E|<pid>". Every line is parsed with the field
// layout of their ftrace text parsers; begins and ends pair up per thread, times never go
// back and lie in CLOCK_MONOTONIC between the test's own readings. Files that are no
// regular file take no marker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZuFacePreprocess.h"
#include "platform/platform_test_util.h"
#include "support/ftrace_text.h"
#include "support/host_capture.h"
#include "support/test_helpers.h"

namespace {

using zutest::ScopedEnv;
using zutest::ScratchDir;

using Marker = zutest::TraceMarker;
using zutest::ParseTraceMarker;

long long MonotonicMicros() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Init, one frame, Reset and DeInit on a handle of its own.
bool OneSequence() {
    zutest::InitArgs args;
    std::vector<uint8_t> frame(64 * 48 * 3 / 2, 0x80);
    std::vector<uint8_t> out(ZU_FACEPP_RGB_FACE_BYTES);
    FacePreProcessFaceResult result{};
    FacePreProcessImage in{frame.data(), frame.size(), 64, 48, 64, 48};
    FacePreProcessImage outImg{out.data(), out.size(), 0, 0, 0, 0};
    FacePreProcessParams params{};
    params.pFaceResult = &result;
    params.faces[0].faceRect = {8, 8, 40, 40};
    params.inImg = &in;
    params.outImg = &outImg;
    params.faceNum = 1;
    algoHandle* h = nullptr;
    bool ok = FacePreprocessInit(&h, &args.params, 32) == 0;
    ok = ok && NotFirstFramePreProcess(h, &params, 336) == 0;
    ok = ok && FacePreprocessReset(h) == 0;
    FacePreprocessDeInit(&h);
    return ok && h == nullptr;
}

TEST(TraceFile, OpensAsFtraceText) {
    zutest::ScopedProperties props;
    zutest::LogCapture quiet;
    props.Set("vendor.zuFacePreprocess.tracing", "1");
    props.Set("debug.atrace.tags.enableflags", "0x400");
    ScratchDir dir;
    const std::string path = dir.File("trace.txt");  // not there yet
    ScopedEnv env("ZU_TRACE_FILE", path.c_str());

    const long long t0 = MonotonicMicros();
    // Another process appends to the same file first.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(OneSequence() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Then three threads of this one, with names ftrace shows as they are.
    const std::vector<std::string> names = {"zu cam-7", "worker", "x"};
    std::vector<std::thread> threads;
    std::vector<int> ok(names.size(), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        threads.emplace_back([&, i] {
            pthread_setname_np(pthread_self(), names[i].c_str());
            ok[i] = OneSequence() && OneSequence();
        });
    }
    for (auto& t : threads) t.join();
    const long long t1 = MonotonicMicros();
    for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(ok[i]) << names[i];

    std::istringstream text(zutest::ReadFile(path));
    std::string line;
    ASSERT_TRUE(std::getline(text, line));
    EXPECT_EQ(line, "# tracer: nop");
    std::map<int, std::vector<std::string>> open;       // per thread: sections begun
    std::map<int, std::vector<std::string>> finished;  // per thread: sections ended
    std::map<int, std::string> comms;
    std::map<int, int> tgids;
    long long last = 0;
    int lines = 0;
    while (std::getline(text, line)) {
        ++lines;
        Marker m;
        std::string why;
        ASSERT_TRUE(ParseTraceMarker(line, &m, &why)) << why << ": " << line;
        EXPECT_EQ(m.pid, m.tgid) << line;
        EXPECT_GE(m.micros, last) << "time went back: " << line;
        EXPECT_GE(m.micros, t0) << line;
        EXPECT_LE(m.micros, t1) << line;
        last = m.micros;
        comms[m.tid] = m.comm;
        tgids[m.tid] = m.tgid;
        if (m.kind == 'B') {
            open[m.tid].push_back(m.name);
        } else {
            ASSERT_FALSE(open[m.tid].empty()) << "end without begin: " << line;
            finished[m.tid].push_back(open[m.tid].back());
            open[m.tid].pop_back();
        }
    }
    const std::vector<std::string> sequence = {"PreProcess_Init", "PreProcess_NotFirstFrame",
                                               "PreProcess_DeInit"};
    std::vector<std::string> twice = sequence;
    twice.insert(twice.end(), sequence.begin(), sequence.end());
    ASSERT_EQ(finished.size(), 1 + names.size());  // the child's thread and three of ours
    EXPECT_EQ(lines, static_cast<int>(2 * (sequence.size() + names.size() * twice.size())));
    std::vector<std::string> seenNames;
    for (const auto& [tid, done] : finished) {
        EXPECT_TRUE(open[tid].empty()) << "begin without end on " << tid;
        if (tgids[tid] == static_cast<int>(getpid())) {
            EXPECT_EQ(done, twice) << comms[tid];
            seenNames.push_back(comms[tid]);
        } else {
            EXPECT_EQ(tgids[tid], static_cast<int>(child));
            EXPECT_EQ(done, sequence);
        }
    }
    std::sort(seenNames.begin(), seenNames.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seenNames, expected);
}

TEST(TraceFile, HeaderOnlyIntoAnEmptyFileAndOnlyRegularFiles) {
    zutest::ScopedProperties props;
    zutest::LogCapture quiet;
    props.Set("vendor.zuFacePreprocess.tracing", "1");
    props.Set("debug.atrace.tags.enableflags", "1024");
    ScratchDir dir;

    // An existing trace keeps its lines and gets no second header; an empty one gets one.
    const std::string existing = dir.File("existing.txt");
    const std::string head = "# tracer: nop\nzu-1 (1) [000] ..... 1.000000: tracing_mark_write: E|1\n";
    ASSERT_TRUE(zutest::WriteFile(existing, head));
    const std::string empty = dir.File("empty.txt");
    ASSERT_TRUE(zutest::WriteFile(empty, ""));
    for (const std::string& path : {existing, empty}) {
        ScopedEnv env("ZU_TRACE_FILE", path.c_str());
        ASSERT_TRUE(OneSequence());
        const std::string text = zutest::ReadFile(path);
        EXPECT_EQ(text.rfind("# tracer: nop\n", 0), 0u) << text;
        EXPECT_EQ(text.find("# tracer", 1), std::string::npos) << text;
        if (path == existing) {
            EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        }
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), path == existing ? 8 : 7) << text;
    }

    // A FIFO with a reader, a folder, a device and a path in a missing folder take nothing
    // and hold nothing up.
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const std::string& path : {fifo, dir.path(), std::string("/dev/null"), dir.File("no/such")}) {
        ScopedEnv env("ZU_TRACE_FILE", path.c_str());
        EXPECT_TRUE(OneSequence()) << path;
    }
    char buf[16];
    EXPECT_LE(read(reader, buf, sizeof(buf)), 0);
    close(reader);
    struct stat st;
    EXPECT_NE(stat(dir.File("no/such").c_str(), &st), 0);
}

}  // namespace
