// NotFirstFramePreProcess: the per-frame driver.
//
// Per call: bypass test, trace section "PreProcess_NotFirstFrame" (closed on every path),
// argument test, image test, working-buffer test, then for each face in order: size test,
// rectangles, crop and resize into the handle's YUV canvas, result record, NV12 to RGB
// with normalisation into the handle's RGB face, rotation into the host's output slot.
// Coordinate arithmetic is 32-bit two's complement, computed in uint32_t so that it wraps
// without undefined behaviour.
#include "interface/driver.h"

#include <algorithm>
#include <cstddef>

#include "ZuFacePreprocess.h"
#include "common/wrap_int.h"
#include "interface/diag.h"
#include "interface/face_geometry.h"
#include "interface/handle.h"
#include "interface/switches.h"
#include "kernels/nv12_rgb.h"
#include "kernels/crop_resize_pad.h"
#include "kernels/rotate.h"

namespace zu {

namespace {

constexpr char kOp[] = "NotFirstFramePreProcess";

// Normalisation of the RGB face: with k = 255 / 1.9921875 = 128 every scale is 1 and
// every offset -0.5, so each value v becomes v + 0.5 truncated.
constexpr float kMean[3] = {127.5f, 127.5f, 127.5f};
constexpr float kStd[3] = {128.0f, 128.0f, 128.0f};
constexpr uint8_t kSkipNormQuant = 0;
constexpr float kNormMin = -1.0f;
constexpr float kNormSpan = 1.9921875f;
constexpr float kQuantMax = 255.0f;

// One rectDstCrop edge: v = d / extent x 112 (single precision, divide first), clamped to
// 0..112 with NaN counted as 0, truncated toward zero, aligned.
int32_t CanvasEdge(int32_t d, float extent) {
    float v = static_cast<float>(d) / extent * static_cast<float>(kCanvasEdge);
    if (!(v > 0.0f)) {
        v = 0.0f;  // negative, zero or NaN
    } else if (v > static_cast<float>(kCanvasEdge)) {
        v = static_cast<float>(kCanvasEdge);
    }
    return AlignEven(static_cast<int32_t>(v));
}

// The smaller of an edge and a frame size, compared as unsigned 32-bit (a negative edge
// gives the size). The size is the even part of the frame size.
int32_t FarEdge(int32_t edge, int32_t frameSize) {
    const uint32_t evenSize = static_cast<uint32_t>(frameSize) & ~1u;
    return WrapSub(AlignEven(static_cast<int32_t>(std::min(static_cast<uint32_t>(edge), evenSize))),
                   1);
}

// ---- Dump points D1 to D5 ---------------------------------------------------------------
// Each does nothing while the handle's dumpimg switch is off; whatever it does never
// changes what the call computes, writes to the host or returns. The image dump
// subsystem fills them in.
struct DumpFrame {
    bool on;                              // the handle's dumpimg switch
    const FacePreProcessParams* params;   // frameID, faceNum, faceRoll, faces
    const FacePreProcessImage* inImg;     // the input frame
    const char* prefix;                   // wide-frame prefix
};
// D1: raw copy of the input frame and the "Input Dump" lines.
inline void DumpInputRaw(const DumpFrame&) {}
// D2: the input frame as a picture.
inline void DumpInputPicture(const DumpFrame&) {}
// D3: the YUV canvas of face i after the crop.
inline void DumpResizedFace(const DumpFrame&, int32_t, const uint8_t*) {}
// D4: the RGB face of face i after the conversion.
inline void DumpConvertedFace(const DumpFrame&, int32_t, const uint8_t*) {}
// D5: output slot i after the rotation.
inline void DumpRotatedFace(const DumpFrame&, int32_t, const uint8_t*) {}

void DeriveSourceCrop(const Rect& face, int32_t width, int32_t height, FaceCrop* crop) {
    ExpandFaceRect(face, &crop->rectExpand, width, height, kExpandFactor);
    const Rect& e = crop->rectExpand;
    crop->rectSrcCrop.left = AlignEven(std::max(e.left, 0));
    crop->rectSrcCrop.top = AlignEven(std::max(e.top, 0));
    crop->rectSrcCrop.right = FarEdge(e.right, width);
    crop->rectSrcCrop.bottom = FarEdge(e.bottom, height);
}

void DeriveCanvasCrop(FaceCrop* crop) {
    const Rect& e = crop->rectExpand;
    const Rect& s = crop->rectSrcCrop;
    const float ew = static_cast<float>(WrapExtent(e.left, e.right));
    const float eh = static_cast<float>(WrapExtent(e.top, e.bottom));
    crop->rectDstCrop.left = CanvasEdge(WrapSub(s.left, e.left), ew);
    crop->rectDstCrop.top = CanvasEdge(WrapSub(s.top, e.top), eh);
    crop->rectDstCrop.right = CanvasEdge(WrapSub(s.right, e.left), ew) - 1;
    crop->rectDstCrop.bottom = CanvasEdge(WrapSub(s.bottom, e.top), eh) - 1;
}

int32_t ProcessFrame(algoHandle* handle, FacePreProcessParams* processParam,
                     uint64_t paramSize, const Stopwatch& callWatch, TraceSection* trace) {
    // Argument test. The two image pointers are read only where the announced record
    // size covers them; everything else only once paramSize is right.
    const FacePreProcessImage* inImg = nullptr;
    const FacePreProcessImage* outImg = nullptr;
    if (processParam != nullptr &&
        paramSize >= offsetof(FacePreProcessParams, inImg) + sizeof(processParam->inImg)) {
        inImg = processParam->inImg;
        outImg = processParam->outImg;
    }
    if (handle == nullptr || processParam == nullptr || paramSize != sizeof(FacePreProcessParams) ||
        inImg == nullptr || outImg == nullptr || processParam->faceNum > ZU_FACEPP_MAX_FACES ||
        (processParam->faceNum >= 1 && processParam->pFaceResult == nullptr)) {
        ZU_LOGE(kOp, "%s input error: handle[%p] processParam[%p] inImg[%p] outImg[%p] paramSize[%lu] sizeof(FacePreProcessParams)[%lu]",
                kOp, static_cast<void*>(handle), static_cast<void*>(processParam),
                static_cast<const void*>(inImg), static_cast<const void*>(outImg),
                static_cast<unsigned long>(paramSize),
                static_cast<unsigned long>(sizeof(FacePreProcessParams)));
        return ZU_FACEPP_BAD_ARGUMENT;
    }

    const char* prefix = WideFramePrefix(inImg->strideWidth);

    if (inImg->pData == nullptr || outImg->pData == nullptr || !FrameIsUsable(*inImg)) {
        ZU_LOGE(kOp, "%s %s Img error: inImg[%p] outImg[%p] dataSize[%lu] ", prefix, kOp,
                static_cast<void*>(inImg->pData), static_cast<void*>(outImg->pData),
                static_cast<unsigned long>(inImg->dataSize));
        return ZU_FACEPP_BAD_ARGUMENT;
    }

    // A bypass placeholder has no switch fields: its dump switch counts as off.
    uint8_t* const work = WorkingBuffer(handle);
    const DumpFrame dump{work != nullptr && handle->dumpimg != 0, processParam, inImg, prefix};
    DumpInputRaw(dump);  // D1

    if (work == nullptr) {
        ZU_LOGE(kOp, "%s input algoHandle params is NULL, error! \n", kOp);
        return ZU_FACEPP_BAD_ARGUMENT;
    }

    const int32_t width = inImg->width;
    const int32_t height = inImg->height;
    const int32_t rotation = WrapMul(processParam->faceRoll, 90);
    const bool printlog = handle->printlog != 0;
    if (printlog) {
        ZU_LOGI(kOp, "%s %s in w=%d, h=%d, stride=%d, format=%d, faceId=%d, rotation=%d",
                prefix, kOp, width, height, inImg->strideWidth, 1, 1, rotation);
    }

    DumpInputPicture(dump);  // D2

    uint8_t* const rgbFace = handle->pRGBCrop;
    for (int32_t i = 0; i < processParam->faceNum; ++i) {
        const FacePreProcessFace& face = processParam->faces[i];
        const Rect& r = face.faceRect;
        if (!FaceFitsFrame(r, width, height)) {
            ZU_LOGE(kOp, "%s %s input parms rect is out of src img! rect = [ left:%d, top:%d, right:%d, bottom:%d ] rectWidth=%d, rectHeight=%d",
                    prefix, kOp, r.left, r.top, r.right, r.bottom,
                    WrapExtent(r.left, r.right), WrapExtent(r.top, r.bottom));
            return ZU_FACEPP_BAD_FACE_RECT;
        }

        FaceCrop crop;
        DeriveSourceCrop(r, width, height, &crop);
        const Stopwatch cropWatch;
        DeriveCanvasCrop(&crop);

        // A face without canvas destination (wholly outside the frame) reads nothing: the
        // crop leaves the resize out and pads the whole canvas. One with a destination
        // whose source leaves the frame only comes from coordinates wrapped near the
        // 32-bit limits.
        if (CropHasDestination(crop) && !CropSourceInsideFrame(crop, width, height)) {
            ZU_LOGE(kOp, "%s %s input parms rect is out of src img! rect = [ left:%d, top:%d, right:%d, bottom:%d ] rectWidth=%d, rectHeight=%d",
                    prefix, kOp, r.left, r.top, r.right, r.bottom,
                    WrapExtent(r.left, r.right), WrapExtent(r.top, r.bottom));
            return ZU_FACEPP_BAD_FACE_RECT;
        }

        float scaleW = 0.0f;
        float scaleH = 0.0f;
        if (CropResizeAndPad(inImg->pData, width, height, inImg->strideWidth, work,
                             kCanvasEdge, kCanvasEdge, &crop.rectExpand, &crop.rectSrcCrop,
                             &crop.rectDstCrop, &scaleW, &scaleH) != 0) {
            ZU_LOGE(kOp, "%s CropResizeAndPad Failed!", prefix);
            return ZU_FACEPP_FAILURE;
        }
        if (printlog) {
            const Rect& d = crop.rectDstCrop;
            ZU_LOGI(kOp, "%s %s rectDstCrop[ left:%d, top:%d, right:%d, bottom:%d ] scaleW=%f, scaleH=%f",
                    prefix, kOp, d.left, d.top, d.right, d.bottom, static_cast<double>(scaleW),
                    static_cast<double>(scaleH));
        }

        FacePreProcessFaceResult& result = processParam->pFaceResult[i];
        result.scaleW = scaleW;
        result.scaleH = scaleH;
        result.faceTag = face.faceTag;
        result.rectExpand = crop.rectExpand;
        if (printlog) ZU_LOG_TIMING(kOp, "_ResizeUcharNV12OrNV21", cropWatch);

        DumpResizedFace(dump, i, work);  // D3

        const Stopwatch convertWatch;
        (void)CvtNV12ToRGBNormQuantNeon(work, rgbFace, kCanvasEdge, kCanvasEdge, kMean, kStd,
                                        kSkipNormQuant, kNormMin, kNormSpan, kQuantMax);
        DumpConvertedFace(dump, i, rgbFace);  // D4

        uint8_t* const slot =
            outImg->pData + static_cast<size_t>(i) * ZU_FACEPP_RGB_FACE_BYTES;
        RotateRGBU8(rotation, rgbFace, kCanvasEdge, kCanvasEdge, kCanvasEdge, slot);
        DumpRotatedFace(dump, i, slot);  // D5

        if (printlog) ZU_LOG_TIMING(kOp, "_ConvertNV12ToRgbNEONFastFloat", convertWatch);
    }

    trace->End();
    if (printlog) ZU_LOG_TIMING(kOp, "__NotFirstFrameOtherAlgoPrecess", callWatch);
    return ZU_FACEPP_OK;
}

}  // namespace

const char* WideFramePrefix(int32_t strideWidth) {
    return static_cast<uint32_t>(strideWidth) > 640u ? "PP_DVQ_" : "";
}

bool FrameIsUsable(const FacePreProcessImage& frame) {
    const uint32_t sw = static_cast<uint32_t>(frame.strideWidth);
    const uint32_t sh = static_cast<uint32_t>(frame.strideHeight);
    // The host-visible test, wrapping as it always has.
    if (frame.dataSize < static_cast<uint64_t>((sw * sh * 3u) >> 1)) return false;
    // Geometry the crop can work with, and every byte it may read inside dataSize: luma
    // rows 0 .. height - 1 and chroma rows 0 .. height / 2 - 1 (strideWidth x height bytes
    // after pData), whole rows of strideWidth bytes.
    if (frame.width < 1 || frame.height < 1 || frame.strideWidth < frame.width ||
        frame.strideHeight < frame.height) {
        return false;
    }
    const uint64_t h = static_cast<uint64_t>(frame.height);
    const uint64_t readable = static_cast<uint64_t>(sw) * (h + h / 2);
    return frame.dataSize >= readable;
}

bool FaceFitsFrame(const Rect& face, int32_t width, int32_t height) {
    const int32_t dx = WrapSub(face.right, face.left);
    const int32_t dy = WrapSub(face.bottom, face.top);
    return dx >= 1 && static_cast<uint32_t>(dx) + 1u <= static_cast<uint32_t>(width) &&
           dy >= 1 && static_cast<uint32_t>(dy) + 1u <= static_cast<uint32_t>(height);
}

FaceCrop DeriveFaceCrop(const Rect& face, int32_t width, int32_t height) {
    FaceCrop crop;
    DeriveSourceCrop(face, width, height, &crop);
    DeriveCanvasCrop(&crop);
    return crop;
}

bool CropHasDestination(const FaceCrop& crop) {
    const Rect& d = crop.rectDstCrop;
    return d.right >= d.left && d.bottom >= d.top;
}

bool CropSourceInsideFrame(const FaceCrop& crop, int32_t width, int32_t height) {
    const Rect& s = crop.rectSrcCrop;
    const int64_t evenW = static_cast<int64_t>(static_cast<uint32_t>(width) & ~1u);
    const int64_t evenH = static_cast<int64_t>(static_cast<uint32_t>(height) & ~1u);
    const int64_t w = static_cast<int64_t>(s.right) - s.left + 1;
    const int64_t h = static_cast<int64_t>(s.bottom) - s.top + 1;
    return s.left >= 0 && s.top >= 0 && w >= 2 && h >= 2 && (w & 1) == 0 && (h & 1) == 0 &&
           (s.left & 1) == 0 && (s.top & 1) == 0 && s.right < evenW && s.bottom < evenH;
}

}  // namespace zu

extern "C" {

ZU_FACEPP_API int32_t NotFirstFramePreProcess(algoHandle* handle,
                                              FacePreProcessParams* processParam,
                                              uint64_t paramSize) {
    if (zu::BypassOn()) {
        ZU_LOGW(zu::kOp, "bypass facePreProcess algo.");
        return ZU_FACEPP_OK;
    }
    const zu::Stopwatch callWatch;
    zu::TraceSection trace("PreProcess_NotFirstFrame");
    return zu::ProcessFrame(handle, processParam, paramSize, callWatch, &trace);
}

}  // extern "C"
