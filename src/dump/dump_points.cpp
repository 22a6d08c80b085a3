// Dump points D1 to D5 of the per-frame driver. Each point only reads what it is given and
// reports its failures in the log; the driver ignores what a point does.
//
// What each point reads:
//   D1: dataSize bytes from inImg.pData (the host's size of the frame; a size above
//       INT32_MAX is refused by WriteFile's input test, never narrowed to another count),
//       and at most the ten entries of params.faces.
//   D2: the frame as NV12 strideWidth x height, chroma strideWidth x height bytes after
//       pData, and nothing past dataSize: a frame whose last chroma row lies beyond
//       dataSize (an odd height with an exact-size buffer) gives its last luma row the
//       chroma row before it.
//   D3: the 18816-byte canvas; D4 the 37632-byte RGB face; D5 the 37632-byte output slot.
// Names are growable strings; a point that runs out of memory for them leaves its dump
// out with one line, since no exception may leave the library's C functions.
#include "dump/dump_points.h"

#include <algorithm>
#include <exception>
#include <string>

#include "ZuFacePreprocessDiagnostics.h"
#include "common/log.h"
#include "dump/bmp_writer.h"
#include "dump/dump_files.h"

namespace zu {

namespace {

constexpr char kOp[] = ZU_FACEPP_INPUT_DUMP_OPERATION;
constexpr int32_t kFaceEdge = ZU_FACEPP_CANVAS_EDGE;
constexpr int32_t kNV12 = 1;

// Label of a face dump: prefix + stage + face index + "_".
std::string FaceLabel(const char* prefix, const char* stage, int32_t faceIndex) {
    return std::string(prefix) + stage + std::to_string(faceIndex) + "_";
}

// Runs one dump point; a failed allocation of its names or buffers ends only the dump.
template <typename Body>
void Guarded(const char* prefix, const char* point, Body body) {
    try {
        body();
    } catch (const std::exception& e) {
        ZU_LOGE(kOp, "%sdump point %s left out: %s", prefix, point, e.what());
    }
}

void InputFrame(const char* prefix, const FacePreProcessParams& params,
                const FacePreProcessImage& inImg) {
    const std::string path = RawInputDumpName(dumpDir, prefix, params.frameID);
    if (WriteFile(path, inImg.pData, DumpByteCount(inImg.dataSize)) != 0) {
        ZU_LOGE(kOp, "WriteFile fail:%s", path.c_str());
    }
    ZU_LOGI(kOp, ZU_FACEPP_INPUT_DUMP_FRAME_FORMAT, prefix, static_cast<long long>(params.frameID),
            params.faceNum, inImg.width, inImg.height, inImg.strideWidth, inImg.strideHeight,
            params.faceRoll);
    const int32_t faces = std::min<int32_t>(params.faceNum, ZU_FACEPP_MAX_FACES);
    for (int32_t i = 0; i < faces; ++i) {
        const Rect& r = params.faces[i].faceRect;
        ZU_LOGI(kOp, ZU_FACEPP_INPUT_DUMP_FACE_FORMAT, prefix, i, r.left, r.top, r.right,
                r.bottom);
    }
}

}  // namespace

void DumpInputFrame(const char* prefix, const FacePreProcessParams& params,
                    const FacePreProcessImage& inImg) {
    Guarded(prefix, "D1", [&] { InputFrame(prefix, params, inImg); });
}

void DumpInputPicture(const char* prefix, int64_t frameId, const FacePreProcessImage& inImg) {
    Guarded(prefix, "D2", [&] {
        (void)DumpYuvImage(dumpDir, std::string(prefix) + "001_InImage_Yuv", inImg.pData,
                           inImg.strideWidth, inImg.height, kNV12,
                           static_cast<uint64_t>(frameId), inImg.dataSize);
    });
}

void DumpResizedFace(const char* prefix, int64_t frameId, int32_t faceIndex,
                     const uint8_t* yuvCanvas) {
    Guarded(prefix, "D3", [&] {
        (void)DumpYuvImage(dumpDir, FaceLabel(prefix, "003_Resized_Yuv_faceIdx", faceIndex),
                           yuvCanvas, kFaceEdge, kFaceEdge, kNV12, static_cast<uint64_t>(frameId));
    });
}

void DumpConvertedFace(const char* prefix, int64_t frameId, int32_t faceIndex,
                       const uint8_t* rgbFace) {
    Guarded(prefix, "D4", [&] {
        (void)SaveBMPfile(dumpDir + FaceLabel(prefix, "004_Quantted_RGBU8_faceIdx", faceIndex),
                          rgbFace, kFaceEdge, kFaceEdge, 3, 0, static_cast<uint64_t>(frameId));
    });
}

void DumpRotatedFace(const char* prefix, int64_t frameId, int32_t faceIndex,
                     const uint8_t* outputSlot) {
    Guarded(prefix, "D5", [&] {
        (void)SaveBMPfile(dumpDir + FaceLabel(prefix, "005_Rotated_RGBU8_faceIdx", faceIndex),
                          outputSlot, kFaceEdge, kFaceEdge, 3, 0, static_cast<uint64_t>(frameId));
    });
}

}  // namespace zu
