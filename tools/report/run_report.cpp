#include "report/run_report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>


namespace zu {
namespace tool {

int32_t RunReport::Result() const {
    for (const CallReport& c : calls) {
        if (c.result != 0) return c.result;
    }
    return 0;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

std::string JsonRect(const Rect& r) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "{\"left\": %d, \"top\": %d, \"right\": %d, \"bottom\": %d}",
                  r.left, r.top, r.right, r.bottom);
    return buf;
}

// Shortest text that reads back as the same 32-bit float; JSON has no NaN or infinity.
std::string JsonFloat(float v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    for (int precision = 6; precision <= 9; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    return buf;
}

std::string ToJson(const RunReport& r) {
    std::string j = "{\n";
    j += "  \"command\": " + JsonString(r.command) + ",\n";
    j += "  \"input\": " + JsonString(r.source) + ",\n";
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "  \"frame\": {\"width\": %d, \"height\": %d, \"strideWidth\": %d, "
                  "\"strideHeight\": %d},\n",
                  r.width, r.height, r.stride, r.strideHeight);
    j += buf;
    std::snprintf(buf, sizeof buf, "  \"result\": %d,\n  \"meaning\": ", r.Result());
    j += buf;
    j += JsonString(FrameResultMeaning(r.Result())) + ",\n";
    j += "  \"calls\": [";
    for (size_t i = 0; i < r.calls.size(); ++i) {
        const CallReport& c = r.calls[i];
        std::snprintf(buf, sizeof buf,
                      "%s\n    {\"call\": %zu, \"frameId\": %" PRId64
                      ", \"faceRoll\": %d, \"faceNum\": %d, \"result\": %d, \"meaning\": ",
                      i == 0 ? "" : ",", i, c.frameId, c.faceRoll, c.faceNum, c.result);
        j += buf;
        j += JsonString(FrameResultMeaning(c.result));
        std::snprintf(buf, sizeof buf, ", \"facesDone\": %d}", c.facesDone);
        j += buf;
    }
    j += r.calls.empty() ? "],\n" : "\n  ],\n";
    j += "  \"faces\": [";
    bool first = true;
    for (const FaceReport& f : r.faces) {
        if (!f.done) continue;
        std::snprintf(buf, sizeof buf,
                      "%s\n    {\"index\": %d, \"call\": %d, \"tag\": %u, \"faceRoll\": %d, "
                      "\"faceRect\": ",
                      first ? "" : ",", f.index, f.call, f.result.faceTag, f.faceRoll);
        j += buf;
        j += JsonRect(f.face.rect);
        j += ", \"scaleW\": " + JsonFloat(f.result.scaleW);
        j += ", \"scaleH\": " + JsonFloat(f.result.scaleH);
        j += ", \"rectExpand\": " + JsonRect(f.result.rectExpand);
        if (!f.png.empty()) j += ", \"png\": " + JsonString(f.png);
        if (!f.what.empty()) j += ", \"what\": " + JsonString(f.what);
        j += "}";
        first = false;
    }
    j += first ? "]\n" : "\n  ]\n";
    j += "}\n";
    return j;
}

}  // namespace tool
}  // namespace zu
