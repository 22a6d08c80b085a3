// The demo frame run reproduces its checked-in digests on every build.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "golden/demo_digest.h"
#include "golden/digest.h"

namespace {

TEST(GoldenDigest, DemoFrameAndEveryFace) {
    zutest::DemoRun run;
    std::string error;
    ASSERT_TRUE(zutest::RunDemo(&run, &error)) << error;

    // The frame first: a mismatch there is in the scene building, not in the library.
    const uint64_t frame = zutest::Fnv1a64(run.scene.frame.data.data(), run.scene.frame.data.size());
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%016" PRIx64 "ull", frame);
    ASSERT_EQ(frame, zutest::kDemoFrameDigest) << "frame digest " << buf;

    std::vector<uint64_t> faces;
    for (const zu::tool::FrameCall& c : run.calls) {
        ASSERT_EQ(c.result, 0);
        ASSERT_EQ(c.facesDone, static_cast<int>(c.records.size()));
        for (size_t i = 0; i < c.records.size(); ++i) {
            uint64_t h = zutest::Fnv1a64(c.slots.data() + i * ZU_FACEPP_RGB_FACE_BYTES,
                                         ZU_FACEPP_RGB_FACE_BYTES);
            faces.push_back(zutest::Fnv1a64(&c.records[i], sizeof c.records[i], h));
        }
    }

    // Paste-ready text of what this build computed, shown when a digest differs.
    std::string got = "constexpr uint64_t kDemoFrameDigest = ";
    got += std::string(buf) + ";\n";
    got += "constexpr uint64_t kDemoFaceDigests[] = {";
    for (size_t i = 0; i < faces.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s0x%016" PRIx64 "ull", i == 0 ? "\n    " : (i % 2 ? ", " : ",\n    "), faces[i]);
        got += buf;
    }
    got += "};\n";

    const size_t expected = sizeof zutest::kDemoFaceDigests / sizeof zutest::kDemoFaceDigests[0];
    ASSERT_EQ(faces.size(), expected) << got;
    for (size_t i = 0; i < faces.size(); ++i) {
        EXPECT_EQ(faces[i], zutest::kDemoFaceDigests[i]) << "face " << i << "\n" << got;
    }
}

}  // namespace
