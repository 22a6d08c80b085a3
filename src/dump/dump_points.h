// The five dump points of the per-frame driver, D1 to D5.
//
// The driver calls a point only while the handle's dumpimg switch is on (a placeholder
// handle counts as off), at a fixed place of its sequence. Whatever a point does or fails
// to do, the call computes, writes to the host and returns the same: a point only reads
// what it is given, and its failures go to the log. `prefix` is the call's wide-frame
// prefix ("" or "PP_DVQ_"), `frameId` the frame's frameID, which is also the request id of
// every picture of the frame; `faceIndex` counts the faces from 0.
#pragma once

#include <cstdint>

#include "ZuFacePreprocess.h"

namespace zu {

// D1, after the image test and before the working-buffer test: the raw copy of the input
// frame (dataSize bytes from inImg.pData, named by prefix and params.frameID) and the
// "Input Dump" lines of the frame (frameID, faceNum, the frame geometry, faceRoll) and of
// each of params.faceNum faces (its faceRect). Never more than the ten entries of
// params.faces are read, whatever faceNum says; a dataSize above INT32_MAX is refused with
// WriteFile's input-error line instead of being narrowed.
void DumpInputFrame(const char* prefix, const FacePreProcessParams& params,
                    const FacePreProcessImage& inImg);

// D2, after the "in w=" line and before the first face: the input frame as an NV12
// picture, strideWidth x height, chroma strideWidth x height bytes after pData. Nothing
// past dataSize is read: rows whose chroma row lies beyond it take the last one inside.
void DumpInputPicture(const char* prefix, int64_t frameId, const FacePreProcessImage& inImg);

// D3, after the crop of face faceIndex and its timing line: the 112 x 112 NV12 canvas.
void DumpResizedFace(const char* prefix, int64_t frameId, int32_t faceIndex,
                     const uint8_t* yuvCanvas);

// D4, after the conversion of face faceIndex: the 112 x 112 RGB face.
void DumpConvertedFace(const char* prefix, int64_t frameId, int32_t faceIndex,
                       const uint8_t* rgbFace);

// D5, after the rotation of face faceIndex: its 112 x 112 RGB output slot.
void DumpRotatedFace(const char* prefix, int64_t frameId, int32_t faceIndex,
                     const uint8_t* outputSlot);

}  // namespace zu
