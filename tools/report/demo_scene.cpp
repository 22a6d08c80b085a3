#include "image/nv12_convert.h"
#include "image/rgb_transform.h"
#include "report/demo_scene.h"

#include <algorithm>
#include <cstdint>

namespace zu {
namespace tool {

namespace {

struct Placement {
    int size;         // edge of the square slot: the photo's longer side in the frame, pixels
    int x, y;         // top-left corner of the slot in the frame
    int roll;         // the photo is turned counter-clockwise by roll quarter turns, so that the
                      // library's clockwise turn by roll x 90 degrees puts the face upright
    bool crossRight;  // placed so that the face reaches 4 px past the right frame border
    const char* what;
};

// 1920 x 1080: a large face, a medium one, two small enough to be enlarged (face edge
// below 112 / 1.6 = 70 px), one cut by the right frame border, three turned faces.
const Placement kPlacements[] = {
    {640, 60, 240, 0, false, "large photo (640 px)"},
    {384, 760, 60, 0, false, "medium photo (384 px)"},
    {256, 760, 520, 0, false, "small photo (256 px)"},
    {150, 1060, 580, 0, false, "tiny photo (150 px)"},
    {384, 1720, 40, 0, true, "photo cut by the right frame border"},
    {282, 1240, 470, 1, false, "photo turned 90 deg counter-clockwise, roll 1"},
    {282, 1560, 470, 2, false, "photo turned 180 deg, roll 2"},
    {282, 1240, 775, 3, false, "photo turned 270 deg counter-clockwise, roll 3"},
};

// Faces below this edge in a copy are left out; the library enlarges faces below 70 px
// (112 / 1.6) and shrinks those above 112 px into its canvas.
constexpr int kMinDemoFace = 8;
constexpr int kEnlargedBelow = 70;

// Camera-like backdrop: a soft vertical grey-blue gradient with a darker floor band.
RgbImage Backdrop() {
    RgbImage img(kDemoFrameWidth, kDemoFrameHeight);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            int dx = x - img.width / 2;
            int vignette = (dx * dx) / 60000;  // 0 at the centre, about 15 at the sides
            uint8_t* p = img.At(x, y);
            int base = y < 900 ? 150 - y * 50 / 900 : 90 - (y - 900) / 6;
            p[0] = static_cast<uint8_t>(std::max(0, base - 12 - vignette));
            p[1] = static_cast<uint8_t>(std::max(0, base - 4 - vignette));
            p[2] = static_cast<uint8_t>(std::max(0, base + 10 - vignette));
        }
    }
    return img;
}

// Face edge e (inclusive) of a photo of n pixels mapped into the scaled photo of m pixels.
int MapLow(int e, int n, int m) { return static_cast<int>(static_cast<int64_t>(e) * m / n); }
int MapHigh(int e, int n, int m) {
    return static_cast<int>(static_cast<int64_t>(e + 1) * m / n) - 1;
}

// The face the border-crossing copy is placed by: the largest (the first of equals).
size_t AnchorFace(const std::vector<Rect>& photoFaces) {
    size_t anchor = 0;
    int64_t largest = -1;
    for (size_t i = 0; i < photoFaces.size(); ++i) {
        const Rect& r = photoFaces[i];
        const int64_t area = (static_cast<int64_t>(r.right) - r.left + 1) *
                             (static_cast<int64_t>(r.bottom) - r.top + 1);
        if (area > largest) {
            largest = area;
            anchor = i;
        }
    }
    return anchor;
}

// One copy of the photo: scaled so that its longer side is the slot's edge, turned by the
// placement's roll, with its top-left corner at (x0, y0) in the frame.
struct Copy {
    const Placement* placement;
    int photoWidth, photoHeight;  // the photo's size
    int sw, sh;                   // the scaled photo's size, before the turn
    RgbImage turned;
    int x0, y0;

