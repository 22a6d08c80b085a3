// GIF photos through giflib: the first image, as Pillow's Image.open(p).convert("RGB")
// gives it. The picture is the logical screen, grown to hold the first image where that
// reaches beyond it; what the image does not cover is the colour of the transparent index
// of a graphic control block before the image, else of index 0. Indices take the image's
// own colour table, else the global one; an index beyond the table (or with no table at
// all) is the grey of that index, as in Pillow. The transparent index keeps its colour
// (Pillow's convert("RGB") drops transparency), and later images of an animation are not
// read.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/photo_io.h"
#include "formats/photo_palette.h"

namespace zu {
namespace tool {

namespace {

struct GifSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int ReadBytes(GifFileType* gif, GifByteType* out, int n) {
    GifSource* src = static_cast<GifSource*>(gif->UserData);
    const size_t take = std::min(static_cast<size_t>(n < 0 ? 0 : n), src->size - src->pos);
    std::memcpy(out, src->data + src->pos, take);
    src->pos += take;
    return static_cast<int>(take);
}

class GifFile {
 public:
    explicit GifFile(GifFileType* gif) : gif_(gif) {}
    ~GifFile() {
        int error = 0;
        if (gif_ != nullptr) DGifCloseFile(gif_, &error);
    }
    GifFile(const GifFile&) = delete;
    GifFile& operator=(const GifFile&) = delete;
    GifFileType* get() const { return gif_; }

 private:
    GifFileType* gif_;
};

bool Broken(const std::string& what, PhotoError* error) {
    error->kind = PhotoErrorKind::kNotAnImage;
    error->reason = "damaged or truncated GIF data (" + what + ")";
    return false;
}

bool GifBroken(GifFileType* gif, PhotoError* error) {
    const char* text = GifErrorString(gif->Error);
    return Broken(text != nullptr ? text : "unknown giflib error", error);
}

// Skips the rest of an extension's sub-blocks.
bool SkipSubBlocks(GifFileType* gif, GifByteType* block) {
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

// Row y of the picture for the r-th row stored of an interlaced image of `height` rows:
// every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
int InterlacedRow(int r, int height) {
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const int rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (r < rows) return kStart[pass] + r * kStep[pass];
        r -= rows;
    }
    return -1;
}

}  // namespace

bool DecodeGifPhoto(const uint8_t* data, size_t size, uint64_t maxPixels, RgbImage* out,
                    PhotoError* error) {
    if (size < 6 || (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0)) {
        error->kind = PhotoErrorKind::kNotAnImage;
        error->reason = "not a GIF file";
        return false;
    }
    GifSource src{data, size, 0};
    int openError = 0;
    GifFile file(DGifOpen(&src, ReadBytes, &openError));
    GifFileType* gif = file.get();
    if (gif == nullptr) {
        const char* text = GifErrorString(openError);
        return Broken(text != nullptr ? text : "unknown giflib error", error);
    }
    int transparent = -1;  // of the last graphic control block that gives one
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return GifBroken(gif, error);
        if (type == TERMINATE_RECORD_TYPE) return Broken("no image in the file", error);
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return GifBroken(gif, error);
            if (code == GRAPHICS_EXT_FUNC_CODE) {
                // block[0] is the sub-block's length: flags, delay (2 bytes), index. Pillow
                // refuses a block too short for what its flags say it holds.
                const int length = block != nullptr ? block[0] : 0;
                const bool hasIndex = length >= 1 && (block[1] & 1) != 0;
                if (length < 3 || (hasIndex && length < 4)) {
                    return Broken("a graphic control block too short", error);
                }
                if (hasIndex) transparent = block[4];
            }
            if (!SkipSubBlocks(gif, block)) return GifBroken(gif, error);
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) return Broken("an unknown block", error);
        break;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) return GifBroken(gif, error);
    const GifImageDesc& image = gif->Image;
    if (image.Width <= 0 || image.Height <= 0) return Broken("an empty image", error);
    const int64_t right = static_cast<int64_t>(image.Left) + image.Width;
    const int64_t bottom = static_cast<int64_t>(image.Top) + image.Height;
    const int64_t width = std::max<int64_t>(gif->SWidth, right);
    const int64_t height = std::max<int64_t>(gif->SHeight, bottom);
    if (!PhotoSizeOk(width, height, maxPixels, error)) return false;

    PhotoPalette colours;
    const ColorMapObject* map = image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap;
    if (map != nullptr) {
        for (int i = 0; i < map->ColorCount && i < 256; ++i) {
            colours.Set(i, map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
        }
    }
    // The picture in the fill colour, then the image's rows over it.
    const uint8_t fill = static_cast<uint8_t>(transparent >= 0 ? transparent : 0);
    uint8_t fillRgb[3];
    colours.MapRow(&fill, 1, fillRgb);
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    out->pixels.resize(static_cast<size_t>(width) * height * 3);
    uint8_t* rgb = out->pixels.data();
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (size_t x = 0; x < static_cast<size_t>(width); ++x) std::memcpy(rgb + 3 * x, fillRgb, 3);
    for (int64_t y = 1; y < height; ++y) std::memcpy(rgb + y * rowBytes, rgb, rowBytes);
    std::vector<GifPixelType> line(static_cast<size_t>(image.Width));
    for (int r = 0; r < image.Height; ++r) {
        if (DGifGetLine(gif, line.data(), image.Width) == GIF_ERROR) {
            out->width = out->height = 0;
            out->pixels.clear();
            return GifBroken(gif, error);
        }
        const int y = image.Top + (image.Interlace ? InterlacedRow(r, image.Height) : r);
        colours.MapRow(line.data(), line.size(),
                       rgb + (static_cast<size_t>(y) * width + image.Left) * 3);
    }
    return true;
}

}  // namespace tool
}  // namespace zu
