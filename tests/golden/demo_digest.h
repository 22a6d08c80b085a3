// Digests of the demo frame run (tools/demo_scene.cpp on examples/astronaut.png): FNV-1a 64
// of the NV12 frame, and per face of its output slot (37632 bytes) followed by its result
// record (28 bytes as written by the library). Every build must reproduce them: x86-64
// (NEON through SIMDe), aarch64 (real NEON, under qemu) and the sanitizer builds.
#pragma once

#include <cstdint>

namespace zutest {

constexpr uint64_t kDemoFrameDigest = 0xdfbb9743b0233eb1ull;
constexpr uint64_t kDemoFaceDigests[] = {
    0x459b7cf49eefb7ddull, 0x960dcaff091d5e4cull,
    0x7c93eaa76bfaca19ull, 0x634bd23086b4dbd8ull,
    0x1264a3a775a2edb3ull, 0x04f47c713976c9cfull,
    0x79fdce0878b6302full, 0xff0f3fb4ee3d1412ull};

}  // namespace zutest
