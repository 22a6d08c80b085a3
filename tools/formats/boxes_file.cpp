/*
 * Reads and writes face boxes as one JSON object per line, and reads plain list files. A line
 * reader with a fixed buffer supplies numbered lines; a shared loop skips blank ones, passes each
 * other line to one of two parsers and then to a check that may refuse it. The parsers differ in
 * what identifies a line, an image name or a frame number, and share the code for the remaining
 * fields. Reading stops at the first error, with the reason in *error.
 */
#include "formats/boxes_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

namespace zu {
namespace tool {

namespace {

using nlohmann::json;

// The library keeps unsigned and signed integers apart, so each is fetched in its own type before
// the range test; fetching a huge unsigned value as int64_t could wrap into range. 2147483647
// passes, 2147483648 does not, and 3.0 is refused as a floating-point number.
bool ToInt32(const json& v, int32_t* out) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT32_MAX)) return false;
        *out = static_cast<int32_t>(u);
        return true;
    }
    const int64_t s = v.get<int64_t>();
    if (s < INT32_MIN || s > INT32_MAX) return false;
    *out = static_cast<int32_t>(s);
    return true;
}

// Shared by LineFile and both parsers, so the limit is reported in the same words wherever it is
// hit.
const std::string kTooLong = "longer than " + std::to_string(kMaxBoxesLineBytes) + " bytes";

// A regular file read a line at a time: each line without its '\n' (and a '\r' before
// it), none longer than kMaxBoxesLineBytes.
class LineFile {
 public:
    // A failure is only stored in error_; the first Next() then returns false and the caller finds
    // the reason in error(). If fstat() fails, the descriptor is still open and the destructor
    // closes it.
    explicit LineFile(const std::string& path) : path_(path) {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0) {
            error_ = "cannot read '" + path + "': " + std::strerror(errno);
        } else if (!S_ISREG(st.st_mode)) {
            error_ = "'" + path + "' is not a regular file";
        }
    }
    ~LineFile() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor a second time.
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // The next line; false at the end of the file, or when error() says why not.
    bool Next(std::string* line) {
        line->clear();
        if (!error_.empty()) return false;
        // Tells an empty line from the end of the file: "a\n\nb" gives "a", "" and "b", and only
        // then false.
        bool any = false;
        for (;;) {
            // A line may span several buffers, so the loop refills and goes on appending. At the
            // end of the file it leaves with what it has, which returns a last line that lacks its
            // '\n'.
            if (at_ == end_ && !Fill()) {
                if (!error_.empty()) return false;
                break;
            }
            const char* from = buf_ + at_;
            const void* newline = std::memchr(from, '\n', end_ - at_);
            const size_t n = newline != nullptr ? static_cast<const char*>(newline) - from : end_ - at_;
            // Tested before appending, so the line in memory never outgrows the limit. A '\r'
            // still counts here. number_ is raised only for a line that is returned, hence the +
            // 1.
            if (line->size() + n > kMaxBoxesLineBytes) {
                error_ = path_ + ":" + std::to_string(number_ + 1) + ": " + kTooLong;
                return false;
            }
            line->append(from, n);
            any = true;
            at_ += n;
            if (newline != nullptr) {
                // Steps over the '\n'; otherwise the next call would find it again and return an
                // empty line.
                ++at_;
                break;
            }
        }
        if (!any) return false;
        ++number_;
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
    }
    size_t number() const { return number_; }  // of the last line read, from 1
    const std::string& error() const { return error_; }

 private:
    // More bytes; false at the end or on an error.
    bool Fill() {
        // Called only when the buffer is used up, as it overwrites buf_ from the start. A read
        // interrupted by a signal is repeated rather than reported.
        for (;;) {
            const ssize_t got = read(fd_, buf_, sizeof(buf_));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) error_ = "cannot read '" + path_ + "': " + std::strerror(errno);
            if (got <= 0) return false;
            at_ = 0;
            end_ = static_cast<size_t>(got);
            return true;
        }
    }

    std::string path_;
    int fd_ = -1;
    std::string error_;
    char buf_[1 << 16];
    size_t at_ = 0, end_ = 0;
    size_t number_ = 0;
};

// True for an empty string too, which lets ReadListFile look at line[0] right after this test.
bool Blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

