/*
 * Loads a photo from a path or from memory into RGB and sorts failures into kinds that can be
 * reported. A file is read whole into a byte buffer, then its first bytes choose the decoder: JPEG
 * data goes to TurboJPEG, everything else to stb_image. The error object is written only on
 * failure, so after a success it still holds whatever the caller had in it. The two text functions
 * turn such an error into a short word or a full sentence.
 */
#include "formats/photo_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

// Declarations only: the implementation is compiled once, in stb_impl.cpp.
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

#include "formats/jpeg_io.h"

namespace zu {
namespace tool {

namespace {

// Reads the whole file into *bytes, which ends up exactly as long as the data. On failure only
// *reason is meaningful, as the buffer may hold part of a file or bytes from an earlier one.
bool ReadAll(const std::string& path, std::vector<uint8_t>* bytes, std::string* reason) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *reason = std::strerror(errno);
        // The errno text is taken before close, which may change errno.
        close(fd);
        return false;
    }
    // A folder can be opened read-only without an error, so it is caught here and given the
    // system's own wording.
    if (S_ISDIR(st.st_mode)) {
        *reason = std::strerror(EISDIR);
        close(fd);
        return false;
    }
    // Read straight into the buffer, which grows when the file is longer than fstat said
    // (or is no regular file); a reused buffer keeps its room.
    const size_t want = S_ISREG(st.st_mode) && st.st_size > 0
                            ? static_cast<size_t>(st.st_size) + 1  // + 1: the end seen at once
                            : size_t{1} << 16;
    // Only grows at this point. For a 1000-byte file want is 1001: the first read can take all
    // 1000 bytes, and the next still has one byte of room in which to see the end, so the buffer
    // is not doubled for nothing.
    if (bytes->size() < want) bytes->resize(want);
    size_t have = 0;
    for (;;) {
        // A full buffer must grow before the next read, because a read of length 0 returns 0 and
        // would pass for the end of the file. The size is never 0 here, as want is at least 2, so
        // doubling always makes room.
        if (have == bytes->size()) bytes->resize(bytes->size() * 2);
        ssize_t n = read(fd, bytes->data() + have, bytes->size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *reason = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    close(fd);
    // Cuts off the spare room and any bytes left from a longer earlier file; the vector's capacity
    // stays for the next one.
    bytes->resize(have);
    return true;
}

// Both limits are inclusive and apply to each side on its own: 2x65535 passes, while 1x500 is
// refused for its width.
bool SizeOk(int w, int h, PhotoError* error) {
    if (w >= kMinPhotoEdge && h >= kMinPhotoEdge && w <= kMaxPhotoEdge && h <= kMaxPhotoEdge) {
        return true;
    }
    error->kind = PhotoErrorKind::kUnsupportedSize;
    error->reason = "size " + std::to_string(w) + "x" + std::to_string(h) + " not supported (" +
                    std::to_string(kMinPhotoEdge) + " to " + std::to_string(kMaxPhotoEdge) +
                    " pixels a side)";
    return false;
}

// Used only to word an error message, not to choose a decoder. Each test checks the length before
// it looks at the bytes, and data without a known signature is simply called "image".
const char* FormatName(const uint8_t* d, size_t n) {
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return "PNG";
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') return "BMP";
    if (n >= 4 && std::memcmp(d, "GIF8", 4) == 0) return "GIF";
    if (n >= 4 && std::memcmp(d, "8BPS", 4) == 0) return "PSD";
    if (n >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6') return "PNM";
    return "image";
}

}  // namespace

const char* PhotoErrorName(PhotoErrorKind kind) {
    switch (kind) {
        case PhotoErrorKind::kNone: return "none";
        case PhotoErrorKind::kUnreadable: return "unreadable";
        case PhotoErrorKind::kNotAnImage: return "not_an_image";
        case PhotoErrorKind::kUnsupportedSize: return "not_an_image";
    }
    return "unknown";
}

std::string PhotoErrorMessage(const std::string& path, const PhotoError& error) {
    switch (error.kind) {
        case PhotoErrorKind::kUnreadable:
            return "cannot read image '" + path + "': " + error.reason;
        case PhotoErrorKind::kNotAnImage:
            return "'" + path + "' is not a readable image: " + error.reason;
        case PhotoErrorKind::kUnsupportedSize: return "image '" + path + "': " + error.reason;
        case PhotoErrorKind::kNone: break;
    }
    return "image '" + path + "'";
}

bool DecodePhoto(const uint8_t* data, size_t size, RgbImage* out, PhotoError* error) {
    if (size == 0) {
        error->kind = PhotoErrorKind::kNotAnImage;
        error->reason = "empty file";
        return false;
    }
    if (IsJpeg(data, size)) {
        std::string why;
        // No limit is passed, so DecodeJpeg's default pixel limit applies.
        if (!DecodeJpeg(data, size, out, &why)) {
            // The decoder's own size limit is a size matter, not a broken file.
            error->kind = why.find("not supported") != std::string::npos
                              ? PhotoErrorKind::kUnsupportedSize
                              : PhotoErrorKind::kNotAnImage;
            error->reason = why;
            return false;
        }
        // The edge limits are checked after decoding, so a false here leaves the pixels in out;
        // callers must go by the return value.
        return SizeOk(out->width, out->height, error);
    }
    // stb_image takes the length as an int, so a larger size could not be passed on intact.
    if (size > static_cast<size_t>(INT_MAX)) {
        error->kind = PhotoErrorKind::kUnsupportedSize;
        error->reason = "file too large";
        return false;
    }
    const int len = static_cast<int>(size);
    int w = 0, h = 0, channels = 0;
    // Parses just the header, which lets SizeOk refuse a photo before stb_image allocates its
    // pixels.
    if (stbi_info_from_memory(data, len, &w, &h, &channels) == 0) {
        error->kind = PhotoErrorKind::kNotAnImage;
        error->reason = "not a PNG, JPEG, BMP, GIF, PNM, TGA or PSD file";
        return false;
    }
    if (!SizeOk(w, h, error)) return false;
    // The final 3 asks for RGB whatever the file holds; channels receives the file's own count and
    // is not used afterwards.
    stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &channels, 3);
    if (pixels == nullptr) {
        error->kind = PhotoErrorKind::kNotAnImage;
        // stb_image's own reason ("outofdata", "bad zlib header") is left out: the words
        // are the same whichever decoder a dataset tool uses.
        error->reason = std::string("damaged or truncated ") + FormatName(data, size) + " data";
        return false;
    }
    *out = RgbImage(w, h);
    // stb_image returns its own allocation, so the pixels are copied into out and that buffer is
    // freed.
    std::memcpy(out->pixels.data(), pixels, out->pixels.size());
    stbi_image_free(pixels);
    return true;
}

bool LoadPhoto(const std::string& path, RgbImage* out, PhotoError* error,
               std::vector<uint8_t>* fileBytes) {
    // ReadAll fills in the reason directly, which leaves only the kind to set here.
    if (!ReadAll(path, fileBytes, &error->reason)) {
        error->kind = PhotoErrorKind::kUnreadable;
        return false;
    }
    return DecodePhoto(fileBytes->data(), fileBytes->size(), out, error);
}

bool LoadPhoto(const std::string& path, RgbImage* out, PhotoError* error) {
    std::vector<uint8_t> bytes;
    return LoadPhoto(path, out, error, &bytes);
}

}  // namespace tool
}  // namespace zu
