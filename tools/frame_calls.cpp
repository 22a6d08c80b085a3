/*
 * Runs a plan of calls through a session, records the outcome per call and per face, and turns the
 * records into PNG files and a return code. RunCalls comes first, as the other two work from the
 * report it fills. The report's pixel pointers lead into the slots held by calls, so calls must
 * stay alive and unchanged until the PNGs are written.
 */
#include "frame_calls.h"

#include <cstdio>

#include "files.h"

namespace zu {
namespace tool {

// Returns 1 only when Init fails, before anything is run. A failed call does not stop the plan:
// its result goes into the report for ReportResult to find. Both outputs should start empty,
// because fr.call counts from 0 and is later matched with positions in report.calls.
int RunCalls(Session* session, Nv12Frame* frame, const std::vector<DemoCall>& plan,
             std::vector<FrameCall>* calls, RunReport* report) {
    const int32_t init = session->Init();
    if (init != 0) {
        std::fprintf(stderr, "zu-facepp: FacePreprocessInit returned %d: %s\n", init,
                     InitResultMeaning(init));
        return 1;
    }
    // Room for the whole plan up front keeps earlier elements in place while later calls are
    // added.
    calls->reserve(plan.size());
    int index = 0;
    for (size_t c = 0; c < plan.size(); ++c) {
        std::vector<FaceSpec> faces;
        for (const DemoFace& f : plan[c].faces) faces.push_back(f.spec);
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
            // Numbering continues across calls: after a call with 2 faces, the next call's faces
            // start at 2.
            fr.index = index++;
            fr.call = static_cast<int>(c);
            fr.faceRoll = plan[c].faceRoll;
            fr.face = faces[i];
            fr.what = plan[c].faces[i].what;
            // facesDone counts from the front: with 3 faces and a count of 2, faces 0 and 1 are
            // done. Only those get a result and pixels here.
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

void WriteFacePngs(const std::string& outDir, RunReport* report) {
    for (FaceReport& f : report->faces) {
        if (!f.done) continue;
        f.png = "face_" + std::to_string(f.index) + ".png";
        WritePng(WithSlash(outDir) + f.png, f.rgb, ZU_FACEPP_CANVAS_EDGE, ZU_FACEPP_CANVAS_EDGE);
    }
}

// Reports the first failed call in plan order and ignores later ones.
int ReportResult(const RunReport& report) {
    for (size_t c = 0; c < report.calls.size(); ++c) {
        const CallReport& cr = report.calls[c];
        if (cr.result == 0) continue;
        std::string where;
        if (cr.result == ZU_FACEPP_BAD_FACE_RECT || cr.result == ZU_FACEPP_FAILURE) {
            for (const FaceReport& f : report.faces) {
                // Done faces lead within a call, so the first one not done is the face to name.
                if (f.call == static_cast<int>(c) && !f.done) {
                    const Rect& r = f.face.rect;
                    where = " (face " + std::to_string(f.index) + ": " + std::to_string(r.left) +
                            "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                            std::to_string(r.bottom) + ")";
                    break;
                }
            }
        }
        std::fprintf(stderr, "zu-facepp: NotFirstFramePreProcess returned %d: %s%s\n", cr.result,
                     FrameResultMeaning(cr.result), where.c_str());
        return 1;
    }
    return 0;
}

}  // namespace tool
}  // namespace zu
