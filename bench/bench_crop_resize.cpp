// One face's crop, resize and pad into the 112 x 112 NV12 canvas: zu::CropResizeAndPad
// beside cv::resize INTER_LINEAR of the same luma and chroma regions and libyuv's
// NV12Scale (bilinear), all into the same canvas rectangle with the same black border.
// The argument is the edge of the square rectExpand in a 1920 x 1080 frame: 200 (a typical
// face, shrunk to the canvas) and 60 (a small face, enlarged).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_common.h"
#include "kernels/crop_resize_pad.h"

namespace {

using zubench::Frame;
using zubench::kCanvas;

// The crop of a square face in the middle of the frame whose rectExpand is `edge` wide
// (the first face edge that gives it).
zu::FaceCrop CropForExpand(int32_t edge) {
    for (int32_t f = 2; f < edge; ++f) {
        const Rect face = {900, 500, 900 + f - 1, 500 + f - 1};
        const zu::FaceCrop crop = zu::DeriveFaceCrop(face, zubench::kFrameWidth, zubench::kFrameHeight);
        if (crop.rectExpand.right - crop.rectExpand.left + 1 == edge) return crop;
    }
    return zu::FaceCrop{};
}

// The rectangles as the label: source region and canvas region sizes.
void LabelCrop(benchmark::State& state, const zu::FaceCrop& c) {
    const Rect& s = c.rectSrcCrop;
    const Rect& d = c.rectDstCrop;
    state.SetLabel(std::to_string(s.right - s.left + 1) + "x" + std::to_string(s.bottom - s.top + 1) +
                   "->" + std::to_string(d.right - d.left + 1) + "x" +
                   std::to_string(d.bottom - d.top + 1));
}

bool CheckCrop(benchmark::State& state, const zu::FaceCrop& crop) {
    if (!zu::CropHasDestination(crop) ||
        !zu::CropSourceInsideFrame(crop, zubench::kFrameWidth, zubench::kFrameHeight)) {
        state.SkipWithError("no face rectangle with that rectExpand edge");
        return false;
    }
    LabelCrop(state, crop);
    return true;
}

void BM_ZuCropResizeAndPad(benchmark::State& state) {
    static const Frame frame;
    const zu::FaceCrop crop = CropForExpand(static_cast<int32_t>(state.range(0)));
    if (!CheckCrop(state, crop)) return;
    std::vector<uint8_t> canvas(ZU_FACEPP_YUV_CANVAS_BYTES);
    float scaleW = 0.0f, scaleH = 0.0f;
    for (auto _ : state) {
        const int32_t rc = zu::CropResizeAndPad(frame.data.data(), zubench::kFrameWidth,
                                                zubench::kFrameHeight, zubench::kFrameWidth,
                                                canvas.data(), kCanvas, kCanvas, &crop.rectExpand,
                                                &crop.rectSrcCrop, &crop.rectDstCrop, &scaleW,
                                                &scaleH);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(canvas.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ZuCropResizeAndPad)->Name("CropResizeAndPad/Zu")->Arg(200)->Arg(60);

#if defined(ZU_BENCH_HAVE_OPENCV)
void BM_OpenCVResize(benchmark::State& state) {
    static const Frame frame;
    cv::setNumThreads(1);  // one caller thread, like the library
    const zu::FaceCrop crop = CropForExpand(static_cast<int32_t>(state.range(0)));
    if (!CheckCrop(state, crop)) return;
    std::vector<uint8_t> canvas(ZU_FACEPP_YUV_CANVAS_BYTES);
    for (auto _ : state) {
        zubench::OpenCVCropResizeAndPad(frame, crop, canvas.data());
        benchmark::DoNotOptimize(canvas.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCVResize)->Name("CropResizeAndPad/OpenCVResize")->Arg(200)->Arg(60);
#endif

#if defined(ZU_BENCH_HAVE_LIBYUV)
void BM_LibyuvNV12Scale(benchmark::State& state) {
    static const Frame frame;
    const zu::FaceCrop crop = CropForExpand(static_cast<int32_t>(state.range(0)));
    if (!CheckCrop(state, crop)) return;
    std::vector<uint8_t> canvas(ZU_FACEPP_YUV_CANVAS_BYTES);
    for (auto _ : state) {
        zubench::LibyuvCropResizeAndPad(frame, crop, canvas.data());
        benchmark::DoNotOptimize(canvas.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LibyuvNV12Scale)->Name("CropResizeAndPad/LibyuvNV12Scale")->Arg(200)->Arg(60);
#endif

}  // namespace
