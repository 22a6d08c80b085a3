// The kernel set against OpenCV on the sample photo.
//
// ResizeRGBU8 samples on the pixel-centre grid ((i + 0.5) x scale - 0.5, held at the border)
// with 11-bit weights, as cv::resize INTER_LINEAR does; OpenCV rounds where ours truncates
// (weights and result), so ours is never above OpenCV and at most a unit or two below.
//
// ResizeUchar samples on the other grid, i x scale without the half-pixel shift, which
// cv::resize cannot express; its peer is cv::warpAffine with the matrix [scale 0 0; 0 scale
// 0] as the inverse map, INTER_LINEAR and BORDER_REPLICATE (the repeated edge pixel). OpenCV
// quantises the positions to 1/32 pixel and the weights to 15 bits and rounds; ours is exact
// in float and truncates. The bound covers that on the photo's sharpest edges.
//
// Either kernel moved to the other grid (the half-pixel shift dropped from ResizeRGBU8, or
// added to ResizeUchar) differs from its peer by 50 to 240 on single bytes of the photo.
//
// The crops copy bytes, so an OpenCV region copy (cv::Mat ROI, copyMakeBorder with a
// constant border) must give exactly the same bytes.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <string>

#include "image/nv12_convert.h"
#include "kernels/crop_region.h"
#include "kernels/resize_rgb.h"
#include "kernels/resize_uchar.h"

