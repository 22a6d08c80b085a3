// Photos as the zu-facepp commands read them: the file's bytes, its format told by its
// first bytes (not by its name), each format through its reference decoder: JPEG through
// TurboJPEG (libjpeg-turbo, the decoder Pillow uses), PNG through libpng and GIF (its
// first image) through giflib, with the pixels Pillow's Image.convert("RGB") gives. BMP,
// PNM, PSD, TIFF, WebP and other files are refused, by name where their first bytes tell
// the format.
//
// Only regular files are read: the path is looked at (stat) before it is opened, so a
// FIFO, a device or a folder is refused without being opened, and the open file is looked
// at again (fstat), so one swapped in between is refused too. At most the size the file
// had when it was opened is read. The photo's size is checked against the pixel limit
// from its header, before its pixels are allocated.
//
// Failures come in the kinds a dataset run records: the file cannot be read (with the
// system's reason), it is no image the tool can decode, its size is outside what the tool
// turns into a frame, or its reading was interrupted by a signal (a run being stopped:
// not the photo's fault, so nothing is recorded for it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/rgb_image.h"

namespace zu {
namespace tool {

// Edge limits of a photo made into a frame: the NV12 frame needs 2 x 2 pixels, and no
// JPEG or GIF can be wider or taller than 65535 (PNG could, but no camera makes them).
constexpr int kMinPhotoEdge = 2;
constexpr int kMaxPhotoEdge = 65535;

// The default limit of width x height, as Pillow's bomb limit guards its decoders: a
// photo of 16384 x 16384 passes, a forged header asking for more is refused before
// anything is allocated. --max-pixels raises (or lowers) it, up to kMaxPhotoPixelLimit.
constexpr uint64_t kDefaultMaxPhotoPixels = uint64_t{16384} * 16384;
constexpr uint64_t kMinPhotoPixelLimit = uint64_t{kMinPhotoEdge} * kMinPhotoEdge;
constexpr uint64_t kMaxPhotoPixelLimit = uint64_t{kMaxPhotoEdge} * kMaxPhotoEdge;

// The pixel limit of every photo this process decodes (the default until it is set).
uint64_t MaxPhotoPixels();
void SetMaxPhotoPixels(uint64_t pixels);

enum class PhotoErrorKind { kNone, kUnreadable, kNotAnImage, kUnsupportedSize, kInterrupted };

struct PhotoError {
    PhotoErrorKind kind = PhotoErrorKind::kNone;
    std::string reason;  // the system's or the decoder's words
};

// The manifest's word for the kind: "unreadable", or "not_an_image" (for a photo that
// cannot be decoded and for one of a size the tool does not take); "interrupted" is never
// recorded.
const char* PhotoErrorName(PhotoErrorKind kind);

// One line for a person: "cannot read image 'p': No such file or directory",
// "'p' is not a readable image: ...", "image 'p': size 1x1 not supported (...)".
std::string PhotoErrorMessage(const std::string& path, const PhotoError& error);

// Reads and decodes the photo at path. false and the error on failure.
// out's buffer is reused when it has the room (a JPEG is decoded straight into it).
bool LoadPhoto(const std::string& path, RgbImage* out, PhotoError* error);
// The same, reading the file into *fileBytes (a worker keeps one for all its photos).
bool LoadPhoto(const std::string& path, RgbImage* out, PhotoError* error,
               std::vector<uint8_t>* fileBytes);

// Decodes a photo held in memory (the format told by its first bytes), with the pixel
// limit of MaxPhotoPixels().
bool DecodePhoto(const uint8_t* data, size_t size, RgbImage* out, PhotoError* error);

// The decoders one by one (the fuzz targets' entries), with the pixel limit given. Each
// checks its own signature and refuses other files as not an image.
bool DecodePngPhoto(const uint8_t* data, size_t size, uint64_t maxPixels, RgbImage* out,
                    PhotoError* error);
bool DecodeGifPhoto(const uint8_t* data, size_t size, uint64_t maxPixels, RgbImage* out,
                    PhotoError* error);
bool DecodeJpegPhoto(const uint8_t* data, size_t size, uint64_t maxPixels, RgbImage* out,
                     PhotoError* error);

// The size check of every decoder, made from the header: true when width x height is a
// photo the tool takes; else the error (kUnsupportedSize) says why.
bool PhotoSizeOk(int64_t width, int64_t height, uint64_t maxPixels, PhotoError* error);

}  // namespace tool
}  // namespace zu
