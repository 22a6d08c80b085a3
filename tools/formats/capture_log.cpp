#include "formats/capture_log.h"

#include <array>
#include <cctype>
#include <iterator>
#include <map>
#include <set>

#include "ZuFacePreprocessDiagnostics.h"

namespace zu {
namespace tool {

namespace {

// The whole lines, head included, as the library writes them.
constexpr char kFrameLine[] = ZU_FACEPP_LOG_HEAD("I") ZU_FACEPP_INPUT_DUMP_FRAME_FORMAT;
constexpr char kFaceLine[] = ZU_FACEPP_LOG_HEAD("I") ZU_FACEPP_INPUT_DUMP_FACE_FORMAT;
// What the head's first field (the operation) holds in both.
constexpr char kOperation[] = ZU_FACEPP_INPUT_DUMP_OPERATION;

// Fields of a line read back: operation, source line, prefix, then the numbers.
constexpr size_t kFrameFields = 10;  // ..., frameID, faceNum, width, height, strides, roll
constexpr size_t kFaceFields = 8;    // ..., face index, left, top, right, bottom
// The frame line's numbers by the names it gives them ("witdh" as the library spells it).
constexpr const char* kFrameNumbers[] = {"frameID",     "faceNum",      "witdh",   "height",
                                         "strideWidth", "strideHeight", "faceRoll"};

// The most digits read as one number: 20 hold every 64-bit value, a longer run is no
// number the library writes.
constexpr size_t kMaxDigits = 20;

struct Field {
    size_t at = 0, size = 0;  // its text in the line (a %s without the blanks of its width)
    int64_t number = 0;       // %d, %lld; clamped to int64_t
    bool fits = true;         // the number fits its conversion: int32_t, int64_t for %lld
};

std::string Text(const std::string& line, const Field& f) { return line.substr(f.at, f.size); }

int32_t Int32Of(const Field& f) {
    if (f.number < INT32_MIN) return INT32_MIN;
    if (f.number > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(f.number);
}

// A decimal number at *p as printf writes one: an optional '-' and 1 to 20 digits (no
// more are looked at). *field gets its place, its value and whether it fits.
bool ReadDecimal(const std::string& s, size_t* p, bool wide, Field* field) {
    size_t q = *p;
    const bool negative = q < s.size() && s[q] == '-';
    if (negative) ++q;
    const size_t digits = q;
    uint64_t v = 0;
    bool over = false;  // beyond 64 bits
    while (q < s.size() && q - digits <= kMaxDigits &&
           std::isdigit(static_cast<unsigned char>(s[q]))) {
        const uint64_t d = static_cast<uint64_t>(s[q] - '0');
        if (v > (UINT64_MAX - d) / 10) {
            over = true;
        } else {
            v = v * 10 + d;
        }
        ++q;
    }
    if (q == digits || q - digits > kMaxDigits) return false;
    const uint64_t most = (wide ? uint64_t{INT64_MAX} : uint64_t{INT32_MAX}) + (negative ? 1 : 0);
    field->fits = !over && v <= most;
    const uint64_t top = uint64_t{INT64_MAX} + (negative ? 1 : 0);
    const uint64_t magnitude = over || v > top ? top : v;
    field->number = !negative                        ? static_cast<int64_t>(magnitude)
                    : magnitude == uint64_t{1} << 63 ? INT64_MIN
                                                     : -static_cast<int64_t>(magnitude);
    field->at = *p;
    field->size = q - *p;
    *p = q;
    return true;
}

// A format of the library's lines taken apart once: where a line's candidates start (the
// literal head up to the first conversion, with the operation that conversion reads) and
// the literal piece after each %s.
struct LineFormat {
    LineFormat(const char* f, const char* op, size_t fields)
        : format(f), operation(op), count(fields) {
        for (const char* c = f; *c != '\0' && *c != '%'; ++c) lead += *c;
        lead += op;
        for (const char* c = f; *c != '\0'; ++c) {
            if (c[0] != '%') continue;
            if (c[1] == '%') {
                ++c;
                continue;
            }
            while (*c != '\0' && !std::isalpha(static_cast<unsigned char>(*c))) ++c;
            while (*c == 'l') ++c;
            if (*c != 's') continue;
            std::string piece;
            for (const char* n = c + 1; *n != '\0' && !(n[0] == '%' && n[1] != '%');) {
                piece += *n;
                n += n[0] == '%' ? 2 : 1;
            }
            pieces.push_back(piece);
        }
    }
    const char* format;
    std::string operation;
    size_t count;                     // of its fields
    std::string lead;
    std::vector<std::string> pieces;  // after each %s, in order ("" for one at the end)
};

// A line read against the library's formats, the inverse of what printf writes: every
// literal character must stand as it is; %d and %lld read a decimal number; %s reads up
// to the next literal piece of the format (or to the end); a left-justified width
// ("%-35s", "%-5d") also takes the blanks that pad the value to it. The format's first
// conversion is a %s that must read the operation (and blanks only). Any other
// conversion, and a %s followed directly by a conversion, match nothing.
//
// A format may start anywhere in the line (logcat's date, pid, tid, priority and tag
// columns stand before it): every place of its head with the operation
// ("[I] NotFirstFramePreProcess") is tried in turn, up to the first that reads to the end
// of the line. Such places do not overlap, and where a %s searches for the piece after it,
// the place found is remembered for the places further on, so that a line costs time in
// proportion to its length, however many heads it holds.
class LineReader {
 public:
    // The fields of the line in this format, or false.
    bool Match(const std::string& line, const LineFormat& format, std::vector<Field>* fields);

 private:
    bool MatchAt(size_t at, std::vector<Field>* fields);
    // The first place of the format's piece k at or after `from`, or npos.
    size_t Find(size_t k, size_t from);

    struct Search {
        bool done = false;
        size_t from = 0, found = 0;  // the last search: from where, and what it found
    };
    const std::string* line_ = nullptr;
    const LineFormat* format_ = nullptr;
    std::vector<Search> searches_;  // of one Match, by piece
};

bool LineReader::Match(const std::string& line, const LineFormat& format,
                       std::vector<Field>* fields) {
    line_ = &line;
    format_ = &format;
    searches_.assign(format.pieces.size(), Search());
    for (size_t at = line.find(format.lead); at != std::string::npos;
         at = line.find(format.lead, at + 1)) {
        if (MatchAt(at, fields) && fields->size() == format.count) return true;
    }
    return false;
}

size_t LineReader::Find(size_t k, size_t from) {
    Search& s = searches_[k];
    // Valid while `from` lies between the last search's start and what it found.
    if (!s.done || from < s.from || (s.found != std::string::npos && from > s.found)) {
        s.done = true;
        s.from = from;
        s.found = line_->find(format_->pieces[k], from);
    }
    return s.found;
}

bool LineReader::MatchAt(size_t at, std::vector<Field>* fields) {
    const std::string& text = *line_;
    fields->clear();
    size_t p = at;
    size_t strings = 0;  // the %s read so far
    for (const char* f = format_->format; *f != '\0';) {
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
        field.at = p;
        if (conversion == 'd') {
            if (!ReadDecimal(text, &p, wide, &field)) return false;
            while (p - field.at < width && p < text.size() && text[p] == ' ') ++p;
            if (p - field.at < width) return false;
        } else if (conversion == 's' && !wide) {
            const size_t k = strings++;
            if (format_->pieces[k].empty() && *f != '\0') return false;
            const size_t end = format_->pieces[k].empty() ? text.size() : Find(k, p);
            if (end == std::string::npos || end - p < width) return false;
            size_t valueEnd = end;
            if (fields->empty()) {
                // The operation, then blanks only: the blanks after one place's operation
                // are looked at by that place alone.
                const std::string& op = format_->operation;
                if (end - p < op.size() || text.compare(p, op.size(), op) != 0) return false;
                for (size_t q = p + op.size(); q < end; ++q) {
                    if (text[q] != ' ') return false;
                }
                valueEnd = p + op.size();
            } else if (width > 0) {
                while (valueEnd > p && text[valueEnd - 1] == ' ') --valueEnd;
            }
            field.size = valueEnd - p;
            p = end;
        } else {
            return false;
        }
        fields->push_back(field);
    }
    return p == text.size();
}

// Frames that wait for face lines: by prefix, then by the index of the face they wait for
// (the number of faces they hold); the latest frame is the last of its set.
using WaitingFrames = std::map<std::string, std::array<std::set<size_t>, ZU_FACEPP_MAX_FACES>>;

CapturedFrame FrameOf(const std::string& line, size_t lineNo, const std::vector<Field>& v) {
    CapturedFrame frame;
    frame.line = lineNo;
    frame.prefix = Text(line, v[2]);
    frame.frameId = v[3].number;
    frame.faceNum = Int32Of(v[4]);
    frame.width = Int32Of(v[5]);
    frame.height = Int32Of(v[6]);
    frame.strideWidth = Int32Of(v[7]);
    frame.strideHeight = Int32Of(v[8]);
    frame.faceRoll = Int32Of(v[9]);
    for (size_t k = 3; k < kFrameFields; ++k) {
        if (!v[k].fits) {
            frame.problem = std::string(kFrameNumbers[k - 3]) + " " + Text(line, v[k]) +
                            " does not fit " + (k == 3 ? "64" : "32") + " bits";
            frame.readable = k != 3;
            return frame;
        }
    }
    if (frame.faceNum > ZU_FACEPP_MAX_FACES) {
        frame.problem = "faceNum " + std::to_string(frame.faceNum) + " is above " +
                        std::to_string(ZU_FACEPP_MAX_FACES) +
                        ": the library refuses such a call before it logs it";
    }
    return frame;
}

// A face line to the latest frame of its prefix that waits for its index.
void AddFace(const std::string& line, size_t lineNo, const std::vector<Field>& v,
             std::vector<CapturedFrame>* frames, WaitingFrames* waiting) {
    if (v[3].number < 0 || v[3].number >= ZU_FACEPP_MAX_FACES) return;
    const auto byIndex = waiting->find(Text(line, v[2]));
    if (byIndex == waiting->end()) return;
    const size_t index = static_cast<size_t>(v[3].number);
    std::set<size_t>& candidates = byIndex->second[index];
    if (candidates.empty()) return;
    const size_t k = *candidates.rbegin();
    candidates.erase(std::prev(candidates.end()));
    CapturedFrame& f = (*frames)[k];
    f.faces.push_back(Rect{Int32Of(v[4]), Int32Of(v[5]), Int32Of(v[6]), Int32Of(v[7])});
    for (size_t i = 4; i < kFaceFields && f.problem.empty(); ++i) {
        if (!v[i].fits) {
            f.problem = "face " + std::to_string(index) + " (log line " + std::to_string(lineNo) +
                        "): faceRect value " + Text(line, v[i]) + " does not fit 32 bits";
        }
    }
    if (f.faces.size() < f.ExpectedFaces()) byIndex->second[index + 1].insert(k);
}

}  // namespace

size_t CapturedFrame::ExpectedFaces() const {
    if (faceNum < 1) return 0;
    return static_cast<size_t>(faceNum < ZU_FACEPP_MAX_FACES ? faceNum : ZU_FACEPP_MAX_FACES);
}

std::string CapturedFrame::RawDumpName() const {
    return prefix + "facePreprocessIn_frameID_" + std::to_string(frameId) + ".yuv";
}

uint64_t CapturedFrame::RawDumpNeeds() const {
    // Both below 2^31: the product is below 2^62, three times it below 2^64.
    const uint64_t sw = strideWidth > 0 ? static_cast<uint64_t>(strideWidth) : 0;
    const uint64_t sh = strideHeight > 0 ? static_cast<uint64_t>(strideHeight) : 0;
    return sw * sh * 3 / 2;
}

std::vector<CapturedFrame> ParseCaptureLog(const std::string& text) {
    static const LineFormat frameLine(kFrameLine, kOperation, kFrameFields);
    static const LineFormat faceLine(kFaceLine, kOperation, kFaceFields);
    std::vector<CapturedFrame> frames;
    WaitingFrames waiting;
    LineReader reader;
    std::vector<Field> v;
    std::string line;
    size_t lineNo = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        line.assign(text, start, end - start);
        start = end + 1;
        ++lineNo;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();

        if (reader.Match(line, frameLine, &v)) {
            frames.push_back(FrameOf(line, lineNo, v));
            if (frames.back().ExpectedFaces() > 0) {
                waiting[frames.back().prefix][0].insert(frames.size() - 1);
            }
        } else if (reader.Match(line, faceLine, &v)) {
            AddFace(line, lineNo, v, &frames, &waiting);
        } else if (line.find(ZU_FACEPP_INPUT_DUMP_FRAME_HEAD) != std::string::npos) {
            CapturedFrame damaged;
            damaged.line = lineNo;
            damaged.readable = false;
            damaged.problem = "the line holds \"" ZU_FACEPP_INPUT_DUMP_FRAME_HEAD
                              "\" but is no frame line of " ZU_FACEPP_INPUT_DUMP_OPERATION
                              " as the library writes it: a field is missing, no number, "
                              "or out of place";
            frames.push_back(damaged);
        }
    }
    return frames;
}

}  // namespace tool
}  // namespace zu
