/*
 * Draws RGB images of detected faces: a sheet with the shrunk, marked frame beside tiles of its
 * faces, or a strip of tiles in one row. Both work out the image size first, fill the image with
 * dark grey and wrap it in a Canvas for boxes and text. Frame and face pixels are copied into the
 * same image directly, past the canvas and its clipping, so the layout must leave room for them.
 * Later drawing covers earlier drawing, which fixes the order of the steps.
 */
#include "report/contact_sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_easy_font.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace zu {
namespace tool {

namespace {

struct Color {
    uint8_t r, g, b;
};

// Both places that pick a colour use `% 10`, which must match the number of entries; face 10 gets
// the colour of face 0 again.
const Color kPalette[] = {{255, 64, 64},  {64, 220, 64},   {64, 160, 255}, {255, 210, 0},
                          {255, 64, 255}, {0, 230, 230},   {255, 140, 0},  {190, 120, 255},
                          {255, 255, 255}, {160, 255, 120}};

// Bounds are inclusive on all four sides: Fill(0, 0, 1, 1) sets four pixels. The image must
// outlive the canvas, which keeps only a pointer.
class Canvas {
 public:
    explicit Canvas(RgbImage* img) : img_(img) {}

    // Every shape ends here, so callers may pass coordinates outside the clip rectangle or the
    // image.
    void Pixel(int x, int y, Color c) {
        if (x < clipL_ || y < clipT_ || x > clipR_ || y > clipB_) return;
        if (x < 0 || y < 0 || x >= img_->width || y >= img_->height) return;
        uint8_t* p = img_->At(x, y);
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void Fill(int l, int t, int r, int b, Color c) {
        for (int y = t; y <= b; ++y)
            for (int x = l; x <= r; ++x) Pixel(x, y, c);
    }
    // Outline `thick` pixels wide; dash > 0 draws dashes of that length.
    void Frame(int l, int t, int r, int b, Color c, int thick, int dash) {
        // Dashes and gaps are equally long: with dash 4, offsets 0 to 3 are drawn and 4 to 7
        // skipped.
        auto on = [&](int k) { return dash <= 0 || (k / dash) % 2 == 0; };
        for (int x = l; x <= r; ++x) {
            if (!on(x - l)) continue;
            // Thickness grows inward, so the outer size stays the same.
            for (int k = 0; k < thick; ++k) {
                Pixel(x, t + k, c);
                Pixel(x, b - k, c);
            }
        }
        for (int y = t; y <= b; ++y) {
            if (!on(y - t)) continue;
            for (int k = 0; k < thick; ++k) {
                Pixel(l + k, y, c);
                Pixel(r - k, y, c);
            }
        }
    }
    // Text in stb_easy_font's segment font, `scale` pixels per font unit, with a dark
    // backdrop so that it reads on any background.
    void Text(int x, int y, const std::string& text, Color c, int scale) {
        std::vector<char> s(text.begin(), text.end());
        s.push_back('\0');
        int w = stb_easy_font_width(s.data()) * scale;
        Fill(x - 2, y - 2, x + w + 1, y + 7 * scale + 2, Color{0, 0, 0});
        // A quad takes 64 bytes, so 1024 fit; the font stops when the buffer is full. All calls
        // share the buffer, so Text must not run on two threads at once.
        static char vbuf[64 * 1024];
        int quads = stb_easy_font_print(0, 0, s.data(), nullptr, vbuf, sizeof vbuf);
        for (int q = 0; q < quads; ++q) {
            // A vertex is three floats and a 4-byte colour, 16 bytes in all. v[0] and v[1] are the
            // first corner; v[8] and v[9] belong to the third vertex, the opposite corner.
            const float* v = reinterpret_cast<const float*>(vbuf + q * 64);
            int x0 = static_cast<int>(v[0]), y0 = static_cast<int>(v[1]);
            int x1 = static_cast<int>(v[8]), y1 = static_cast<int>(v[9]);
            // The quad's far edge is exclusive but Fill's is inclusive, hence the -1: units 1 to 2
            // at scale 2 become pixels x + 2 and x + 3.
            Fill(x + x0 * scale, y + y0 * scale, x + x1 * scale - 1, y + y1 * scale - 1, c);
        }
    }
    void Clip(int l, int t, int r, int b) {
        clipL_ = l;
        clipT_ = t;
        clipR_ = r;
        clipB_ = b;
    }
    void NoClip() { Clip(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX); }

 private:
    RgbImage* img_;
    int clipL_ = INT32_MIN, clipT_ = INT32_MIN, clipR_ = INT32_MAX, clipB_ = INT32_MAX;
};

RgbImage Shrink(const RgbImage& src, int f) {
    if (f <= 1) return src;
    // A remainder is cut off at the right and bottom: 1921 pixels at f = 4 give 480.
    RgbImage out(src.width / f, src.height / f);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int n = 0; n < 3; ++n) {
                int sum = 0;
                for (int dy = 0; dy < f; ++dy)
                    for (int dx = 0; dx < f; ++dx) sum += src.At(x * f + dx, y * f + dy)[n];
                // Adding half the divisor rounds to nearest: with f = 2, a sum of 6 gives (6 + 2)
                // / 4 = 2.
                out.At(x, y)[n] = static_cast<uint8_t>((sum + f * f / 2) / (f * f));
            }
        }
    }
    return out;
}

