// Face rectangle expansion and the even alignment of rectangle edges.
#pragma once

#include <cstdint>

#include "ZuFacePreprocess.h"

namespace zu {

// The magnitude of v rounded up to an even number, the sign kept: 5 -> 6, -5 -> -6.
int32_t AlignEven(int32_t v);

// Enlarges faceRect by `factor` of its size, aligns it to whole chroma blocks and, where
// it crosses a frame border, moves the crossing edge to a target size from the aspect.
void ExpandFaceRect(Rect faceRect, Rect* rectExpand, int32_t frameWidth, int32_t frameHeight,
                    float factor);

}  // namespace zu
