/*
 * Takes one photo from a file or decoded pixels to finished faces: it settles the roll and the
 * boxes, converts the pixels to NV12 once, and runs the library on the boxes call by call.
 * ProcessPhoto adds only the reading to ProcessImage, so a clip's frame and a photo file take the
 * same path. Failures are recorded in the PhotoOut, and faces finished before one stay in it.
 * Saving is a separate step that the caller makes with WriteFacePng.
 */
#include "dataset/photo_job.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

// Declarations only: the implementation is compiled once, in formats/stb_impl.cpp.
#include <stb/stb_image_write.h>

#include "common/files.h"
#include "detector/face_detect.h"
#include "formats/photo_io.h"
#include "image/nv12_convert.h"
#include "session/facepp_session.h"

namespace zu {
namespace tool {

namespace {

constexpr size_t kFaceBytes = ZU_FACEPP_RGB_FACE_BYTES;
constexpr int kEdge = ZU_FACEPP_CANVAS_EDGE;

std::string RefusedFaceText(const std::string& image, size_t index, const Rect& r,
                            const FrameCall& call) {
    return "'" + image + "' face " + std::to_string(index) + " [" + std::to_string(r.left) +
           ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + "]: NotFirstFramePreProcess returned " +
           std::to_string(call.result) +
           (call.result != 0 ? " (" + std::string(FrameResultMeaning(call.result)) + ")"
                             : " but wrote no result for the face (bypass mode?)");
}

// The faces of the photo in calls of at most ten, appended to out->faces; a call that
// refuses a face records the failure and ends the photo.
void RunFaces(Session* session, Nv12Frame* frame, int32_t roll, const std::string& image,
              const std::vector<Rect>& boxes, PhotoOut* out) {
    // pos moves on only after a whole call has succeeded. With a limit of ten, 23 boxes go as 10,
    // 10 and 3, and the tags run from 0 to 22 over the photo.
    for (size_t pos = 0; pos < boxes.size();) {
        const size_t n = std::min<size_t>(ZU_FACEPP_MAX_FACES, boxes.size() - pos);
        std::vector<FaceRequest> requests(n);
        for (size_t i = 0; i < n; ++i) {
            requests[i].rect = boxes[pos + i];
            requests[i].tag = static_cast<uint32_t>(pos + i);
        }
        FrameCall call = session->Run(*frame, requests, roll, 0);
        // The count is held between 0 and n, so that the loop below stays within the boxes of this
        // call.
        const size_t done = std::min<size_t>(static_cast<size_t>(std::max(call.facesDone, 0)), n);
        for (size_t i = 0; i < done; ++i) {
            FaceOut f;
            f.rect = boxes[pos + i];
            f.record = call.records[i];
            f.rgb.assign(call.slots.begin() + static_cast<ptrdiff_t>(i * kFaceBytes),
                         call.slots.begin() + static_cast<ptrdiff_t>((i + 1) * kFaceBytes));
            out->faces.push_back(std::move(f));
        }
        if (call.result == 0 && done == n) {
            pos += n;
            continue;
        }
        // done is the index, within the call, of the first face not finished: with pos 10 and done
        // 4 the failure names face 14. If the call fails with done equal to n, the last face is
        // named, since pos + n may lie past the boxes.
        const size_t bad = pos + std::min(done, n - 1);
        out->failure = "library";
        out->result = call.result;
        out->message = RefusedFaceText(image, bad, boxes[bad], call);
        return;
    }
}

}  // namespace

PhotoOut ProcessPhoto(const BatchPhoto& photo, const FaceDetector* detector, Session* session,
                      int32_t roll, PhotoBuffers* buffers) {
    PhotoOut out;
    RgbImage& rgb = buffers->rgb;
    PhotoError perr;
    if (!LoadPhoto(photo.image, &rgb, &perr, &buffers->file)) {
        // failure is set for an interrupted read too, so a caller has to look at interrupted
        // first.
        out.interrupted = perr.kind == PhotoErrorKind::kInterrupted;
        out.failure = PhotoErrorName(perr.kind);
        out.message = PhotoErrorMessage(photo.image, perr);
        return out;
    }
    ProcessImage(photo, rgb, detector, session, roll, &buffers->frame, &out);
    return out;
}

// Expects a fresh PhotoOut: faces are appended and an earlier failure is not cleared.
void ProcessImage(const BatchPhoto& photo, const RgbImage& rgb, const FaceDetector* detector,
                  Session* session, int32_t roll, Nv12Frame* frame, PhotoOut* result) {
    PhotoOut& out = *result;
    // The photo's own roll (kRollAuto only where the detector runs), else the run's.
    const bool ownRoll =
        (photo.roll >= 0 && photo.roll <= 3) || (photo.roll == kRollAuto && photo.detect);
    out.roll = ownRoll ? photo.roll : roll;
    if (out.roll == kRollAuto && !photo.detect) out.roll = 0;  // the command line refuses it
    std::vector<Rect> boxes = photo.faces;
    if (photo.detect) {
        // detector must not be null here. The roll and boxes it returns replace the requested roll
        // and photo.faces for the calls that follow.
        TurnFaces found = detector->Find(rgb, out.roll);
        out.roll = found.roll;
        boxes = std::move(found.faces);
    }
    if (boxes.empty()) {
        out.failure = "no_face";
        out.message =
            (photo.detect ? "no face found in '" : "no face boxes given for '") + photo.image + "'";
        return;
    }
    RgbToNv12(rgb, frame);
    RunFaces(session, frame, out.roll, photo.image, boxes, &out);
}

bool WriteFacePng(const std::string& dir, const std::string& file, const uint8_t* rgb,
                  std::string* error) {
    // dir is joined as it is, so it must end in a slash. "out/" and "faces/a_0.png" give the
    // temporary name "out/faces/.a_0.png.tmp". When file has no slash, npos + 1 wraps to 0 and the
    // whole name is used.
    const size_t slash = file.rfind('/');
    const std::string final = dir + file;
    const std::string temp =
        dir + file.substr(0, slash + 1) + "." + file.substr(slash + 1) + ".tmp";
    if (stbi_write_png(temp.c_str(), kEdge, kEdge, 3, rgb, kEdge * 3) == 0) {
        *error = SysError("cannot write", temp);
        unlink(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), final.c_str()) != 0) {
        *error = SysError("cannot rename to", final);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace tool
}  // namespace zu
