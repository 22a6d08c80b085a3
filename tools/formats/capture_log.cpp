#include "formats/capture_log.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "ZuFacePreprocessDiagnostics.h"

namespace zu {
namespace tool {

namespace {

// The whole lines, head included, as the library writes them.
constexpr char kFrameLine[] = ZU_FACEPP_LOG_HEAD("I") ZU_FACEPP_INPUT_DUMP_FRAME_FORMAT;
constexpr char kFaceLine[] = ZU_FACEPP_LOG_HEAD("I") ZU_FACEPP_INPUT_DUMP_FACE_FORMAT;

// Fields of a line read back: operation, source line, prefix, then the numbers.
constexpr size_t kFrameFields = 10;  // ..., frameID, faceNum, width, height, strides, roll
constexpr size_t kFaceFields = 8;    // ..., face index, left, top, right, bottom

struct Field {
    std::string text;    // %s
    int64_t number = 0;  // %d, %lld
};

// A decimal number at *p as printf writes one, fitting int64_t (or int32_t unless wide).
bool ReadDecimal(const std::string& s, size_t* p, bool wide, int64_t* v) {
    size_t q = *p;
    if (q < s.size() && s[q] == '-') ++q;
    const size_t digits = q;
    while (q < s.size() && std::isdigit(static_cast<unsigned char>(s[q]))) ++q;
    if (q == digits || q - digits > 19) return false;
    errno = 0;
    const long long x = std::strtoll(s.c_str() + *p, nullptr, 10);
    if (errno != 0) return false;
    if (!wide && (x < INT32_MIN || x > INT32_MAX)) return false;
    *v = static_cast<int64_t>(x);
    *p = q;
    return true;
}

// Reads text from `at` to its end against a printf format, the inverse of what printf
// writes: every literal character must stand as it is; %d and %lld read a decimal number;
// %s reads up to the next literal piece of the format (or to the end); a left-justified
// width ("%-35s", "%-5d") also takes the blanks that pad the value to it, and a %s loses
// them. Any other conversion, and a %s followed directly by a conversion, match nothing.
bool MatchFormat(const char* format, const std::string& text, size_t at,
                 std::vector<Field>* fields) {
    fields->clear();
    size_t p = at;
    for (const char* f = format; *f != '\0';) {
        if (f[0] != '%' || f[1] == '%') {
            if (p >= text.size() || text[p] != *f) return false;
            ++p;
            f += f[0] == '%' ? 2 : 1;
            continue;
        }
        ++f;
        const bool left = *f == '-';
        if (left) ++f;
        size_t width = 0;
        while (std::isdigit(static_cast<unsigned char>(*f))) width = width * 10 + (*f++ - '0');
        const bool wide = f[0] == 'l' && f[1] == 'l';
        if (wide) f += 2;
        const char conversion = *f++;
        if (width > 0 && !left) return false;

        Field field;
        const size_t start = p;
        if (conversion == 'd') {
            if (!ReadDecimal(text, &p, wide, &field.number)) return false;
            while (p - start < width && p < text.size() && text[p] == ' ') ++p;
            if (p - start < width) return false;
        } else if (conversion == 's' && !wide) {
            std::string literal;
            for (const char* n = f; *n != '\0' && !(n[0] == '%' && n[1] != '%');) {
                literal += *n;
                n += n[0] == '%' ? 2 : 1;
            }
            if (literal.empty() && *f != '\0') return false;
            const size_t end = literal.empty() ? text.size() : text.find(literal, p);
            if (end == std::string::npos || end - start < width) return false;
            p = end;
            field.text = text.substr(start, p - start);
            if (width > 0) {
                while (!field.text.empty() && field.text.back() == ' ') field.text.pop_back();
            }
        } else {
            return false;
        }
        fields->push_back(field);
    }
    return p == text.size();
}

// The fields of a line of the driver in this format, wherever in the line (logcat's date,
// pid, tid, priority and tag columns stand before it), or false.
bool MatchDriverLine(const std::string& line, const char* format, size_t count,
                     std::vector<Field>* fields) {
    std::string lead;
    for (const char* f = format; *f != '\0' && *f != '%'; ++f) lead += *f;
    for (size_t at = line.find(lead); at != std::string::npos; at = line.find(lead, at + 1)) {
        if (MatchFormat(format, line, at, fields) && fields->size() == count &&
            (*fields)[0].text == ZU_FACEPP_INPUT_DUMP_OPERATION) {
            return true;
        }
    }
    return false;
}

int32_t Int32Of(const Field& f) { return static_cast<int32_t>(f.number); }

}  // namespace

size_t CapturedFrame::ExpectedFaces() const {
    if (faceNum < 1) return 0;
    return static_cast<size_t>(faceNum < ZU_FACEPP_MAX_FACES ? faceNum : ZU_FACEPP_MAX_FACES);
}

std::vector<CapturedFrame> ParseCaptureLog(const std::string& text) {
    std::vector<CapturedFrame> frames;
    std::vector<Field> v;
    size_t lineNo = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();

        if (MatchDriverLine(line, kFrameLine, kFrameFields, &v)) {
            CapturedFrame frame;
            frame.line = lineNo;
            frame.prefix = v[2].text;
            frame.frameId = v[3].number;
            frame.faceNum = Int32Of(v[4]);
            frame.width = Int32Of(v[5]);
            frame.height = Int32Of(v[6]);
            frame.strideWidth = Int32Of(v[7]);
            frame.strideHeight = Int32Of(v[8]);
            frame.faceRoll = Int32Of(v[9]);
            frames.push_back(frame);
            continue;
        }
        if (!MatchDriverLine(line, kFaceLine, kFaceFields, &v) || v[3].number < 0) continue;
        const std::string& prefix = v[2].text;
        const size_t index = static_cast<size_t>(v[3].number);
        const Rect rect{Int32Of(v[4]), Int32Of(v[5]), Int32Of(v[6]), Int32Of(v[7])};
        for (size_t i = frames.size(); i-- > 0;) {
            CapturedFrame& f = frames[i];
            if (f.prefix == prefix && f.faces.size() == index &&
                f.faces.size() < f.ExpectedFaces()) {
                f.faces.push_back(rect);
                break;
            }
        }
    }
    return frames;
}

}  // namespace tool
}  // namespace zu
