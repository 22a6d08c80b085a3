// The per-face path beside its peers, case by case: the crop, resize and pad of one face
// from the frame into the 112 x 112 canvas, and the whole job of one face through the
// exported NotFirstFramePreProcess (face roll 90 degrees), for faces of about 60, 100, 200
// and 400 pixels in a 1920 x 1080 frame, a 200 pixel face crossing the left border, a 100
// pixel face in a 640 x 480 frame; a 1920 x 1080 frame with ten faces; and the whole job
// on 1..N threads at once, each with its own handle.
//
// Peers, one thread each (cv::setNumThreads(1)): OpenCV resizes the face's luma and chroma
// regions with cv::resize INTER_LINEAR into the canvas rectangle of a black canvas,
// converts with cvtColor COLOR_YUV2RGB_NV12 and turns with cv::rotate; libyuv scales with
// NV12Scale (bilinear) into the same rectangle, turns the canvas with NV12ToI420Rotate
// (libyuv has no 3-byte RGB rotation) and converts with I420ToRGB24. Neither normalises;
// with the driver's parameters our normalisation is the identity and is skipped, so the
// three compute the same job, not the same bytes.
//
// Warm: the same frame for every face, so its rows stay in the caches. Cold: each face
// comes from the next frame of a pool twice the size of the last-level cache, as a camera
// delivers a new frame per call. The canvas and the RGB face live in each side's own
// working memory (the handle's for ours), which stays warm either way.
//
// Names: Family/Impl/case_warm|case_cold; "Zu" is ours (see scripts/bench-report).
#include <android/log.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZuFacePreprocess.h"
#include "interface/face_crop.h"
#include "kernels/crop_resize_pad.h"
#include "support/nv12_frame.h"
#include "zu_host_platform.h"

#if defined(ZU_BENCH_HAVE_LIBYUV)
#include <libyuv.h>
#endif
#if defined(ZU_BENCH_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int32_t kCanvas = ZU_FACEPP_CANVAS_EDGE;
constexpr size_t kCanvasBytes = ZU_FACEPP_YUV_CANVAS_BYTES;
constexpr size_t kFaceBytes = ZU_FACEPP_RGB_FACE_BYTES;
constexpr int32_t kFaceRoll = 1;  // 90 degrees
constexpr uint8_t kPadLuma = 16;
constexpr uint8_t kPadChroma = 128;

struct Geometry {
    int32_t width, height;
    size_t Bytes() const { return static_cast<size_t>(width) * height * 3 / 2; }
};
constexpr Geometry k1080p = {1920, 1080};
constexpr Geometry kVga = {640, 480};

// Random NV12 frames of one geometry (stride = width, the shared test frames): one for warm
// runs, enough for twice the last-level cache for cold ones. Built once per geometry and
// kind, shared read-only.
class FramePool {
 public:
    FramePool(Geometry g, bool cold) {
        size_t count = 1;
        if (cold) {
            size_t llc = 0;
            for (const auto& c : benchmark::CPUInfo::Get().caches) {
                llc = std::max(llc, static_cast<size_t>(c.size));
            }
            llc = std::max<size_t>(llc, 32u << 20);
            count = std::max<size_t>(2, 2 * llc / g.Bytes() + 1);
        }
        for (size_t i = 0; i < count; ++i) {
            frames_.emplace_back(new zutest::Nv12Frame(g.width, g.height, g.width, g.height, 0,
                                                       static_cast<uint32_t>(7 + i)));
        }
    }
    const uint8_t* Frame(size_t i) const { return frames_[i % frames_.size()]->Luma(); }

    // Each pool is built when first asked for.
    static const FramePool& Get(Geometry g, bool cold) {
        if (g.width == kVga.width) {
            if (cold) {
                static const FramePool coldVga(kVga, true);
                return coldVga;
            }
            static const FramePool warmVga(kVga, false);
            return warmVga;
        }
        if (cold) {
            static const FramePool cold1080(k1080p, true);
            return cold1080;
        }
        static const FramePool warm1080(k1080p, false);
        return warm1080;
    }

 private:
    std::vector<std::unique_ptr<zutest::Nv12Frame>> frames_;
};

