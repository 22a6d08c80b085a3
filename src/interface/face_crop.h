// The rectangles of one face: the enlarged rectangle, the part of it inside the frame, and
// where that part lands in the 112 x 112 canvas; the face size test and the checks the
// driver makes on the result before the crop.
#pragma once

#include <cstdint>

#include "ZuFacePreprocess.h"

namespace zu {

// Canvas-side constants of the driver's kernel calls.
constexpr int32_t kCanvasEdge = ZU_FACEPP_CANVAS_EDGE;  // 112
constexpr float kExpandFactor = 0.6f;

// Face size test: dx = right - left and dy = bottom - top (32-bit two's complement) at
// least 1, dx + 1 <= width and dy + 1 <= height compared as unsigned 32-bit. Only the size
// is tested: a face partly or wholly outside the frame passes.
bool FaceFitsFrame(const Rect& face, int32_t width, int32_t height);

// The rectangles of one face in a frame of width x height.
struct FaceCrop {
    Rect rectExpand;   // ExpandFaceRect(face, width, height, 0.6)
    Rect rectSrcCrop;  // the part of rectExpand inside the frame
    Rect rectDstCrop;  // where rectSrcCrop lands in the 112 x 112 canvas
};

// rectExpand and rectSrcCrop. rectSrcCrop: left/top = AlignEven(max(edge, 0)) (signed),
// right/bottom = AlignEven(min(edge, size)) - 1 with an unsigned 32-bit smaller-of, so a
// negative edge gives the frame size. An odd frame size is first taken down to its even
// part, so that the crop never reaches the column or row past the frame (even sizes are
// unaffected). rectDstCrop is left as it was.
void DeriveSourceCrop(const Rect& face, int32_t width, int32_t height, FaceCrop* crop);

// rectDstCrop from rectExpand and rectSrcCrop: v = d / extent x 112 in float (divide
// first), clamped to 0..112 (NaN as 0), truncated and aligned; right and bottom are that
// minus 1.
void DeriveCanvasCrop(FaceCrop* crop);

// DeriveSourceCrop then DeriveCanvasCrop.
FaceCrop DeriveFaceCrop(const Rect& face, int32_t width, int32_t height);

// True when rectDstCrop covers at least one canvas pixel. An empty destination means the
// face lies wholly outside the frame: the crop reads nothing and the canvas is all padding.
bool CropHasDestination(const FaceCrop& crop);

// True when rectSrcCrop is a non-empty region of even size inside the even part of the
// frame, so every byte the resize reads lies inside the frame.
bool CropSourceInsideFrame(const FaceCrop& crop, int32_t width, int32_t height);

}  // namespace zu
