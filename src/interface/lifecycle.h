// Lifecycle internals: the zero-filled allocation of a handle's working buffer. The
// lifecycle operations themselves (FacePreprocessInit, Reset, DeInit, GetVersion) are in
// lifecycle.cpp; tests reach this one directly.
#pragma once

#include <cstdint>

namespace zu {

// Allocates `size` bytes (sign-widened) into *address and zero-fills them: 0, or 2 when
// the memory could not be obtained or cleared (then *address is null).
int32_t MallocMem(uint8_t** address, int32_t size);

}  // namespace zu
