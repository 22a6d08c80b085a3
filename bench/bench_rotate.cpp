// Rotation of one 112 x 112 RGB face: zu::RotateRGBU8 (in both forms of its turns) beside
// cv::rotate. libyuv has no rotation of 3-byte pixels (ARGBRotate takes 4), so it has no
// entry here.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ZuFacePreprocess.h"
#include "kernels/rotate.h"

#if defined(ZU_BENCH_HAVE_OPENCV)
#include <opencv2/core.hpp>
#endif

namespace {

constexpr int32_t kEdge = ZU_FACEPP_CANVAS_EDGE;

struct Faces {
    std::vector<uint8_t> src = std::vector<uint8_t>(ZU_FACEPP_RGB_FACE_BYTES);
    std::vector<uint8_t> dst = std::vector<uint8_t>(ZU_FACEPP_RGB_FACE_BYTES);
    Faces() {
        std::mt19937 rng(3);
        for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
    }
};

// The turns in the form the kernel takes (on x86-64 CPUs with AVX2, 8 x 8 blocks) and in
// the NEON form (through SIMDe off Arm).
template <zu::detail::RotateForm kForm>
void BM_ZuRotate(benchmark::State& state) {
    Faces f;
    const int32_t rotation = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        zu::detail::RotateRGBU8Form(kForm, rotation, f.src.data(), kEdge, kEdge, kEdge,
                                    f.dst.data());
        benchmark::DoNotOptimize(f.dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_TEMPLATE(BM_ZuRotate, zu::detail::RotateForm::kBest)
    ->Name("RotateRGB112/Zu")
    ->Arg(90)
    ->Arg(180)
    ->Arg(270);
BENCHMARK_TEMPLATE(BM_ZuRotate, zu::detail::RotateForm::kNeon)
    ->Name("RotateRGB112/ZuNeonTurns")
    ->Arg(90)
    ->Arg(180)
    ->Arg(270);

#if defined(ZU_BENCH_HAVE_OPENCV)
void BM_OpenCVRotate(benchmark::State& state) {
    Faces f;
    cv::setNumThreads(1);
    const int code = state.range(0) == 90    ? cv::ROTATE_90_CLOCKWISE
                     : state.range(0) == 180 ? cv::ROTATE_180
                                             : cv::ROTATE_90_COUNTERCLOCKWISE;
    const cv::Mat src(kEdge, kEdge, CV_8UC3, f.src.data());
    cv::Mat dst(kEdge, kEdge, CV_8UC3, f.dst.data());
    for (auto _ : state) {
        cv::rotate(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCVRotate)->Name("RotateRGB112/OpenCVRotate")->Arg(90)->Arg(180)->Arg(270);
#endif

}  // namespace
