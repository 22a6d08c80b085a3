// FacePreprocessInit, FacePreprocessReset, FacePreprocessDeInit, GetVersion.
#include <cstdlib>
#include <new>

#include "ZuFacePreprocess.h"
#include "bounded/bounded_mem.h"
#include "common/log.h"
#include "common/timing.h"
#include "interface/handle.h"
#include "interface/lifecycle.h"
#include "interface/switches.h"
#include "interface/trace_section.h"

namespace zu {

int32_t MallocMem(uint8_t** address, int32_t size) {
    // Widening through int64_t keeps the sign, so -1 becomes SIZE_MAX; malloc cannot serve that,
    // and the call ends as out of memory.
    const size_t bytes = static_cast<size_t>(static_cast<int64_t>(size));
    *address = static_cast<uint8_t*>(std::malloc(bytes));
    if (*address == nullptr) {
        ZU_LOGE("MallocMem", "enter %s, count=%d, malloc error", "MallocMem", __LINE__);
        return ZU_FACEPP_OUT_OF_MEMORY;
    }
    // The block is freed here on failure because the caller then frees only the handle struct and
    // relies on nothing being left in *address.
    if (memset_s(*address, bytes, 0, bytes) != BOUNDED_OK) {
        std::free(*address);
        *address = nullptr;
        return ZU_FACEPP_OUT_OF_MEMORY;
    }
    return ZU_FACEPP_OK;
}

// The nothrow form gives null on failure, which the caller must test. The result points to a
// single byte, so no algoHandle field may be read through it before IsPlaceholder has said no.
algoHandle* NewPlaceholder() {
    return reinterpret_cast<algoHandle*>(new (std::nothrow) uint8_t(kPlaceholderMark));
}

// The handle must not be null, since its first byte is read to pick the branch. That byte decides,
// not the current bypass switch, so a handle made before the switch changed is still released
// correctly.
void ReleaseHandle(algoHandle* handle) {
    if (IsPlaceholder(handle)) {
        delete reinterpret_cast<uint8_t*>(handle);
        return;
    }
    // The buffer goes first because its address is stored in the handle. pRGBCrop points into the
    // same block and must not be freed on its own.
    if (handle->pYUVResize != nullptr) {
        std::free(handle->pYUVResize);
        handle->pYUVResize = nullptr;
    }
    std::free(handle);
}

}  // namespace zu

using zu::BypassOn;

