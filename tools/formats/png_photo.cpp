// PNG photos through libpng, to the RGB bytes Pillow's Image.open(p).convert("RGB") gives:
// 16-bit samples keep their high byte, grey of 1, 2 or 4 bits is scaled to 8 (bits
// repeated), grey becomes R = G = B, alpha and tRNS are dropped (not composited), palette
// indices take the palette's colours (an index beyond it: its grey, as in Pillow), and
// neither gamma nor colour profiles are applied.
//
// libpng reports errors by longjmp. The three functions that call setjmp (ReadHeader,
// SetTransforms, ReadImage) only call libpng: what outlives a jump lives in the PngJob of
// their caller, which checks the sizes, allocates and builds the messages between them.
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
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int type = 0;
    int channels = 0;           // of the file's pixels
    int passes = 1;
    png_size_t rowBytes = 0;    // after the transforms
    std::vector<png_bytep> rows;  // where each row goes
    char message[200] = {0};    // libpng's words for an error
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

// The chunks up to the image data, and the header's fields into job.
bool ReadHeader(PngJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    png_set_read_fn(job->png, job, ReadBytes);
    // libpng's own edge limit (a million) would give a message unlike the other formats';
    // the caller checks the limits of PhotoSizeOk before anything is allocated.
    png_set_user_limits(job->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(job->png, kMaxChunkBytes);
    // A damaged ancillary chunk is an error, as for Pillow (libpng would drop the chunk).
    png_set_crc_action(job->png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    png_read_info(job->png, job->info);
    png_get_IHDR(job->png, job->info, &job->width, &job->height, &job->depth, &job->type,
                 nullptr, nullptr, nullptr);
    job->channels = png_get_channels(job->png, job->info);
    return true;
}

// The transforms to 8-bit RGB (palette photos: 8-bit indices), and the row size they give.
bool SetTransforms(PngJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    if (job->depth == 16) png_set_strip_16(job->png);
    if (job->depth < 8) {
        if (job->type == PNG_COLOR_TYPE_PALETTE) {
            png_set_packing(job->png);
        } else {
            png_set_expand_gray_1_2_4_to_8(job->png);
        }
    }
    if ((job->type & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(job->png);
    if (job->type == PNG_COLOR_TYPE_GRAY || job->type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(job->png);
    }
    job->passes = png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);
    job->rowBytes = png_get_rowbytes(job->png, job->info);
    return true;
}

// Every row (every pass of an interlaced photo) into job->rows.
bool ReadImage(PngJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    png_read_image(job->png, job->rows.data());
    return true;
}

// Reads the photo into out; false with *error set.
bool Decode(PngJob* job, uint64_t maxPixels, RgbImage* out, PhotoError* error) {
    if (!ReadHeader(job)) return false;
    const png_uint_32 w = job->width, h = job->height;
    if (!PhotoSizeOk(w, h, maxPixels, error)) return false;
    const uint64_t rawBytes = (static_cast<uint64_t>(w) * job->channels * job->depth + 7) / 8 * h;
    if (rawBytes > kMaxInflateRatio * job->size) {
        error->kind = PhotoErrorKind::kNotAnImage;
        error->reason = "damaged or truncated PNG data (a file of " + std::to_string(job->size) +
                        " bytes cannot hold " + std::to_string(w) + "x" + std::to_string(h) +
                        " pixels)";
        return false;
    }
    if (!SetTransforms(job)) return false;
    const bool palette = job->type == PNG_COLOR_TYPE_PALETTE;
    const size_t width = w, height = h;
    if (job->rowBytes != (palette ? width : 3 * width)) {
        std::snprintf(job->message, sizeof job->message, "unexpected row layout");
        return false;
    }
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    out->pixels.resize(3 * width * height);
    std::vector<uint8_t> indices(palette ? width * height : 0);
    uint8_t* rows = palette ? indices.data() : out->pixels.data();
    job->rows.resize(height);
    for (size_t y = 0; y < height; ++y) job->rows[y] = rows + y * job->rowBytes;
    if (!ReadImage(job)) return false;
    if (palette) {
        PhotoPalette colours;
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(job->png, job->info, &entries, &count) != 0) {
            for (int i = 0; i < count && i < 256; ++i) {
                colours.Set(i, entries[i].red, entries[i].green, entries[i].blue);
            }
        }
        colours.MapRow(indices.data(), width * height, out->pixels.data());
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
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning);
    job.info = job.png != nullptr ? png_create_info_struct(job.png) : nullptr;
    if (job.info == nullptr) {
        png_destroy_read_struct(&job.png, nullptr, nullptr);
        error->kind = PhotoErrorKind::kNotAnImage;
        error->reason = "cannot start the PNG decoder";
        return false;
    }
    error->kind = PhotoErrorKind::kNone;
    const bool ok = Decode(&job, maxPixels, out, error);
    png_destroy_read_struct(&job.png, &job.info, nullptr);
    if (ok) return true;
    out->width = out->height = 0;
    out->pixels.clear();
    if (error->kind == PhotoErrorKind::kNone) {  // an error of libpng's
        error->kind = PhotoErrorKind::kNotAnImage;
        error->reason = std::string("damaged or truncated PNG data (") + job.message + ")";
    }
    return false;
}

}  // namespace tool
}  // namespace zu
