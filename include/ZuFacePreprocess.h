/*
 * ZuFacePreprocess: face preprocessing for camera pipelines.
 *
 * Per camera frame (NV12, up to ten face rectangles) the library turns every face into a
 * 112 x 112 normalised and requantised RGB image, turned upright by the face roll, and a
 * result record (scale factors and the enlarged rectangle).
 *
 * The interface is plain C with fixed record layouts: the host and the library are built
 * separately, so every field offset and every record size below is part of the ABI and is
 * checked at compile time at the end of this header.
 *
 * Ownership: the host owns every record it passes, the frame, the output buffer and the
 * result array, for the duration of a call; the library keeps no pointer into host memory
 * after a call returns (apart from its copy of the allocator entries). The library owns each
 * handle and its working buffer from FacePreprocessInit to FacePreprocessDeInit.
 *
 * Threads: the library starts no threads and takes no locks. Calls on one handle must not
 * overlap; calls on different handles may run in parallel.
 */
#ifndef ZU_FACE_PREPROCESS_H
#define ZU_FACE_PREPROCESS_H

#include <stddef.h>
#include <stdint.h>

#if defined(ZU_FACEPP_BUILDING)
#define ZU_FACEPP_API __attribute__((visibility("default")))
#else
#define ZU_FACEPP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Fixed sizes ------------------------------------------------------------------- */

/** Width and height in pixels of the face canvas and of every RGB face. */
#define ZU_FACEPP_CANVAS_EDGE 112
/** 112 x 112 NV12 canvas: 112 luma rows of 112 bytes, then 56 interleaved chroma rows. */
#define ZU_FACEPP_YUV_CANVAS_BYTES 18816
/** One RGB face: 112 x 112 pixels of 3 bytes (R, G, B), rows without gaps. */
#define ZU_FACEPP_RGB_FACE_BYTES 37632
/** Working buffer of a handle: YUV canvas followed directly by the RGB face. */
#define ZU_FACEPP_WORK_BUFFER_BYTES 56448
/** Number of entries in FacePreProcessParams.faces. */
#define ZU_FACEPP_MAX_FACES 10
/** FacePreprocessInit's paramSize: sizeof(FacePreProcessInitParams). */
#define ZU_FACEPP_INIT_PARAMS_SIZE 32
/** NotFirstFramePreProcess's paramSize: sizeof(FacePreProcessParams). */
#define ZU_FACEPP_PARAMS_SIZE 336
/** What GetVersion returns. */
#define ZU_FACEPP_INTERFACE_VERSION 1

/* ---- Result codes ------------------------------------------------------------------ */

/** Result codes of the exported functions (signed 32-bit). */
enum ZuFacePreprocessResult {
    /** Success; also every call in bypass mode, and a frame with faceNum below 1. */
    ZU_FACEPP_OK = 0,
    /** Bad arguments: missing pointer, wrong paramSize, invalid allocator, unusable image,
     *  faceNum above 10, or a handle without working buffer (NotFirstFramePreProcess). */
    ZU_FACEPP_BAD_ARGUMENT = 1,
    /** FacePreprocessInit: allocating or clearing the handle or its buffer failed. */
    ZU_FACEPP_OUT_OF_MEMORY = 2,
    /** NotFirstFramePreProcess: a face rectangle does not fit the frame. Faces before it
     *  are complete; it and the faces after it are untouched. */
    ZU_FACEPP_BAD_FACE_RECT = 3,
    /** Other failures: FacePreprocessInit in bypass mode could not allocate its placeholder;
     *  NotFirstFramePreProcess: the crop failed; FacePreprocessReset: missing handle, handle
     *  without working buffer, or clearing failed. */
    ZU_FACEPP_FAILURE = -1
};

/* ---- Records ------------------------------------------------------------------------ */

/** Rectangle in pixels; all four edges inclusive (width = right - left + 1). */
typedef struct Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} Rect;

/** The host's allocator record (32 bytes). The library checks that entries 1, 3 and 4
 *  (pfnAlloc, pfnFree, pUserData) are non-null and stores a copy of all four in the
 *  handle, but never calls any of them: its memory comes from the process heap. */
typedef struct FacePreProcessAllocator {
    void *(*pfnAlloc)(void *pUserData, size_t size);                 /* entry 1, required */
    void *(*pfnRealloc)(void *pUserData, void *pMem, size_t size);   /* entry 2, optional */
    void (*pfnFree)(void *pUserData, void *pMem);                    /* entry 3, required */
    void *pUserData;                                                 /* entry 4, required */
} FacePreProcessAllocator;

