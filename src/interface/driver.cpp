// NotFirstFramePreProcess: the per-frame driver.
#include "ZuFacePreprocess.h"
#include "interface/diag.h"
#include "interface/switches.h"

extern "C" {

// Not built yet: the face pipeline is wired in by the per-frame driver work.
ZU_FACEPP_API int32_t NotFirstFramePreProcess(algoHandle* handle,
                                              FacePreProcessParams* processParam,
                                              uint64_t paramSize) {
    static const char kOp[] = "NotFirstFramePreProcess";
    if (zu::BypassOn()) {
        ZU_LOGW(kOp, "bypass facePreProcess algo.");
        return ZU_FACEPP_OK;
    }
    (void)handle;
    (void)processParam;
    (void)paramSize;
    return ZU_FACEPP_BAD_ARGUMENT;
}

}  // extern "C"
