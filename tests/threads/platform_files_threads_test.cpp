// Several handles run on several threads while another thread keeps rewriting the property
// file (replaced by rename and rewritten in place) and emptying the trace file: no data race
// (ThreadSanitizer build), every call succeeds, and the trace holds only whole lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZuFacePreprocess.h"
#include "platform/platform_test_util.h"
#include "support/host_capture.h"
#include "support/test_helpers.h"

namespace {

using zutest::ScopedEnv;
using zutest::ScratchDir;

bool InPlace(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool Replace(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".new";
    return InPlace(tmp, text) && std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string Properties(bool tracing, bool printlog) {
    return std::string("# rewritten\nvendor.zuFacePreprocess.tracing=") + (tracing ? "1" : "0") +
           "\nvendor.zuFacePreprocess.printlog=" + (printlog ? "1" : "0") +
           "\ndebug.atrace.tags.enableflags=0x400\n";
}

int Sequence(const FacePreProcessInitParams& init, const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> out(ZU_FACEPP_RGB_FACE_BYTES);
    FacePreProcessFaceResult result{};
    FacePreProcessImage in{const_cast<uint8_t*>(frame.data()), frame.size(), 96, 64, 96, 64};
    FacePreProcessImage outImg{out.data(), out.size(), 0, 0, 0, 0};
    FacePreProcessParams params{};
    params.pFaceResult = &result;
    params.faces[0].faceRect = {10, 6, 60, 58};
    params.inImg = &in;
    params.outImg = &outImg;
    params.faceNum = 1;
    int failures = 0;
    algoHandle* h = nullptr;
    failures += FacePreprocessInit(&h, &init, 32) != 0;
    failures += NotFirstFramePreProcess(h, &params, 336) != 0;
    failures += FacePreprocessReset(h) != 0;
    FacePreprocessDeInit(&h);
    failures += h != nullptr;
    return failures;
}

TEST(PlatformFilesThreads, FilesRewrittenWhileHandlesRun) {
    zutest::ScopedProperties props;  // empty in-process table: the file decides
    zutest::LogCapture quiet;
    zutest::InitArgs args;
    ScratchDir dir;
    const std::string propsFile = dir.File("props.txt");
    const std::string trace = dir.File("trace.txt");
    ASSERT_TRUE(Replace(propsFile, Properties(true, true)));
    ScopedEnv envProps("ZU_PROPERTIES_FILE", propsFile.c_str());
    ScopedEnv envTrace("ZU_TRACE_FILE", trace.c_str());
    const std::vector<uint8_t> frame(96 * 64 * 3 / 2, 0x6C);
    // The trace facility reads its enabled tags once per process: let it read them from the
    // settled file, not from one the rewriter has just truncated.
    ASSERT_EQ(Sequence(args.params, frame), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> rewriteFailures{0};
    std::thread rewriter([&] {
        for (int i = 0; !stop.load(); ++i) {
            const std::string text = Properties(i % 3 != 2, i % 2 == 0);
            rewriteFailures += !(i % 2 == 0 ? Replace(propsFile, text) : InPlace(propsFile, text));
            if (i % 5 == 0) rewriteFailures += !InPlace(trace, "");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) failures += Sequence(args.params, frame);
        });
    }
    for (auto& w : workers) w.join();
    stop = true;
    rewriter.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(rewriteFailures.load(), 0);

    // Emptied and rewritten under the writers, the file still holds only whole lines.
    const std::regex marker(
        R"(^.+-\d+ \(\d+\) \[000\] \.\.\.\.\. \d+\.\d{6}: tracing_mark_write: (B\|\d+\|PreProcess_\w+|E\|\d+)$)");
    std::istringstream text(zutest::ReadFile(trace));
    std::string line;
    while (std::getline(text, line)) {
        EXPECT_TRUE(line == "# tracer: nop" || std::regex_match(line, marker)) << line;
    }

    // Settled again, an emptied file starts with the header.
    ASSERT_TRUE(Replace(propsFile, Properties(true, false)));
    ASSERT_TRUE(InPlace(trace, ""));
    EXPECT_EQ(Sequence(args.params, frame), 0);
    const std::string settled = zutest::ReadFile(trace);
    EXPECT_EQ(settled.rfind("# tracer: nop\n", 0), 0u) << settled;
    EXPECT_EQ(std::count(settled.begin(), settled.end(), '\n'), 7) << settled;
}

}  // namespace
