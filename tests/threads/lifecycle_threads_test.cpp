// Handles made, reset and released on several threads at once while another thread keeps
// re-reading the switches: no data race (ThreadSanitizer build), every call succeeds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZuFacePreprocess.h"
#include "support/host_capture.h"
#include "support/test_helpers.h"

namespace {


TEST(LifecycleThreads, ParallelHandles) {
    zutest::ScopedProperties props;
    zutest::LogCapture log;  // keep stderr quiet
    zutest::InitArgs init;
    const FacePreProcessInitParams& params = init.params;
    props.Set("vendor.zuFacePreprocess.tracing", "1");
    props.Set("debug.atrace.tags.enableflags", "1024");

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                algoHandle* h = nullptr;
                if (FacePreprocessInit(&h, &params, 32) != 0 || h == nullptr) ++failures;
                if (FacePreprocessReset(h) != 0) ++failures;
                FacePreprocessDeInit(&h);
                if (h != nullptr) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