/** Parameters of FacePreprocessInit (32 bytes). */
typedef struct FacePreProcessInitParams {
    const FacePreProcessAllocator *pAllocator; /**< must be non-null */
    uint8_t reserved[24];                      /**< never read */
} FacePreProcessInitParams;

/** One image. For the input frame: NV12, a luma plane of strideHeight rows of strideWidth
 *  bytes followed by the interleaved chroma plane (U first) with the same row step. The
 *  library reads the chroma plane strideWidth x height bytes after pData. For the output
 *  buffer only pData is read; it must hold faceNum x 37632 bytes. */
typedef struct FacePreProcessImage {
    uint8_t *pData;       /**< first byte of the image */
    uint64_t dataSize;    /**< bytes available at pData */
    int32_t width;        /**< width in pixels */
    int32_t height;       /**< height in rows */
    int32_t strideWidth;  /**< bytes from one row to the next, both planes */
    int32_t strideHeight; /**< rows that the luma plane occupies in memory */
} FacePreProcessImage;

/** One face entry (20 bytes). */
typedef struct FacePreProcessFace {
    uint32_t faceTag; /**< never interpreted; copied into the face's result */
    Rect faceRect;    /**< the face in frame coordinates */
} FacePreProcessFace;

/** Per-face result (28 bytes), written by the library into the host's array. */
typedef struct FacePreProcessFaceResult {
    float scaleW;    /**< 112 / width of rectExpand */
    float scaleH;    /**< 112 / height of rectExpand */
    uint32_t faceTag; /**< copied from the face entry */
    Rect rectExpand; /**< enlarged face rectangle in frame coordinates; may leave the frame */
} FacePreProcessFaceResult;

/** Parameters of NotFirstFramePreProcess (336 bytes). */
typedef struct FacePreProcessParams {
    FacePreProcessFaceResult *pFaceResult;         /**< receives faceNum result records */
    FacePreProcessFace faces[ZU_FACEPP_MAX_FACES]; /**< the first faceNum entries are used */
    FacePreProcessImage *outImg;                   /**< output: faceNum slots of 37632 bytes */
    FacePreProcessImage *inImg;                    /**< input frame */
    uint8_t reserved0[4];                          /**< never read */
    int32_t faceRoll;   /**< quarter turns: 1, 2, 3 turn by 90, 180, 270 degrees */
    uint8_t reserved1[36];                         /**< never read */
    int32_t faceNum;    /**< number of faces, at most 10; below 1 processes nothing */
    int64_t frameID;    /**< frame identifier, written into log lines and dump names */
    uint8_t reserved2[56];                         /**< never read */
} FacePreProcessParams;

/** Processing handle (56 bytes), made and released by the library. The host holds only a
 *  pointer to it and must not touch its fields. In bypass mode FacePreprocessInit hands out
 *  a one-byte placeholder instead, which holds none of these fields. */
typedef struct algoHandle {
    uint8_t *pYUVResize;               /**< working buffer, 56448 bytes; YUV canvas first */
    uint8_t *pRGBCrop;                 /**< pYUVResize + 18816: the RGB face */
    FacePreProcessAllocator allocator; /**< copy of the host's allocator record */
    int32_t printlog;                  /**< detail logging switch at creation, 1 or 0 */
    int32_t dumpimg;                   /**< image dump switch at creation, 1 or 0 */
} algoHandle;

/* ---- Functions ---------------------------------------------------------------------- */

/**
 * Creates a handle. Reads the process-wide tracing and bypass switches first.
 * @param handle     address of the host's handle variable; receives the new handle
 * @param initParam  initialisation parameters with a valid allocator record
 * @param paramSize  must be sizeof(FacePreProcessInitParams), 32
 * @return 0 handle made (bypass mode: placeholder made); 1 missing handle pointer or
 *         parameter record, wrong paramSize, or invalid allocator (a null handle pointer in
 *         bypass mode also gives 1 and allocates nothing); 2 allocation failed;
 *         -1 bypass mode and the placeholder could not be allocated.
 */
ZU_FACEPP_API int32_t FacePreprocessInit(algoHandle **handle,
                                         const FacePreProcessInitParams *initParam,
                                         uint64_t paramSize);

/**
 * Processes one frame: every face of processParam->faces[0 .. faceNum - 1] into output
 * slot i (37632 bytes at i x 37632 of outImg->pData) and pFaceResult[i].
 * @param paramSize must be sizeof(FacePreProcessParams), 336
 * @return 0 done (also in bypass mode and for faceNum below 1); 1 bad arguments or
 *         unusable image, faceNum above 10, or a handle without working buffer;
 *         3 face i does not fit the frame; -1 the crop of a face failed.
 */
