// The PNG photo decoder of zu-facepp (DecodePngPhoto: libpng and what the tool does around
// it: the size checks from the header, the conversion to RGB) on any bytes.
//
// Every complete chunk's checksum is set right before the bytes are decoded: the decoder
// refuses a chunk whose checksum is wrong, so a mutation would otherwise never get past
// the chunk it touched (the checksum refusals are the tests' cases).
//
// Checks: no crash, leak or undefined behaviour, and the outcome as photo_fuzz.h checks it.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "photo_fuzz.h"

namespace {

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The checksum of each chunk after the 8-byte signature that lies whole in the bytes.
void SetChecksums(std::vector<uint8_t>* png) {
    uint8_t* d = png->data();
    size_t pos = 8;
    while (pos + 12 <= png->size()) {
        const uint64_t length = Be32(d + pos);
        if (length > png->size() - pos - 12) return;
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, d + pos + 4, static_cast<uInt>(length + 4)));
        uint8_t* at = d + pos + 8 + length;
        at[0] = static_cast<uint8_t>(crc >> 24);
        at[1] = static_cast<uint8_t>(crc >> 16);
        at[2] = static_cast<uint8_t>(crc >> 8);
        at[3] = static_cast<uint8_t>(crc);
        pos += 12 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> png(data, data + size);
    SetChecksums(&png);
    zufuzz::DecodeAndCheck(zu::tool::DecodePngPhoto, png.data(), png.size());
    return 0;
}
