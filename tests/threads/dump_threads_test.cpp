// Dumps written from several threads at once: the time tag and the file names share no
// buffer (ThreadSanitizer build), every file holds its own picture, and two handles with
// dumpimg on dump their frames side by side. ctest names the dump folder in ZU_DUMP_DIR.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZuFacePreprocess.h"
#include "dump/bmp_writer.h"
#include "dump/dump_files.h"
#include "support/host_capture.h"
#include "support/nv12_frame.h"
#include "support/scratch_dir.h"
#include "support/test_helpers.h"

namespace {

TEST(DumpThreads, ParallelPictureDumps) {
    constexpr int kThreads = 4;
    constexpr int kFiles = 12;
    zutest::ScratchDir dir;
    zutest::LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&dir, t] {
            const std::vector<uint8_t> rgb(8 * 4 * 3, static_cast<uint8_t>(t));
            const std::vector<uint8_t> nv12(8 * 6, static_cast<uint8_t>(100 + t));
            const std::string label = "t" + std::to_string(t) + "_";
            for (int i = 0; i < kFiles; ++i) {
                // One request id per file, so no two names can meet in the same millisecond.
                const uint64_t reqId = static_cast<uint64_t>(t * 1000 + i);
                EXPECT_EQ(zu::SaveBMPfile(dir.Slash() + label, rgb.data(), 8, 4, 3, 0, reqId), 0);
                EXPECT_EQ(zu::DumpYuvImage(dir.Slash(), label, nv12.data(), 8, 4, 1, reqId), 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    const auto names = zutest::ListDir(dir.path());
    ASSERT_EQ(names.size(), static_cast<size_t>(kThreads * kFiles * 2));
    for (const std::string& name : names) {
        const auto file = zutest::ReadAll(dir.Slash() + name);
        ASSERT_EQ(file.size(), 54u + 4 * 24) << name;
        const int t = name[1] - '0';
        const bool yuv = name.find("_faceId_") != std::string::npos;
        if (!yuv) {
            EXPECT_EQ(file[54], t) << name;  // blue of the bottom-left pixel
        }
    }
    EXPECT_TRUE(log.Lines().empty());
}

// Two handles, each on its own thread, dump three frames of two faces: every frame's
// files are there, and the faces are the ones a call without dumps gives.
TEST(DumpThreads, TwoHandlesDumpAtOnce) {
    const char* env = std::getenv("ZU_DUMP_DIR");
    if (env == nullptr || *env == '\0') GTEST_SKIP() << "needs ZU_DUMP_DIR at load (ctest sets it)";
    const std::string folder = zu::dumpDir.substr(0, zu::dumpDir.size() - 1);
    mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    zutest::ClearDir(folder);

    constexpr int kFrames = 3;
    constexpr size_t kSlot = ZU_FACEPP_RGB_FACE_BYTES;
    zutest::ScopedProperties props;
    zutest::LogCapture log;
    zutest::InitArgs init;
    algoHandle* plain = nullptr;
    ASSERT_EQ(FacePreprocessInit(&plain, &init.params, 32), 0);
    props.Set("vendor.zuFacePreprocess.dumpimg", "1");
    algoHandle* handles[2] = {nullptr, nullptr};
    for (auto*& h : handles) ASSERT_EQ(FacePreprocessInit(&h, &init.params, 32), 0);

    const zutest::Nv12Frame frame(160, 120, 700, 120);
    auto call = [&frame](algoHandle* h, int64_t frameId, std::vector<uint8_t>* out) {
        std::vector<FacePreProcessFaceResult> results(2);
        FacePreProcessImage in = frame.img, outImg{};
        out->assign(2 * kSlot, 0);
        outImg.pData = out->data();
        outImg.dataSize = out->size();
        FacePreProcessParams p;
        std::memset(&p, 0, sizeof(p));
        p.pFaceResult = results.data();
        p.faces[0].faceRect = {10, 10, 70, 80};
        p.faces[1].faceRect = {90, 30, 150, 110};
        p.inImg = &in;
        p.outImg = &outImg;
        p.faceRoll = 1;
        p.faceNum = 2;
        p.frameID = frameId;
        return NotFirstFramePreProcess(h, &p, sizeof(p));
    };
    std::vector<uint8_t> expected;
    ASSERT_EQ(call(plain, 0, &expected), 0);

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int f = 0; f < kFrames; ++f) {
                std::vector<uint8_t> out;
                EXPECT_EQ(call(handles[t], 100 * t + f, &out), 0);
                EXPECT_TRUE(out == expected) << "frame " << f << " of thread " << t;
            }
        });
    }
    for (auto& th : threads) th.join();
    const auto names = zutest::ListDir(folder);
    EXPECT_EQ(names.size(), static_cast<size_t>(2 * kFrames * (2 + 3 * 2)));
    for (int t = 0; t < 2; ++t) {
        for (int f = 0; f < kFrames; ++f) {
            const std::string raw =
                "PP_DVQ_facePreprocessIn_frameID_" + std::to_string(100 * t + f) + ".yuv";
            EXPECT_EQ(zutest::ReadAll(zu::dumpDir + raw), frame.data) << raw;
        }
    }
    for (auto*& h : handles) FacePreprocessDeInit(&h);
    FacePreprocessDeInit(&plain);
    zutest::ClearDir(folder);
    rmdir(folder.c_str());
}

}  // namespace