// Where things go on the sheet: the shrunk frame at the left, the face tiles beside it.
struct SheetLayout {
    static constexpr int kMargin = 16;
    static constexpr int kTop = 44;
    static constexpr int kTileW = 112 + 16;
    static constexpr int kTileH = 112 + 34;
    int rows = 1, cols = 1;
    int width = 0, height = 0;
};

// Fits as many rows as the frame's height allows, then adds columns. A 640 x 480 frame with 7 done
// faces gives 484 / 146 = 3 rows, (7 + 2) / 3 = 3 columns and a sheet of 1072 x 558.
SheetLayout LayOut(const RgbImage& small, const std::vector<FaceReport>& faces) {
    SheetLayout l;
    int shown = 0;
    for (const FaceReport& f : faces) shown += f.done ? 1 : 0;
    l.rows = std::max(1, (small.height + 4) / SheetLayout::kTileH);
    l.cols = std::max(1, (shown + l.rows - 1) / l.rows);
    l.width = SheetLayout::kMargin + small.width + SheetLayout::kMargin +
              l.cols * SheetLayout::kTileW + SheetLayout::kMargin;
    l.height = SheetLayout::kTop + std::max(small.height, l.rows * SheetLayout::kTileH) + 34;
    return l;
}

// The shrunk frame at (fx, fy) with the rectangles of the faces, clipped to it: face solid,
// rectExpand dashed, and each face's number.
void DrawFrame(const RgbImage& small, int shrink, const std::vector<FaceReport>& faces, int fx,
               int fy, RgbImage* sheet, Canvas* cv) {
    for (int y = 0; y < small.height; ++y)
        std::copy_n(small.At(0, y), small.width * 3, sheet->At(fx, fy + y));

    // A cast alone rounds toward zero: at shrink 4, an edge at -3 has to land on -1, outside the
    // frame, not on its first column.
    auto map = [&](int v, int origin) { return origin + static_cast<int>(std::floor(v / static_cast<double>(shrink))); };
    for (const FaceReport& f : faces) {
        Color c = kPalette[f.index % 10];
        cv->Clip(fx, fy, fx + small.width - 1, fy + small.height - 1);
        const Rect& r = f.face.rect;
        cv->Frame(map(r.left, fx), map(r.top, fy), map(r.right, fx), map(r.bottom, fy), c, 2, 0);
        if (f.done) {
            const Rect& e = f.result.rectExpand;
            cv->Frame(map(e.left, fx), map(e.top, fy), map(e.right, fx), map(e.bottom, fy), c, 1, 4);
        }
        cv->NoClip();
        // The number goes 18 pixels above the box but not above the frame: a box at fy + 5 gets it
        // at fy + 2.
        int lx = std::min(std::max(map(r.left, fx), fx + 2), fx + small.width - 20);
        int ly = std::max(map(r.top, fy) - 18, fy + 2);
        cv->Text(lx, ly, std::to_string(f.index), c, 2);
    }
}

