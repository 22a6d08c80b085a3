// Test helper of the Python suite: the zu-facepp tool's own RGB to NV12 conversion
// (zu::tool::RgbToNv12, what `zu-facepp run --image` feeds the library) on a raw image, so
// that zufacepp.rgb_to_nv12 can be compared with it byte for byte.
//
//   zu_nv12_of_rgb IN.rgb WIDTH HEIGHT OUT.nv12
//
// IN.rgb holds WIDTH x HEIGHT x 3 bytes (rows of R, G, B without gaps); OUT.nv12 receives
// the frame's bytes. Exit code 0 on success, 2 on bad arguments or files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "image/nv12_convert.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s IN.rgb WIDTH HEIGHT OUT.nv12\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    if (width < 1 || height < 1 || width > 16384 || height > 16384) {
        std::fprintf(stderr, "bad size %s x %s\n", argv[2], argv[3]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    zu::tool::RgbImage rgb(width, height);
    if (!in || bytes.size() != rgb.pixels.size()) {
        std::fprintf(stderr, "%s: expected %zu bytes, read %zu\n", argv[1], rgb.pixels.size(),
                     bytes.size());
        return 2;
    }
    std::copy(bytes.begin(), bytes.end(), rgb.pixels.begin());
    const zu::tool::Nv12Frame frame = zu::tool::RgbToNv12(rgb);
    std::ofstream out(argv[4], std::ios::binary);
    out.write(reinterpret_cast<const char*>(frame.data.data()),
              static_cast<std::streamsize>(frame.data.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        return 2;
    }
    return 0;
}
