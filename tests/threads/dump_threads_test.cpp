// BMP dumps written from several threads at once: the time tag and the file names share no
// buffer (ThreadSanitizer build), and every file holds its own picture.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dump/bmp_writer.h"
#include "support/host_capture.h"
#include "support/temp_dir.h"

namespace {

TEST(DumpThreads, ParallelPictureDumps) {
    constexpr int kThreads = 4;
    constexpr int kFiles = 12;
    zutest::TempDir dir;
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

}  // namespace
