// FNV-1a 64 and the demo run shared by the golden and the OpenCV end-to-end tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/png_file.h"
#include "report/demo_scene.h"
#include "session/facepp_session.h"

namespace zutest {

inline uint64_t Fnv1a64(const void* data, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

struct DemoRun {
    zu::tool::DemoScene scene;
    std::vector<zu::tool::FrameCall> calls;
};

// Builds the demo scene from examples/astronaut.png and runs every call of it.
inline bool RunDemo(DemoRun* run, std::string* error) {
    zu::tool::RgbImage photo;
    if (!zu::tool::ReadPng(std::string(ZU_EXAMPLES_DIR) + "/astronaut.png", &photo, error)) {
        return false;
    }
    run->scene = zu::tool::BuildDemoScene(photo, zu::tool::kAstronautFace);
    static zu::tool::Session session;  // one handle for the whole test program
    static const int32_t init = session.Init();
    if (init != 0) {
        *error = "FacePreprocessInit returned " + std::to_string(init);
        return false;
    }
    run->calls.clear();
    for (const zu::tool::DemoCall& c : run->scene.calls) {
        std::vector<zu::tool::FaceRequest> faces;
        for (const zu::tool::DemoFace& f : c.faces) faces.push_back(f.request);
        run->calls.push_back(session.Run(run->scene.frame, faces, c.faceRoll, c.frameId));
    }
    return true;
}

}  // namespace zutest
