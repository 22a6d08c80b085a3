/*
 * Builds frames whose image record points into their own byte vector, and fills them with
 * reproducible content. Both public ways of making a frame end in the Exact constructor, which
 * sets the record; the seeded one then adds random bytes. The fill methods rewrite bytes only and
 * leave the geometry alone.
 */
#include "support/nv12_frame.h"

#include <cstring>
#include <random>

namespace zutest {

Nv12Frame::Nv12Frame(Exact, int32_t width, int32_t height, int32_t strideWidth,
                     int32_t strideHeight, uint64_t dataSize)
    : data(dataSize) {
    img.pData = data.empty() ? nullptr : data.data();
    img.dataSize = dataSize;
    img.width = width;
    img.height = height;
    img.strideWidth = strideWidth;
    img.strideHeight = strideHeight;
}

Nv12Frame::Nv12Frame(int32_t width, int32_t height, int32_t strideWidth, int32_t strideHeight,
                     int64_t sizeDelta, uint32_t seed)
    : Nv12Frame(Exact{}, width, height, strideWidth, strideHeight,
                static_cast<uint64_t>(
                    static_cast<int64_t>(AnnouncedSize(strideWidth, strideHeight)) + sizeDelta)) {
    FillRandom(seed);
}

Nv12Frame Nv12Frame::WithDataSize(int32_t width, int32_t height, int32_t strideWidth,
                                  int32_t strideHeight, uint64_t dataSize) {
    return Nv12Frame(Exact{}, width, height, strideWidth, strideHeight, dataSize);
}

uint64_t Nv12Frame::AnnouncedSize(int32_t strideWidth, int32_t strideHeight) {
    // The product wraps before the shift: 64 x 48 gives 9216 >> 1 = 4608, while 65536 x 65536
    // wraps to 0.
    return (static_cast<uint32_t>(strideWidth) * static_cast<uint32_t>(strideHeight) * 3u) >> 1;
}

void Nv12Frame::FillRandom(uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
}

void Nv12Frame::FillPattern(uint8_t value, size_t rampBytes) {
    if (!data.empty()) std::memset(data.data(), value, data.size());
    for (size_t i = 0; i < data.size() && i < rampBytes; ++i) {
        // Bytes run 7, 138, 13 (269 mod 256); as 131 is odd, the ramp repeats only after 256
        // bytes.
        data[i] = static_cast<uint8_t>(i * 131u + 7u);
    }
}

// The data must hold height + height / 2 rows of strideWidth bytes. Padding takes no draw from the
// generator, so the pad value and stride don't alter the picture a seed gives.
void Nv12Frame::FillPlanes(uint32_t seed, int ylo, int yhi, int clo, int chi, uint8_t pad) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> y(ylo, yhi), c(clo, chi);
    for (int32_t r = 0; r < img.height; ++r)
        for (int32_t x = 0; x < img.strideWidth; ++x)
            LumaRow(r)[x] = x < img.width ? static_cast<uint8_t>(y(rng)) : pad;
    for (int32_t r = 0; r < img.height / 2; ++r)
        for (int32_t x = 0; x < img.strideWidth; ++x)
            ChromaRow(r)[x] = x < img.width ? static_cast<uint8_t>(c(rng)) : pad;
}

void Nv12Frame::CopyFrom(const Nv12Frame& other) {
    // Frames of different sizes leave this one unchanged.
    if (other.data.size() == data.size() && !data.empty()) {
        std::memcpy(data.data(), other.data.data(), data.size());
    }
}

size_t Nv12Frame::ChromaOffset() const {
    // Uses height, not strideHeight, so spare rows lie after the chroma plane.
    return static_cast<size_t>(img.strideWidth) * static_cast<size_t>(img.height);
}

}  // namespace zutest