ZU_FACEPP_API int32_t NotFirstFramePreProcess(algoHandle *handle,
                                              FacePreProcessParams *processParam,
                                              uint64_t paramSize);

/**
 * Zero-fills the handle's working buffer.
 * @return 0 cleared (also in bypass mode); -1 missing handle, handle without working
 *         buffer, or clearing failed.
 */
ZU_FACEPP_API int32_t FacePreprocessReset(algoHandle *handle);

/** Releases the handle (full or placeholder) and sets the host's variable to null. */
ZU_FACEPP_API void FacePreprocessDeInit(algoHandle **handle);

/** Returns the interface version, 1. */
ZU_FACEPP_API int32_t GetVersion(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks: hosts rely on every size and offset below ------------------------ */

#ifdef __cplusplus
#define ZU_FACEPP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZU_FACEPP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

ZU_FACEPP_STATIC_ASSERT(sizeof(void *) == 8, "the records are laid out for 64-bit hosts");
ZU_FACEPP_STATIC_ASSERT(sizeof(Rect) == 16, "Rect");
ZU_FACEPP_STATIC_ASSERT(sizeof(FacePreProcessAllocator) == 32, "FacePreProcessAllocator");
ZU_FACEPP_STATIC_ASSERT(sizeof(FacePreProcessInitParams) == ZU_FACEPP_INIT_PARAMS_SIZE,
                        "FacePreProcessInitParams");
ZU_FACEPP_STATIC_ASSERT(sizeof(FacePreProcessImage) == 32, "FacePreProcessImage");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessImage, dataSize) == 8, "dataSize");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessImage, width) == 16, "width");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessImage, strideHeight) == 28, "strideHeight");
ZU_FACEPP_STATIC_ASSERT(sizeof(FacePreProcessFace) == 20, "FacePreProcessFace");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessFace, faceRect) == 4, "faceRect");
ZU_FACEPP_STATIC_ASSERT(sizeof(FacePreProcessFaceResult) == 28, "FacePreProcessFaceResult");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessFaceResult, faceTag) == 8, "result faceTag");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessFaceResult, rectExpand) == 12, "rectExpand");
ZU_FACEPP_STATIC_ASSERT(sizeof(FacePreProcessParams) == ZU_FACEPP_PARAMS_SIZE,
                        "FacePreProcessParams");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessParams, faces) == 8, "faces");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessParams, outImg) == 208, "outImg");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessParams, inImg) == 216, "inImg");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessParams, reserved0) == 224, "reserved0");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessParams, faceRoll) == 228, "faceRoll");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessParams, reserved1) == 232, "reserved1");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessParams, faceNum) == 268, "faceNum");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessParams, frameID) == 272, "frameID");
ZU_FACEPP_STATIC_ASSERT(offsetof(FacePreProcessParams, reserved2) == 280, "reserved2");
ZU_FACEPP_STATIC_ASSERT(sizeof(algoHandle) == 56, "algoHandle");
ZU_FACEPP_STATIC_ASSERT(offsetof(algoHandle, pRGBCrop) == 8, "pRGBCrop");
ZU_FACEPP_STATIC_ASSERT(offsetof(algoHandle, allocator) == 16, "allocator");
ZU_FACEPP_STATIC_ASSERT(offsetof(algoHandle, printlog) == 48, "printlog");
ZU_FACEPP_STATIC_ASSERT(offsetof(algoHandle, dumpimg) == 52, "dumpimg");
ZU_FACEPP_STATIC_ASSERT(ZU_FACEPP_YUV_CANVAS_BYTES ==
                            ZU_FACEPP_CANVAS_EDGE * ZU_FACEPP_CANVAS_EDGE * 3 / 2,
                        "YUV canvas");
ZU_FACEPP_STATIC_ASSERT(ZU_FACEPP_RGB_FACE_BYTES ==
                            ZU_FACEPP_CANVAS_EDGE * ZU_FACEPP_CANVAS_EDGE * 3,
                        "RGB face");
ZU_FACEPP_STATIC_ASSERT(ZU_FACEPP_WORK_BUFFER_BYTES ==
                            ZU_FACEPP_YUV_CANVAS_BYTES + ZU_FACEPP_RGB_FACE_BYTES,
                        "working buffer");

#undef ZU_FACEPP_STATIC_ASSERT

#endif /* ZU_FACE_PREPROCESS_H */
