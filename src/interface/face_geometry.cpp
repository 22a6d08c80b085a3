// Face rectangle expansion.
//
// Coordinates are signed 32-bit and their arithmetic is two's complement: sums and
// differences wrap. They are formed in uint32_t and converted back, so a face near the
// int32 limits gives a defined (wrapped) rectangle. The margins and target sizes are
// 32-bit float products, multiplied in the order written, and truncated toward zero with
// saturation (TruncToInt32Sat).
#include "interface/face_geometry.h"

#include "common/float_convert.h"
#include "common/wrap_int.h"

namespace zu {

namespace {

// The float nearest 1.5500001: an aspect ratio above it counts as elongated.
constexpr float kAspectThreshold = 1.5500001f;
// The float nearest 1.45: the ratio an elongated rectangle is given where it is moved.
constexpr float kAspectTarget = 1.45f;

}  // namespace

int32_t AlignEven(int32_t v) {
    if ((v & 1) == 0) return v;
    // Odd: one step away from zero. INT32_MAX wraps to INT32_MIN.
    return v > 0 ? WrapAdd(v, 1) : WrapSub(v, 1);
}

void ExpandFaceRect(Rect faceRect, Rect* rectExpand, int32_t frameWidth, int32_t frameHeight,
                    float factor) {
    // Face extents and margins: (extent x factor) x 0.5, truncated.
    const int32_t dx = WrapSub(faceRect.right, faceRect.left);
    const int32_t dy = WrapSub(faceRect.bottom, faceRect.top);
    const float fdx = static_cast<float>(dx);
    const float fdy = static_cast<float>(dy);
    const int32_t mx = TruncToInt32Sat(fdx * factor * 0.5f);
    const int32_t my = TruncToInt32Sat(fdy * factor * 0.5f);

    // Enlarged and aligned edges; r and b are one beyond the aligned right and bottom.
    int32_t l = AlignEven(WrapSub(faceRect.left, mx));
    int32_t t = AlignEven(WrapSub(faceRect.top, my));
    const int32_t right2 = AlignEven(WrapAdd(faceRect.right, mx));
    const int32_t bottom2 = AlignEven(WrapAdd(faceRect.bottom, my));
    int32_t r = WrapAdd(right2, 1);
    int32_t b = WrapAdd(bottom2, 1);

    const bool crossLeft = l < 0;
    const bool crossTop = t < 0;
    const bool crossRight = right2 >= frameWidth;
    const bool crossBottom = bottom2 >= frameHeight;

    if (!(crossLeft && crossRight) && !(crossTop && crossBottom)) {
        // Target size: from the enlarged size, the shorter side derived from the longer
        // one when the face itself is elongated.
        const int32_t nw = WrapAdd(WrapSub(r, l), 1);
        const int32_t nh = WrapAdd(WrapSub(b, t), 1);
        int32_t tw = nw;
        int32_t th = nh;
        if (fdx / fdy > kAspectThreshold) {
            th = TruncToInt32Sat(static_cast<float>(nw) / kAspectTarget);
        } else if (fdy / fdx > kAspectThreshold) {
            tw = TruncToInt32Sat(static_cast<float>(nh) / kAspectTarget);
        }
        // A crossing edge is moved: the edge inside the frame stays, the other one is put
        // at the target distance from it.
        if (crossLeft) {
            l = WrapSub(r, tw);
        } else if (crossRight) {
            r = WrapAdd(l, tw);
        }
        if (crossTop) {
            t = WrapSub(b, th);
        } else if (crossBottom) {
            b = WrapAdd(t, th);
        }
    }

    rectExpand->left = AlignEven(l);
    rectExpand->top = AlignEven(t);
    rectExpand->right = WrapAdd(AlignEven(r), 1);
    rectExpand->bottom = WrapAdd(AlignEven(b), 1);
}

}  // namespace zu
