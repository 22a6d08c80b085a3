#include "dataset/face_names.h"

#include <map>
#include <set>

#include "common/json.h"
#include "dataset/manifest_reader.h"

namespace zu {
namespace tool {

namespace {

// The photo's file name without its last extension ("photo" when nothing is left).
std::string StemOf(const std::string& image) {
    const size_t slash = image.rfind('/');
    std::string base = image.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base.empty() ? "photo" : base;
}

}  // namespace

std::vector<std::string> FaceFileNames(
    const std::vector<std::string>& images,
    const std::vector<std::pair<std::string, std::string>>& taken) {
    std::set<std::string> used;
    std::map<std::string, std::string> known;
    for (const auto& t : taken) {
        used.insert(t.second);
        known.emplace(t.first, t.second);
    }
    std::map<std::string, int> occurrences;
    std::vector<std::string> names;
    names.reserve(images.size());
    for (const std::string& image : images) {
        // The stem as the manifest can hold it (bytes that are no UTF-8 replaced), so that
        // the "file" of a line names the file on disk.
        const std::string stem = StemOf(Utf8Text(image));
        int k = ++occurrences[stem];
        auto it = known.find(ManifestKey(image));
        if (it != known.end()) {
            names.push_back(it->second);
            continue;
        }
        // The k-th photo of a stem is <stem>~<k>; should that be taken (a photo whose own
        // name looks so, or one of an earlier run over another list), the next free k.
        std::string name = k == 1 ? stem : stem + "~" + std::to_string(k);
        while (used.count(name) != 0) name = stem + "~" + std::to_string(++k);
        used.insert(name);
        names.push_back(name);
    }
    return names;
}

std::string FaceFileOf(const std::string& name, size_t i) {
    return "faces/" + name + "_" + std::to_string(i) + ".png";
}

std::string NameOfFaceFile(const std::string& file) {
    const std::string head = "faces/", tail = ".png";
    if (file.size() <= head.size() + tail.size() || file.compare(0, head.size(), head) != 0 ||
        file.compare(file.size() - tail.size(), tail.size(), tail) != 0) {
        return "";
    }
    std::string stem = file.substr(head.size(), file.size() - head.size() - tail.size());
    // A clip's faces lie in a folder of its name: faces/<name>/<frame>_<i>.png.
    if (const size_t slash = stem.find('/'); slash != std::string::npos) {
        const std::string rest = stem.substr(slash + 1);
        const size_t us = rest.find('_');
        if (slash == 0 || us == std::string::npos || us == 0 || us + 1 == rest.size() ||
            rest.find_first_not_of("0123456789") != us ||
            rest.find_first_not_of("0123456789", us + 1) != std::string::npos) {
            return "";
        }
        return stem.substr(0, slash);
    }
    const size_t us = stem.rfind('_');
    if (us == std::string::npos || us + 1 == stem.size() ||
        stem.find_first_not_of("0123456789", us + 1) != std::string::npos) {
        return "";
    }
    return stem.substr(0, us);
}

}  // namespace tool
}  // namespace zu
