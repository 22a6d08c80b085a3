/*
 * Turns the in-memory record of a run into the text of results.json. The frame calls and the
 * finished faces are first gathered into two arrays, which are then moved into one object beside
 * the input name, the frame geometry and the overall result. That overall result is worked out
 * from the calls alone, so a face that was not done shows up only through its call's code and
 * counts.
 */
#include "report/run_report.h"

#include <utility>

#include "common/json.h"

namespace zu {
namespace tool {

// Later failures don't replace an earlier one: call results 0, 5, 3 give 5. A report without calls
// gives 0.
int32_t RunReport::Result() const {
    for (const CallReport& c : calls) {
        if (c.result != 0) return c.result;
    }
    return 0;
}

std::string ToJson(const RunReport& r) {
    Json calls = Json::array();
    for (size_t i = 0; i < r.calls.size(); ++i) {
        const CallReport& c = r.calls[i];
        calls.push_back({{"call", i},
                         {"frameId", c.frameId},
                         {"faceRoll", c.faceRoll},
                         {"faceNum", c.faceNum},
                         {"result", c.result},
                         {"meaning", FrameResultMeaning(c.result)},
                         {"facesDone", c.facesDone}});
    }
    Json faces = Json::array();
    for (const FaceReport& f : r.faces) {
        // Faces without a written record are left out, so a face's place in the array can differ
        // from its "index".
        if (!f.done) continue;
        Json face = {{"index", f.index},
                     {"call", f.call},
                     {"tag", f.result.faceTag},
                     {"faceRoll", f.faceRoll},
                     {"faceRect", EdgesObject(f.face.rect)},
                     {"scaleW", f.result.scaleW},
                     {"scaleH", f.result.scaleH},
                     {"rectExpand", EdgesObject(f.result.rectExpand)}};
        // Empty texts leave their key out altogether, so a reader has to test for "png" and "what"
        // before using them.
        if (!f.png.empty()) face["png"] = f.png;
        if (!f.what.empty()) face["what"] = f.what;
        faces.push_back(std::move(face));
    }
    const Json j = {{"command", r.command},
                    {"input", r.source},
                    {"frame",
                     {{"width", r.width},
                      {"height", r.height},
                      {"strideWidth", r.stride},
                      {"strideHeight", r.strideHeight}}},
                    {"result", r.Result()},
                    {"meaning", FrameResultMeaning(r.Result())},
                    {"calls", std::move(calls)},
                    {"faces", std::move(faces)}};
    return JsonDocument(j);
}

}  // namespace tool
}  // namespace zu