struct FaceCase {
    const char* name;
    Geometry geometry;
    Rect face;  // edges inclusive
};

// Square faces near the middle of the frame, one crossing the left border, one in VGA.
const FaceCase kCases[] = {
    {"face60", k1080p, {930, 510, 989, 569}},
    {"face100", k1080p, {910, 490, 1009, 589}},
    {"face200", k1080p, {860, 440, 1059, 639}},
    {"face400", k1080p, {760, 340, 1159, 739}},
    {"border200", k1080p, {-60, 440, 139, 639}},
    {"vga100", kVga, {270, 190, 369, 289}},
};

// The job of one face on the peers' side: the crop into the canvas rectangle on a black
// canvas, then the turn and the conversion into the face's output slot.
struct PeerFace {
    std::vector<uint8_t> canvas = std::vector<uint8_t>(kCanvasBytes);
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kFaceBytes);
    std::vector<uint8_t> i420 = std::vector<uint8_t>(kCanvasBytes);
    std::vector<uint8_t> out = std::vector<uint8_t>(kFaceBytes);

    void FillBlack() {
        std::memset(canvas.data(), kPadLuma, static_cast<size_t>(kCanvas) * kCanvas);
        std::memset(canvas.data() + kCanvas * kCanvas, kPadChroma,
                    static_cast<size_t>(kCanvas) * kCanvas / 2);
    }
};

int32_t Extent(int32_t lo, int32_t hi) { return hi - lo + 1; }

#if defined(ZU_BENCH_HAVE_OPENCV)
void OpenCVCrop(const uint8_t* frame, Geometry g, const zu::FaceCrop& crop, PeerFace* p) {
    p->FillBlack();
    if (!zu::CropHasDestination(crop)) return;
    const Rect& s = crop.rectSrcCrop;
    const Rect& d = crop.rectDstCrop;
    const int sw = Extent(s.left, s.right), sh = Extent(s.top, s.bottom);
    const int dw = Extent(d.left, d.right), dh = Extent(d.top, d.bottom);
    uint8_t* img = const_cast<uint8_t*>(frame);
    const cv::Mat srcY(sh, sw, CV_8UC1, img + s.top * g.width + s.left, g.width);
    cv::Mat dstY(dh, dw, CV_8UC1, p->canvas.data() + d.top * kCanvas + d.left, kCanvas);
    cv::resize(srcY, dstY, dstY.size(), 0, 0, cv::INTER_LINEAR);
    if (dw / 2 < 1 || dh / 2 < 1) return;
    const cv::Mat srcUV(sh / 2, sw / 2, CV_8UC2,
                        img + g.width * g.height + (s.top / 2) * g.width + s.left, g.width);
    cv::Mat dstUV(dh / 2, dw / 2, CV_8UC2,
                  p->canvas.data() + kCanvas * kCanvas + (d.top / 2) * kCanvas + d.left, kCanvas);
    cv::resize(srcUV, dstUV, dstUV.size(), 0, 0, cv::INTER_LINEAR);
}

void OpenCVJob(const uint8_t* frame, Geometry g, const zu::FaceCrop& crop, PeerFace* p) {
    OpenCVCrop(frame, g, crop, p);
    const cv::Mat yuv(kCanvas * 3 / 2, kCanvas, CV_8UC1, p->canvas.data());
    cv::Mat rgb(kCanvas, kCanvas, CV_8UC3, p->rgb.data());
    cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB_NV12);
    cv::Mat out(kCanvas, kCanvas, CV_8UC3, p->out.data());
    cv::rotate(rgb, out, cv::ROTATE_90_CLOCKWISE);
}
#endif

