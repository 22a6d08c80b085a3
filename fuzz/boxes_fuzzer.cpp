// The boxes reader of zu-facepp batch --boxes (ReadBoxesFile, ParseBoxesLine) and the
// photo-list reader of --list (ReadListFile) on any file.
//
// Input: the file's bytes.
// Checks: no crash, overflow or unbounded use of memory; the file reader gives the lines
// the line parser gives, or a reason naming the file; every line read, written again as
// detect writes boxes lines (BoxesJson, JsonLine), parses to the same boxes; no "image"
// longer than the limit and no faces outside 32 bits get through.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "formats/boxes_file.h"
#include "fuzz_support.h"

namespace {

using zu::tool::PhotoBoxes;

bool Same(const PhotoBoxes& a, const PhotoBoxes& b) {
    if (a.image != b.image || a.roll != b.roll || a.faces.size() != b.faces.size()) return false;
    for (size_t i = 0; i < a.faces.size(); ++i) {
        const Rect& x = a.faces[i];
        const Rect& y = b.faces[i];
        if (x.left != y.left || x.top != y.top || x.right != y.right || x.bottom != y.bottom) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = zufuzz::InputFile::Get().Hold(data, size);
    std::vector<PhotoBoxes> boxes;
    std::string error;
    const bool read = zu::tool::ReadBoxesFile(path, &boxes, &error);
    FUZZ_CHECK(read == error.empty());
    if (!read) FUZZ_CHECK(error.rfind(path, 0) == 0);

    // Line by line as the file reader splits them, up to its first refusal.
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t next = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        PhotoBoxes b;
        std::string why;
        if (!zu::tool::ParseBoxesLine(line, &b, &why)) {
            FUZZ_CHECK(!read && !why.empty());
            break;
        }
        FUZZ_CHECK(next < boxes.size() || !read);
        if (next < boxes.size()) FUZZ_CHECK(Same(b, boxes[next]));
        ++next;
        FUZZ_CHECK(!b.image.empty() && b.image.size() <= zu::tool::kMaxImageNameBytes);
        FUZZ_CHECK(b.roll >= -1 && b.roll <= 3);
        PhotoBoxes again;
        FUZZ_CHECK(zu::tool::ParseBoxesLine(zu::tool::JsonLine(zu::tool::BoxesJson(b)), &again,
                                            &why));
        FUZZ_CHECK(Same(b, again));
    }
    if (read) FUZZ_CHECK(next == boxes.size());

    std::vector<std::string> photos;
    if (zu::tool::ReadListFile(path, &photos, &error)) {
        for (const std::string& p : photos) {
            FUZZ_CHECK(!p.empty() && p[0] != '#' && p.size() <= zu::tool::kMaxBoxesLineBytes);
        }
    }
    return 0;
}
