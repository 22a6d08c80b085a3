// Test helper of the Python suite: a photo decoded by the zu-facepp tool's own loader
// (zu::tool::LoadPhoto, what every command reads photos with), so that zufacepp's decoding
// can be compared with it pixel for pixel and failure for failure.
//
//   zu_photo_rgb PHOTO OUT.rgb [MAX_PIXELS]
//
// Exit code 0: OUT.rgb holds "WIDTH HEIGHT\n" and the RGB bytes (rows of R, G, B without
// gaps). Exit code 1: the photo was refused; standard output holds the manifest's kind and
// the tool's message, on two lines. Exit code 2: bad arguments or OUT cannot be written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formats/photo_io.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s PHOTO OUT.rgb [MAX_PIXELS]\n", argv[0]);
        return 2;
    }
    if (argc == 4) zu::tool::SetMaxPhotoPixels(std::strtoull(argv[3], nullptr, 10));
    zu::tool::RgbImage rgb;
    zu::tool::PhotoError error;
    if (!zu::tool::LoadPhoto(argv[1], &rgb, &error)) {
        std::printf("%s\n%s\n", zu::tool::PhotoErrorName(error.kind),
                    zu::tool::PhotoErrorMessage(argv[1], error).c_str());
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 2;
    std::fprintf(out, "%d %d\n", rgb.width, rgb.height);
    const bool written = std::fwrite(rgb.pixels.data(), 1, rgb.pixels.size(), out) == rgb.pixels.size();
    return std::fclose(out) == 0 && written ? 0 : 2;
}
