#include "formats/boxes_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

namespace zu {
namespace tool {

namespace {

using nlohmann::json;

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

// Lines of a text file without their '\n' (and a '\r' before it); false with errno's
// reason when the file cannot be read.
bool ReadLines(const std::string& path, std::vector<std::string>* lines, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(line);
    }
    if (in.bad()) {
        *error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

bool Blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

// "frame" of a line: absent (-1 kept) or a whole number from 0.
bool ParseFrame(const json& j, PhotoBoxes* boxes, std::string* error) {
    auto frame = j.find("frame");
    if (frame == j.end() || frame->is_null()) return true;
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

}  // namespace

Json BoxesJson(const PhotoBoxes& boxes) {
    Json faces = Json::array();
    for (const Rect& r : boxes.faces) faces.push_back(EdgesArray(r));
    Json line = {{"image", boxes.image}};
    if (boxes.roll >= 0) line["roll"] = boxes.roll;
    line["faces"] = std::move(faces);
    return line;
}

bool ParseBoxesLine(const std::string& line, PhotoBoxes* out, std::string* error) {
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
    if (image == j.end() || !image->is_string() || image->get<std::string>().empty()) {
        *error = "no \"image\" string";
        return false;
    }
    PhotoBoxes boxes;
    boxes.image = image->get<std::string>();
    if (!ParseFrame(j, &boxes, error) || !ParseRollAndFaces(j, &boxes, error)) return false;
    *out = std::move(boxes);
    return true;
}

bool ParseFrameBoxesLine(const std::string& line, PhotoBoxes* out, std::string* error) {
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
    if (boxes.frame < 0) {
        *error = "no \"frame\" number";
        return false;
    }
    if (!ParseRollAndFaces(j, &boxes, error)) return false;
    *out = std::move(boxes);
    return true;
}

bool ReadBoxesFile(const std::string& path, std::vector<PhotoBoxes>* out, std::string* error) {
    std::vector<std::string> lines;
    if (!ReadLines(path, &lines, error)) return false;
    for (size_t n = 0; n < lines.size(); ++n) {
        if (Blank(lines[n])) continue;
        PhotoBoxes boxes;
        std::string why;
        if (!ParseBoxesLine(lines[n], &boxes, &why)) {
            *error = path + ":" + std::to_string(n + 1) + ": " + why;
            return false;
        }
        out->push_back(std::move(boxes));
    }
    return true;
}

bool ReadFrameBoxesFile(const std::string& path, std::vector<PhotoBoxes>* out,
                        std::string* error) {
    std::vector<std::string> lines;
    if (!ReadLines(path, &lines, error)) return false;
    std::map<int64_t, size_t> lineOf;  // frame -> its line number
    for (size_t n = 0; n < lines.size(); ++n) {
        if (Blank(lines[n])) continue;
        PhotoBoxes boxes;
        std::string why;
        if (!ParseFrameBoxesLine(lines[n], &boxes, &why)) {
            *error = path + ":" + std::to_string(n + 1) + ": " + why;
            return false;
        }
        const auto [at, fresh] = lineOf.emplace(boxes.frame, n + 1);
        if (!fresh) {
            *error = path + ":" + std::to_string(n + 1) + ": frame " + std::to_string(boxes.frame) +
                     " is listed before, on line " + std::to_string(at->second);
            return false;
        }
        out->push_back(std::move(boxes));
    }
    return true;
}

bool ReadListFile(const std::string& path, std::vector<std::string>* out, std::string* error) {
    std::vector<std::string> lines;
    if (!ReadLines(path, &lines, error)) return false;
    for (const std::string& l : lines) {
        if (Blank(l) || l[0] == '#') continue;
        out->push_back(l);
    }
    return true;
}

}  // namespace tool
}  // namespace zu