namespace {

const std::string kPhoto = std::string(ZU_EXAMPLES_DIR) + "/astronaut.png";

cv::Mat LoadRgb() {
    cv::Mat bgr = cv::imread(kPhoto, cv::IMREAD_COLOR);
    cv::Mat rgb;
    if (!bgr.empty()) cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

struct Stats {
    int minDiff = 255, maxDiff = -255;  // OpenCV - ours
    double meanDiff = 0.0;
};

Stats Diff(const cv::Mat& ref, const cv::Mat& ours) {
    Stats s;
    double sum = 0.0;
    const int bytes = ref.cols * ref.channels();
    for (int y = 0; y < ref.rows; ++y) {
        for (int x = 0; x < bytes; ++x) {
            const int d = ref.ptr<uint8_t>(y)[x] - ours.ptr<uint8_t>(y)[x];
            s.minDiff = std::min(s.minDiff, d);
            s.maxDiff = std::max(s.maxDiff, d);
            sum += d;
        }
    }
    s.meanDiff = sum / (static_cast<double>(ref.rows) * bytes);
    return s;
}

struct Target {
    int dw, dh;
    const char* what;
};
const Target kTargets[] = {
    {189, 189, "shrink 0.37"}, {256, 256, "shrink 0.5"}, {870, 870, "enlarge 1.7"},
    {301, 147, "odd sizes"},   {97, 403, "odd, mixed"},  {112, 112, "face canvas"},
    {1024, 1024, "enlarge 2"},
};

TEST(ResizeRGBU8VsOpenCV, PhotoAtSeveralScales) {
    const cv::Mat rgb = LoadRgb();
    ASSERT_FALSE(rgb.empty()) << "cannot read " << kPhoto;
    ASSERT_TRUE(rgb.isContinuous());
    for (const Target& t : kTargets) {
        cv::Mat ref;
        cv::resize(rgb, ref, cv::Size(t.dw, t.dh), 0, 0, cv::INTER_LINEAR);
        cv::Mat ours(t.dh, t.dw, CV_8UC3, cv::Scalar::all(0));
        zu::ResizeRGBU8(rgb.data, ours.data, rgb.cols, rgb.rows, t.dw, t.dh);
        const Stats s = Diff(ref, ours);
        std::printf("ResizeRGBU8 512x512 -> %dx%d (%s): OpenCV - ours in [%d, %d], mean %.4f\n",
                    t.dw, t.dh, t.what, s.minDiff, s.maxDiff, s.meanDiff);
        // Truncation against rounding: every byte 0 or 1 below OpenCV's, about a third of
        // them 1 below (measured means 0.33 to 0.45).
        EXPECT_GE(s.minDiff, 0) << t.what;
        EXPECT_LE(s.maxDiff, 1) << t.what;
        EXPECT_GE(s.meanDiff, 0.25) << t.what;
        EXPECT_LE(s.meanDiff, 0.55) << t.what;
    }
}

TEST(ResizeUcharVsOpenCV, LumaOfThePhotoAgainstWarpAffine) {
    const cv::Mat rgb = LoadRgb();
    ASSERT_FALSE(rgb.empty()) << "cannot read " << kPhoto;
    zu::tool::RgbImage img(rgb.cols, rgb.rows);
    std::copy(rgb.data, rgb.data + img.pixels.size(), img.pixels.begin());
    const zu::tool::Nv12Frame nv12 = zu::tool::RgbToNv12(img);
    const cv::Mat luma(nv12.height, nv12.width, CV_8UC1, const_cast<uint8_t*>(nv12.data.data()),
                       static_cast<size_t>(nv12.stride));
    const cv::Mat dense = luma.clone();
    for (const Target& t : kTargets) {
        const double sx = static_cast<double>(static_cast<float>(dense.cols) / t.dw);
        const double sy = static_cast<double>(static_cast<float>(dense.rows) / t.dh);
        const cv::Mat m = (cv::Mat_<double>(2, 3) << sx, 0, 0, 0, sy, 0);
        cv::Mat ref;
        cv::warpAffine(dense, ref, m, cv::Size(t.dw, t.dh), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_REPLICATE);
        cv::Mat ours(t.dh, t.dw, CV_8UC1, cv::Scalar::all(0));
        zu::ResizeUchar(dense.data, ours.data, dense.cols, dense.rows, t.dw, t.dh);
        const Stats s = Diff(ref, ours);
        std::printf("ResizeUchar 512x512 -> %dx%d (%s): OpenCV - ours in [%d, %d], mean %.4f\n",
                    t.dw, t.dh, t.what, s.minDiff, s.maxDiff, s.meanDiff);
        // Measured: within [-3, 3], mean 0.33 to 0.45 (truncation); exact halving samples
        // whole pixels and agrees everywhere.
        EXPECT_GE(s.minDiff, -3) << t.what;
        EXPECT_LE(s.maxDiff, 3) << t.what;
        EXPECT_GE(s.meanDiff, t.dw * 2 == dense.cols ? 0.0 : 0.25) << t.what;
        EXPECT_LE(s.meanDiff, 0.55) << t.what;
    }
}

TEST(CropRegionVsOpenCV, RgbRegionsEqualRoiCopies) {
    const cv::Mat rgb = LoadRgb();
    ASSERT_FALSE(rgb.empty()) << "cannot read " << kPhoto;
    const Rect rects[] = {{100, 80, 299, 311}, {0, 0, 511, 511}, {-40, 450, 130, 600},
                          {480, -7, 540, 20}};
    for (const Rect& r : rects) {
        const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
        // Padded crop: the region with zero pixels where it leaves the photo.
        const cv::Rect inside = cv::Rect(r.left, r.top, w, h) & cv::Rect(0, 0, rgb.cols, rgb.rows);
        cv::Mat ref;
        cv::copyMakeBorder(rgb(inside), ref, inside.y - r.top, r.bottom + 1 - inside.br().y,
                           inside.x - r.left, r.right + 1 - inside.br().x, cv::BORDER_CONSTANT,
                           cv::Scalar::all(0));
        cv::Mat ours(h, w, CV_8UC3, cv::Scalar::all(7));
        ASSERT_EQ(zu::CropPadUcharRGB(rgb.data, ours.data, rgb.cols, rgb.rows, w, h, rgb.cols, &r),
                  0);
        EXPECT_EQ(cv::norm(ref, ours, cv::NORM_INF), 0.0)
            << "padded " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        // Strict crop of the same region when it lies inside.
        if (inside.width == w && inside.height == h) {
            cv::Mat strict(h, w, CV_8UC3, cv::Scalar::all(7));
            ASSERT_EQ(zu::CropUcharRGB(rgb.data, strict.data, rgb.cols, rgb.rows, rgb.cols, &r), 0);
            EXPECT_EQ(cv::norm(rgb(inside), strict, cv::NORM_INF), 0.0);
        }
    }
}

TEST(CropRegionVsOpenCV, Nv12PlanesEqualRoiCopies) {
    const cv::Mat rgb = LoadRgb();
    ASSERT_FALSE(rgb.empty()) << "cannot read " << kPhoto;
    zu::tool::RgbImage img(rgb.cols, rgb.rows);
    std::copy(rgb.data, rgb.data + img.pixels.size(), img.pixels.begin());
    const zu::tool::Nv12Frame f = zu::tool::RgbToNv12(img);
    const cv::Mat luma(f.height, f.width, CV_8UC1, const_cast<uint8_t*>(f.data.data()),
                       static_cast<size_t>(f.stride));
    uint8_t* const chromaPlane =
        const_cast<uint8_t*>(f.data.data()) + static_cast<size_t>(f.stride) * f.strideHeight;
    const cv::Mat chroma(f.height / 2, f.width, CV_8UC1, chromaPlane,
                         static_cast<size_t>(f.stride));
    ASSERT_EQ(f.strideHeight, f.height);
    // Even tops, so the chroma block is the chroma plane's rows top / 2 on.
    const Rect rects[] = {{100, 80, 299, 311}, {-30, -20, 99, 99}, {400, 460, 600, 560}};
    for (const Rect& r : rects) {
        const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
        std::vector<uint8_t> out(static_cast<size_t>(w) * h + static_cast<size_t>((h + 1) / 2) * w);
        zu::CropPadUcharNV12OrNV21(f.data.data(), f.width, f.height, w, h, f.stride, out.data(), r);
        const cv::Rect in = cv::Rect(r.left, r.top, w, h) & cv::Rect(0, 0, f.width, f.height);
        cv::Mat refY;
        cv::copyMakeBorder(luma(in), refY, in.y - r.top, r.bottom + 1 - in.br().y, in.x - r.left,
                           r.right + 1 - in.br().x, cv::BORDER_CONSTANT, cv::Scalar::all(16));
        const cv::Mat oursY(h, w, CV_8UC1, out.data());
        EXPECT_EQ(cv::norm(refY, oursY, cv::NORM_INF), 0.0) << "luma of " << r.left << "," << r.top;
        const int ct = r.top / 2, cb = (r.top + h - 1) / 2;  // chroma rows of the block
        const cv::Rect inC =
            cv::Rect(r.left, ct, w, cb - ct + 1) & cv::Rect(0, 0, f.width, f.height / 2);
        cv::Mat refC;
        cv::copyMakeBorder(chroma(inC), refC, inC.y - ct, cb + 1 - inC.br().y, inC.x - r.left,
                           r.right + 1 - inC.br().x, cv::BORDER_CONSTANT, cv::Scalar::all(128));
        const cv::Mat oursC((h + 1) / 2, w, CV_8UC1, out.data() + static_cast<size_t>(w) * h);
        EXPECT_EQ(cv::norm(refC, oursC, cv::NORM_INF), 0.0)
            << "chroma of " << r.left << "," << r.top;
    }
}

}  // namespace