#if defined(ZU_BENCH_HAVE_LIBYUV)
void LibyuvCrop(const uint8_t* frame, Geometry g, const zu::FaceCrop& crop, PeerFace* p) {
    p->FillBlack();
    if (!zu::CropHasDestination(crop)) return;
    const Rect& s = crop.rectSrcCrop;
    const Rect& d = crop.rectDstCrop;
    uint8_t* c = p->canvas.data();
    libyuv::NV12Scale(frame + s.top * g.width + s.left, g.width,
                      frame + g.width * g.height + (s.top / 2) * g.width + s.left, g.width,
                      Extent(s.left, s.right), Extent(s.top, s.bottom),
                      c + d.top * kCanvas + d.left, kCanvas,
                      c + kCanvas * kCanvas + (d.top / 2) * kCanvas + d.left, kCanvas,
                      Extent(d.left, d.right), Extent(d.top, d.bottom), libyuv::kFilterBilinear);
}

void LibyuvJob(const uint8_t* frame, Geometry g, const zu::FaceCrop& crop, PeerFace* p) {
    LibyuvCrop(frame, g, crop, p);
    const uint8_t* c = p->canvas.data();
    uint8_t* y = p->i420.data();
    uint8_t* u = y + kCanvas * kCanvas;
    uint8_t* v = u + kCanvas * kCanvas / 4;
    libyuv::NV12ToI420Rotate(c, kCanvas, c + kCanvas * kCanvas, kCanvas, y, kCanvas, u,
                             kCanvas / 2, v, kCanvas / 2, kCanvas, kCanvas, libyuv::kRotate90);
    libyuv::I420ToRGB24(y, kCanvas, u, kCanvas / 2, v, kCanvas / 2, p->out.data(), kCanvas * 3,
                        kCanvas, kCanvas);
}
#endif

// ---- Ours through the exported interface ------------------------------------------------

// FacePreprocessInit and FacePreprocessDeInit log a few info lines on every call, and the
// benchmarks make handles per run: those are dropped, warnings and errors still shown. With
// detail logging off the frame call itself logs nothing.
void QuietInfoSink(int prio, const char* tag, const char* message, void*) {
    if (prio >= ANDROID_LOG_WARN) std::fprintf(stderr, "%s: %s\n", tag, message);
}

void* BenchAlloc(void*, size_t size) { return ::operator new(size); }
void BenchFree(void*, void* p) { ::operator delete(p); }

// A handle and the records of a frame call with `faceNum` faces.
class ZuCall {
 public:
    ZuCall(Geometry g, const Rect* faces, int32_t faceNum) : out_(faceNum * kFaceBytes) {
        inImg_.dataSize = g.Bytes();
        inImg_.width = g.width;
        inImg_.height = g.height;
        inImg_.strideWidth = g.width;
        inImg_.strideHeight = g.height;
        outImg_.pData = out_.data();
        outImg_.dataSize = out_.size();
        params_.pFaceResult = results_;
        params_.inImg = &inImg_;
        params_.outImg = &outImg_;
        params_.faceRoll = kFaceRoll;
        params_.faceNum = faceNum;
        params_.frameID = 1;
        for (int32_t i = 0; i < faceNum; ++i) {
            params_.faces[i].faceTag = static_cast<uint32_t>(i);
            params_.faces[i].faceRect = faces[i];
        }
        FacePreProcessInitParams init{};
        init.pAllocator = &allocator_;
        ok_ = FacePreprocessInit(&handle_, &init, sizeof(init)) == ZU_FACEPP_OK;
    }
    ~ZuCall() {
        if (handle_ != nullptr) FacePreprocessDeInit(&handle_);
    }
    bool ok() const { return ok_; }
    int32_t Run(const uint8_t* frame) {
        inImg_.pData = const_cast<uint8_t*>(frame);
        return NotFirstFramePreProcess(handle_, &params_, sizeof(params_));
    }
    const uint8_t* out() const { return out_.data(); }

 private:
    int unused_ = 0;
    const FacePreProcessAllocator allocator_ = {BenchAlloc, nullptr, BenchFree, &unused_};
    std::vector<uint8_t> out_;
    FacePreProcessImage inImg_{};
    FacePreProcessImage outImg_{};
    FacePreProcessFaceResult results_[ZU_FACEPP_MAX_FACES]{};
    FacePreProcessParams params_{};
    algoHandle* handle_ = nullptr;
    bool ok_ = false;
};

