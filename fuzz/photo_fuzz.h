// Shared by the fuzz targets of the tool's photo decoders: one decoder entry run on the
// bytes and its outcome checked. A decoded photo has a size the checks allow and exactly
// width x height x 3 bytes; a refusal has a kind and a reason. The pixel limit is 2^18, so
// that a legal but large picture is refused, not allocated; one image is kept from run to
// run, as a worker keeps it (its buffer reused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "formats/photo_io.h"

namespace zufuzz {

constexpr uint64_t kFuzzMaxPixels = uint64_t{1} << 18;

using PhotoDecoder = bool (*)(const uint8_t* data, size_t size, uint64_t maxPixels,
                              zu::tool::RgbImage* out, zu::tool::PhotoError* error);

inline void DecodeAndCheck(PhotoDecoder decode, const uint8_t* data, size_t size) {
    static zu::tool::RgbImage image;
    zu::tool::PhotoError error;
    if (decode(data, size, kFuzzMaxPixels, &image, &error)) {
        const uint64_t pixels =
            static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
        if (image.width < zu::tool::kMinPhotoEdge || image.height < zu::tool::kMinPhotoEdge ||
            image.width > zu::tool::kMaxPhotoEdge || image.height > zu::tool::kMaxPhotoEdge ||
            pixels > kFuzzMaxPixels || image.pixels.size() != pixels * 3 ||
            error.kind != zu::tool::PhotoErrorKind::kNone) {
            std::abort();
        }
    } else if (error.kind == zu::tool::PhotoErrorKind::kNone || error.reason.empty()) {
        std::abort();
    }
}

}  // namespace zufuzz
