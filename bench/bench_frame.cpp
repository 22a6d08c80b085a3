// Whole frame: NotFirstFramePreProcess through the C interface on a 1920 x 1080 NV12 frame
// with 1, 4 and 10 faces of mixed sizes and positions (some crossing frame borders), face
// roll 1 (90 degrees), beside an OpenCV pipeline of the same stages per face on the same
// rectangles: cv::resize of both planes into the canvas rectangle on a black canvas,
// cvtColor NV12 to RGB, cv::rotate into the output slot. The handle comes from
// FacePreprocessInit with no properties set, so detail logging and dumps are off.
#include <android/log.h>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "ZuFacePreprocess.h"
#include "bench_common.h"
#include "zu_host_platform.h"

namespace {

using zubench::Frame;
using zubench::kCanvas;

// Edges inclusive. Centre, corners, borders crossed on each side, small to large.
const Rect kFaces[ZU_FACEPP_MAX_FACES] = {
    {860, 440, 1059, 639},    // 200 x 200, centre
    {100, 100, 179, 179},     // 80 x 80, near the top left corner
    {1800, 960, 1919, 1079},  // 120 x 120, in the bottom right corner
    {-40, 500, 119, 659},     // 160 x 160, crossing the left border
    {400, 50, 439, 89},       // 40 x 40, small
    {1300, 300, 1599, 599},   // 300 x 300, large
    {700, 950, 789, 1079},    // 90 x 130, elongated, on the bottom border
    {1500, -30, 1619, 89},    // 120 x 120, crossing the top border
    {50, 800, 109, 859},      // 60 x 60
    {1000, 600, 1249, 849},   // 250 x 250
};
constexpr int32_t kFaceRoll = 1;

// FacePreprocessInit and FacePreprocessDeInit log a few info lines on every call, and the
// benchmark makes a handle per run: those are dropped, warnings and errors still shown.
// With detail logging off the frame itself logs nothing, so timing is unaffected.
void QuietInfoSink(int prio, const char* tag, const char* message, void*) {
    if (prio >= ANDROID_LOG_WARN) std::fprintf(stderr, "%s: %s\n", tag, message);
}

struct QuietInfoLog {
    QuietInfoLog() { ZuHostSetLogSink(QuietInfoSink, nullptr); }
    ~QuietInfoLog() { ZuHostSetLogSink(nullptr, nullptr); }
};

void* BenchAlloc(void*, size_t size) { return ::operator new(size); }
void BenchFree(void*, void* p) { ::operator delete(p); }

struct FrameCall {
    Frame frame;
    std::vector<uint8_t> out = std::vector<uint8_t>(
        static_cast<size_t>(ZU_FACEPP_MAX_FACES) * ZU_FACEPP_RGB_FACE_BYTES);
    FacePreProcessImage inImg{};
    FacePreProcessImage outImg{};
    FacePreProcessFaceResult results[ZU_FACEPP_MAX_FACES]{};
    FacePreProcessParams params{};

    explicit FrameCall(int32_t faceNum) {
        inImg.pData = frame.data.data();
        inImg.dataSize = frame.data.size();
        inImg.width = zubench::kFrameWidth;
        inImg.height = zubench::kFrameHeight;
        inImg.strideWidth = zubench::kFrameWidth;
        inImg.strideHeight = zubench::kFrameHeight;
        outImg.pData = out.data();
        outImg.dataSize = out.size();
        params.pFaceResult = results;
        params.inImg = &inImg;
        params.outImg = &outImg;
        params.faceRoll = kFaceRoll;
        params.faceNum = faceNum;
        params.frameID = 1;
        for (int32_t i = 0; i < faceNum; ++i) {
            params.faces[i].faceTag = static_cast<uint32_t>(i);
            params.faces[i].faceRect = kFaces[i];
        }
    }
};

void BM_ZuFrame(benchmark::State& state) {
    const QuietInfoLog quiet;
    FrameCall call(static_cast<int32_t>(state.range(0)));
    int unused = 0;
    const FacePreProcessAllocator allocator = {BenchAlloc, nullptr, BenchFree, &unused};
    FacePreProcessInitParams init{};
    init.pAllocator = &allocator;
    algoHandle* handle = nullptr;
    if (FacePreprocessInit(&handle, &init, sizeof(init)) != ZU_FACEPP_OK) {
        state.SkipWithError("FacePreprocessInit failed");
        return;
    }
    if (NotFirstFramePreProcess(handle, &call.params, sizeof(call.params)) != ZU_FACEPP_OK) {
        state.SkipWithError("NotFirstFramePreProcess failed");
    } else {
        for (auto _ : state) {
            benchmark::DoNotOptimize(NotFirstFramePreProcess(handle, &call.params, sizeof(call.params)));
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    }
    FacePreprocessDeInit(&handle);
}
BENCHMARK(BM_ZuFrame)->Name("Frame1080p/Zu")->Arg(1)->Arg(4)->Arg(10);

#if defined(ZU_BENCH_HAVE_OPENCV)
void BM_OpenCVFrame(benchmark::State& state) {
    FrameCall call(static_cast<int32_t>(state.range(0)));
    cv::setNumThreads(1);
    std::vector<uint8_t> canvas(ZU_FACEPP_YUV_CANVAS_BYTES);
    const cv::Mat yuv(kCanvas * 3 / 2, kCanvas, CV_8UC1, canvas.data());
    cv::Mat rgb(kCanvas, kCanvas, CV_8UC3);
    const int code = kFaceRoll == 1 ? cv::ROTATE_90_CLOCKWISE
                     : kFaceRoll == 2 ? cv::ROTATE_180
                                      : cv::ROTATE_90_COUNTERCLOCKWISE;
    for (auto _ : state) {
        for (int32_t i = 0; i < call.params.faceNum; ++i) {
            const zu::FaceCrop crop =
                zu::DeriveFaceCrop(kFaces[i], zubench::kFrameWidth, zubench::kFrameHeight);
            zubench::OpenCVCropResizeAndPad(call.frame, crop, canvas.data());
            cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB_NV12);
            cv::Mat slot(kCanvas, kCanvas, CV_8UC3,
                         call.out.data() + static_cast<size_t>(i) * ZU_FACEPP_RGB_FACE_BYTES);
            cv::rotate(rgb, slot, code);
        }
        benchmark::DoNotOptimize(call.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenCVFrame)->Name("Frame1080p/OpenCV")->Arg(1)->Arg(4)->Arg(10);
#endif

}  // namespace
