// Dump points D1 to D5. The image dumps are not written yet: every point does nothing.
#include "dump/dump_points.h"

namespace zu {

void DumpInputFrame(const char* /*prefix*/, const FacePreProcessParams& /*params*/,
                    const FacePreProcessImage& /*inImg*/) {}

void DumpInputPicture(const char* /*prefix*/, int64_t /*frameId*/,
                      const FacePreProcessImage& /*inImg*/) {}

void DumpResizedFace(const char* /*prefix*/, int64_t /*frameId*/, int32_t /*faceIndex*/,
                     const uint8_t* /*yuvCanvas*/) {}

void DumpConvertedFace(const char* /*prefix*/, int64_t /*frameId*/, int32_t /*faceIndex*/,
                       const uint8_t* /*rgbFace*/) {}

void DumpRotatedFace(const char* /*prefix*/, int64_t /*frameId*/, int32_t /*faceIndex*/,
                     const uint8_t* /*outputSlot*/) {}

}  // namespace zu
