// The kernel set beside its nearest OpenCV counterparts, one family per kernel:
//   ResizeUchar, ResizeNV12OrNV21Uchar, CropResizeAndPadUchar (the i x scale grid) against
//     cv::resize INTER_LINEAR (pixel-centre grid, same work) and, for the plane, against
//     cv::warpAffine INTER_LINEAR (the same grid);
//   ResizeRGBU8, ResizeAndPadRGBU8 against cv::resize INTER_LINEAR (same grid), the padded
//     form on a canvas filled first;
//   the region crops against cv::Mat region copies and cv::copyMakeBorder;
//   BuildRGBTable against the same table made with cv::pow and Mat arithmetic;
//   the padded NV12 to RGB conversion (96 x 96 into 112 x 112) against cv::cvtColor into
//   the canvas region (plain conversion, no normalisation).
//   the face canvas's plane resize (ResizeUcharPlane, a 200 pixel face's luma and chroma
//     planes) in the form of its rows it takes and in the NEON rows, against cv::resize.
// Off Arm the NEON kernel runs through SIMDe, so its x86-64 figure measures SIMDe (on CPUs
// with AVX2 the plane resize takes its AVX2 rows: ZuNeonRows is the SIMDe figure).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/crop_region.h"
#include "kernels/nv12_rgb_padding.h"
#include "kernels/resize_plane.h"
#include "kernels/resize_rgb.h"
#include "kernels/resize_uchar.h"
#include "kernels/rgb_table.h"
#include "zu_host_platform.h"

