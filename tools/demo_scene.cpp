#include "demo_scene.h"

#include <algorithm>

namespace zu {
namespace tool {

namespace {

struct Placement {
    int size;   // edge of the (square-scaled) photo in the frame, pixels
    int x, y;   // top-left corner of the photo in the frame; may lie outside
    int roll;   // the photo is turned counter-clockwise by roll quarter turns, so that the
                // library's clockwise turn by roll x 90 degrees puts the face upright
    const char* what;
};

// 1920 x 1080: a large face, a medium one, two small enough to be enlarged (face edge
// below 112 / 1.6 = 70 px), one cut by the right frame border, three turned faces.
const Placement kPlacements[] = {
    {640, 60, 240, 0, "large photo (640 px), face shrunk into the canvas"},
    {384, 760, 60, 0, "medium photo (384 px)"},
    {256, 760, 520, 0, "small photo (256 px), face about 47 px: enlarged"},
    {150, 1060, 580, 0, "tiny photo (150 px), face about 28 px: enlarged"},
    {384, 1720, 40, 0, "photo cut by the right frame border, face crossing it"},
    {282, 1240, 470, 1, "photo turned 90 deg counter-clockwise, roll 1"},
    {282, 1560, 470, 2, "photo turned 180 deg, roll 2"},
    {282, 1240, 775, 3, "photo turned 270 deg counter-clockwise, roll 3"},
};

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

}  // namespace

DemoScene BuildDemoScene(const RgbImage& photo, Rect photoFace) {
    DemoScene scene;
    scene.rgb = Backdrop();
    std::vector<DemoFace> byRoll[4];
    uint32_t tag = 100;
    for (const Placement& pl : kPlacements) {
        RgbImage scaled = ResizeRgb(photo, pl.size, pl.size);
        const int m = pl.size;
        Rect f = {MapLow(photoFace.left, photo.width, m), MapLow(photoFace.top, photo.height, m),
                  MapHigh(photoFace.right, photo.width, m),
                  MapHigh(photoFace.bottom, photo.height, m)};
        Rect t = f;
        switch (pl.roll) {  // the face rectangle after the counter-clockwise turn
            case 1: t = {f.top, m - 1 - f.right, f.bottom, m - 1 - f.left}; break;
            case 2: t = {m - 1 - f.right, m - 1 - f.bottom, m - 1 - f.left, m - 1 - f.top}; break;
            case 3: t = {m - 1 - f.bottom, f.left, m - 1 - f.top, f.right}; break;
            default: break;
        }
        RgbImage turned = RotateRgbCcw(scaled, pl.roll);
        for (int y = 0; y < turned.height; ++y) {
            int fy = pl.y + y;
            if (fy < 0 || fy >= kDemoFrameHeight) continue;
            for (int x = 0; x < turned.width; ++x) {
                int fx = pl.x + x;
                if (fx < 0 || fx >= kDemoFrameWidth) continue;
                std::copy_n(turned.At(x, y), 3, scene.rgb.At(fx, fy));
            }
        }
        // A detector reports the part of the face inside the frame.
        DemoFace face;
        face.spec.rect = {std::max(0, pl.x + t.left), std::max(0, pl.y + t.top),
                          std::min(kDemoFrameWidth - 1, pl.x + t.right),
                          std::min(kDemoFrameHeight - 1, pl.y + t.bottom)};
        face.spec.tag = tag++;
        face.what = pl.what;
        byRoll[pl.roll].push_back(face);
    }
    scene.frame = RgbToNv12(scene.rgb);
    int64_t frameId = 1;
    for (int roll = 0; roll < 4; ++roll) {
        if (byRoll[roll].empty()) continue;
        DemoCall call;
        call.faceRoll = roll;
        call.frameId = frameId++;
        call.faces = byRoll[roll];
        scene.calls.push_back(call);
    }
    return scene;
}

}  // namespace tool
}  // namespace zu
