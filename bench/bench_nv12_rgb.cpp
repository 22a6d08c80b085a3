// NV12 to RGB on one 112 x 112 face canvas: our NEON kernel (through SIMDe off Arm, so x86
// figures measure SIMDe's emulation, not NEON) and its scalar twin, with the driver's
// normalisation and plain, beside libyuv's NV12ToRGB24 and OpenCV's cvtColor (plain
// conversions, no normalisation) in the same run. The peers appear under both variants, so
// that the normalised conversion the driver asks for is set against them too.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kernels/nv12_rgb.h"

#if defined(ZU_BENCH_HAVE_LIBYUV)
#include <libyuv.h>
#endif
#if defined(ZU_BENCH_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kEdge = 112;

struct Canvas {
    std::vector<uint8_t> yuv = std::vector<uint8_t>(kEdge * kEdge * 3 / 2);
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kEdge * kEdge * 3);
    Canvas() {
        std::mt19937 rng(1);
        for (uint8_t& b : yuv) b = static_cast<uint8_t>(rng());
    }
};

const float kMean[3] = {127.5f, 127.5f, 127.5f};
const float kStd[3] = {128.0f, 128.0f, 128.0f};

// kSkip 0: normalised as the driver calls it ("norm"); 1: plain RGB ("plain", what the
// peers compute).
template <decltype(&zu::CvtNV12ToRGBNormQuantNeon) kKernel, uint8_t kSkip>
void BM_Zu(benchmark::State& state) {
    Canvas c;
    const uint8_t skip = kSkip;
    for (auto _ : state) {
        kKernel(c.yuv.data(), c.rgb.data(), kEdge, kEdge, kMean, kStd, skip, -1.0f, 1.9921875f,
                255.0f);
        benchmark::DoNotOptimize(c.rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEdge * kEdge);
}
BENCHMARK_TEMPLATE2(BM_Zu, zu::CvtNV12ToRGBNormQuantNeon, 0)->Name("Nv12Rgb112/ZuNeon/norm");
BENCHMARK_TEMPLATE2(BM_Zu, zu::CvtNV12ToRGBNormQuantNeon, 1)->Name("Nv12Rgb112/ZuNeon/plain");
// The NEON blocks whatever the CPU (on x86-64 CPUs with AVX2 the kernel's plain conversion
// takes its AVX2 blocks).
int32_t NeonBlocks(const uint8_t* pYuv, uint8_t* pRgb, int32_t width, int32_t height,
                   const float* mean, const float* std, uint8_t skip, float normMin,
                   float normSpan, float quantMax) {
    zu::detail::CvtNV12ToRGBRowsForm(zu::detail::RowsForm::kNeon, pYuv, pRgb, width, height,
                                     3 * static_cast<ptrdiff_t>(width), mean, std, skip, normMin,
                                     normSpan, quantMax);
    return 0;
}
BENCHMARK_TEMPLATE2(BM_Zu, NeonBlocks, 1)->Name("Nv12Rgb112/ZuNeonBlocks/plain");
BENCHMARK_TEMPLATE2(BM_Zu, zu::CvtNV12ToRGBNormQuantScalar, 0)->Name("Nv12Rgb112/ZuScalar/norm");
BENCHMARK_TEMPLATE2(BM_Zu, zu::CvtNV12ToRGBNormQuantScalar, 1)->Name("Nv12Rgb112/ZuScalar/plain");

#if defined(ZU_BENCH_HAVE_LIBYUV)
void BM_LibyuvNV12ToRGB24(benchmark::State& state) {
    Canvas c;
    for (auto _ : state) {
        libyuv::NV12ToRGB24(c.yuv.data(), kEdge, c.yuv.data() + kEdge * kEdge, kEdge,
                            c.rgb.data(), kEdge * 3, kEdge, kEdge);
        benchmark::DoNotOptimize(c.rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEdge * kEdge);
}
BENCHMARK(BM_LibyuvNV12ToRGB24)->Name("Nv12Rgb112/LibyuvNV12ToRGB24/plain");
BENCHMARK(BM_LibyuvNV12ToRGB24)->Name("Nv12Rgb112/LibyuvNV12ToRGB24/norm");
#endif

#if defined(ZU_BENCH_HAVE_OPENCV)
void BM_OpenCVCvtColor(benchmark::State& state) {
    Canvas c;
    cv::setNumThreads(1);  // one caller thread, like the library
    const cv::Mat src(kEdge * 3 / 2, kEdge, CV_8UC1, c.yuv.data());
    cv::Mat dst(kEdge, kEdge, CV_8UC3, c.rgb.data());
    for (auto _ : state) {
        cv::cvtColor(src, dst, cv::COLOR_YUV2RGB_NV12);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEdge * kEdge);
}
BENCHMARK(BM_OpenCVCvtColor)->Name("Nv12Rgb112/OpenCVCvtColor/plain");
BENCHMARK(BM_OpenCVCvtColor)->Name("Nv12Rgb112/OpenCVCvtColor/norm");
#endif

}  // namespace
