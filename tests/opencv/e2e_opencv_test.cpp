// End to end on the sample photo: every face of the demo frame run against an independent
// OpenCV pipeline over the same rectangles (cv::resize INTER_LINEAR per plane into the
// same canvas rectangle with a black border, cv::cvtColor NV12 to RGB, cv::rotate).
//
// The two cannot agree to the bit, and the bounds below come from measuring this run:
// - resize: OpenCV interpolates in fixed point and rounds to nearest; ours works in float
//   and truncates, so ours sits about half a level lower, and the positions differ in the
//   last bits (OpenCV's scale is a double ratio, ours a float one);
// - conversion: OpenCV uses 1.164 / 1.596 / 0.391 / 0.813 / 2.018 with rounding; ours the
//   integer matrix 75/64, 102/64, 25/64, 52/64, 129/64 with truncation (1.172 vs 1.164 on
//   luma, so up to about 2 levels apart at the top of the range, more where chroma is
//   saturated).
// The largest differences sit on sharp edges, where half a pixel of interpolation
// position becomes a large step in value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "golden/digest.h"

namespace {

// The even alignment of rectangle edges: magnitude rounded up to even, sign kept.
int32_t AlignEvenRef(int32_t v) {
    if (v % 2 == 0) return v;
    return v > 0 ? v + 1 : v - 1;
}

// The part of rectExpand inside the frame and its place in the 112 x 112 canvas, as the
// driver derives them.
void Crops(const Rect& e, int w, int h, Rect* src, Rect* dst) {
    src->left = AlignEvenRef(std::max(e.left, 0));
    src->top = AlignEvenRef(std::max(e.top, 0));
    src->right = AlignEvenRef(static_cast<uint32_t>(e.right) < static_cast<uint32_t>(w) ? e.right : w) - 1;
    src->bottom = AlignEvenRef(static_cast<uint32_t>(e.bottom) < static_cast<uint32_t>(h) ? e.bottom : h) - 1;
    const float ew = static_cast<float>(e.right - e.left + 1);
    const float eh = static_cast<float>(e.bottom - e.top + 1);
    auto edge = [](int32_t d, float extent) {
        float v = static_cast<float>(d) / extent * 112.0f;
        if (!(v > 0.0f)) v = 0.0f;
        if (v > 112.0f) v = 112.0f;
        return AlignEvenRef(static_cast<int32_t>(v));
    };
    dst->left = edge(src->left - e.left, ew);
    dst->top = edge(src->top - e.top, eh);
    dst->right = edge(src->right - e.left, ew) - 1;
    dst->bottom = edge(src->bottom - e.top, eh) - 1;
}

cv::Mat ReferenceFace(const zu::tool::Nv12Frame& f, const Rect& expand, int roll) {
    Rect s, d;
    Crops(expand, f.width, f.height, &s, &d);
    cv::Mat y(f.height, f.width, CV_8UC1, const_cast<uint8_t*>(f.data.data()), f.stride);
    cv::Mat uv(f.height / 2, f.width / 2, CV_8UC2,
               const_cast<uint8_t*>(f.data.data()) + static_cast<size_t>(f.stride) * f.height, f.stride);
    cv::Mat canvas(168, 112, CV_8UC1, cv::Scalar(128));
    canvas(cv::Rect(0, 0, 112, 112)).setTo(16);
    cv::Mat cy = canvas(cv::Rect(0, 0, 112, 112));
    cv::Mat cuv(56, 56, CV_8UC2, canvas.ptr(112), 112);
    const cv::Rect sy(s.left, s.top, s.right - s.left + 1, s.bottom - s.top + 1);
    const cv::Rect dy(d.left, d.top, d.right - d.left + 1, d.bottom - d.top + 1);
    cv::Mat dstY = cy(dy);
    cv::resize(y(sy), dstY, dy.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Rect suv(sy.x / 2, sy.y / 2, sy.width / 2, sy.height / 2);
    const cv::Rect duv(dy.x / 2, dy.y / 2, dy.width / 2, dy.height / 2);
    cv::Mat dstUV = cuv(duv);
    cv::resize(uv(suv), dstUV, duv.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat rgb;
    cv::cvtColor(canvas, rgb, cv::COLOR_YUV2RGB_NV12);
    switch (((roll % 4) + 4) % 4) {
        case 1: cv::rotate(rgb, rgb, cv::ROTATE_90_CLOCKWISE); break;
        case 2: cv::rotate(rgb, rgb, cv::ROTATE_180); break;
        case 3: cv::rotate(rgb, rgb, cv::ROTATE_90_COUNTERCLOCKWISE); break;
        default: break;
    }
    return rgb;
}

// Measured on this run (see the file head): the worst face has 45.78 dB and every face a
// largest difference of 4 (truncation against rounding in the resize, about 1 level per
// plane; a chroma level moves R by 102/64 and B by 129/64 in ours; the luma gain 75/64
// against 1.164 adds up to 2 at the top of the range). What the bounds catch: a canvas
// rectangle one chroma block off gives about 19 dB and differences above 200, a face
// turned the wrong way about 9 dB.
constexpr double kMinPsnr = 45.0;
constexpr int kMaxDiff = 4;

TEST(OpenCvEndToEnd, DemoFacesMatchReferencePipeline) {
    zutest::DemoRun run;
    std::string error;
    ASSERT_TRUE(zutest::RunDemo(&run, &error)) << error;
    double worstPsnr = 1e9;
    int worstDiff = 0;
    int face = 0;
    for (size_t c = 0; c < run.calls.size(); ++c) {
        const zu::tool::FrameCall& call = run.calls[c];
        ASSERT_EQ(call.result, 0);
        for (size_t i = 0; i < call.records.size(); ++i, ++face) {
            cv::Mat ref = ReferenceFace(run.scene.frame, call.records[i].rectExpand,
                                        run.scene.calls[c].faceRoll);
            ASSERT_TRUE(ref.isContinuous());
            ASSERT_EQ(ref.total() * ref.elemSize(), static_cast<size_t>(ZU_FACEPP_RGB_FACE_BYTES));
            const uint8_t* ours = call.slots.data() + i * ZU_FACEPP_RGB_FACE_BYTES;
            double sse = 0;
            int maxDiff = 0;
            for (int k = 0; k < ZU_FACEPP_RGB_FACE_BYTES; ++k) {
                int dlt = std::abs(static_cast<int>(ours[k]) - static_cast<int>(ref.data[k]));
                sse += static_cast<double>(dlt) * dlt;
                maxDiff = std::max(maxDiff, dlt);
            }
            double mse = sse / ZU_FACEPP_RGB_FACE_BYTES;
            double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
            std::printf("face %d (roll %d): PSNR %.2f dB, max diff %d\n", face,
                        run.scene.calls[c].faceRoll, psnr, maxDiff);
            worstPsnr = std::min(worstPsnr, psnr);
            worstDiff = std::max(worstDiff, maxDiff);
            EXPECT_GE(psnr, kMinPsnr) << "face " << face;
            EXPECT_LE(maxDiff, kMaxDiff) << "face " << face;
        }
    }
    std::printf("worst: PSNR %.2f dB, max diff %d\n", worstPsnr, worstDiff);
    EXPECT_GE(face, 6);
}

}  // namespace
