// Frames processed on several handles on several threads at once: no data race
// (ThreadSanitizer build), and every thread gets the bytes one thread gets alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ZuFacePreprocess.h"
#include "support/host_capture.h"
#include "support/nv12_frame.h"
#include "support/test_helpers.h"

namespace {

constexpr int kFaces = 3;
// Size of one face's part of the output; a job's buffer is kFaces of these long.
constexpr size_t kSlot = ZU_FACEPP_RGB_FACE_BYTES;

struct Job {
    FacePreProcessImage in{};
    FacePreProcessImage out{};
    // Every job starts from the same 0xA7 fill, so bytes a call leaves untouched still match when
    // whole buffers are compared.
    std::vector<uint8_t> outBytes = std::vector<uint8_t>(kSlot * kFaces, 0xA7);
    std::vector<FacePreProcessFaceResult> results = std::vector<FacePreProcessFaceResult>(kFaces);
    FacePreProcessParams params{};
};

// Each job owns its output; all share the read-only frame.
void Prepare(Job* job, const zutest::Nv12Frame& frame, int32_t roll) {
    // Fills the job in place: params ends up pointing at the job's own in, out, results and
    // outBytes, so a job must not be copied, moved or resized between this call and its use.
    job->in = frame.img;
    job->out.pData = job->outBytes.data();
    job->out.dataSize = job->outBytes.size();
    std::memset(&job->params, 0, sizeof(job->params));
    job->params.pFaceResult = job->results.data();
    // The third rectangle has a negative coordinate, -10, so one face reaches outside the frame.
    const Rect faces[kFaces] = {{10, 10, 60, 70}, {80, 20, 150, 110}, {-10, 50, 40, 119}};
    for (int i = 0; i < kFaces; ++i) {
        job->params.faces[i].faceTag = static_cast<uint32_t>(i);
        job->params.faces[i].faceRect = faces[i];
    }
    job->params.inImg = &job->in;
    job->params.outImg = &job->out;
    job->params.faceRoll = roll;
    job->params.faceNum = kFaces;
}

TEST(DriverThreads, ParallelHandlesGiveTheSameBytes) {
    zutest::ScopedProperties props;
    zutest::LogCapture log;  // printlog lines go to the capture, not stderr
    // The switches are set before the first handle exists and stay unchanged while the threads
    // run.
    props.Set("vendor.zuFacePreprocess.printlog", "1");
    props.Set("vendor.zuFacePreprocess.tracing", "1");
    props.Set("debug.atrace.tags.enableflags", "1024");
    zutest::InitArgs initArgs;
    const FacePreProcessInitParams& init = initArgs.params;

    const zutest::Nv12Frame frame(160, 120, 176, 120, 0, 7);

    constexpr int kThreads = 4;
    constexpr int kRolls = 2;
    // One thread alone first.
    std::vector<Job> reference(kRolls);
    {
        algoHandle* h = nullptr;
        ASSERT_EQ(FacePreprocessInit(&h, &init, 32), 0);
        // Roll r is stored at reference[r], the index the threads use to look up their expected
        // bytes.
        for (int r = 0; r < kRolls; ++r) {
            Prepare(&reference[r], frame, r);
            ASSERT_EQ(NotFirstFramePreProcess(h, &reference[r].params, 336), 0);
        }
        FacePreprocessDeInit(&h);
    }

    // Threads count failures here and the main thread checks the sum once, after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the thread runs; the rest is by
        // reference and outlives the joins.
        threads.emplace_back([&, t] {
            algoHandle* h = nullptr;
            if (FacePreprocessInit(&h, &init, 32) != 0) {
                ++failures;
                return;
            }
            for (int r = 0; r < kRolls; ++r) {
                // Threads start on different rolls: t = 0 and 2 take 0 then 1, t = 1 and 3 take 1
                // then 0.
                const int roll = (r + t) % kRolls;
                Job job;
                Prepare(&job, frame, roll);
                if (NotFirstFramePreProcess(h, &job.params, 336) != 0) ++failures;
                if (job.outBytes != reference[roll].outBytes) ++failures;
                if (std::memcmp(job.results.data(), reference[roll].results.data(),
                                sizeof(FacePreProcessFaceResult) * kFaces) != 0) {
                    ++failures;
                }
            }
            FacePreprocessDeInit(&h);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
