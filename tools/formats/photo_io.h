// Photos as the zu-facepp commands read them: the file's bytes, its format told by its
// first bytes (not by its name), JPEG through TurboJPEG (the decoder Pillow uses, so the
// RGB matches Python's) and PNG, BMP, GIF, PNM, TGA and PSD through stb_image. Failures
// come in the kinds a dataset run records: the file cannot be read (with the system's
// reason), it is no image the tool can decode, or its size is outside what the tool turns
// into a frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/rgb_image.h"

namespace zu {
namespace tool {

// Edge limits of a photo made into a frame: the NV12 frame needs 2 x 2 pixels, and
// anything beyond 16384 is no camera's.
constexpr int kMinPhotoEdge = 2;
constexpr int kMaxPhotoEdge = 16384;

enum class PhotoErrorKind { kNone, kUnreadable, kNotAnImage, kUnsupportedSize };

struct PhotoError {
    PhotoErrorKind kind = PhotoErrorKind::kNone;
    std::string reason;  // the system's or the decoder's words
};

// The manifest's word for the kind: "unreadable", or "not_an_image" (for a photo that
// cannot be decoded and for one of a size the tool does not take).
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

// Decodes a photo held in memory (the format told by its first bytes).
bool DecodePhoto(const uint8_t* data, size_t size, RgbImage* out, PhotoError* error);

}  // namespace tool
}  // namespace zu
