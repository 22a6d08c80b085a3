// PNG/JPEG reading and PNG writing through stb (the deflate by zlib where the build has it);
// the one place that holds stb's implementation.
#include <cstdint>
#include <cstdlib>

#if defined(ZU_HAVE_ZLIB)
#include <zlib.h>

namespace {

// PNG's deflate stream through zlib at its fastest level instead of stb's own compressor:
// about twice as fast on a face, and the files come out smaller. The pixels are the same.
unsigned char* ZlibCompress(unsigned char* data, int size, int* outSize, int /*quality*/) {
    uLongf n = compressBound(static_cast<uLong>(size));
    unsigned char* out = static_cast<unsigned char*>(std::malloc(n));  // stb frees it
    if (out == nullptr) return nullptr;
    if (compress2(out, &n, data, static_cast<uLong>(size), Z_BEST_SPEED) != Z_OK || n > INT32_MAX) {
        std::free(out);
        return nullptr;
    }
    *outSize = static_cast<int>(n);
    return out;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS ZlibCompress
#endif

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "nv12_image.h"

namespace zu {
namespace tool {

bool LoadRgbImage(const std::string& path, RgbImage* out, std::string* error) {
    if (std::string problem = RegularFileProblem(path); !problem.empty()) {
        *error = problem;
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    int w = 0, h = 0, channels = 0;
    stbi_uc* data = stbi_load_from_file(file, &w, &h, &channels, 3);
    const int readErrno = std::ferror(file) != 0 ? errno : 0;
    std::fclose(file);
    if (data == nullptr) {
        *error = readErrno != 0 ? "cannot read '" + path + "': " + std::strerror(readErrno)
                                : "'" + path + "' is not a readable PNG/JPEG image";
        return false;
    }
    *out = RgbImage(w, h);
    std::memcpy(out->pixels.data(), data, out->pixels.size());
    stbi_image_free(data);
    return true;
}

bool WriteRgbPng(const std::string& path, const uint8_t* rgb, int width, int height,
                 std::string* error) {
    if (stbi_write_png(path.c_str(), width, height, 3, rgb, width * 3) == 0) {
        *error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

}  // namespace tool
}  // namespace zu
