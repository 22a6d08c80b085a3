#include "formats/photo_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "formats/jpeg_io.h"

namespace zu {
namespace tool {

namespace {

std::atomic<uint64_t> g_maxPixels{kDefaultMaxPhotoPixels};

// Bytes of a photo file read at most: what a photo of the pixel limit can take in any of
// the formats read (8 bytes a pixel: 16-bit RGBA PNG stored without compression), and
// room for metadata. A larger file is refused before it is read.
uint64_t MaxPhotoFileBytes(uint64_t maxPixels) { return 8 * maxPixels + (uint64_t{64} << 20); }

// What a path that is no regular file is, for the message.
const char* NotRegularWhat(mode_t mode) {
    if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
    if (S_ISCHR(mode)) return "not a regular file (a character device)";
    if (S_ISBLK(mode)) return "not a regular file (a block device)";
    if (S_ISSOCK(mode)) return "not a regular file (a socket)";
    return "not a regular file";
}

// The reason a path whose stat is st cannot be read as a photo, or nullptr.
const char* NotAPhotoFile(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode)) return NotRegularWhat(st.st_mode);
    return nullptr;
}

void SetSysError(int err, PhotoError* error) {
    error->kind = err == EINTR ? PhotoErrorKind::kInterrupted : PhotoErrorKind::kUnreadable;
    error->reason = std::strerror(err);
}

// The file's bytes into *bytes (whose room is reused). Only a regular file is opened; it
// is read up to the size it had when it was opened.
bool ReadPhotoFile(const std::string& path, std::vector<uint8_t>* bytes, PhotoError* error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        SetSysError(errno, error);
        return false;
    }
    if (const char* why = NotAPhotoFile(st)) {
        error->kind = PhotoErrorKind::kUnreadable;
        error->reason = why;
        return false;
    }
    // O_NONBLOCK: should a FIFO be put in the file's place after the stat, the open does
    // not wait for a writer (the fstat below refuses it); it changes nothing for a regular
    // file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        SetSysError(errno, error);
        return false;
    }
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        SetSysError(errno, error);
    } else if (const char* why = NotAPhotoFile(st)) {
        ok = false;
        error->kind = PhotoErrorKind::kUnreadable;
        error->reason = why;
    } else if (static_cast<uint64_t>(st.st_size) > MaxPhotoFileBytes(MaxPhotoPixels())) {
        ok = false;
        error->kind = PhotoErrorKind::kUnsupportedSize;
        error->reason = "file of " + std::to_string(st.st_size) +
                        " bytes, more than a photo of the pixel limit takes";
    }
    size_t have = 0;
    if (ok) {
        const size_t want = static_cast<size_t>(st.st_size);
        if (bytes->size() < want) bytes->resize(want);
        while (have < want) {
            const ssize_t n = read(fd, bytes->data() + have, want - have);
            if (n < 0) {
                SetSysError(errno, error);
                ok = false;
                break;
            }
            if (n == 0) break;  // shorter than it was: the decoder sees where it ends
            have += static_cast<size_t>(n);
        }
    }
    close(fd);
    if (ok) bytes->resize(have);
    return ok;
}

bool IsPng(const uint8_t* d, size_t n) {
    return n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool IsGif(const uint8_t* d, size_t n) {
    return n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0);
}

// The name of a format that is not read, told by its first bytes; nullptr when they tell
// none.
const char* RefusedFormat(const uint8_t* d, size_t n) {
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') return "BMP";
    if (n >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7') return "PNM";
    if (n >= 4 && std::memcmp(d, "8BPS", 4) == 0) return "PSD";
    if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) {
        return "TIFF";
    }
    if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) {
        return "WebP";
    }
    if (n >= 4 && std::memcmp(d, "GIF8", 4) == 0) return "GIF of an unknown version";
    return nullptr;
}

}  // namespace

uint64_t MaxPhotoPixels() { return g_maxPixels.load(std::memory_order_relaxed); }

void SetMaxPhotoPixels(uint64_t pixels) { g_maxPixels.store(pixels, std::memory_order_relaxed); }