extern "C" {

ZU_FACEPP_API int32_t FacePreprocessInit(algoHandle** handle,
                                         const FacePreProcessInitParams* initParam,
                                         uint64_t paramSize) {
    static const char kOp[] = "FacePreprocessInit";
    // Runs before the bypass test so that this call obeys the current property. The values are
    // process-wide, so they also change how Reset and DeInit treat handles that already exist.
    zu::ReadProcessSwitches();

    // Bypass returns before initParam and paramSize are checked, so even a null initParam succeeds
    // here.
    if (BypassOn()) {
        ZU_LOGW(kOp, "bypass facePreProcess algo.");
        if (handle == nullptr) {
            // Nowhere to store a placeholder: allocate nothing and report the argument.
            ZU_LOGE(kOp, "%s input error: handle[%p] initParam[%p] paramSize[%lu] sizeof(FacePreProcessInitParams)[%lu]",
                    kOp, static_cast<void*>(handle), static_cast<const void*>(initParam),
                    static_cast<unsigned long>(paramSize),
                    static_cast<unsigned long>(sizeof(FacePreProcessInitParams)));
            return ZU_FACEPP_BAD_ARGUMENT;
        }
        *handle = zu::NewPlaceholder();
        if (*handle != nullptr) return ZU_FACEPP_OK;
        ZU_LOGE(kOp, "new algoHandle fail");
        return ZU_FACEPP_FAILURE;
    }

    ZU_LOGI(kOp, "FacePreProcess Version:%s, handle:%p", "V3.0.0", static_cast<void*>(handle));
    zu::Stopwatch stopwatch;
    zu::TraceSection trace("PreProcess_Init");

    // The size must match exactly, which rejects a caller built with a different struct layout. A
    // failure here leaves the caller's *handle untouched, while later failures leave it null.
    if (handle == nullptr || initParam == nullptr ||
        paramSize != sizeof(FacePreProcessInitParams)) {
        ZU_LOGE(kOp, "%s input error: handle[%p] initParam[%p] paramSize[%lu] sizeof(FacePreProcessInitParams)[%lu]",
                kOp, static_cast<void*>(handle), static_cast<const void*>(initParam),
                static_cast<unsigned long>(paramSize),
                static_cast<unsigned long>(sizeof(FacePreProcessInitParams)));
        return ZU_FACEPP_BAD_ARGUMENT;
    }
    *handle = nullptr;

    const FacePreProcessAllocator* allocator = initParam->pAllocator;
    // pUserData is required too, even from a caller whose callbacks have no use for it.
    if (allocator == nullptr || allocator->pfnAlloc == nullptr ||
        allocator->pfnFree == nullptr || allocator->pUserData == nullptr) {
        ZU_LOGE(kOp, "invalid allocator.");
        return ZU_FACEPP_BAD_ARGUMENT;
    }

    // A failed malloc shows as a memset_s error (null destination).
    algoHandle* h = static_cast<algoHandle*>(std::malloc(sizeof(algoHandle)));
    if (zu::memset_s(h, sizeof(algoHandle), 0, sizeof(algoHandle)) != zu::BOUNDED_OK) {
        ZU_LOGE(kOp, "memset_s algo handle error!");
        std::free(h);
        return ZU_FACEPP_OUT_OF_MEMORY;
    }
    if (zu::MallocMem(&h->pYUVResize, ZU_FACEPP_WORK_BUFFER_BYTES) != ZU_FACEPP_OK) {
        ZU_LOGE(kOp, "malloc error!");
        std::free(h);
        return ZU_FACEPP_OUT_OF_MEMORY;
    }
    // One block serves both images: the YUV canvas takes the first ZU_FACEPP_YUV_CANVAS_BYTES
    // bytes and the RGB crop starts right after.
    h->pRGBCrop = h->pYUVResize + ZU_FACEPP_YUV_CANVAS_BYTES;
    // Copied by value, so the caller's allocator struct need not outlive this call.
    h->allocator = *allocator;
    // Both switches are sampled once per handle; a later property change affects only handles
    // created after it.
    h->dumpimg = zu::ReadSwitch(zu::kPropDumpimg) ? 1 : 0;
    h->printlog = zu::ReadSwitch(zu::kPropPrintlog) ? 1 : 0;
    *handle = h;

    // Closed by hand so the section leaves out the logging below; on the early returns the
    // destructor closes it.
    trace.End();
    ZU_LOG_TIMING(kOp, "__PreProcessInit", stopwatch);
    ZU_LOGI(kOp, "Init Sucess handle:%p, *handle:%p, pYUVResize:%p", static_cast<void*>(handle),
            static_cast<void*>(h), static_cast<void*>(h->pYUVResize));
    return ZU_FACEPP_OK;
}

ZU_FACEPP_API int32_t FacePreprocessReset(algoHandle* handle) {
    static const char kOp[] = "FacePreprocessReset";
    // Tested before the null check, so under bypass even a null handle reports success and no
    // buffer is cleared.
    if (BypassOn()) {
        ZU_LOGW(kOp, "bypass facePreProcess algo.");
        return ZU_FACEPP_OK;
    }
    if (handle == nullptr) {
        ZU_LOGE(kOp, "handle is null");
        return ZU_FACEPP_FAILURE;
    }
    ZU_LOGI(kOp, "Reset Enter. handle:%p", static_cast<void*>(handle));
    uint8_t* buffer = zu::WorkingBuffer(handle);  // null for a bypass placeholder
    // Reached by a placeholder when bypass has been turned off since its Init; such a handle
    // cannot be reset and gives a failure.
    if (buffer == nullptr) {
        ZU_LOGE(kOp, "image is null, pYUVResize:%p", static_cast<void*>(buffer));
        return ZU_FACEPP_FAILURE;
    }
    // Clears the YUV canvas and the RGB crop together; the allocator and the per-handle switches
    // keep their values.
    if (zu::memset_s(buffer, ZU_FACEPP_WORK_BUFFER_BYTES, 0, ZU_FACEPP_WORK_BUFFER_BYTES) !=
        zu::BOUNDED_OK) {
        ZU_LOGE(kOp, "pRGBCrop memset fail");
        return ZU_FACEPP_FAILURE;
    }
    ZU_LOGI(kOp, "FacePreprocessReset Success.");
    return ZU_FACEPP_OK;
}

ZU_FACEPP_API void FacePreprocessDeInit(algoHandle** handle) {
    static const char kOp[] = "FacePreprocessDeInit";
    ZU_LOGI(kOp, "enter %s !", kOp);

    if (BypassOn()) {
        ZU_LOGW(kOp, "bypass facePreProcess algo.");
        // Nulling the caller's pointer after release makes a second DeInit through it end in the
        // error line below instead of a double free.
        if (handle != nullptr && *handle != nullptr) {
            zu::ReleaseHandle(*handle);  // a placeholder, or a full handle made without bypass
            *handle = nullptr;
            return;
        }
        ZU_LOGE(kOp, "handle is null");
        return;
    }

    zu::Stopwatch stopwatch;
    zu::TraceSection trace("PreProcess_DeInit");
    if (handle == nullptr || *handle == nullptr) {
        ZU_LOGE(kOp, "%s algoHandle is null!", kOp);
        return;
    }
    // Must stay ahead of the release, because WorkingBuffer reads through the handle. For a
    // placeholder it prints a null buffer.
    ZU_LOGI(kOp, "Deinit Enter. handle:%p, *handle:%p, pYUVResize:%p",
            static_cast<void*>(handle), static_cast<void*>(*handle),
            static_cast<void*>(zu::WorkingBuffer(*handle)));
    zu::ReleaseHandle(*handle);
    *handle = nullptr;

    trace.End();
    ZU_LOG_TIMING(kOp, "__FacePreprocessDeInit", stopwatch);
    ZU_LOGI(kOp, "Deinit Sucess. handle:%p, *handle:%p", static_cast<void*>(handle),
            static_cast<void*>(*handle));
}

// Needs no handle or earlier Init and gives the same answer under bypass.
ZU_FACEPP_API int32_t GetVersion(void) { return ZU_FACEPP_INTERFACE_VERSION; }

}  // extern "C"
