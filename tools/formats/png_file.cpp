/*
 * Reads and writes PNG files as packed 8-bit RGB with stb_image and stb_image_write. Both
 * directions pass through a complete copy of the file in memory: file access is left to the shared
 * file helpers, and the stb libraries see only bytes. Failures come back as a message naming the
 * path, except through the last function, which hands that message to Fail.
 */
#include "formats/png_file.h"

#include <cerrno>
#include <climits>
#include <cstring>

// Declarations only: the implementation is compiled once, in stb_impl.cpp.
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "common/files.h"

namespace zu {
namespace tool {

bool ReadPng(const std::string& path, RgbImage* out, std::string* error) {
    // An empty string means there is no problem with the path; otherwise the text is already the
    // finished message.
    if (std::string problem = RegularFileProblem(path); !problem.empty()) {
        *error = problem;
        return false;
    }
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) {
        *error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    // stb_image takes the length as an int; this keeps the cast below from changing it.
    if (bytes.size() > INT_MAX) {
        *error = "'" + path + "' is too large for a PNG image of the tool";
        return false;
    }
    // stb_image recognises formats by content and would also decode a JPEG or BMP, so the
    // signature is checked first. The array has no closing NUL, which makes its sizeof exactly 8.
    static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    if (bytes.size() < sizeof kSignature || std::memcmp(bytes.data(), kSignature, 8) != 0) {
        *error = "'" + path + "' is not a PNG file";
        return false;
    }
    int w = 0, h = 0, channels = 0;
    stbi_uc* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &w, &h, &channels, 3);
    if (data == nullptr) {
        *error = "'" + path + "' is not a readable PNG image (" + stbi_failure_reason() + ")";
        return false;
    }
    *out = RgbImage(w, h);
    std::memcpy(out->pixels.data(), data, out->pixels.size());
    stbi_image_free(data);
    return true;
}

bool WriteRgbPng(const std::string& path, const uint8_t* rgb, int width, int height,
                 std::string* error) {
    // Encoded in memory and written here, so that a failure comes with the system's reason.
    std::string bytes;
    // Receives the encoded data through the context pointer. It captures nothing, because
    // stb_image_write needs a plain function pointer.
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<size_t>(size));
    };
    // The stride is width * 3, so rows must follow each other without padding: 640 pixels take
    // 1920 bytes. If encoding fails, the file at path has not been touched.
    if (stbi_write_png_to_func(append, &bytes, width, height, 3, rgb, width * 3) == 0) {
        *error = "cannot encode '" + path + "' as PNG";
        return false;
    }
    return WriteWholeFile(path, bytes, error);
}

void WritePng(const std::string& path, const uint8_t* rgb, int width, int height) {
    std::string error;
    if (!WriteRgbPng(path, rgb, width, height, &error)) Fail(error);
}

}  // namespace tool
}  // namespace zu
