/*
 * Turns a plan of frame calls into a report, then derives dump counts, PNG files and error text
 * from that report. RunCalls comes first and fills one record per call and per face, in plan
 * order; the other functions work from those records and never call the library. Finished faces
 * keep raw pointers into the buffers held by the caller's list of FrameCall, so that list must
 * outlive WriteFacePngs.
 */
#include "session/frame_calls.h"

#include <cstdio>

#include "common/files.h"
#include "formats/png_file.h"

namespace zu {
namespace tool {

int RunCalls(Session* session, Nv12Frame* frame, const std::vector<DemoCall>& plan,
             std::vector<FrameCall>* calls, RunReport* report) {
    // A failed start leaves the report without calls, for which ReportResult returns 0, so the
    // caller has to heed the 1 returned here.
    const int32_t init = session->Init();
    if (init != 0) {
        std::fprintf(stderr, "zu-facepp: FacePreprocessInit returned %d: %s\n", init,
                     InitResultMeaning(init));
        return 1;
    }
    calls->reserve(plan.size());
    // Counts on across calls: after a call with 10 faces, the next call's first face is 10, which
    // keeps the PNG names distinct.
    int index = 0;
    for (size_t c = 0; c < plan.size(); ++c) {
        std::vector<FaceRequest> faces;
        for (const DemoFace& f : plan[c].faces) faces.push_back(f.request);
        // A non-zero result does not end the loop or change the return value; it is stored for
        // ReportResult, and later calls still run. The plan must keep each call within the 10
        // faces Run accepts.
        calls->push_back(session->Run(*frame, faces, plan[c].faceRoll, plan[c].frameId));
        const FrameCall& fc = calls->back();
        CallReport cr;
        cr.frameId = plan[c].frameId;
        cr.faceRoll = plan[c].faceRoll;
        cr.faceNum = static_cast<int>(faces.size());
        cr.result = fc.result;
        cr.facesDone = fc.facesDone;
        report->calls.push_back(cr);
        for (size_t i = 0; i < faces.size(); ++i) {
            FaceReport fr;
            fr.index = index++;
            fr.call = static_cast<int>(c);
            fr.faceRoll = plan[c].faceRoll;
            fr.face = faces[i];
            fr.what = plan[c].faces[i].what;
            // Finished faces form a prefix of the call: with facesDone 2 of 3, faces 0 and 1 get a
            // record and a picture, and face 2 keeps its defaults.
            fr.done = static_cast<int>(i) < fc.facesDone;
            if (fr.done) {
                fr.result = fc.records[i];
                fr.rgb = fc.slots.data() + i * ZU_FACEPP_RGB_FACE_BYTES;
            }
            report->faces.push_back(fr);
        }
    }
    return 0;
}

size_t DumpCount(const RunReport& report) {
    size_t count = 0;
    for (const CallReport& c : report.calls) {
        // A refused face ends the call after the frame's dumps; other failures come first.
        if (c.result != 0 && c.result != ZU_FACEPP_BAD_FACE_RECT) continue;
        // A call that finished 4 faces counts 2 + 3 * 4 = 14.
        count += 2 + 3 * static_cast<size_t>(c.facesDone);
    }
    return count;
}

void WriteFacePngs(const std::string& outDir, RunReport* report) {
    for (FaceReport& f : report->faces) {
        if (!f.done) continue;
        f.png = "face_" + std::to_string(f.index) + ".png";
        WritePng(WithSlash(outDir) + f.png, f.rgb, ZU_FACEPP_CANVAS_EDGE, ZU_FACEPP_CANVAS_EDGE);
    }
}

std::string RefusedFaceMessage(int index, const Rect& face, int32_t width, int32_t height) {
    // The library's test: dx = right - left and dy = bottom - top, wrapping in 32 bits,
    // at least 1, and dx + 1, dy + 1 (unsigned) not above the frame's width and height.
    auto wrapSub = [](int32_t a, int32_t b) {
        // Subtracting as unsigned makes the wrap well defined, where signed overflow would not be.
        // Left 2147483647 with right -2147483648 gives 1, which passes the size test.
        return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    };
    const int32_t dx = wrapSub(face.right, face.left);
    const int32_t dy = wrapSub(face.bottom, face.top);
    // Edges are inclusive: in a frame 512 wide, left 0 and right 511 give dx + 1 = 512 and pass,
    // while right 512 gives 513 and fails.
    const bool sizeFails =
        dx < 1 || static_cast<uint32_t>(dx) + 1u > static_cast<uint32_t>(width) || dy < 1 ||
        static_cast<uint32_t>(dy) + 1u > static_cast<uint32_t>(height);
    // Widening before subtracting yields the true size for the message, free of the wrap above.
    const int64_t w = static_cast<int64_t>(face.right) - face.left + 1;
    const int64_t h = static_cast<int64_t>(face.bottom) - face.top + 1;
    const std::string head = "face " + std::to_string(index) + " (" + std::to_string(face.left) +
                             "," + std::to_string(face.top) + "," + std::to_string(face.right) +
                             "," + std::to_string(face.bottom) + ") ";
    const std::string is = "is " + std::to_string(w) + " x " + std::to_string(h) + ", ";
    const std::string frame = std::to_string(width) + " x " + std::to_string(height) + " frame";
    const std::string rule = ": the library refuses faces larger than the frame or narrower or "
                             "shorter than 2 pixels, result 3";
    if (sizeFails) {
        if (w < 2) return head + is + "narrower than 2 pixels" + rule;
        if (h < 2) return head + is + "shorter than 2 pixels" + rule;
        // Tested before the single-side cases, which would otherwise name just one of two
        // oversized sides.
        if (w > width && h > height) return head + is + "larger than the " + frame + rule;
        if (w > width) return head + is + "wider than the " + frame + rule;
        if (h > height) return head + is + "taller than the " + frame + rule;
        return head + "has edges whose differences wrap in 32-bit arithmetic" + rule;
    }
    // The size passes; the library also refuses a face whose enlarged rectangle wraps near
    // the 32-bit limits, so that its crop would leave the frame.
    return head + "lies so near the 32-bit limits that its enlarged rectangle wraps around: "
                  "the library refuses it, result 3";
}

int ReportResult(const RunReport& report) {
    for (size_t c = 0; c < report.calls.size(); ++c) {
        const CallReport& cr = report.calls[c];
        if (cr.result == 0) continue;
        const FaceReport* stopped = nullptr;  // the first face the call did not finish
        // Faces are stored in call order, so the first unfinished match is the one at position
        // facesDone; none is found if the call had no faces or finished them all.
        for (const FaceReport& f : report.faces) {
            if (f.call == static_cast<int>(c) && !f.done) {
                stopped = &f;
                break;
            }
        }
        if (cr.result == ZU_FACEPP_BAD_FACE_RECT && stopped != nullptr) {
            const Rect& r = stopped->face.rect;
            std::fprintf(stderr, "zu-facepp: %s\n",
                         RefusedFaceMessage(stopped->index, r, report.width, report.height).c_str());
            return 1;
        }
        std::string where;
        if (cr.result == ZU_FACEPP_FAILURE && stopped != nullptr) {
            const Rect& r = stopped->face.rect;
            where = " (face " + std::to_string(stopped->index) + ": " + std::to_string(r.left) +
                    "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                    std::to_string(r.bottom) + ")";
        }
        std::fprintf(stderr, "zu-facepp: NotFirstFramePreProcess returned %d: %s%s\n", cr.result,
                     FrameResultMeaning(cr.result), where.c_str());
        return 1;
    }
    return 0;
}

}  // namespace tool
}  // namespace zu
