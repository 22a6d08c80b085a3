// The JPEG photo decoder of zu-facepp (DecodeJpegPhoto: TurboJPEG and what the tool does around
// it: the size checks from the header, the conversion to RGB) on any bytes.
//
// Checks: no crash, leak or undefined behaviour, and the outcome as photo_fuzz.h checks it.
#include <cstddef>
#include <cstdint>

#include "photo_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zufuzz::DecodeAndCheck(zu::tool::DecodeJpegPhoto, data, size);
    return 0;
}