#if defined(ZU_BENCH_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// A fixed seed gives the same bytes on every run, and a benchmark and its OpenCV counterpart pass
// the same size and seed, so both time identical input. Change a seed or size on both sides or the
// comparison no longer holds.
Bytes Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Buffers and cv::Mat headers are built by the caller before this is entered, so only f is timed.
// DoNotOptimize lets the pointer to the output escape and ClobberMemory makes the compiler treat
// memory as read; without the pair, stores that nobody reads could be dropped.
template <typename F>
void Loop(benchmark::State& state, uint8_t* out, F&& f) {
    for (auto _ : state) {
        f();
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

// One source and destination size in pixels. The variant text becomes the last part of the
// benchmark's name, so it has to be changed together with the numbers.
struct Sizes {
    const char* variant;
    int sw, sh, dw, dh;
};
// One shrinking and one enlarging case: 512 / 112 is about 4.57 source pixels per output pixel,
// 112 / 256 is 0.4375.
const Sizes kPlaneSizes[] = {{"512to112", 512, 512, 112, 112}, {"112to256", 112, 112, 256, 256}};

// ---- generic resize ------------------------------------------------------------------

void RegisterResizeUchar() {
    // The benchmarks run long after this function has returned, so each lambda captures its Sizes
    // by value instead of keeping a reference to the loop variable.
    for (const Sizes& s : kPlaneSizes) {
        benchmark::RegisterBenchmark(
            (std::string("ResizeUchar/Zu/") + s.variant).c_str(), [s](benchmark::State& st) {
                const Bytes src = Random(static_cast<size_t>(s.sw) * s.sh, 1);
                Bytes dst(static_cast<size_t>(s.dw) * s.dh);
                Loop(st, dst.data(),
                     [&] { zu::ResizeUchar(src.data(), dst.data(), s.sw, s.sh, s.dw, s.dh); });
            });
#if defined(ZU_BENCH_HAVE_OPENCV)
        benchmark::RegisterBenchmark(
            (std::string("ResizeUchar/OpenCVResize/") + s.variant).c_str(),
            [s](benchmark::State& st) {
                // Keeps OpenCV on the calling thread, so that the figures compare single-threaded
                // work.
                cv::setNumThreads(1);
                // Not const, unlike the buffer given to ResizeUchar, because the cv::Mat
                // constructor over existing memory takes a non-const pointer.
                Bytes src = Random(static_cast<size_t>(s.sw) * s.sh, 1);
                Bytes dst(static_cast<size_t>(s.dw) * s.dh);
                const cv::Mat in(s.sh, s.sw, CV_8UC1, src.data());
                // A header over dst, not a copy. Its size and type already match what cv::resize
                // produces, so OpenCV writes into dst; on a mismatch it would allocate a new
                // buffer and dst, the pointer handed to Loop, would stay unwritten.
                cv::Mat out(s.dh, s.dw, CV_8UC1, dst.data());
                Loop(st, dst.data(),
                     [&] { cv::resize(in, out, out.size(), 0, 0, cv::INTER_LINEAR); });
            });
        benchmark::RegisterBenchmark(
            (std::string("ResizeUchar/OpenCVWarpAffine/") + s.variant).c_str(),
            [s](benchmark::State& st) {
                cv::setNumThreads(1);
                Bytes src = Random(static_cast<size_t>(s.sw) * s.sh, 1);
                Bytes dst(static_cast<size_t>(s.dw) * s.dh);
                const cv::Mat in(s.sh, s.sw, CV_8UC1, src.data());
                cv::Mat out(s.dh, s.dw, CV_8UC1, dst.data());
                // The matrix takes a destination position to a source position by pure scaling,
                // without the half-pixel shift of cv::resize. For 512 to 112, output column 111
                // reads at 111 x 4.571, about 507.4.
                const cv::Mat m = (cv::Mat_<double>(2, 3) << double(s.sw) / s.dw, 0, 0, 0,
                                   double(s.sh) / s.dh, 0);
                Loop(st, dst.data(), [&] {
                    // WARP_INVERSE_MAP says the matrix already runs from destination to source, so
                    // OpenCV does not invert it. BORDER_REPLICATE matters when enlarging: for 112
                    // to 256, column 255 reads at 111.56, past the last source column 111, and
                    // takes the edge pixel rather than blending with a constant.
                    cv::warpAffine(in, out, m, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                                   cv::BORDER_REPLICATE);
                });
            });
#endif
    }
}

// Both images are dense NV12, a luma plane followed by half as many chroma bytes: 224 x 224 x 3 /
// 2 = 75264 bytes in and 18816 out. The values behind sw and sh are not used here.
void BM_ZuResizeNV12(benchmark::State& st) {
    const Bytes src = Random(224 * 224 * 3 / 2, 2);
    Bytes dst(112 * 112 * 3 / 2);
    float sw = 0.0f, sh = 0.0f;
    Loop(st, dst.data(),
         [&] { zu::ResizeNV12OrNV21Uchar(src.data(), dst.data(), 224, 224, 112, 112, &sw, &sh); });
}
BENCHMARK(BM_ZuResizeNV12)->Name("ResizeNV12OrNV21Uchar/Zu/224to112");

// A 160 x 224 NV12 region into an 80 x 112 rectangle of the 112 x 112 canvas.
const Rect kCropExpand = {0, 0, 159, 223};
// Edges are inclusive, so 0 to 159 is 160 columns and 0 to 223 is 224 rows, the whole of the
// source buffer.
const Rect kCropSrc = {0, 0, 159, 223};
// Columns 16 to 95 are 80 wide and rows 0 to 111 fill the height, so both axes shrink by exactly 2
// and a band of 16 columns is left on each side. The even left edge starts on a whole chroma pair.
const Rect kCropDst = {16, 0, 95, 111};

// Uses the same seed and geometry as BM_OpenCVCropResizeAndPad, which spells the rectangle out as
// offsets. Moving kCropDst means changing those offsets too.
void BM_ZuCropResizeAndPadUchar(benchmark::State& st) {
    const Bytes src = Random(160 * 224 * 3 / 2, 3);
    Bytes canvas(112 * 112 * 3 / 2);
    float sw = 0.0f, sh = 0.0f;
    Loop(st, canvas.data(), [&] {
        zu::CropResizeAndPadUchar(src.data(), canvas.data(), &kCropExpand, &kCropSrc, &kCropDst,
                                  112, 112, &sw, &sh);
    });
}
BENCHMARK(BM_ZuCropResizeAndPadUchar)->Name("CropResizeAndPadUchar/Zu/160x224to80x112");

#if defined(ZU_BENCH_HAVE_OPENCV)
// Luma and the two-byte chroma pairs as planes of cv::resize.
void OpenCVResizeNV12(uint8_t* src, int sw, int sh, uint8_t* dstY, uint8_t* dstUV, int dw,
                      int dh, size_t dstStride) {
    const cv::Mat y(sh, sw, CV_8UC1, src);
    // Two channels per element keep the interleaved chroma components apart during interpolation;
    // as single bytes, neighbours of different components would be blended. The halved sizes
    // require even widths and heights.
    const cv::Mat uv(sh / 2, sw / 2, CV_8UC2, src + sw * sh);
    cv::Mat oy(dh, dw, CV_8UC1, dstY, dstStride);
    // The stride is in bytes and serves both planes, since dw / 2 pairs take dw bytes. Passing it
    // separately from dw lets the output be a rectangle inside a wider canvas.
    cv::Mat ouv(dh / 2, dw / 2, CV_8UC2, dstUV, dstStride);
    cv::resize(y, oy, oy.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(uv, ouv, ouv.size(), 0, 0, cv::INTER_LINEAR);
}

// A dense random edge x edge NV12 image resized to 112 x 112 by OpenCVResizeNV12.
template <int kEdge, uint32_t kSeed>
void BM_OpenCVResizeNV12(benchmark::State& st) {
    cv::setNumThreads(1);
    Bytes src = Random(kEdge * kEdge * 3 / 2, kSeed);
    Bytes dst(112 * 112 * 3 / 2);
    Loop(st, dst.data(), [&] {
        OpenCVResizeNV12(src.data(), kEdge, kEdge, dst.data(), dst.data() + 112 * 112, 112, 112,
                         112);
    });
}
// Seed 2 matches BM_ZuResizeNV12, so both resize the same image.
BENCHMARK_TEMPLATE(BM_OpenCVResizeNV12, 224, 2)
    ->Name("ResizeNV12OrNV21Uchar/OpenCVResize/224to112");

void BM_OpenCVCropResizeAndPad(benchmark::State& st) {
    cv::setNumThreads(1);
    Bytes src = Random(160 * 224 * 3 / 2, 3);
    Bytes canvas(112 * 112 * 3 / 2);
    Loop(st, canvas.data(), [&] {
        // The canvas is refilled in every iteration, so the padding is part of the measured time.
        // Luma 16 with chroma 128 is black in limited-range YUV; the chroma plane has 56 rows of
        // 112 bytes.
        std::memset(canvas.data(), 16, 112 * 112);
        std::memset(canvas.data() + 112 * 112, 128, 112 * 56);
        // The chroma offset is also 16 bytes: luma column 16 corresponds to chroma pair 8, at two
        // bytes each.
        OpenCVResizeNV12(src.data(), 160, 224, canvas.data() + 16, canvas.data() + 112 * 112 + 16,
                         80, 112, 112);
    });
}
BENCHMARK(BM_OpenCVCropResizeAndPad)->Name("CropResizeAndPadUchar/OpenCVResize/160x224to80x112");
#endif

// ---- the face canvas's planes ----------------------------------------------------------

// A 200 pixel face: luma 320 x 320 to 112 x 112, chroma pairs 160 x 160 to 56 x 56, into the
// canvas, through ResizeUcharPlane with the given form of its rows.
template <zu::detail::PlaneForm kForm>
void BM_ZuFacePlanes(benchmark::State& st) {
    Bytes src = Random(320 * 320 * 3 / 2, 7);
    Bytes dst(112 * 112 * 3 / 2);
    // One ratio serves both planes, because 320 / 112 and 160 / 56 are both about 2.857.
    const float scale = 320.0f / 112.0f;
    // Fetched once ahead of the loop, so the lookup is not timed.
    const auto& heap = zu::detail::DefaultTableHeap();
    Loop(st, dst.data(), [&] {
        zu::detail::ResizeUcharPlaneForm(kForm, heap, src.data(), 320, 320, 320, dst.data(), 112,
                                         112, 112, scale, scale, 1);
        // Chroma sizes count pairs while strides count bytes: 160 pairs fill a 320-byte source
        // row, and 56 pairs a 112-byte canvas row. The final 2 is the bytes per element, against 1
        // for luma.
        zu::detail::ResizeUcharPlaneForm(kForm, heap, src.data() + 320 * 320, 160, 160, 320,
                                         dst.data() + 112 * 112, 56, 56, 112, scale, scale, 2);
    });
}
BENCHMARK_TEMPLATE(BM_ZuFacePlanes, zu::detail::PlaneForm::kBest)
    ->Name("FacePlanes200/Zu/320to112");
BENCHMARK_TEMPLATE(BM_ZuFacePlanes, zu::detail::PlaneForm::kNeon)
    ->Name("FacePlanes200/ZuNeonRows/320to112");

#if defined(ZU_BENCH_HAVE_OPENCV)
// Edge 320 and seed 7 reproduce the input of BM_ZuFacePlanes, so this is the peer of both row
// forms.
BENCHMARK_TEMPLATE(BM_OpenCVResizeNV12, 320, 7)->Name("FacePlanes200/OpenCVResize/320to112");
#endif

// ---- RGB resize ------------------------------------------------------------------------

void RegisterResizeRgb() {
    // Same scheme as RegisterResizeUchar with three interleaved bytes per pixel, hence the factor
    // 3 in the buffer sizes and CV_8UC3 in the headers.
    for (const Sizes& s : kPlaneSizes) {
        benchmark::RegisterBenchmark(
            (std::string("ResizeRGBU8/Zu/") + s.variant).c_str(), [s](benchmark::State& st) {
                const Bytes src = Random(static_cast<size_t>(s.sw) * s.sh * 3, 4);
                Bytes dst(static_cast<size_t>(s.dw) * s.dh * 3);
                Loop(st, dst.data(),
                     [&] { zu::ResizeRGBU8(src.data(), dst.data(), s.sw, s.sh, s.dw, s.dh); });
            });
#if defined(ZU_BENCH_HAVE_OPENCV)
        benchmark::RegisterBenchmark(
            (std::string("ResizeRGBU8/OpenCVResize/") + s.variant).c_str(),
            [s](benchmark::State& st) {
                cv::setNumThreads(1);
                Bytes src = Random(static_cast<size_t>(s.sw) * s.sh * 3, 4);
                Bytes dst(static_cast<size_t>(s.dw) * s.dh * 3);
                const cv::Mat in(s.sh, s.sw, CV_8UC3, src.data());
                cv::Mat out(s.dh, s.dw, CV_8UC3, dst.data());
                Loop(st, dst.data(),
                     [&] { cv::resize(in, out, out.size(), 0, 0, cv::INTER_LINEAR); });
            });
#endif
    }
}

// A 200 x 200 RGB region into a 96 x 96 rectangle of a 112 x 112 canvas.
const Rect kRgbSrc = {0, 0, 199, 199};
// Inclusive edges 8 to 103 give 96 pixels and leave a margin of 8 on all four sides of the
// 112-pixel canvas. BM_OpenCVResizeAndPadRGB repeats this as x, y, width and height.
const Rect kRgbDst = {8, 8, 103, 103};

void BM_ZuResizeAndPadRGB(benchmark::State& st) {
    const Bytes src = Random(200 * 200 * 3, 5);
    Bytes canvas(112 * 112 * 3);
    Loop(st, canvas.data(),
         [&] { zu::ResizeAndPadRGBU8(src.data(), canvas.data(), &kRgbSrc, &kRgbDst, 112, 112); });
}
BENCHMARK(BM_ZuResizeAndPadRGB)->Name("ResizeAndPadRGBU8/Zu/200to96in112");

#if defined(ZU_BENCH_HAVE_OPENCV)
void BM_OpenCVResizeAndPadRGB(benchmark::State& st) {
    cv::setNumThreads(1);
    Bytes src = Random(200 * 200 * 3, 5);
    Bytes canvas(112 * 112 * 3);
    const cv::Mat in(200, 200, CV_8UC3, src.data());
    cv::Mat out(112, 112, CV_8UC3, canvas.data());
    Loop(st, canvas.data(), [&] {
        out.setTo(cv::Scalar::all(0));
        // The region shares the canvas's memory and already has the requested size and type, so
        // cv::resize fills it in place and leaves the margin cleared by setTo alone.
        cv::Mat roi = out(cv::Rect(8, 8, 96, 96));
        cv::resize(in, roi, roi.size(), 0, 0, cv::INTER_LINEAR);
    });
}
BENCHMARK(BM_OpenCVResizeAndPadRGB)->Name("ResizeAndPadRGBU8/OpenCVResize/200to96in112");
#endif

// ---- region crops from a 1920 x 1080 frame ------------------------------------------------

constexpr int kFrameW = 1920, kFrameH = 1080;
const Rect kInside = {700, 300, 1099, 699};    // 400 x 400
// The frame ends at column 1919 and row 1079, so columns 1720 to 1919 and rows 880 to 1079 hold
// pixels. The other three quarters of the 400 x 400 output are padding.
const Rect kCrossing = {1720, 880, 2119, 1279};  // 400 x 400, 200 x 200 of it inside

void BM_ZuCropNV12(benchmark::State& st) {
    const Bytes frame = Random(static_cast<size_t>(kFrameW) * kFrameH * 3 / 2, 6);
    Bytes dst(400 * 400 * 3 / 2);
    Loop(st, dst.data(), [&] {
        benchmark::DoNotOptimize(
            zu::CropUcharNV12OrNV21(frame.data(), kFrameW, kFrameH, kFrameW, dst.data(), kInside));
    });
}
BENCHMARK(BM_ZuCropNV12)->Name("CropNV12/Zu/400x400");

void BM_ZuCropPadNV12(benchmark::State& st) {
    const Bytes frame = Random(static_cast<size_t>(kFrameW) * kFrameH * 3 / 2, 6);
    Bytes dst(400 * 400 * 3 / 2);
    Loop(st, dst.data(), [&] {
        zu::CropPadUcharNV12OrNV21(frame.data(), kFrameW, kFrameH, 400, 400, kFrameW, dst.data(),
                                   kCrossing);
    });
}
BENCHMARK(BM_ZuCropPadNV12)->Name("CropPadNV12/Zu/400x400crossing");

// The frame is dense RGB, 5760 bytes per row, yet the width is passed as 1920 pixels in both
// places.
void BM_ZuCropRGB(benchmark::State& st) {
    const Bytes frame = Random(static_cast<size_t>(kFrameW) * kFrameH * 3, 7);
    Bytes dst(400 * 400 * 3);
    Loop(st, dst.data(), [&] {
        benchmark::DoNotOptimize(
            zu::CropUcharRGB(frame.data(), dst.data(), kFrameW, kFrameH, kFrameW, &kInside));
    });
}
BENCHMARK(BM_ZuCropRGB)->Name("CropRGB/Zu/400x400");

void BM_ZuCropPadRGB(benchmark::State& st) {
    const Bytes frame = Random(static_cast<size_t>(kFrameW) * kFrameH * 3, 7);
    Bytes dst(400 * 400 * 3);
    Loop(st, dst.data(), [&] {
        benchmark::DoNotOptimize(zu::CropPadUcharRGB(frame.data(), dst.data(), kFrameW, kFrameH,
                                                     400, 400, kFrameW, &kCrossing));
    });
}
BENCHMARK(BM_ZuCropPadRGB)->Name("CropPadRGB/Zu/400x400crossing");

#if defined(ZU_BENCH_HAVE_OPENCV)
// The part of the 400 x 400 crossing rectangle inside the frame, and its border widths.
const cv::Rect kCrossInside(1720, 880, 200, 200);

void BM_OpenCVCropNV12(benchmark::State& st) {
    Bytes frame = Random(static_cast<size_t>(kFrameW) * kFrameH * 3 / 2, 6);
    Bytes dst(400 * 400 * 3 / 2);
    const cv::Mat y(kFrameH, kFrameW, CV_8UC1, frame.data());
    // Seen as single bytes, the chroma plane is as wide as the luma plane and half as high. Crop
    // rectangles therefore keep their x and width, and only y and height are halved.
    const cv::Mat uv(kFrameH / 2, kFrameW, CV_8UC1, frame.data() + kFrameW * kFrameH);
    cv::Mat oy(400, 400, CV_8UC1, dst.data());
    cv::Mat ouv(200, 400, CV_8UC1, dst.data() + 400 * 400);
    Loop(st, dst.data(), [&] {
        y(cv::Rect(700, 300, 400, 400)).copyTo(oy);
        // Luma row 300 becomes chroma row 150 and 400 rows become 200. The even x of 700 makes the
        // copy start on a whole pair.
        uv(cv::Rect(700, 150, 400, 200)).copyTo(ouv);
    });
}
BENCHMARK(BM_OpenCVCropNV12)->Name("CropNV12/OpenCVRoiCopy/400x400");

void BM_OpenCVCropPadNV12(benchmark::State& st) {
    Bytes frame = Random(static_cast<size_t>(kFrameW) * kFrameH * 3 / 2, 6);
    Bytes dst(400 * 400 * 3 / 2);
    const cv::Mat y(kFrameH, kFrameW, CV_8UC1, frame.data());
    const cv::Mat uv(kFrameH / 2, kFrameW, CV_8UC1, frame.data() + kFrameW * kFrameH);
    cv::Mat oy(400, 400, CV_8UC1, dst.data());
    cv::Mat ouv(200, 400, CV_8UC1, dst.data() + 400 * 400);
    Loop(st, dst.data(), [&] {
        // The border widths are in the order top, bottom, left, right. The 200 x 200 inside part
        // plus 200 below and 200 to the right gives 400 x 400, the size of oy, so the result lands
        // in dst.
        cv::copyMakeBorder(y(kCrossInside), oy, 0, 200, 0, 200, cv::BORDER_CONSTANT,
                           cv::Scalar::all(16));
        // Halved vertically only: 100 rows from row 440 plus 100 of padding make the 200 rows of
        // ouv. The fill of 128 is neutral chroma.
        cv::copyMakeBorder(uv(cv::Rect(1720, 440, 200, 100)), ouv, 0, 100, 0, 200,
                           cv::BORDER_CONSTANT, cv::Scalar::all(128));
    });
}
BENCHMARK(BM_OpenCVCropPadNV12)->Name("CropPadNV12/OpenCVCopyMakeBorder/400x400crossing");

void BM_OpenCVCropRGB(benchmark::State& st) {
    Bytes frame = Random(static_cast<size_t>(kFrameW) * kFrameH * 3, 7);
    Bytes dst(400 * 400 * 3);
    const cv::Mat in(kFrameH, kFrameW, CV_8UC3, frame.data());
    cv::Mat out(400, 400, CV_8UC3, dst.data());
    Loop(st, dst.data(), [&] { in(cv::Rect(700, 300, 400, 400)).copyTo(out); });
}
BENCHMARK(BM_OpenCVCropRGB)->Name("CropRGB/OpenCVRoiCopy/400x400");

void BM_OpenCVCropPadRGB(benchmark::State& st) {
    Bytes frame = Random(static_cast<size_t>(kFrameW) * kFrameH * 3, 7);
    Bytes dst(400 * 400 * 3);
    const cv::Mat in(kFrameH, kFrameW, CV_8UC3, frame.data());
    cv::Mat out(400, 400, CV_8UC3, dst.data());
    Loop(st, dst.data(), [&] {
        cv::copyMakeBorder(in(kCrossInside), out, 0, 200, 0, 200, cv::BORDER_CONSTANT,
                           cv::Scalar::all(0));
    });
}
BENCHMARK(BM_OpenCVCropPadRGB)->Name("CropPadRGB/OpenCVCopyMakeBorder/400x400crossing");
#endif

// ---- lookup tables ---------------------------------------------------------------------

const float kMean[3] = {127.5f, 127.5f, 127.5f};
const float kStd[3] = {128.0f, 128.0f, 128.0f};

// The three 256-byte tables lie back to back in one buffer, the same layout BM_OpenCVRgbTable
// writes.
void BM_ZuRgbTable(benchmark::State& st) {
    Bytes t(3 * 256);
    Loop(st, t.data(), [&] {
        zu::BuildRGBTable(t.data(), t.data() + 256, t.data() + 512, kMean, kStd, 2.2f, -1.0f,
                          1.9921875f, 255.0f);
    });
}
BENCHMARK(BM_ZuRgbTable)->Name("RgbTable/Zu/gamma2.2");

#if defined(ZU_BENCH_HAVE_OPENCV)
void BM_OpenCVRgbTable(benchmark::State& st) {
    Bytes t(3 * 256);
    cv::Mat ramp(1, 256, CV_64F);
    for (int v = 0; v < 256; ++v) ramp.at<double>(v) = v / 255.0;
    // Declared outside the loop so that OpenCV allocates them in the first iteration and reuses
    // them afterwards.
    cv::Mat p, f;
    Loop(st, t.data(), [&] {
        cv::pow(ramp, 2.2, p);
        // Brings the powers from the 0 to 1 range back to 0 to 255, the range in which kMean and
        // kStd are expressed.
        p.convertTo(f, CV_32F, 255.0);
        for (int n = 0; n < 3; ++n) {
            // ((q - mean) / std + 1) / 1.9921875 x 255 as one scale and shift.
            cv::Mat out(1, 256, CV_8U, t.data() + 256 * n);
            const double a = 255.0 / 1.9921875 / kStd[n];
            // Here 255 / 1.9921875 is 128, so the scale is 128 / 128 = 1 and the shift (1 - 127.5
            // / 128) x 128 = 0.5. Input 128 becomes about 55.98 after the power, then 56.48,
            // stored as 56; input 255 gives 255.5, which the 8-bit conversion saturates to 255.
            f.convertTo(out, CV_8U, a, (1.0 - kMean[n] / kStd[n]) * 255.0 / 1.9921875);
        }
    });
}
BENCHMARK(BM_OpenCVRgbTable)->Name("RgbTable/OpenCVPow/gamma2.2");
#endif

// ---- NV12 to RGB into a padded canvas ----------------------------------------------------

struct QuietLog {
    // The lambda captures nothing and so converts to a plain function pointer. It discards
    // messages of all priorities, warnings and errors included, so a kernel complaint will not
    // show while this object is alive.
    QuietLog() { ZuHostSetLogSink([](int, const char*, const char*, void*) {}, nullptr); }
    ~QuietLog() { ZuHostSetLogSink(nullptr, nullptr); }
};

// kSkip 0: normalised with the driver's parameters ("norm"); 1: plain ("plain").
template <decltype(&zu::CvtNV12ToRGBNormQuantPaddingNeon) kKernel, uint8_t kSkip>
void BM_ZuPadding(benchmark::State& st) {
    const QuietLog quiet;  // the info line of every call
    const Bytes yuv = Random(96 * 96 * 3 / 2, 8);
    Bytes canvas(112 * 112 * 3);
    Loop(st, canvas.data(), [&] {
        // The kernel is a template argument, so the call target is fixed at compile time, and the
        // scalar version must keep exactly the NEON version's signature. The normalisation
        // arguments are passed in the plain variant as well.
        kKernel(yuv.data(), canvas.data(), 96, 96, 112, 112, kMean, kStd, kSkip, -1.0f,
                1.9921875f, 255.0f);
    });
}
BENCHMARK_TEMPLATE2(BM_ZuPadding, zu::CvtNV12ToRGBNormQuantPaddingNeon, 0)
    ->Name("Nv12RgbPadding96in112/ZuNeon/norm");
BENCHMARK_TEMPLATE2(BM_ZuPadding, zu::CvtNV12ToRGBNormQuantPaddingNeon, 1)
    ->Name("Nv12RgbPadding96in112/ZuNeon/plain");
BENCHMARK_TEMPLATE2(BM_ZuPadding, zu::CvtNV12ToRGBNormQuantPaddingScalar, 0)
    ->Name("Nv12RgbPadding96in112/ZuScalar/norm");
BENCHMARK_TEMPLATE2(BM_ZuPadding, zu::CvtNV12ToRGBNormQuantPaddingScalar, 1)
    ->Name("Nv12RgbPadding96in112/ZuScalar/plain");

#if defined(ZU_BENCH_HAVE_OPENCV)
void BM_OpenCVPadding(benchmark::State& st) {
    cv::setNumThreads(1);
    Bytes yuv = Random(96 * 96 * 3 / 2, 8);
    Bytes canvas(112 * 112 * 3);
    // OpenCV takes NV12 as one single-channel image of 3 / 2 the height: 144 rows of 96 bytes
    // yield a 96 x 96 RGB result.
    const cv::Mat in(96 * 3 / 2, 96, CV_8UC1, yuv.data());
    cv::Mat out(112, 112, CV_8UC3, canvas.data());
    // The image goes to the canvas's top left corner. Nothing fills the remaining columns and rows
    // 96 to 111 inside the loop, so this figure contains no padding cost, unlike
    // BM_OpenCVResizeAndPadRGB.
    cv::Mat roi = out(cv::Rect(0, 0, 96, 96));
    Loop(st, canvas.data(), [&] { cv::cvtColor(in, roi, cv::COLOR_YUV2RGB_NV12); });
}
BENCHMARK(BM_OpenCVPadding)->Name("Nv12RgbPadding96in112/OpenCVCvtColor/plain");
#endif

// The initialiser runs during static initialisation, ahead of main, so these benchmarks are
// registered before the library runs any. Both functions return void; the trailing 0 gives the
// comma expression a value to store.
const int kRegistered = (RegisterResizeUchar(), RegisterResizeRgb(), 0);

}  // namespace
