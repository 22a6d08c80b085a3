// The one place that holds stb_image's and stb_image_write's implementation: the PNG
// writer of the tool's pictures (png_file.cpp, the face files of batch) with PNG's deflate
// by zlib where the build has it, and the PNG reader of png_file.cpp, which reads back the
// tool's own pictures and the bundled sample (also in the cross build, where there is no
// libpng). Photos from outside never reach stb_image: photo_io.h decodes them through the
// formats' reference decoders. So only stb's PNG decoder is compiled.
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
#define STBI_ONLY_PNG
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

