// Every kind of BMP dump read back by OpenCV's decoder, which knows nothing of our writer:
// grey, interleaved and planar sources at widths with every pad count, and the YUV
// pictures, must come back with exactly the source pixels. The dump converters are also
// held against OpenCV's own NV12 and NV21 conversion on the sample photo.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dump/bmp_writer.h"
#include "image/nv12_convert.h"
#include "support/scratch_dir.h"

namespace {

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

cv::Mat ReadOnly(const zutest::ScratchDir& dir) {
    const auto names = zutest::ListDir(dir.path());
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? cv::Mat() : cv::imread(dir.Slash() + names[0], cv::IMREAD_UNCHANGED);
}

// Source pixel (y, x) channel c (0 red, 1 green, 2 blue) of each layout.
uint8_t SourceAt(const std::vector<uint8_t>& src, int w, int h, int channel, uint32_t type,
                 int y, int x, int c) {
    if (channel == 1) return src[static_cast<size_t>(y) * w + x];
    if (type == 0) return src[(static_cast<size_t>(y) * w + x) * 3 + c];
    return src[static_cast<size_t>(c) * w * h + static_cast<size_t>(y) * w + x];
}

TEST(BmpReadback, OpenCVSeesTheSourcePixels) {
    const struct {
        int channel;
        uint32_t type;
    } layouts[] = {{1, 0}, {1, 1}, {3, 0}, {3, 1}};
    uint32_t seed = 1;
    for (int w : {1, 2, 3, 4, 5, 7, 112}) {
        for (int h : {1, 2, 5, 112}) {
            for (const auto& l : layouts) {
                SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " channel " +
                             std::to_string(l.channel) + " type " + std::to_string(l.type));
                const auto src = Random(static_cast<size_t>(w) * h * l.channel, seed++);
                zutest::ScratchDir dir;
                ASSERT_EQ(zu::SaveBMPfile(dir.Slash() + "x_", src.data(), w, h, l.channel,
                                          l.type, 42),
                          0);
                const cv::Mat bgr = ReadOnly(dir);
                ASSERT_FALSE(bgr.empty());
                ASSERT_EQ(bgr.type(), CV_8UC3);
                ASSERT_EQ(bgr.cols, w);
                ASSERT_EQ(bgr.rows, h);
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        const cv::Vec3b px = bgr.at<cv::Vec3b>(y, x);
                        for (int c = 0; c < 3; ++c) {
                            ASSERT_EQ(px[2 - c], SourceAt(src, w, h, l.channel, l.type, y, x, c))
                                << "at row " << y << ", column " << x << ", channel " << c;
                        }
                    }
                }
            }
        }
    }
}

TEST(BmpReadback, YuvPicturesAreTheConvertersRgb) {
    for (int format : {1, 2}) {
        for (int w : {3, 112, 641}) {
            const int h = w == 641 ? 9 : 6;
            const auto yuv = Random(static_cast<size_t>(w) * (h + (h + 1) / 2), 7 + w);
            std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
            (format == 1 ? zu::CvtNV12ToRGB : zu::CvtNV21ToRGB)(yuv.data(), rgb.data(), w, h);
            zutest::ScratchDir dir;
            ASSERT_EQ(zu::DumpYuvImage(dir.Slash(), "001_InImage_Yuv", yuv.data(), w, h, format, 1),
                      0);
            const cv::Mat bgr = ReadOnly(dir);
            ASSERT_EQ(bgr.cols, w);
            ASSERT_EQ(bgr.rows, h);
            cv::Mat ours(h, w, CV_8UC3, rgb.data());
            cv::Mat back;
            cv::cvtColor(bgr, back, cv::COLOR_BGR2RGB);
            EXPECT_EQ(cv::norm(back, ours, cv::NORM_INF), 0)
                << "format " << format << ", width " << w;
        }
    }
}

// Both conversions use BT.601 limited range: ours scaled by 1024 and truncated, OpenCV's
// in 20-bit fixed point and rounded, so ours may fall short by the dropped fraction.
// Measured on the photo: no byte differs by more than 1, and the mean difference is -0.44
// in each channel for both formats; the bounds are 1 and -0.44 +- 0.1. Reading the pairs
// in the wrong order is far outside them.
TEST(BmpReadback, ConvertersAgreeWithOpenCV) {
    const cv::Mat bgr = cv::imread(ZU_EXAMPLES_DIR "/astronaut.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(bgr.empty());
    zu::tool::RgbImage img(bgr.cols, bgr.rows);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const cv::Vec3b px = bgr.at<cv::Vec3b>(y, x);
            uint8_t* p = img.At(x, y);
            p[0] = px[2];
            p[1] = px[1];
            p[2] = px[0];
        }
    }
    const zu::tool::Nv12Frame frame = zu::tool::RgbToNv12(img);
    const int w = frame.width, h = frame.height;
    ASSERT_EQ(frame.stride, w);
    const std::vector<uint8_t>& nv12 = frame.data;
    std::vector<uint8_t> nv21 = nv12;
    for (size_t i = static_cast<size_t>(w) * h; i + 1 < nv21.size(); i += 2) {
        std::swap(nv21[i], nv21[i + 1]);
    }
    for (int format : {1, 2}) {
        const std::vector<uint8_t>& yuv = format == 1 ? nv12 : nv21;
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
        (format == 1 ? zu::CvtNV12ToRGB : zu::CvtNV21ToRGB)(yuv.data(), rgb.data(), w, h);
        cv::Mat ref;
        cv::cvtColor(cv::Mat(h * 3 / 2, w, CV_8UC1, const_cast<uint8_t*>(yuv.data())), ref,
                     format == 1 ? cv::COLOR_YUV2RGB_NV12 : cv::COLOR_YUV2RGB_NV21);
        const cv::Mat ours(h, w, CV_8UC3, rgb.data());
        EXPECT_LE(cv::norm(ours, ref, cv::NORM_INF), 1) << "format " << format;
        cv::Mat diff;
        cv::subtract(ours, ref, diff, cv::noArray(), CV_32SC3);
        const cv::Scalar mean = cv::mean(diff);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(mean[c], -0.44, 0.1) << "format " << format << ", channel " << c;
        }
    }
}

}  // namespace
