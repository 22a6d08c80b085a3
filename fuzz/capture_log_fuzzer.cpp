// The capture-log reader of zu-facepp replay (ParseCaptureLog) on any text, with the raw
// dump's name and size that replay derives from each frame.
//
// Input: the log's text.
// Checks: no crash, overflow or undefined behaviour; frames in line order, one a line; no
// frame holds more faces than it expects (at most ten); a frame line with a field beyond
// its type or faceNum above ten carries its problem; and every sound frame, written again
// with the library's own line formats (ZuFacePreprocessDiagnostics.h) followed by its
// faces, reads back as the same frame. Left out of that: prefixes holding a NUL (printf
// ends the text there) or a face line's head (the reader ends a face line's prefix at its
// head, so no face line ever finds such a frame).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ZuFacePreprocessDiagnostics.h"
#include "formats/capture_log.h"
#include "fuzz_support.h"

namespace {

using zu::tool::CapturedFrame;

__attribute__((format(printf, 1, 2))) std::string Printed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    FUZZ_CHECK(n >= 0);
    std::vector<char> text(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    return std::string(text.data(), static_cast<size_t>(n));
}

// The lines the library writes for the frame: the head with the operation and a source
// line, the frame line, one line per face held.
std::string LinesOf(const CapturedFrame& f) {
    const char* op = ZU_FACEPP_INPUT_DUMP_OPERATION;
    std::string text = Printed(ZU_FACEPP_LOG_HEAD("I") ZU_FACEPP_INPUT_DUMP_FRAME_FORMAT "\n",
                               op, 55, f.prefix.c_str(), static_cast<long long>(f.frameId),
                               f.faceNum, f.width, f.height, f.strideWidth, f.strideHeight,
                               f.faceRoll);
    for (size_t i = 0; i < f.faces.size(); ++i) {
        const Rect& r = f.faces[i];
        text += "I/FacePreProcess: " +
                Printed(ZU_FACEPP_LOG_HEAD("I") ZU_FACEPP_INPUT_DUMP_FACE_FORMAT "\n", op, 61,
                        f.prefix.c_str(), static_cast<int>(i), r.left, r.top, r.right, r.bottom);
    }
    return text;
}

bool SameFrame(const CapturedFrame& a, const CapturedFrame& b) {
    if (a.faces.size() != b.faces.size()) return false;
    for (size_t i = 0; i < a.faces.size(); ++i) {
        const Rect& x = a.faces[i];
        const Rect& y = b.faces[i];
        if (x.left != y.left || x.top != y.top || x.right != y.right || x.bottom != y.bottom) {
            return false;
        }
    }
    return a.readable == b.readable && a.problem == b.problem && a.prefix == b.prefix &&
           a.frameId == b.frameId && a.faceNum == b.faceNum && a.width == b.width &&
           a.height == b.height && a.strideWidth == b.strideWidth &&
           a.strideHeight == b.strideHeight && a.faceRoll == b.faceRoll;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<CapturedFrame> frames = zu::tool::ParseCaptureLog(text);

    std::vector<const CapturedFrame*> sound;
    std::string again;
    size_t lastLine = 0;
    for (const CapturedFrame& f : frames) {
        FUZZ_CHECK(f.line > lastLine);
        lastLine = f.line;
        FUZZ_CHECK(f.faces.size() <= f.ExpectedFaces());
        FUZZ_CHECK(f.ExpectedFaces() <= ZU_FACEPP_MAX_FACES);
        FUZZ_CHECK(f.readable || !f.problem.empty());
        FUZZ_CHECK(f.faceNum <= ZU_FACEPP_MAX_FACES || !f.problem.empty());
        FUZZ_CHECK(f.RawDumpNeeds() <= uint64_t{1} << 63);
        const std::string name = f.RawDumpName();
        FUZZ_CHECK(name.size() > f.prefix.size());
        if (!f.problem.empty() || f.prefix.find('\0') != std::string::npos ||
            f.prefix.find(ZU_FACEPP_INPUT_DUMP_FACE_HEAD) != std::string::npos) {
            continue;
        }
        sound.push_back(&f);
        again += LinesOf(f);
    }
    const std::vector<CapturedFrame> reread = zu::tool::ParseCaptureLog(again);
    FUZZ_CHECK(reread.size() == sound.size());
    for (size_t k = 0; k < sound.size(); ++k) FUZZ_CHECK(SameFrame(*sound[k], reread[k]));
    return 0;
}
