#include "dataset/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "common/files.h"
#include "common/json.h"
#include "dataset/face_names.h"
#include "session/facepp_session.h"

namespace zu {
namespace tool {

namespace {

using nlohmann::json;

struct Line {
    json j;
    size_t start;  // offset of the line in the file
};

bool ReadAll(int fd, std::string* text) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text->append(buf, static_cast<size_t>(n));
    }
}

// The complete lines of text[0, end), each a JSON object with a string "image".
bool ParseLines(const std::string& text, size_t end, const std::string& path,
                std::vector<Line>* lines, std::string* error) {
    size_t lineNo = 0;
    for (size_t pos = 0; pos < end;) {
        const size_t nl = text.find('\n', pos);
        ++lineNo;
        json j = json::parse(text.substr(pos, nl - pos), nullptr, false);
        auto image = j.is_object() ? j.find("image") : j.end();
        if (j.is_discarded() || !j.is_object() || image == j.end() || !image->is_string()) {
            *error =
                path + ":" + std::to_string(lineNo) + ": not a manifest line of zu-facepp batch";
            return false;
        }
        lines->push_back({std::move(j), pos});
        pos = nl + 1;
    }
    return true;
}

// A photo's lines go out in one write(), and the kernel cuts a write short only when a
// fatal signal meets it between two pages: a torn last line means the last photo's write
// was cut, and the complete lines before it may be only part of that photo. Its lines are
// dropped and the photo done again (which gives the same lines and bytes). (A cut that
// happens to fall on a line end cannot be seen; it needs a kill during the few
// microseconds of a write that spans a page boundary, at a line end.) Returns the length
// of the file to keep.
// A clip's frame is written in one write() as a photo is: its lines are the unit.
size_t DropTornPhoto(std::vector<Line>* lines, size_t keep) {
    if (lines->empty()) return keep;
    auto unit = [](const json& j) {
        const auto frame = j.find("frame");
        return std::make_pair(j["image"].get<std::string>(),
                              frame != j.end() && frame->is_number_integer() ? frame->get<int64_t>() : -1);
    };
    const auto last = unit(lines->back().j);
    size_t first = lines->size();
    while (first > 0 && unit((*lines)[first - 1].j) == last) --first;
    keep = (*lines)[first].start;
    lines->resize(first);
    return keep;
}

// What the lines list, into *m; false when the faces.npy rows are not 0, 1, 2, ...
bool Collect(const std::vector<Line>& lines, const std::string& path, Manifest* m,
             std::string* error) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const json& j = lines[i].j;
        const std::string image = j["image"].get<std::string>();
        const auto frame = j.find("frame");
        if (frame != j.end() && frame->is_number_integer()) {
            Manifest::FrameRecord& r = m->frames[image][frame->get<int64_t>()];
            if (j.contains("error")) {
                const auto kind = j.find("error"), message = j.find("message");
                r.kind = kind->is_string() ? kind->get<std::string>() : std::string();
                r.message = message != j.end() && message->is_string() ? message->get<std::string>()
                                                                       : std::string();
            } else if (j.contains("face")) {
                ++r.faces;
            }
        } else {
            m->done.insert(image);
        }
        if (frame == j.end() && j.contains("error")) {
            const json& kind = j["error"];
            const auto message = j.find("message");
            m->failed[image] = {kind.is_string() ? kind.get<std::string>() : std::string(),
                                message != j.end() && message->is_string()
                                    ? message->get<std::string>()
                                    : std::string()};
        } else if (frame == j.end() && j.contains("face")) {
            ++m->faces[image];
        }
        if (j.contains("file") && j["file"].is_string()) {
            m->pngFaces = true;
            const std::string name = NameOfFaceFile(j["file"].get<std::string>());
            if (!name.empty()) m->names.emplace_back(image, name);
        }
        if (j.contains("row")) {
            m->npyFaces = true;
            if (!j["row"].is_number_unsigned() || j["row"].get<uint64_t>() != m->rows) {
                *error = path + ": the face rows are not 0, 1, 2, ... in order (line " +
                         std::to_string(i + 1) + ")";
                return false;
            }
            ++m->rows;
        }
    }
    return true;
}

}  // namespace

std::string ManifestKey(const std::string& image) { return Utf8Text(image); }

bool LoadManifest(const std::string& path, Manifest* m, std::string* error) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        *error = SysError("cannot read", path);
        return false;
    }
    std::string text;
    if (!ReadAll(fd, &text)) {
        *error = SysError("cannot read", path);
        close(fd);
        return false;
    }
    size_t keep = text.rfind('\n');
    keep = keep == std::string::npos ? 0 : keep + 1;
    std::vector<Line> lines;
    if (!ParseLines(text, keep, path, &lines, error)) {
        close(fd);
        return false;
    }
    if (keep < text.size()) keep = DropTornPhoto(&lines, keep);
    if (keep < text.size() && ftruncate(fd, static_cast<off_t>(keep)) != 0) {
        *error = SysError("cannot repair", path);
        close(fd);
        return false;
    }
    close(fd);
    return Collect(lines, path, m, error);
}

void RemoveStrayTemporaries(const std::string& facesDir) {
    DIR* d = opendir(facesDir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 5 && n[0] == '.' && n.compare(n.size() - 4, 4, ".tmp") == 0) {
            unlink((WithSlash(facesDir) + n).c_str());
        }
    }
    closedir(d);
}

std::string ManifestLines(const std::string& image, const PhotoOut& p, uint64_t firstRow,
                          bool npy, int64_t frame) {
    std::string text;
    uint64_t row = firstRow;
    auto head = [&]() {
        Json line = {{"image", image}};
        if (frame >= 0) line["frame"] = frame;
        return line;
    };
    for (size_t i = 0; i < p.faces.size(); ++i) {
        const FaceOut& f = p.faces[i];
        Json line = head();
        line.update(Json{{"face", i},
                     {"roll", p.roll},
                     {"faceRect", EdgesArray(f.rect)},
                     {"rectExpand", EdgesArray(f.record.rectExpand)},
                     {"scaleW", f.record.scaleW},
                     {"scaleH", f.record.scaleH}});
        if (npy) {
            line["row"] = row++;
        } else {
            line["file"] = f.file;
        }
        text += JsonLine(line) + "\n";
    }
    if (!p.failure.empty()) {
        Json line = head();
        line["error"] = p.failure;
        line["message"] = p.message;
        if (p.failure == "library") {
            line["result"] = p.result;
            line["meaning"] = FrameResultMeaning(p.result);
        }
        text += JsonLine(line) + "\n";
    }
    return text;
}

}  // namespace tool
}  // namespace zu
