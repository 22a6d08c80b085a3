/*
 * Drives the face library through one handle: Init makes it, Run passes it to the library for each
 * frame, and the destructor gives it back. Init therefore has to come before Run. Run points the
 * library at the caller's frame and at result buffers owned by the FrameCall it returns, then
 * works out from those buffers how many faces were written. The two meaning functions put the
 * library's codes into words, separately for making the handle and for processing a frame.
 */
#include "session/facepp_session.h"

#include <cstring>

namespace zu {
namespace tool {

namespace {

// The library checks that these entries exist but never calls them.
void* UnusedAlloc(void*, size_t) { return nullptr; }
void UnusedFree(void*, void*) {}
// Only the address is used, as a non-null user pointer for the allocator.
int g_allocatorUser;

// A record the library did not write keeps this fill (its scaleW reads as a NaN, which
// the library never produces).
constexpr uint8_t kUnwritten = 0xFF;

}  // namespace

// The same code means different things here and in FrameResultMeaning, ZU_FACEPP_FAILURE for
// example, so use the function that belongs to the call.
const char* InitResultMeaning(int32_t code) {
    switch (code) {
        case ZU_FACEPP_OK: return "handle made";
        case ZU_FACEPP_BAD_ARGUMENT: return "bad arguments or invalid allocator";
        case ZU_FACEPP_OUT_OF_MEMORY: return "allocating or clearing the handle failed";
        case ZU_FACEPP_FAILURE: return "bypass mode: the placeholder handle could not be allocated";
        default: return "unknown result code";
    }
}

const char* FrameResultMeaning(int32_t code) {
    switch (code) {
        case ZU_FACEPP_OK: return "frame done";
        case ZU_FACEPP_BAD_ARGUMENT:
            return "bad arguments: missing argument, wrong paramSize, unusable image, faceNum "
                   "above 10, or handle without working buffer";
        case ZU_FACEPP_BAD_FACE_RECT:
            return "a face is larger than the frame or narrower or shorter than 2 pixels";
        case ZU_FACEPP_FAILURE: return "the crop of a face failed";
        default: return "unknown result code";
    }
}

Session::~Session() {
    if (handle_ != nullptr) FacePreprocessDeInit(&handle_);
}

int32_t Session::Init() {
    // Static, so that the table outlives Init and its address stays valid for as long as the
    // handle exists.
    static const FacePreProcessAllocator allocator = {UnusedAlloc, nullptr, UnusedFree,
                                                      &g_allocatorUser};
    FacePreProcessInitParams init;
    std::memset(&init, 0, sizeof init);
    init.pAllocator = &allocator;
    return FacePreprocessInit(&handle_, &init, sizeof init);
}

FrameCall Session::Run(Nv12Frame& frame, const std::vector<FaceRequest>& faces, int32_t faceRoll,
                       int64_t frameId) {
    FrameCall call;
    // Faces past ZU_FACEPP_MAX_FACES are dropped without an error; records, slots and facesDone
    // then cover only the first n.
    const size_t n = faces.size() < ZU_FACEPP_MAX_FACES ? faces.size() : ZU_FACEPP_MAX_FACES;
    // With no faces, one spare record and slot are still allocated, so the library gets real
    // pointers and not those of empty vectors.
    call.records.resize(n == 0 ? 1 : n);
    std::memset(call.records.data(), kUnwritten, call.records.size() * sizeof(FacePreProcessFaceResult));
    call.slots.assign((n == 0 ? 1 : n) * ZU_FACEPP_RGB_FACE_BYTES, 0);

    FacePreProcessImage in;
    std::memset(&in, 0, sizeof in);
    in.pData = frame.data.data();
    in.dataSize = frame.data.size();
    in.width = frame.width;
    in.height = frame.height;
    in.strideWidth = frame.stride;
    in.strideHeight = frame.strideHeight;

    FacePreProcessImage out;
    std::memset(&out, 0, sizeof out);
    out.pData = call.slots.data();
    // The size covers all n slots, while the width, height and strides below describe a single
    // face.
    out.dataSize = call.slots.size();
    out.width = ZU_FACEPP_CANVAS_EDGE;
    out.height = ZU_FACEPP_CANVAS_EDGE;
    // Bytes per row, at three per RGB pixel: 112 pixels take 336.
    out.strideWidth = ZU_FACEPP_CANVAS_EDGE * 3;
    out.strideHeight = ZU_FACEPP_CANVAS_EDGE;

    FacePreProcessParams params;
    std::memset(&params, 0, sizeof params);
    params.pFaceResult = call.records.data();
    for (size_t i = 0; i < n; ++i) {
        params.faces[i].faceTag = faces[i].tag;
        params.faces[i].faceRect = faces[i].rect;
    }
    params.outImg = &out;
    params.inImg = &in;
    params.faceRoll = faceRoll;
    params.faceNum = static_cast<int32_t>(n);
    params.frameID = frameId;

    call.result = NotFirstFramePreProcess(handle_, &params, sizeof params);

    // Drops the spare record and slot again, so an empty request returns empty vectors and
    // facesDone 0.
    call.records.resize(n);
    call.slots.resize(n * ZU_FACEPP_RGB_FACE_BYTES);
    FacePreProcessFaceResult unwritten;
    std::memset(&unwritten, kUnwritten, sizeof unwritten);
    // Counts the leading written records and stops at the first that still holds the fill: if
    // records 0 and 1 were written and 2 was not, facesDone is 2. The whole record is compared as
    // bytes because a NaN never equals itself as a float.
    while (call.facesDone < static_cast<int>(n) &&
           std::memcmp(&call.records[call.facesDone], &unwritten, sizeof unwritten) != 0) {
        ++call.facesDone;
    }
    return call;
}

}  // namespace tool
}  // namespace zu
