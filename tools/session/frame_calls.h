// The frame calls of a command: runs planned calls through one Session, fills the report,
// writes the face pictures and explains a non-zero result. Shared by every command that
// processes frames.
#pragma once

#include <string>
#include <vector>

#include "image/rgb_image.h"
#include "report/demo_scene.h"
#include "report/run_report.h"
#include "session/facepp_session.h"

namespace zu {
namespace tool {

// Makes the handle and runs every call of `plan` on `frame`; the report gets one entry per
// call and per face, whose pictures point into `calls`. Returns 0, or 1 after one line on
// standard error when FacePreprocessInit fails (no call is made then).
int RunCalls(Session* session, Nv12Frame* frame, const std::vector<DemoCall>& plan,
             std::vector<FrameCall>* calls, RunReport* report);

// The image dumps the calls of the report made the library write (with dumpimg on): the
// input frame's raw copy and picture of each call that got past its frame checks, and
// three pictures of every face it finished.
size_t DumpCount(const RunReport& report);

// Writes face_<i>.png into outDir for every finished face and records the file name.
void WriteFacePngs(const std::string& outDir, RunReport* report);

// Why the library refused face `index` of a width x height frame with result 3, e.g.
// "face 0 (0,0,512,512) is 513 x 513, larger than the 512 x 512 frame: the library refuses
// faces larger than the frame or narrower or shorter than 2 pixels, result 3". The library
// tests the size only (in 32-bit arithmetic): a face may lie partly or wholly outside the
// frame.
std::string RefusedFaceMessage(int index, const Rect& face, int32_t width, int32_t height);

// The exit code of the report: 0 when every call returned 0, else 1 after one line on
// standard error naming the first non-zero result, its meaning and, for a refused face,
// the rule it broke.
int ReportResult(const RunReport& report);

}  // namespace tool
}  // namespace zu
