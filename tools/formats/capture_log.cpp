#include "formats/capture_log.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace zu {
namespace tool {

namespace {

constexpr char kDriver[] = "NotFirstFramePreProcess";
constexpr char kMarker[] = "Facepreprocess Input Dump,";

// The message body of one of the driver's "[I]" lines, or false.
bool DriverInfoBody(const std::string& line, std::string* body) {
    for (size_t at = line.find("[I] "); at != std::string::npos; at = line.find("[I] ", at + 1)) {
        size_t p = at + 4;
        const size_t sep = line.find(" : ", p);
        if (sep == std::string::npos) return false;
        size_t end = sep;
        while (end > p && line[end - 1] == ' ') --end;
        if (line.compare(p, end - p, kDriver) != 0) continue;
        p = sep + 3;
        const size_t digits = p;
        while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p]))) ++p;
        if (p == digits || p >= line.size() || line[p] != ' ') continue;
        while (p < line.size() && line[p] == ' ') ++p;
        *body = line.substr(p);
        return true;
    }
    return false;
}

// Reads a text piece by piece: literal texts and decimal integers that must fit their
// targets.
class Scanner {
 public:
    explicit Scanner(const std::string& text) : s_(text) {}
    bool Literal(const char* lit) {
        const std::string l = lit;
        if (s_.compare(p_, l.size(), l) != 0) return false;
        p_ += l.size();
        return true;
    }
    bool Int64(int64_t* v) {
        size_t q = p_;
        if (q < s_.size() && s_[q] == '-') ++q;
        const size_t digits = q;
        while (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) ++q;
        if (q == digits || q - digits > 19) return false;
        errno = 0;
        const long long x = std::strtoll(s_.c_str() + p_, nullptr, 10);
        if (errno != 0) return false;
        *v = static_cast<int64_t>(x);
        p_ = q;
        return true;
    }
    bool Int32(int32_t* v) {
        int64_t x = 0;
        if (!Int64(&x) || x < INT32_MIN || x > INT32_MAX) return false;
        *v = static_cast<int32_t>(x);
        return true;
    }
    bool AtEnd() const { return p_ == s_.size(); }

 private:
    const std::string& s_;
    size_t p_ = 0;
};

bool ParseFrame(const std::string& rest, CapturedFrame* f) {
    Scanner s(rest);
    return s.Literal("frameID:") && s.Int64(&f->frameId) && s.Literal(", faceNum:") &&
           s.Int32(&f->faceNum) && s.Literal(", witdh:") && s.Int32(&f->width) &&
           s.Literal(", height:") && s.Int32(&f->height) && s.Literal(", strideWidth:") &&
           s.Int32(&f->strideWidth) && s.Literal(", strideHeight:") &&
           s.Int32(&f->strideHeight) && s.Literal(", faceRoll:") && s.Int32(&f->faceRoll) &&
           s.AtEnd();
}

bool ParseFace(const std::string& rest, int32_t* index, Rect* r) {
    Scanner s(rest);
    return s.Literal("faceId:") && s.Int32(index) && s.Literal(", faceRect:(") &&
           s.Int32(&r->left) && s.Literal(",") && s.Int32(&r->top) && s.Literal(",") &&
           s.Int32(&r->right) && s.Literal(",") && s.Int32(&r->bottom) && s.Literal(")") &&
           s.AtEnd();
}

}  // namespace

size_t CapturedFrame::ExpectedFaces() const {
    if (faceNum < 1) return 0;
    return static_cast<size_t>(faceNum < ZU_FACEPP_MAX_FACES ? faceNum : ZU_FACEPP_MAX_FACES);
}

std::vector<CapturedFrame> ParseCaptureLog(const std::string& text) {
    std::vector<CapturedFrame> frames;
    size_t lineNo = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();

        std::string body;
        if (!DriverInfoBody(line, &body)) continue;
        const size_t marker = body.find(kMarker);
        if (marker == std::string::npos) continue;
        const std::string prefix = body.substr(0, marker);
        const std::string rest = body.substr(marker + sizeof(kMarker) - 1);

        CapturedFrame frame;
        if (ParseFrame(rest, &frame)) {
            frame.line = lineNo;
            frame.prefix = prefix;
            frames.push_back(frame);
            continue;
        }
        int32_t index = -1;
        Rect rect{};
        if (!ParseFace(rest, &index, &rect) || index < 0) continue;
        for (size_t i = frames.size(); i-- > 0;) {
            CapturedFrame& f = frames[i];
            if (f.prefix == prefix && f.faces.size() == static_cast<size_t>(index) &&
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