// The faces, row by row, in tiles from (gx, top).
void DrawFaceTiles(const std::vector<FaceReport>& faces, int gx, int top, int cols,
                   RgbImage* sheet, Canvas* cv) {
    int k = 0;
    for (const FaceReport& f : faces) {
        // LayOut counts done faces even without pixels, so there are never more tiles than cells.
        // k advances only for drawn tiles, which leaves no gaps.
        if (!f.done || f.rgb == nullptr) continue;
        Color c = kPalette[f.index % 10];
        int tx = gx + (k % cols) * SheetLayout::kTileW;
        int ty = top + (k / cols) * SheetLayout::kTileH;
        // Once the face is copied over it, this square remains as a 2 pixel border.
        cv->Fill(tx, ty, tx + 115, ty + 115, c);
        for (int y = 0; y < 112; ++y) std::copy_n(f.rgb + y * 112 * 3, 112 * 3, sheet->At(tx + 2, ty + 2 + y));
        cv->Text(tx, ty + 120, "#" + std::to_string(f.index) + " roll " + std::to_string(f.faceRoll),
                 c, 2);
        ++k;
    }
}

}  // namespace

RgbImage ContactSheet(const RgbImage& frameRgb, int shrink, const std::vector<FaceReport>& faces,
                      const std::string& title) {
    const int margin = SheetLayout::kMargin;
    const int top = SheetLayout::kTop;
    RgbImage small = Shrink(frameRgb, shrink);
    const SheetLayout layout = LayOut(small, faces);
    RgbImage sheet(layout.width, layout.height);
    std::fill(sheet.pixels.begin(), sheet.pixels.end(), 32);
    Canvas cv(&sheet);
    cv.Text(margin, 12, title, Color{230, 230, 230}, 2);

    const int fx = margin, fy = top;
    DrawFrame(small, shrink, faces, fx, fy, &sheet, &cv);
    DrawFaceTiles(faces, fx + small.width + margin, top, layout.cols, &sheet, &cv);
    char legend[160];
    std::snprintf(legend, sizeof legend,
                  "frame %dx%d shown at 1/%d. solid: face rectangle, dashed: rectExpand. "
                  "right: the 112x112 faces.",
                  frameRgb.width, frameRgb.height, shrink);
    cv.Text(margin, sheet.height - 24, legend, Color{200, 200, 200}, 1);
    return sheet;
}

RgbImage FaceStrip(const std::vector<StripTile>& tiles, const std::string& title) {
    const int margin = SheetLayout::kMargin;
    const int top = SheetLayout::kTop;
    // An empty list still gets one column, so the strip is at least 16 + 128 + 16 = 160 pixels
    // wide.
    const int cols = std::max<int>(1, static_cast<int>(tiles.size()));
    RgbImage strip(margin + cols * SheetLayout::kTileW + margin, top + SheetLayout::kTileH + 8);
    std::fill(strip.pixels.begin(), strip.pixels.end(), 32);
    Canvas cv(&strip);
    cv.Text(margin, 12, title, Color{230, 230, 230}, 2);
    for (size_t k = 0; k < tiles.size(); ++k) {
        const int tx = margin + static_cast<int>(k) * SheetLayout::kTileW;
        cv.Fill(tx, top, tx + 115, top + 115, kPalette[0]);
        for (int y = 0; y < 112; ++y) {
            std::copy_n(tiles[k].rgb + y * 112 * 3, 112 * 3, strip.At(tx + 2, top + 2 + y));
        }
        cv.Text(tx, top + 120, tiles[k].label, Color{230, 230, 230}, 2);
    }
    return strip;
}

}  // namespace tool
}  // namespace zu
