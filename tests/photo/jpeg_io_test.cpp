// JPEG decoding against Pillow: the same file gives the same RGB bytes in the tool and in
// Python (Debian's python3-pil, run as /usr/bin/python3), for every chroma subsampling,
// grey and progressive files and sizes that are not multiples of the block size; broken
// files are refused with a reason, as Pillow refuses them.
#include "formats/jpeg_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image/rgb_image.h"

namespace {

using zu::tool::JpegSubsampling;
using zu::tool::RgbImage;

// A picture with smooth areas, edges and noise, so that every IDCT and upsampling path
// has something to do.
RgbImage TestPicture(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    RgbImage img(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.At(x, y);
            const int noise = static_cast<int>(rng() % 41) - 20;
            const bool disc = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < w * h / 8;
            p[0] = static_cast<uint8_t>(std::clamp(x * 255 / w + noise, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(disc ? 230 + noise / 2 : y * 255 / h, 0, 255));
            p[2] = static_cast<uint8_t>(((x / 7 + y / 5) & 1) ? 240 : 15);
        }
    }
    return img;
}

std::string WriteTemp(const std::vector<uint8_t>& bytes) {
    std::string path = testing::TempDir() + "zu_jpeg_XXXXXX";
    std::vector<char> tmpl(path.begin(), path.end());
    tmpl.push_back('\0');
    int fd = mkstemp(tmpl.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return tmpl.data();
}

// Pillow's RGB of the file: width, height and bytes, or false when Pillow refuses it.
bool PillowRgb(const std::string& path, RgbImage* out) {
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\nim = "
        "Image.open(sys.argv[1]).convert('RGB')\n"
        "sys.stdout.buffer.write(b'%d %d\\n' % im.size + im.tobytes())\" '" +
        path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return false;
    int w = 0, h = 0;
    bool ok = std::fscanf(p, "%d %d", &w, &h) == 2 && std::fgetc(p) == '\n' && w > 0 && h > 0;
    if (ok) {
        *out = RgbImage(w, h);
        ok = std::fread(out->pixels.data(), 1, out->pixels.size(), p) == out->pixels.size();
    }
    return pclose(p) == 0 && ok;
}

TEST(JpegIo, PillowIsThere) {
    // Without it the comparisons below prove nothing: scripts/setup installs python3-pil.
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null"), 0)
        << "Debian's python3-pil is missing (run scripts/setup)";
}

TEST(JpegIo, DecodesByteForByteAsPillow) {
    struct Case {
        int w, h;
        JpegSubsampling sub;
        bool progressive;
        int quality;
    };
    const Case cases[] = {
        {64, 48, JpegSubsampling::k420, false, 90},   {67, 45, JpegSubsampling::k420, false, 75},
        {33, 17, JpegSubsampling::k422, false, 85},   {50, 31, JpegSubsampling::k444, false, 95},
        {41, 29, JpegSubsampling::kGrey, false, 80},  {131, 77, JpegSubsampling::k420, true, 70},
        {95, 64, JpegSubsampling::k422, true, 60},    {1, 1, JpegSubsampling::k420, false, 90},
        {320, 240, JpegSubsampling::k420, false, 30},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " subsampling " +
                     std::to_string(static_cast<int>(c.sub)) +
                     (c.progressive ? " progressive" : "") + " quality " +
                     std::to_string(c.quality));
        std::vector<uint8_t> jpeg;
        std::string error;
        ASSERT_TRUE(zu::tool::EncodeJpeg(TestPicture(c.w, c.h, seed++), c.quality, c.sub,
                                         c.progressive, &jpeg, &error))
            << error;
        ASSERT_TRUE(zu::tool::IsJpeg(jpeg.data(), jpeg.size()));
        RgbImage ours;
        ASSERT_TRUE(zu::tool::DecodeJpeg(jpeg.data(), jpeg.size(), &ours, &error)) << error;
        const std::string path = WriteTemp(jpeg);
        RgbImage pil;
        const bool pilOk = PillowRgb(path, &pil);
        std::remove(path.c_str());
        ASSERT_TRUE(pilOk);
        ASSERT_EQ(ours.width, pil.width);
        ASSERT_EQ(ours.height, pil.height);
        for (size_t i = 0; i < ours.pixels.size(); ++i) {
            ASSERT_EQ(ours.pixels[i], pil.pixels[i])
                << "at pixel " << (i / 3) % c.w << "," << (i / 3) / c.w << " channel " << i % 3;
        }
        if (c.sub == JpegSubsampling::kGrey) {
            for (size_t i = 0; i < ours.pixels.size(); i += 3) {
                ASSERT_TRUE(ours.pixels[i] == ours.pixels[i + 1] &&
                            ours.pixels[i] == ours.pixels[i + 2]);
            }
        }
    }
}

TEST(JpegIo, BrokenFilesAreRefusedWithAReason) {
    std::vector<uint8_t> jpeg;
    std::string error;
    ASSERT_TRUE(zu::tool::EncodeJpeg(TestPicture(96, 64, 7), 90, JpegSubsampling::k420, false,
                                     &jpeg, &error));
    RgbImage img;

    // Cut in the middle of the scan: libjpeg only warns, Pillow refuses, and so do we.
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    EXPECT_FALSE(zu::tool::DecodeJpeg(cut.data(), cut.size(), &img, &error));
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;
    const std::string path = WriteTemp(cut);
    RgbImage pil;
    EXPECT_FALSE(PillowRgb(path, &pil)) << "Pillow decoded the truncated file";
    std::remove(path.c_str());

    // Cut inside the header.
    error.clear();
    EXPECT_FALSE(zu::tool::DecodeJpeg(jpeg.data(), 40, &img, &error));
    EXPECT_NE(error.find("JPEG"), std::string::npos) << error;

    // Not a JPEG at all.
    const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_FALSE(zu::tool::IsJpeg(png, sizeof png));
    error.clear();
    EXPECT_FALSE(zu::tool::DecodeJpeg(png, sizeof png, &img, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(zu::tool::IsJpeg(jpeg.data(), 2));
}

TEST(JpegIo, OversizedHeaderIsRefusedBeforeDecoding) {
    std::vector<uint8_t> jpeg;
    std::string error;
    ASSERT_TRUE(zu::tool::EncodeJpeg(TestPicture(16, 16, 3), 90, JpegSubsampling::k444, false,
                                     &jpeg, &error));
    // Patch the frame header (SOF0: FF C0, length, precision, height, width) to 60000 x 60000.
    size_t sof = 0;
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    }
    ASSERT_NE(sof, 0u);
    jpeg[sof + 5] = 0xEA;
    jpeg[sof + 6] = 0x60;
    jpeg[sof + 7] = 0xEA;
    jpeg[sof + 8] = 0x60;
    RgbImage img;
    EXPECT_FALSE(zu::tool::DecodeJpeg(jpeg.data(), jpeg.size(), &img, &error));
    EXPECT_NE(error.find("60000x60000"), std::string::npos) << error;
}

}  // namespace
