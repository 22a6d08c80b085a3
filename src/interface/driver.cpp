// NotFirstFramePreProcess: the per-frame driver.
//
// Per call: bypass test, trace section "PreProcess_NotFirstFrame" (closed on every path),
// argument test, image test, dump point D1, working-buffer test, D2, then for each face in
// order: size test, rectangles (face_crop.h), crop and resize into the handle's YUV canvas,
// result record, D3, NV12 to RGB with normalisation into the handle's RGB face, D4,
// rotation into the host's output slot, D5.
//
// With printlog off a call reads no clock; with printlog and dumpimg off it allocates
// nothing (the canvas and the RGB face are the handle's working buffer).
#include "interface/driver.h"

#include <cstddef>

#include "ZuFacePreprocess.h"
#include "ZuFacePreprocessDiagnostics.h"
#include "common/log.h"
#include "common/timing.h"
#include "common/wrap_int.h"
#include "dump/dump_points.h"
#include "interface/face_crop.h"
#include "interface/handle.h"
#include "interface/switches.h"
#include "interface/trace_section.h"
#include "kernels/crop_resize_pad.h"
#include "kernels/nv12_rgb.h"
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

// The error line of a face rectangle the driver refuses, with its extents.
void LogBadFaceRect(const char* prefix, const Rect& r) {
    ZU_LOGE(kOp, "%s %s input parms rect is out of src img! rect = [ left:%d, top:%d, right:%d, bottom:%d ] rectWidth=%d, rectHeight=%d",
            prefix, kOp, r.left, r.top, r.right, r.bottom, WrapExtent(r.left, r.right),
            WrapExtent(r.top, r.bottom));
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

    // A full handle without working buffer still has its switches; a placeholder has none.
    const bool dump = DumpimgOn(handle);
    const int64_t frameId = processParam->frameID;
    if (dump) DumpInputFrame(prefix, *processParam, *inImg);  // D1

    uint8_t* const work = WorkingBuffer(handle);
    if (work == nullptr) {
        ZU_LOGE(kOp, "%s input algoHandle params is NULL, error! \n", kOp);
        return ZU_FACEPP_BAD_ARGUMENT;
    }

    const int32_t width = inImg->width;
    const int32_t height = inImg->height;
    const int32_t rotation = WrapMul(processParam->faceRoll, 90);
    const bool printlog = PrintlogOn(handle);
    if (printlog) {
        ZU_LOGI(kOp, "%s %s in w=%d, h=%d, stride=%d, format=%d, faceId=%d, rotation=%d",
                prefix, kOp, width, height, inImg->strideWidth, 1, 1, rotation);
    }

    if (dump) DumpInputPicture(prefix, frameId, *inImg);  // D2

    uint8_t* const rgbFace = handle->pRGBCrop;
    for (int32_t i = 0; i < processParam->faceNum; ++i) {
        const FacePreProcessFace& face = processParam->faces[i];
        const Rect& r = face.faceRect;
        if (!FaceFitsFrame(r, width, height)) {
            LogBadFaceRect(prefix, r);
            return ZU_FACEPP_BAD_FACE_RECT;
        }

        FaceCrop crop;
        DeriveSourceCrop(r, width, height, &crop);
        const Stopwatch cropWatch(printlog);
        DeriveCanvasCrop(&crop);

        // A face without canvas destination (wholly outside the frame) reads nothing: the
        // crop leaves the resize out and pads the whole canvas. One with a destination
        // whose source leaves the frame only comes from coordinates wrapped near the
        // 32-bit limits.
        if (CropHasDestination(crop) && !CropSourceInsideFrame(crop, width, height)) {
            LogBadFaceRect(prefix, r);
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

        if (dump) DumpResizedFace(prefix, frameId, i, work);  // D3

        const Stopwatch convertWatch(printlog);
        (void)CvtNV12ToRGBNormQuantNeon(work, rgbFace, kCanvasEdge, kCanvasEdge, kMean, kStd,
                                        kSkipNormQuant, kNormMin, kNormSpan, kQuantMax);
        if (dump) DumpConvertedFace(prefix, frameId, i, rgbFace);  // D4

        uint8_t* const slot =
            outImg->pData + static_cast<size_t>(i) * ZU_FACEPP_RGB_FACE_BYTES;
        RotateRGBU8(rotation, rgbFace, kCanvasEdge, kCanvasEdge, kCanvasEdge, slot);
        if (dump) DumpRotatedFace(prefix, frameId, i, slot);  // D5

        if (printlog) ZU_LOG_TIMING(kOp, "_ConvertNV12ToRgbNEONFastFloat", convertWatch);
    }

    trace->End();
    if (printlog) ZU_LOG_TIMING(kOp, "__NotFirstFrameOtherAlgoPrecess", callWatch);
    return ZU_FACEPP_OK;
}

}  // namespace

const char* WideFramePrefix(int32_t strideWidth) {
    return static_cast<uint32_t>(strideWidth) > 640u ? ZU_FACEPP_WIDE_FRAME_PREFIX : "";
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

}  // namespace zu

extern "C" {

ZU_FACEPP_API int32_t NotFirstFramePreProcess(algoHandle* handle,
                                              FacePreProcessParams* processParam,
                                              uint64_t paramSize) {
    if (zu::BypassOn()) {
        ZU_LOGW(zu::kOp, "bypass facePreProcess algo.");
        return ZU_FACEPP_OK;
    }
    // The call's start time, before any test; only a handle that will write timing lines
    // reads the clock. Its first byte tells a placeholder (no switches) from a full handle.
    const zu::Stopwatch callWatch(handle != nullptr && zu::PrintlogOn(handle));
    zu::TraceSection trace("PreProcess_NotFirstFrame");
    return zu::ProcessFrame(handle, processParam, paramSize, callWatch, &trace);
}

}  // extern "C"