bool PhotoSizeOk(int64_t width, int64_t height, uint64_t maxPixels, PhotoError* error) {
    error->kind = PhotoErrorKind::kUnsupportedSize;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width < kMinPhotoEdge || height < kMinPhotoEdge || width > kMaxPhotoEdge ||
        height > kMaxPhotoEdge) {
        error->reason = "size " + size + " not supported (" + std::to_string(kMinPhotoEdge) +
                        " to " + std::to_string(kMaxPhotoEdge) + " pixels a side)";
        return false;
    }
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (pixels > maxPixels) {
        error->reason = "size " + size + " is " + std::to_string(pixels) +
                        " pixels, more than the limit of " + std::to_string(maxPixels);
        return false;
    }
    error->kind = PhotoErrorKind::kNone;
    return true;
}

const char* PhotoErrorName(PhotoErrorKind kind) {
    switch (kind) {
        case PhotoErrorKind::kNone: return "none";
        case PhotoErrorKind::kUnreadable: return "unreadable";
        case PhotoErrorKind::kNotAnImage: return "not_an_image";
        case PhotoErrorKind::kUnsupportedSize: return "not_an_image";
        case PhotoErrorKind::kInterrupted: return "interrupted";
    }
    return "unknown";
}

std::string PhotoErrorMessage(const std::string& path, const PhotoError& error) {
    switch (error.kind) {
        case PhotoErrorKind::kUnreadable:
        case PhotoErrorKind::kInterrupted:
            return "cannot read image '" + path + "': " + error.reason;
        case PhotoErrorKind::kNotAnImage:
            return "'" + path + "' is not a readable image: " + error.reason;
        case PhotoErrorKind::kUnsupportedSize: return "image '" + path + "': " + error.reason;
        case PhotoErrorKind::kNone: break;
    }
    return "image '" + path + "'";
}

bool DecodeJpegPhoto(const uint8_t* data, size_t size, uint64_t maxPixels, RgbImage* out,
                     PhotoError* error) {
    std::string why;
    JpegSizeRefusal refused;
    // The decoder checks the header's size against the limit before it allocates; the
    // edge limits are the same for every format.
    if (!DecodeJpeg(data, size, out, &why, maxPixels, &refused)) {
        if (refused.refused && !PhotoSizeOk(refused.width, refused.height, maxPixels, error)) {
            return false;
        }
        error->kind = PhotoErrorKind::kNotAnImage;
        error->reason = why;
        return false;
    }
    return PhotoSizeOk(out->width, out->height, maxPixels, error);
}

bool DecodePhoto(const uint8_t* data, size_t size, RgbImage* out, PhotoError* error) {
    const uint64_t maxPixels = MaxPhotoPixels();
    if (size == 0) {
        error->kind = PhotoErrorKind::kNotAnImage;
        error->reason = "empty file";
        return false;
    }
    if (IsJpeg(data, size)) return DecodeJpegPhoto(data, size, maxPixels, out, error);
    if (IsPng(data, size)) return DecodePngPhoto(data, size, maxPixels, out, error);
    if (IsGif(data, size)) return DecodeGifPhoto(data, size, maxPixels, out, error);
    error->kind = PhotoErrorKind::kNotAnImage;
    if (const char* name = RefusedFormat(data, size)) {
        error->reason = std::string(name) + " files are not read (PNG, JPEG and GIF are)";
    } else {
        error->reason = "not a PNG, JPEG or GIF file";
    }
    return false;
}

bool LoadPhoto(const std::string& path, RgbImage* out, PhotoError* error,
               std::vector<uint8_t>* fileBytes) {
    if (!ReadPhotoFile(path, fileBytes, error)) return false;
    return DecodePhoto(fileBytes->data(), fileBytes->size(), out, error);
}

bool LoadPhoto(const std::string& path, RgbImage* out, PhotoError* error) {
    std::vector<uint8_t> bytes;
    return LoadPhoto(path, out, error, &bytes);
}

}  // namespace tool
}  // namespace zu
