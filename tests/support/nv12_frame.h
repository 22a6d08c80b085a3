// NV12 test frames for the tests, the benchmarks and the fuzzers (no GoogleTest here).
//
// A frame is held in exactly dataSize bytes, so ASan reports any read past what the
// frame record describes, and comes with its FacePreProcessImage record. The chroma plane
// starts strideWidth x height bytes after the luma plane, where the library reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZuFacePreprocess.h"

namespace zutest {

struct Nv12Frame {
    std::vector<uint8_t> data;
    FacePreProcessImage img{};  // pData null when data is empty

    // Geometry width x height with strides strideWidth x strideHeight, held in
    // strideWidth x strideHeight x 3 / 2 bytes (computed as the library's size test does,
    // in wrapping 32-bit arithmetic) plus sizeDelta; random bytes from `seed`.
    Nv12Frame(int32_t width, int32_t height, int32_t strideWidth, int32_t strideHeight,
              int64_t sizeDelta = 0, uint32_t seed = 1);
    // The same geometry held in exactly `dataSize` bytes, all zero.
    static Nv12Frame WithDataSize(int32_t width, int32_t height, int32_t strideWidth,
                                  int32_t strideHeight, uint64_t dataSize);
    // img.pData points into data: a copy would point into the original.
    Nv12Frame(const Nv12Frame&) = delete;
    Nv12Frame& operator=(const Nv12Frame&) = delete;

    // The announced size, strideWidth x strideHeight x 3 / 2 in wrapping 32-bit arithmetic.
    static uint64_t AnnouncedSize(int32_t strideWidth, int32_t strideHeight);

    // Every byte from a std::mt19937 seeded with `seed`, one draw per byte.
    void FillRandom(uint32_t seed);
    // Every byte `value`, then the first `rampBytes` bytes (as far as the frame reaches)
    // byte i = i x 131 + 7.
    void FillPattern(uint8_t value, size_t rampBytes);

    // Luma bytes of columns below width from [ylo, yhi], chroma bytes from [clo, chi] (the
    // chroma plane's height / 2 rows), every byte beyond width `pad`; random from `seed`.
    // For kernel tests that need resized bytes to stay apart from border values.
    void FillPlanes(uint32_t seed, int ylo, int yhi, int clo, int chi, uint8_t pad = 0xEE);
    // The same bytes as `other`, which must have the same size.
    void CopyFrom(const Nv12Frame& other);

    uint8_t* LumaRow(int32_t row) { return data.data() + RowOffset(row); }
    uint8_t* ChromaRow(int32_t row) { return data.data() + ChromaOffset() + RowOffset(row); }

    uint8_t* Luma() { return data.data(); }
    const uint8_t* Luma() const { return data.data(); }
    // strideWidth x height bytes on; only meaningful for frames that hold the chroma plane.
    const uint8_t* Chroma() const { return data.data() + ChromaOffset(); }
    uint8_t* Chroma() { return data.data() + ChromaOffset(); }

 private:
    struct Exact {};
    Nv12Frame(Exact, int32_t width, int32_t height, int32_t strideWidth, int32_t strideHeight,
              uint64_t dataSize);
    size_t ChromaOffset() const;
    size_t RowOffset(int32_t row) const {
        return static_cast<size_t>(row) * static_cast<size_t>(img.strideWidth);
    }
};

}  // namespace zutest
