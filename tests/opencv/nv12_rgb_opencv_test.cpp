// The plain conversion (skipNormQuant set) against OpenCV's NV12 to RGB on the sample
// photo. Both read the same NV12 image, so the differences come from the arithmetic alone:
// ours has the BT.601 factors rounded to 1/64 (75, 102, 25, 52, 129) and truncates, OpenCV
// uses 20-bit fixed point (1.164, 1.596, 0.391, 0.813, 2.018) and rounds.
// Measured on this photo: no byte differs by more than 2 in the blocks and 3 in the tail.
// Ours runs higher on average: the luma gain 75/64 = 1.1719 against 1.1644 adds 0.0075
// per luma step above 16 (about +1 at mid grey), truncation instead of rounding takes 0.5,
// and the tail's separately shifted terms take R and B a little lower still. Those mean
// differences per channel are pinned to +-0.1: a factor one unit (1/64) off shifts its
// channel's mean by 0.2 or more here (102 -> 104: +0.42 in R; 25 -> 24: -0.25 in G;
// 75 -> 74 in B: -1.9), swapped chroma terms, a chroma pair one pixel off or a wrong chroma
// row raise the largest difference to 9..96.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/nv12_convert.h"
#include "kernels/nv12_rgb.h"
#include "support/twins.h"

namespace {

using Kernel = decltype(&zu::CvtNV12ToRGBNormQuantNeon);

// Dense NV12 of an RGB image of even size (BT.601 limited range, the tool's converter).
std::vector<uint8_t> RgbToNV12(const cv::Mat& rgb) {
    zu::tool::RgbImage img(rgb.cols, rgb.rows);
    for (int y = 0; y < rgb.rows; ++y) {
        std::memcpy(img.At(0, y), rgb.ptr(y), static_cast<size_t>(rgb.cols) * 3);
    }
    return zu::tool::RgbToNv12(img).data;
}

cv::Mat SamplePhotoRgb() {
    const cv::Mat bgr = cv::imread(ZU_EXAMPLES_DIR "/astronaut.png", cv::IMREAD_COLOR);
    cv::Mat rgb;
    if (!bgr.empty()) cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

struct Diff {
    int maxAbs[3] = {0, 0, 0};
    double meanSigned[3] = {0, 0, 0};
};

Diff Compare(Kernel kernel, const cv::Mat& rgb) {
    const int w = rgb.cols, h = rgb.rows;
    std::vector<uint8_t> nv12 = RgbToNV12(rgb);
    std::vector<uint8_t> ours(static_cast<size_t>(w) * h * 3);
    const float mean[3] = {127.5f, 127.5f, 127.5f}, std[3] = {128, 128, 128};
    EXPECT_EQ(kernel(nv12.data(), ours.data(), w, h, mean, std, 1, -1.0f, 1.9921875f, 255.0f), 0);
    cv::Mat ref;
    cv::cvtColor(cv::Mat(h * 3 / 2, w, CV_8UC1, nv12.data()), ref, cv::COLOR_YUV2RGB_NV12);
    Diff d;
    long sum[3] = {0, 0, 0};
    for (size_t i = 0; i < ours.size(); ++i) {
        const int e = int(ours[i]) - int(ref.data[i]);
        d.maxAbs[i % 3] = std::max(d.maxAbs[i % 3], std::abs(e));
        sum[i % 3] += e;
    }
    for (int c = 0; c < 3; ++c) {
        d.meanSigned[c] = 3.0 * double(sum[c]) / double(ours.size());
    }
    return d;
}

class AgainstOpenCV : public ::testing::TestWithParam<Kernel> {};

ZU_INSTANTIATE_TWINS(Nv12Rgb, AgainstOpenCV, &zu::CvtNV12ToRGBNormQuantNeon,
                     &zu::CvtNV12ToRGBNormQuantScalar);

TEST_P(AgainstOpenCV, SamplePhotoWithinTheMeasuredBounds) {
    const cv::Mat rgb = SamplePhotoRgb();
    ASSERT_FALSE(rgb.empty()) << "cannot read " ZU_EXAMPLES_DIR "/astronaut.png";
    struct {
        const char* name;
        cv::Rect roi;
        int maxAbs;
        double meanDiff[3];  // ours - OpenCV, per channel R G B
    } const regions[] = {
        {"face 112x112 (blocks)", cv::Rect(168, 56, 112, 112), 2, {0.80, 1.22, 0.85}},
        {"full photo (blocks)", cv::Rect(0, 0, 512, 512), 2, {0.61, 1.00, 0.66}},
        {"strip 14x512 (tail)", cv::Rect(250, 0, 14, 512), 3, {-0.34, 0.98, -0.41}},
    };
    for (const auto& r : regions) {
        const Diff d = Compare(GetParam(), rgb(r.roi).clone());
        for (int c = 0; c < 3; ++c) {
            std::printf("%s %c: max |diff| %d, mean diff %+.4f\n", r.name, "RGB"[c],
                        d.maxAbs[c], d.meanSigned[c]);
            EXPECT_LE(d.maxAbs[c], r.maxAbs) << r.name << " channel " << c;
            EXPECT_NEAR(d.meanSigned[c], r.meanDiff[c], 0.1) << r.name << " channel " << c;
        }
    }
}

}  // namespace
