// Shared pieces of the benchmark program: a random 1920 x 1080 NV12 frame, and the OpenCV
// and libyuv forms of one face's crop, resize and pad into the 112 x 112 canvas (the
// peers of zu::CropResizeAndPad: same rectangles, same black border, no exactness).
//
// Benchmark names follow "Family/Impl[/variant]": implementations whose name starts with
// "Zu" are ours, every other one in the same family and variant is a peer; that is what
// scripts/bench-report pairs for its ratios.
#pragma once

#include <cstdint>
#include <cstring>

#include "ZuFacePreprocess.h"
#include "interface/face_crop.h"
#include "support/nv12_frame.h"

#if defined(ZU_BENCH_HAVE_LIBYUV)
#include <libyuv.h>
#endif
#if defined(ZU_BENCH_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace zubench {

constexpr int32_t kFrameWidth = 1920;
constexpr int32_t kFrameHeight = 1080;
constexpr int32_t kCanvas = zu::kCanvasEdge;
constexpr uint8_t kPadLuma = 16;
constexpr uint8_t kPadChroma = 128;

// A 1920 x 1080 NV12 frame (stride = width, no extra rows) of random bytes.
struct Frame : zutest::Nv12Frame {
    Frame() : zutest::Nv12Frame(kFrameWidth, kFrameHeight, kFrameWidth, kFrameHeight, 0, 7) {}
};

inline int32_t Extent(int32_t lo, int32_t hi) { return hi - lo + 1; }

// Whole canvas black: the peers pad by filling first and resizing over it.
inline void FillCanvasBlack(uint8_t* canvas) {
    std::memset(canvas, kPadLuma, static_cast<size_t>(kCanvas) * kCanvas);
    std::memset(canvas + kCanvas * kCanvas, kPadChroma, static_cast<size_t>(kCanvas) * kCanvas / 2);
}

#if defined(ZU_BENCH_HAVE_OPENCV)
// cv::resize INTER_LINEAR of the luma and chroma (two-channel) regions of rectSrcCrop into
// rectDstCrop of the canvas, on a black canvas.
inline void OpenCVCropResizeAndPad(const Frame& f, const zu::FaceCrop& crop, uint8_t* canvas) {
    FillCanvasBlack(canvas);
    if (!zu::CropHasDestination(crop)) return;
    const Rect& s = crop.rectSrcCrop;
    const Rect& d = crop.rectDstCrop;
    const int sw = Extent(s.left, s.right), sh = Extent(s.top, s.bottom);
    const int dw = Extent(d.left, d.right), dh = Extent(d.top, d.bottom);
    const cv::Mat srcY(sh, sw, CV_8UC1,
                       const_cast<uint8_t*>(f.Luma()) + s.top * kFrameWidth + s.left,
                       kFrameWidth);
    cv::Mat dstY(dh, dw, CV_8UC1, canvas + d.top * kCanvas + d.left, kCanvas);
    cv::resize(srcY, dstY, dstY.size(), 0, 0, cv::INTER_LINEAR);
    if (dw / 2 < 1 || dh / 2 < 1) return;
    const cv::Mat srcUV(sh / 2, sw / 2, CV_8UC2,
                        const_cast<uint8_t*>(f.Chroma()) + (s.top / 2) * kFrameWidth + s.left,
                        kFrameWidth);
    cv::Mat dstUV(dh / 2, dw / 2, CV_8UC2,
                  canvas + kCanvas * kCanvas + (d.top / 2) * kCanvas + d.left, kCanvas);
    cv::resize(srcUV, dstUV, dstUV.size(), 0, 0, cv::INTER_LINEAR);
}
#endif

#if defined(ZU_BENCH_HAVE_LIBYUV)
// libyuv::NV12Scale (bilinear) of rectSrcCrop into rectDstCrop, on a black canvas.
inline void LibyuvCropResizeAndPad(const Frame& f, const zu::FaceCrop& crop, uint8_t* canvas) {
    FillCanvasBlack(canvas);
    if (!zu::CropHasDestination(crop)) return;
    const Rect& s = crop.rectSrcCrop;
    const Rect& d = crop.rectDstCrop;
    libyuv::NV12Scale(f.Luma() + s.top * kFrameWidth + s.left, kFrameWidth,
                      f.Chroma() + (s.top / 2) * kFrameWidth + s.left, kFrameWidth,
                      Extent(s.left, s.right), Extent(s.top, s.bottom),
                      canvas + d.top * kCanvas + d.left, kCanvas,
                      canvas + kCanvas * kCanvas + (d.top / 2) * kCanvas + d.left, kCanvas,
                      Extent(d.left, d.right), Extent(d.top, d.bottom), libyuv::kFilterBilinear);
}
#endif

}  // namespace zubench
