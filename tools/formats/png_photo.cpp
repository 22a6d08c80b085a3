// PNG photos through libpng, to the RGB bytes Pillow's Image.open(p).convert("RGB") gives:
// 16-bit samples keep their high byte, grey of 1, 2 or 4 bits is scaled to 8 (bits
// repeated), grey becomes R = G = B, alpha and tRNS are dropped (not composited), palette
// indices take the palette's colours (an index beyond it: its grey, as in Pillow), and
// neither gamma nor colour profiles are applied.
//
// libpng reports errors by longjmp: the function that calls setjmp (ReadRows) holds no
// object with a destructor, and what outlives a jump lives in the PngJob of its caller.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/photo_io.h"
#include "formats/photo_palette.h"

namespace zu {
namespace tool {

namespace {

// Deflate's largest ratio of output to input bytes (a 258-byte match in two bits): a PNG
// of n bytes cannot unpack to more than 1032 n bytes of image data.
constexpr uint64_t kMaxInflateRatio = 1032;

// The largest ancillary chunk libpng keeps in memory (ICC profiles, compressed text).
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

struct PngJob {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint64_t maxPixels = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    RgbImage* out = nullptr;
    PhotoError* error = nullptr;
    std::vector<uint8_t> indices;      // palette photos: the rows' indices
    std::vector<png_bytep> rowStarts;  // interlaced photos: every row of the image
    char message[200] = {0};           // libpng's words for an error
    bool refused = false;              // refused by PhotoSizeOk or the size of the file
};

void ReadBytes(png_structp png, png_bytep out, png_size_t n) {
    PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (n > job->size - job->pos) png_error(png, "the file ends early");
    std::memcpy(out, job->data + job->pos, n);
    job->pos += n;
}

void OnError(png_structp png, png_const_charp message) {
    PngJob* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are about ancillary chunks that are dropped; Pillow says nothing either.
void OnWarning(png_structp, png_const_charp) {}

// Reads the header, checks the size, sets the transforms and reads the rows into
// job->out. false on an error (job->message says which) or a refused size.
bool ReadRows(PngJob* job) {
    png_structp png = job->png;
    png_infop info = job->info;
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, job, ReadBytes);
    // libpng's own edge limit (a million) would give a message unlike the other formats';
    // the limits of PhotoSizeOk are checked below, before anything is allocated.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    // A damaged ancillary chunk is an error, as for Pillow (libpng would drop the chunk).
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    if (!PhotoSizeOk(w, h, job->maxPixels, job->error)) {
        job->refused = true;
        return false;
    }
    const uint64_t rawBytes =
        (static_cast<uint64_t>(w) * png_get_channels(png, info) * depth + 7) / 8 * h;
    if (rawBytes > kMaxInflateRatio * job->size) {
        job->refused = true;
        job->error->kind = PhotoErrorKind::kNotAnImage;
        job->error->reason = "damaged or truncated PNG data (a file of " +
                             std::to_string(job->size) + " bytes cannot hold " +
                             std::to_string(w) + "x" + std::to_string(h) + " pixels)";
        return false;
    }
    const bool palette = type == PNG_COLOR_TYPE_PALETTE;
    if (depth == 16) png_set_strip_16(png);
    if (depth < 8) {
        if (palette) {
            png_set_packing(png);
        } else {
            png_set_expand_gray_1_2_4_to_8(png);
        }
    }
    if ((type & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t width = w, height = h;
    const size_t rowBytes = palette ? width : 3 * width;
    if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "unexpected row layout");

    RgbImage* out = job->out;
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    out->pixels.resize(3 * width * height);
    uint8_t* rgb = out->pixels.data();
    PhotoPalette colours;
    if (palette) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count) != 0) {
            for (int i = 0; i < count && i < 256; ++i) {
                colours.Set(i, entries[i].red, entries[i].green, entries[i].blue);
            }
        }
        job->indices.resize(passes > 1 ? width * height : width);
    }
    uint8_t* rows = palette ? job->indices.data() : rgb;
    if (passes > 1) {
        job->rowStarts.resize(height);
        for (size_t y = 0; y < height; ++y) job->rowStarts[y] = rows + y * rowBytes;
        png_read_image(png, job->rowStarts.data());
        if (palette) colours.MapRow(rows, width * height, rgb);
    } else {
        for (size_t y = 0; y < height; ++y) {
            png_read_row(png, palette ? rows : rgb + y * rowBytes, nullptr);
            if (palette) colours.MapRow(rows, width, rgb + y * 3 * width);
        }
    }
    return true;
}

}  // namespace

bool DecodePngPhoto(const uint8_t* data, size_t size, uint64_t maxPixels, RgbImage* out,
                    PhotoError* error) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        error->kind = PhotoErrorKind::kNotAnImage;
        error->reason = "not a PNG file";
        return false;
    }
    PngJob job;
    job.data = data;
    job.size = size;
    job.maxPixels = maxPixels;
    job.out = out;
    job.error = error;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning);
    job.info = job.png != nullptr ? png_create_info_struct(job.png) : nullptr;
    if (job.info == nullptr) {
        png_destroy_read_struct(&job.png, nullptr, nullptr);
        error->kind = PhotoErrorKind::kNotAnImage;
        error->reason = "cannot start the PNG decoder";
        return false;
    }
    const bool ok = ReadRows(&job);
    png_destroy_read_struct(&job.png, &job.info, nullptr);
    if (ok) return true;
    out->width = out->height = 0;
    out->pixels.clear();
    if (!job.refused) {
        error->kind = PhotoErrorKind::kNotAnImage;
        error->reason = std::string("damaged or truncated PNG data (") + job.message + ")";
    }
    return false;
}

}  // namespace tool
}  // namespace zu
