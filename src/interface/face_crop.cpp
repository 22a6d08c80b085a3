// Rectangles of one face. Coordinate arithmetic is 32-bit two's complement, formed in
// uint32_t so that it wraps without undefined behaviour; the canvas edges are single
// precision, divided first.
#include "interface/face_crop.h"

#include <algorithm>

#include "common/wrap_int.h"
#include "interface/face_geometry.h"

namespace zu {

namespace {

// One rectDstCrop edge: v = d / extent x 112 (single precision, divide first), clamped to
// 0..112 with NaN counted as 0, truncated toward zero, aligned.
int32_t CanvasEdge(int32_t d, float extent) {
    float v = static_cast<float>(d) / extent * static_cast<float>(kCanvasEdge);
    if (!(v > 0.0f)) {
        v = 0.0f;  // negative, zero or NaN
    } else if (v > static_cast<float>(kCanvasEdge)) {
        v = static_cast<float>(kCanvasEdge);
    }
    return AlignEven(static_cast<int32_t>(v));
}

// The smaller of an edge and a frame size, compared as unsigned 32-bit (a negative edge
// gives the size). The size is the even part of the frame size.
int32_t FarEdge(int32_t edge, int32_t frameSize) {
    const uint32_t evenSize = static_cast<uint32_t>(frameSize) & ~1u;
    return WrapSub(AlignEven(static_cast<int32_t>(std::min(static_cast<uint32_t>(edge), evenSize))),
                   1);
}

}  // namespace

bool FaceFitsFrame(const Rect& face, int32_t width, int32_t height) {
    const int32_t dx = WrapSub(face.right, face.left);
    const int32_t dy = WrapSub(face.bottom, face.top);
    return dx >= 1 && static_cast<uint32_t>(dx) + 1u <= static_cast<uint32_t>(width) &&
           dy >= 1 && static_cast<uint32_t>(dy) + 1u <= static_cast<uint32_t>(height);
}

void DeriveSourceCrop(const Rect& face, int32_t width, int32_t height, FaceCrop* crop) {
    ExpandFaceRect(face, &crop->rectExpand, width, height, kExpandFactor);
    const Rect& e = crop->rectExpand;
    crop->rectSrcCrop.left = AlignEven(std::max(e.left, 0));
    crop->rectSrcCrop.top = AlignEven(std::max(e.top, 0));
    crop->rectSrcCrop.right = FarEdge(e.right, width);
    crop->rectSrcCrop.bottom = FarEdge(e.bottom, height);
}

void DeriveCanvasCrop(FaceCrop* crop) {
    const Rect& e = crop->rectExpand;
    const Rect& s = crop->rectSrcCrop;
    const float ew = static_cast<float>(WrapExtent(e.left, e.right));
    const float eh = static_cast<float>(WrapExtent(e.top, e.bottom));
    crop->rectDstCrop.left = CanvasEdge(WrapSub(s.left, e.left), ew);
    crop->rectDstCrop.top = CanvasEdge(WrapSub(s.top, e.top), eh);
    crop->rectDstCrop.right = CanvasEdge(WrapSub(s.right, e.left), ew) - 1;
    crop->rectDstCrop.bottom = CanvasEdge(WrapSub(s.bottom, e.top), eh) - 1;
}

FaceCrop DeriveFaceCrop(const Rect& face, int32_t width, int32_t height) {
    FaceCrop crop;
    DeriveSourceCrop(face, width, height, &crop);
    DeriveCanvasCrop(&crop);
    return crop;
}

bool CropHasDestination(const FaceCrop& crop) {
    const Rect& d = crop.rectDstCrop;
    return d.right >= d.left && d.bottom >= d.top;
}

bool CropSourceInsideFrame(const FaceCrop& crop, int32_t width, int32_t height) {
    const Rect& s = crop.rectSrcCrop;
    const int64_t evenW = static_cast<int64_t>(static_cast<uint32_t>(width) & ~1u);
    const int64_t evenH = static_cast<int64_t>(static_cast<uint32_t>(height) & ~1u);
    const int64_t w = static_cast<int64_t>(s.right) - s.left + 1;
    const int64_t h = static_cast<int64_t>(s.bottom) - s.top + 1;
    return s.left >= 0 && s.top >= 0 && w >= 2 && h >= 2 && (w & 1) == 0 && (h & 1) == 0 &&
           (s.left & 1) == 0 && (s.top & 1) == 0 && s.right < evenW && s.bottom < evenH;
}

}  // namespace zu