// "frame" of a line: absent (-1 kept) or a whole number from 0.
bool ParseFrame(const json& j, PhotoBoxes* boxes, std::string* error) {
    auto frame = j.find("frame");
    if (frame == j.end() || frame->is_null()) return true;
    // The sign is tested only on signed values, because an unsigned one above INT64_MAX could turn
    // negative when fetched as int64_t; the second half refuses those by their unsigned value.
    if (!frame->is_number_integer() || (!frame->is_number_unsigned() && frame->get<int64_t>() < 0) ||
        (frame->is_number_unsigned() && frame->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
        *error = "\"frame\" is not a whole number from 0";
        return false;
    }
    boxes->frame = frame->get<int64_t>();
    return true;
}

// "roll" and "faces" of a line into *out.
bool ParseRollAndFaces(const json& j, PhotoBoxes* out, std::string* error) {
    PhotoBoxes& boxes = *out;
    auto roll = j.find("roll");
    if (roll != j.end() && !roll->is_null()) {
        // ToInt32 stores the number before its range is tested, so *out may hold a bad roll on
        // failure. Both callers pass a local object and drop it then.
        if (!ToInt32(*roll, &boxes.roll) || boxes.roll < 0 || boxes.roll > 3) {
            *error = "\"roll\" is not 0, 1, 2 or 3";
            return false;
        }
    }
    auto faces = j.find("faces");
    if (faces != j.end() && !faces->is_null()) {
        if (!faces->is_array()) {
            *error = "\"faces\" is not an array";
            return false;
        }
        for (size_t i = 0; i < faces->size(); ++i) {
            const json& f = (*faces)[i];
            Rect r{};
            // The array and size tests come first, since f[0] to f[3] may only be indexed when
            // they exist.
            if (!f.is_array() || f.size() != 4 || !ToInt32(f[0], &r.left) ||
                !ToInt32(f[1], &r.top) || !ToInt32(f[2], &r.right) || !ToInt32(f[3], &r.bottom)) {
                *error = "face " + std::to_string(i) +
                         " is not [left, top, right, bottom] of 32-bit integers";
                return false;
            }
            boxes.faces.push_back(r);
        }
    }
    return true;
}

// Every non-blank line of a boxes-like file through parse, each then through keep (which
// may refuse it with a reason); false and "FILE:LINE: reason" on the first bad line or
// when the file cannot be read.
template <typename Keep>
bool ReadBoxesLines(const std::string& path,
                    bool (*parse)(const std::string&, PhotoBoxes*, std::string*),
                    std::vector<PhotoBoxes>* out, std::string* error, Keep keep) {
    // Lines accepted before a bad one stay in *out, so a caller must not take its contents as
    // complete after false. Blank lines are skipped but still counted, which keeps the reported
    // numbers equal to those in the file.
    LineFile file(path);
    std::string line;
    while (file.Next(&line)) {
        if (Blank(line)) continue;
        PhotoBoxes boxes;
        std::string why;
        if (!parse(line, &boxes, &why) || !keep(boxes, file.number(), &why)) {
            *error = path + ":" + std::to_string(file.number()) + ": " + why;
            return false;
        }
        out->push_back(std::move(boxes));
    }
    *error = file.error();
    // The loop ends alike at the end of the file and on a read error; only the reader's text,
    // which already names the file, tells them apart.
    return error->empty();
}

}  // namespace

// A roll below 0 means unset and is left out, while "faces" is written even when empty. The frame
// is not written.
Json BoxesJson(const PhotoBoxes& boxes) {
    Json faces = Json::array();
    for (const Rect& r : boxes.faces) faces.push_back(EdgesArray(r));
    Json line = {{"image", boxes.image}};
    if (boxes.roll >= 0) line["roll"] = boxes.roll;
    line["faces"] = std::move(faces);
    return line;
}

bool ParseBoxesLine(const std::string& line, PhotoBoxes* out, std::string* error) {
    if (line.size() > kMaxBoxesLineBytes) {
        *error = kTooLong;
        return false;
    }
    // The false turns exceptions off: bad JSON comes back as a discarded value, tested next.
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) {
        *error = "not a JSON line";
        return false;
    }
    if (!j.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    auto image = j.find("image");
    // The type test must precede get_ref, which throws when the value is not a string.
    if (image == j.end() || !image->is_string() || image->get_ref<const std::string&>().empty()) {
        *error = "no \"image\" string";
        return false;
    }
    if (image->get_ref<const std::string&>().size() > kMaxImageNameBytes) {
        *error = "\"image\" is longer than " + std::to_string(kMaxImageNameBytes) +
                 " bytes, the longest path a photo can have";
        return false;
    }
    // Filled locally and moved out at the end, so *out is unchanged when a line is refused.
    PhotoBoxes boxes;
    boxes.image = image->get_ref<const std::string&>();
    if (!ParseFrame(j, &boxes, error) || !ParseRollAndFaces(j, &boxes, error)) return false;
    *out = std::move(boxes);
    return true;
}

bool ParseFrameBoxesLine(const std::string& line, PhotoBoxes* out, std::string* error) {
    if (line.size() > kMaxBoxesLineBytes) {
        *error = kTooLong;
        return false;
    }
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) {
        *error = "not a JSON line";
        return false;
    }
    if (!j.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    PhotoBoxes boxes;
    if (!ParseFrame(j, &boxes, error)) return false;
    // ParseFrame accepts a missing or null "frame" and leaves the negative default, so the number
    // is made compulsory here. An "image" in the line is ignored.
    if (boxes.frame < 0) {
        *error = "no \"frame\" number";
        return false;
    }
    if (!ParseRollAndFaces(j, &boxes, error)) return false;
    *out = std::move(boxes);
    return true;
}

bool ReadBoxesFile(const std::string& path, std::vector<PhotoBoxes>* out, std::string* error) {
    // Accepts every parsed line, so an image listed twice gives two entries.
    return ReadBoxesLines(path, ParseBoxesLine, out, error,
                          [](const PhotoBoxes&, size_t, std::string*) { return true; });
}

bool ReadFrameBoxesFile(const std::string& path, std::vector<PhotoBoxes>* out,
                        std::string* error) {
    std::map<int64_t, size_t> lineOf;  // frame -> its line number
    return ReadBoxesLines(path, ParseFrameBoxesLine, out, error,
                          [&lineOf](const PhotoBoxes& boxes, size_t n, std::string* why) {
                              const auto [at, fresh] = lineOf.emplace(boxes.frame, n);
                              if (!fresh) {
                                  *why = "frame " + std::to_string(boxes.frame) +
                                         " is listed before, on line " +
                                         std::to_string(at->second);
                              }
                              return fresh;
                          });
}

bool ReadListFile(const std::string& path, std::vector<std::string>* out, std::string* error) {
    LineFile file(path);
    std::string line;
    while (file.Next(&line)) {
        // '#' marks a comment only in the first column; after a space it belongs to the entry.
        // Entries keep their leading and trailing spaces.
        if (Blank(line) || line[0] == '#') continue;
        out->push_back(line);
    }
    *error = file.error();
    return error->empty();
}

}  // namespace tool
}  // namespace zu
