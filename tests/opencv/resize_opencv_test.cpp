// ResizeUcharPlane against cv::resize (INTER_LINEAR) on the luma and the chroma plane of the
// sample photo converted to NV12.
//
// Both place destination pixel centres at the same source positions, (i + 0.5) x scale -
// 0.5 held to the source, and interpolate the same two neighbours in each direction. They
// differ in arithmetic: ours uses float weights and truncates; OpenCV quantises the
// weights to 1/2048 (11 bits), keeps the horizontal sums as integers and rounds the result
// to nearest. With v the exact interpolated value, ours is floor(v) and OpenCV's is round(v')
// with v' within about 0.13 of v (weight quantisation, at most 255 x 2 x 2^-12 per
// direction), so OpenCV - ours is 0 or 1 for every byte: 1 where the fraction of v is about
// one half or more, which is a third to a half of the bytes of a photo (flat areas and
// exact halving give fractions of 0, 0.25, 0.5, 0.75). Measured on the photo: OpenCV - ours within [0, 1] at every scale below, mean 0.30 to
// 0.45. Deliberately broken variants of the kernel fail this by far: without the half-pixel
// centre offset, or with the columns one to the right, or with the horizontal or vertical
// weights swapped, single bytes differ by 100 to 200 on luma and by 25 to 50 on chroma
// (swapped weights are invisible only at the exact halving, where every fraction is 0.5,
// so the other scales are the ones that catch it); rounding instead of truncating gives
// differences of -1 and a mean near -0.1.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>

#include "image/nv12_convert.h"
#include "kernels/resize_plane.h"

namespace {

const std::string kPhoto = std::string(ZU_EXAMPLES_DIR) + "/astronaut.png";

// The sample photo as NV12 (BT.601 limited range, stride = width).
zu::tool::Nv12Frame LoadPhotoAsNv12() {
    cv::Mat bgr = cv::imread(kPhoto, cv::IMREAD_COLOR);
    if (bgr.empty()) return {};
    zu::tool::RgbImage rgb(bgr.cols, bgr.rows);
    cv::Mat wrapped(bgr.rows, bgr.cols, CV_8UC3, rgb.pixels.data());
    cv::cvtColor(bgr, wrapped, cv::COLOR_BGR2RGB);
    return zu::tool::RgbToNv12(rgb);
}

const uint8_t* Luma(const zu::tool::Nv12Frame& f) { return f.data.data(); }
const uint8_t* Chroma(const zu::tool::Nv12Frame& f) {
    return f.data.data() + static_cast<size_t>(f.stride) * f.strideHeight;
}

TEST(Nv12Image, Bt601LimitedRange) {
    zu::tool::RgbImage rgb(4, 2);
    rgb.pixels = {255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255,   // row 0
                  255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255};  // row 1
    const zu::tool::Nv12Frame img = zu::tool::RgbToNv12(rgb);
    ASSERT_EQ(img.width, 4);
    EXPECT_EQ(Luma(img)[0], 235);  // white
    EXPECT_EQ(Luma(img)[1], 16);   // black
    EXPECT_EQ(Luma(img)[2], 81);   // red: 16 + 65.481
    EXPECT_EQ(Luma(img)[3], 41);   // blue: 16 + 24.966
    EXPECT_EQ(Chroma(img)[0], 128);  // grey block
    EXPECT_EQ(Chroma(img)[1], 128);
    // Red and blue block: the mean of 90.203 / 240 and 240 / 109.786.
    EXPECT_EQ(Chroma(img)[2], 165);
    EXPECT_EQ(Chroma(img)[3], 175);
}

struct Stats {
    int minDiff = 0, maxDiff = 0;  // OpenCV - ours
    double meanDiff = 0.0;
};

// Resizes one plane of `channels` bytes per pixel both ways and compares every byte.
Stats Compare(const uint8_t* plane, int32_t w, int32_t h, int32_t stride, int32_t channels,
              int32_t dw, int32_t dh) {
    const int type = channels == 1 ? CV_8UC1 : CV_8UC2;
    const cv::Mat src(h, w, type, const_cast<uint8_t*>(plane), static_cast<size_t>(stride));
    cv::Mat ref;
    cv::resize(src, ref, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
    cv::Mat ours(dh, dw, type, cv::Scalar::all(0));
    EXPECT_EQ(zu::ResizeUcharPlane(plane, w, h, stride, ours.data, dw, dh,
                                   static_cast<int32_t>(ours.step),
                                   static_cast<float>(w) / static_cast<float>(dw),
                                   static_cast<float>(h) / static_cast<float>(dh), channels),
              0);
    Stats s;
    s.minDiff = 255;
    s.maxDiff = -255;
    double sum = 0.0;
    for (int32_t y = 0; y < dh; ++y) {
        for (int32_t x = 0; x < dw * channels; ++x) {
            const int d = ref.ptr<uint8_t>(y)[x] - ours.ptr<uint8_t>(y)[x];
            s.minDiff = std::min(s.minDiff, d);
            s.maxDiff = std::max(s.maxDiff, d);
            sum += d;
        }
    }
    s.meanDiff = sum / (static_cast<double>(dw) * dh * channels);
    return s;
}

struct Target {
    int32_t dw, dh;
    const char* what;
};

void CheckPlane(const char* plane, const uint8_t* p, int32_t w, int32_t h, int32_t stride,
                int32_t channels, const Target* targets, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        const Target& t = targets[k];
        const Stats s = Compare(p, w, h, stride, channels, t.dw, t.dh);
        std::printf("%s %dx%d -> %dx%d (%s): OpenCV - ours in [%d, %d], mean %.4f\n", plane, w,
                    h, t.dw, t.dh, t.what, s.minDiff, s.maxDiff, s.meanDiff);
        // Truncation against rounding: every byte 0 or 1 below OpenCV's.
        EXPECT_GE(s.minDiff, 0) << plane << " " << t.what;
        EXPECT_LE(s.maxDiff, 1) << plane << " " << t.what;
        // About half the bytes are 1 below; the measured means lie in 0.30..0.50.
        EXPECT_GE(s.meanDiff, 0.25) << plane << " " << t.what;
        EXPECT_LE(s.meanDiff, 0.55) << plane << " " << t.what;
    }
}

TEST(ResizeUcharPlaneVsOpenCV, LumaPlaneOfThePhoto) {
    const zu::tool::Nv12Frame img = LoadPhotoAsNv12();
    ASSERT_FALSE(img.data.empty()) << "cannot read " << kPhoto;
    const Target targets[] = {
        {189, 189, "shrink 0.37"}, {256, 256, "shrink 0.5"}, {870, 870, "enlarge 1.7"},
        {301, 147, "odd sizes"},   {97, 403, "odd, mixed"},  {112, 112, "face canvas"},
    };
    CheckPlane("luma", Luma(img), img.width, img.height, img.stride, 1, targets,
               sizeof(targets) / sizeof(targets[0]));
}

TEST(ResizeUcharPlaneVsOpenCV, ChromaPlaneOfThePhoto) {
    const zu::tool::Nv12Frame img = LoadPhotoAsNv12();
    ASSERT_FALSE(img.data.empty()) << "cannot read " << kPhoto;
    const Target targets[] = {
        {95, 95, "shrink 0.37"}, {128, 128, "shrink 0.5"}, {435, 435, "enlarge 1.7"},
        {151, 73, "odd sizes"},  {49, 201, "odd, mixed"},  {56, 56, "face canvas"},
    };
    CheckPlane("chroma", Chroma(img), img.width / 2, img.height / 2, img.stride, 2, targets,
               sizeof(targets) / sizeof(targets[0]));
}

}  // namespace