// The frame of iteration `n` of a run: always the first one warm, the next one cold (each
// thread starting at its own place in the pool).
const uint8_t* FrameFor(const FramePool& pool, const benchmark::State& state, size_t n) {
    const size_t start = static_cast<size_t>(state.thread_index()) * 7;
    return pool.Frame(start + n);
}

// ---- Registration -----------------------------------------------------------------------

using Body = void (*)(benchmark::State&, const FaceCase&, bool);

void ZuCrop(benchmark::State& state, const FaceCase& c, bool cold) {
    const FramePool& pool = FramePool::Get(c.geometry, cold);
    const zu::FaceCrop crop = zu::DeriveFaceCrop(c.face, c.geometry.width, c.geometry.height);
    std::vector<uint8_t> canvas(kCanvasBytes);
    float scaleW = 0.0f, scaleH = 0.0f;
    size_t n = 0;
    for (auto _ : state) {
        const int32_t rc = zu::CropResizeAndPad(
            FrameFor(pool, state, n++), c.geometry.width, c.geometry.height, c.geometry.width,
            canvas.data(), kCanvas, kCanvas, &crop.rectExpand, &crop.rectSrcCrop,
            &crop.rectDstCrop, &scaleW, &scaleH);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
}

void ZuJob(benchmark::State& state, const FaceCase& c, bool cold) {
    const FramePool& pool = FramePool::Get(c.geometry, cold);
    ZuCall call(c.geometry, &c.face, 1);
    if (!call.ok() || call.Run(pool.Frame(0)) != ZU_FACEPP_OK) {
        state.SkipWithError("the frame call failed");
        return;
    }
    size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call.Run(FrameFor(pool, state, n++)));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

#if defined(ZU_BENCH_HAVE_OPENCV) || defined(ZU_BENCH_HAVE_LIBYUV)
// One peer pipeline (OpenCV's or libyuv's) over the case's frames.
template <void (*kPeer)(const uint8_t*, Geometry, const zu::FaceCrop&, PeerFace*)>
void PeerBody(benchmark::State& state, const FaceCase& c, bool cold) {
    const FramePool& pool = FramePool::Get(c.geometry, cold);
    const zu::FaceCrop crop = zu::DeriveFaceCrop(c.face, c.geometry.width, c.geometry.height);
    PeerFace p;
    size_t n = 0;
    for (auto _ : state) {
        kPeer(FrameFor(pool, state, n++), c.geometry, crop, &p);
        benchmark::DoNotOptimize(p.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
#endif

// The label: the source region and the canvas region of the case.
std::string CropLabel(const FaceCase& c) {
    const zu::FaceCrop crop = zu::DeriveFaceCrop(c.face, c.geometry.width, c.geometry.height);
    const Rect& s = crop.rectSrcCrop;
    const Rect& d = crop.rectDstCrop;
    return std::to_string(Extent(s.left, s.right)) + "x" + std::to_string(Extent(s.top, s.bottom)) +
           "->" + std::to_string(Extent(d.left, d.right)) + "x" +
           std::to_string(Extent(d.top, d.bottom));
}

void Register(const char* family, const char* impl, Body body) {
    for (const FaceCase& c : kCases) {
        for (bool cold : {false, true}) {
            const std::string name = std::string(family) + "/" + impl + "/" + c.name +
                                     (cold ? "_cold" : "_warm");
            const std::string label = CropLabel(c);
            benchmark::RegisterBenchmark(name.c_str(),
                                         [body, c, cold, label](benchmark::State& s) {
                                             s.SetLabel(label);
                                             body(s, c, cold);
                                         });
        }
    }
}

// Ten faces of mixed sizes and places (some crossing the borders) in one 1920 x 1080 frame.
const Rect kTenFaces[ZU_FACEPP_MAX_FACES] = {
    {860, 440, 1059, 639},  {100, 100, 179, 179},  {1800, 960, 1919, 1079}, {-40, 500, 119, 659},
    {400, 50, 439, 89},     {1300, 300, 1599, 599}, {700, 950, 789, 1079},  {1500, -30, 1619, 89},
    {50, 800, 109, 859},    {1000, 600, 1249, 849},
};

void ZuTenFaces(benchmark::State& state, bool cold) {
    const FramePool& pool = FramePool::Get(k1080p, cold);
    ZuCall call(k1080p, kTenFaces, ZU_FACEPP_MAX_FACES);
    if (!call.ok() || call.Run(pool.Frame(0)) != ZU_FACEPP_OK) {
        state.SkipWithError("the frame call failed");
        return;
    }
    size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call.Run(FrameFor(pool, state, n++)));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ZU_FACEPP_MAX_FACES);
}

template <void (*kPeer)(const uint8_t*, Geometry, const zu::FaceCrop&, PeerFace*)>
void PeerTenFaces(benchmark::State& state, bool cold) {
    const FramePool& pool = FramePool::Get(k1080p, cold);
    zu::FaceCrop crops[ZU_FACEPP_MAX_FACES];
    for (int i = 0; i < ZU_FACEPP_MAX_FACES; ++i) {
        crops[i] = zu::DeriveFaceCrop(kTenFaces[i], k1080p.width, k1080p.height);
    }
    PeerFace p;
    std::vector<uint8_t> out(ZU_FACEPP_MAX_FACES * kFaceBytes);
    size_t n = 0;
    for (auto _ : state) {
        const uint8_t* frame = FrameFor(pool, state, n++);
        for (int i = 0; i < ZU_FACEPP_MAX_FACES; ++i) {
            kPeer(frame, k1080p, crops[i], &p);
            std::memcpy(out.data() + i * kFaceBytes, p.out.data(), kFaceBytes);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ZU_FACEPP_MAX_FACES);
}

void RegisterTenFaces(const char* impl, void (*body)(benchmark::State&, bool)) {
    for (bool cold : {false, true}) {
        const std::string name = std::string("FrameTenFaces/") + impl + (cold ? "/1080p_cold" : "/1080p_warm");
        benchmark::RegisterBenchmark(name.c_str(), [body, cold](benchmark::State& s) {
            body(s, cold);
        });
    }
}

// The whole job of the 200 pixel face, cold, on 1, 2, 4, ... threads at once (each thread
// its own handle or peer buffers): real time per face and faces per second.
void RegisterThreads(const char* impl, Body body) {
    const int most = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const std::string name = std::string("FaceJobThreads/") + impl + "/face200_cold";
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& s) {
        body(s, kCases[2], true);
    });
    for (int t = 1; t < most; t *= 2) b->Threads(t);
    b->Threads(most)->UseRealTime();
}

// The compiler of this program and of the library core it links (one tree), for
// scripts/bench-report's tables.
const char* CompilerName() {
#if defined(__clang__)
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "g++ " __VERSION__;
#else
    return "unknown";
#endif
}

int RegisterAll() {
    benchmark::AddCustomContext("compiler", CompilerName());
    // For the whole program: handles are made and destroyed on several threads at once.
    ZuHostSetLogSink(QuietInfoSink, nullptr);
    Register("FaceCrop", "Zu", ZuCrop);
    Register("FaceJob", "Zu", ZuJob);
    RegisterTenFaces("Zu", ZuTenFaces);
    RegisterThreads("Zu", ZuJob);
#if defined(ZU_BENCH_HAVE_OPENCV)
    // Once for the program: OpenCV's pool is not to be reconfigured from several threads.
    cv::setNumThreads(1);
    Register("FaceCrop", "OpenCV", PeerBody<OpenCVCrop>);
    Register("FaceJob", "OpenCV", PeerBody<OpenCVJob>);
    RegisterTenFaces("OpenCV", PeerTenFaces<OpenCVJob>);
    RegisterThreads("OpenCV", PeerBody<OpenCVJob>);
#endif
#if defined(ZU_BENCH_HAVE_LIBYUV)
    Register("FaceCrop", "Libyuv", PeerBody<LibyuvCrop>);
    Register("FaceJob", "Libyuv", PeerBody<LibyuvJob>);
    RegisterTenFaces("Libyuv", PeerTenFaces<LibyuvJob>);
    RegisterThreads("Libyuv", PeerBody<LibyuvJob>);
#endif
    return 0;
}

const int kRegistered = RegisterAll();

}  // namespace