    // A photo face in the scaled, turned copy.
    Rect Place(const Rect& f) const {
        const Rect m = {MapLow(f.left, photoWidth, sw), MapLow(f.top, photoHeight, sh),
                        MapHigh(f.right, photoWidth, sw), MapHigh(f.bottom, photoHeight, sh)};
        switch (placement->roll) {  // the face rectangle after the counter-clockwise turn
            case 1: return Rect{m.top, sw - 1 - m.right, m.bottom, sw - 1 - m.left};
            case 2: return Rect{sw - 1 - m.right, sh - 1 - m.bottom, sw - 1 - m.left, sh - 1 - m.top};
            case 3: return Rect{sh - 1 - m.bottom, m.left, sh - 1 - m.top, m.right};
            default: return m;
        }
    }
};

Copy MakeCopy(const RgbImage& photo, const Placement& pl, const Rect& anchorFace) {
    Copy c;
    c.placement = &pl;
    c.photoWidth = photo.width;
    c.photoHeight = photo.height;
    // The photo's longer side becomes the slot's edge, rounded to nearest.
    const int64_t longer = std::max(photo.width, photo.height);
    c.sw = std::max(1, static_cast<int>((photo.width * int64_t{pl.size} + longer / 2) / longer));
    c.sh = std::max(1, static_cast<int>((photo.height * int64_t{pl.size} + longer / 2) / longer));
    c.turned = RotateRgbCcw(ResizeRgb(photo, c.sw, c.sh), pl.roll);
    c.x0 = pl.x + (pl.size - c.turned.width) / 2;
    c.y0 = pl.y + (pl.size - c.turned.height) / 2;
    if (pl.crossRight) c.x0 = kDemoFrameWidth + 3 - c.Place(anchorFace).right;
    return c;
}

// The copy drawn into the frame, clipped to it.
void PasteCopy(const Copy& c, RgbImage* frame) {
    for (int y = 0; y < c.turned.height; ++y) {
        const int fy = c.y0 + y;
        if (fy < 0 || fy >= kDemoFrameHeight) continue;
        for (int x = 0; x < c.turned.width; ++x) {
            const int fx = c.x0 + x;
            if (fx < 0 || fx >= kDemoFrameWidth) continue;
            std::copy_n(c.turned.At(x, y), 3, frame->At(fx, fy));
        }
    }
}

// The faces of one copy, each tagged in turn and added to the faces of the copy's roll,
// or noted as left out.
void AddCopyFaces(const Copy& c, const std::vector<Rect>& photoFaces, uint32_t* tag,
                  std::vector<DemoFace>* rollFaces, std::vector<std::string>* leftOut) {
    for (size_t j = 0; j < photoFaces.size(); ++j) {
        const Rect t = c.Place(photoFaces[j]);
        const int w = t.right - t.left + 1, h = t.bottom - t.top + 1;
        std::string what = c.placement->what;
        if (photoFaces.size() > 1) what += ", face " + std::to_string(j);
        if (w < kMinDemoFace || h < kMinDemoFace) {
            leftOut->push_back(what + ": " + std::to_string(w) + " x " + std::to_string(h) +
                               " px in this copy, too small");
            continue;
        }
        // A detector reports the part of the face inside the frame.
        DemoFace face;
        face.request.rect = {std::max(0, c.x0 + t.left), std::max(0, c.y0 + t.top),
                             std::min(kDemoFrameWidth - 1, c.x0 + t.right),
                             std::min(kDemoFrameHeight - 1, c.y0 + t.bottom)};
        if (face.request.rect.right < face.request.rect.left ||
            face.request.rect.bottom < face.request.rect.top) {
            leftOut->push_back(what + ": outside the frame");
            continue;
        }
        face.request.tag = (*tag)++;
        const bool cut = face.request.rect.right < c.x0 + t.right;
        face.what = what + ", face " + std::to_string(w) + " x " + std::to_string(h) + " px" +
                    (std::max(w, h) > ZU_FACEPP_CANVAS_EDGE ? ", shrunk into the canvas"
                     : std::max(w, h) < kEnlargedBelow      ? ", enlarged"
                                                            : "") +
                    (cut ? ", crossing the right border" : "");
        rollFaces->push_back(face);
    }
}

// Roll by roll, calls of at most ten faces each, frame ids counting from 1.
std::vector<DemoCall> SplitIntoCalls(const std::vector<DemoFace> (&byRoll)[4]) {
    std::vector<DemoCall> calls;
    int64_t frameId = 1;
    for (int roll = 0; roll < 4; ++roll) {
        for (size_t at = 0; at < byRoll[roll].size(); at += ZU_FACEPP_MAX_FACES) {
            DemoCall call;
            call.faceRoll = roll;
            call.frameId = frameId++;
            const size_t end = std::min(byRoll[roll].size(), at + ZU_FACEPP_MAX_FACES);
            call.faces.assign(byRoll[roll].begin() + static_cast<ptrdiff_t>(at),
                              byRoll[roll].begin() + static_cast<ptrdiff_t>(end));
            calls.push_back(call);
        }
    }
    return calls;
}

}  // namespace

DemoScene BuildDemoScene(const RgbImage& photo, const std::vector<Rect>& photoFaces) {
    DemoScene scene;
    scene.rgb = Backdrop();
    const Rect& anchorFace = photoFaces[AnchorFace(photoFaces)];
    std::vector<DemoFace> byRoll[4];
    uint32_t tag = 100;
    for (const Placement& pl : kPlacements) {
        const Copy copy = MakeCopy(photo, pl, anchorFace);
        PasteCopy(copy, &scene.rgb);
        AddCopyFaces(copy, photoFaces, &tag, &byRoll[pl.roll], &scene.leftOut);
    }
    scene.frame = RgbToNv12(scene.rgb);
    scene.calls = SplitIntoCalls(byRoll);
    return scene;
}

}  // namespace tool
}  // namespace zu
