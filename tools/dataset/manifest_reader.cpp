#include "dataset/manifest_reader.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "common/json.h"

namespace zu {
namespace tool {

namespace {

using nlohmann::json;

// One complete line of the file.
struct Line {
    size_t start = 0, end = 0;  // [start, end) with its '\n'
    size_t number = 0;          // 1, 2, ...
    bool blank = false;
    bool good = false;  // a manifest line
    json j;
};

bool Blank(const std::string& text, size_t start, size_t end) {
    for (size_t i = start; i < end; ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

bool IsManifestLine(const json& j) {
    if (!j.is_object()) return false;
    const auto image = j.find("image");
    if (image == j.end() || !image->is_string() || j.contains("faces")) return false;
    const auto frame = j.find("frame");
    if (frame != j.end() &&
        (!frame->is_number_unsigned() || frame->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
        return false;
    }
    // A failure line names its kind as a string; any other "error" makes no manifest line.
    const auto error = j.find("error");
    if (error != j.end()) return error->is_string();
    const auto face = j.find("face");
    return face != j.end() && face->is_number_unsigned();
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A line's unit: its image and frame (-1: none).
using Unit = std::pair<std::string, int64_t>;

Unit UnitOf(const json& j) {
    const auto frame = j.find("frame");
    return {j["image"].get<std::string>(),
            frame != j.end() ? static_cast<int64_t>(frame->get<uint64_t>()) : int64_t{-1}};
}

// The unit as the notes name it: 'c.avi' frame 12.
std::string Named(const Unit& u) {
    return Quoted(u.first) + (u.second >= 0 ? " frame " + std::to_string(u.second) : "");
}

// A torn last line of a run's write: the start of a line as the tool writes them, or the
// zero bytes a file system may leave where a write was lost.
bool MayBeTorn(const std::string& tail) {
    if (tail.find_first_not_of('\0') == std::string::npos) return true;
    static const std::string kStart = "{\"image\": ";
    const size_t n = std::min(tail.size(), kStart.size());
    return tail.compare(0, n, kStart, 0, n) == 0;
}

// What a kept photo's lines say, into p.
void Describe(const std::string& text, const std::vector<Line>& lines, size_t first,
              size_t last, ListedPhoto* p) {
    for (size_t i = first; i <= last; ++i) {
        const Line& l = lines[i];
        if (!l.good) continue;
        p->text.append(text, l.start, l.end - l.start);
        const json& j = l.j;
        if (j.contains("error")) {
            p->failure = j["error"].get<std::string>();
            const auto message = j.find("message");
            p->message = message != j.end() && message->is_string() ? message->get<std::string>()
                                                                    : std::string();
            continue;
        }
        ++p->faces;
        const auto file = j.find("file");
        if (file != j.end() && file->is_string()) p->files.push_back(file->get<std::string>());
        const auto row = j.find("row");
        if (row != j.end()) {
            if (row->is_number_unsigned()) {
                p->rows.push_back(row->get<uint64_t>());
            } else {
                p->badRow = true;
            }
        }
    }
}

}  // namespace

std::string ManifestKey(const std::string& image) { return Utf8Text(image); }

void ReadManifestText(const std::string& text, const std::string& name, ManifestText* out) {
    *out = ManifestText();
    // The complete lines; what follows the last line end is torn.
    std::vector<Line> lines;
    for (size_t pos = 0; pos < text.size();) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;
        Line l;
        l.start = pos;
        l.end = nl + 1;
        l.number = lines.size() + 1;
        l.blank = Blank(text, pos, nl);
        if (!l.blank) {
            l.j = json::parse(text.begin() + static_cast<ptrdiff_t>(pos),
                              text.begin() + static_cast<ptrdiff_t>(nl), nullptr, false);
            l.good = !l.j.is_discarded() && IsManifestLine(l.j);
        }
        lines.push_back(std::move(l));
        pos = nl + 1;
    }
    const bool torn = (lines.empty() ? 0 : lines.back().end) < text.size();
    out->keep = text.size();

    // The photos: runs of good lines of one unit (blank lines between them do not part
    // them), and what parts them.
    struct Run {
        size_t first, last;  // line indices
        bool dropped = false;
    };
    std::vector<Run> runs;
    std::vector<size_t> bad;  // line indices
    size_t good = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.blank) continue;
        if (!l.good) {
            bad.push_back(i);
            runs.push_back({i, i, true});  // a separator that lists nothing
            continue;
        }
        ++good;
        if (!runs.empty() && !runs.back().dropped && lines[runs.back().first].good &&
            UnitOf(lines[runs.back().first].j) == UnitOf(l.j)) {
            runs.back().last = i;
        } else {
            runs.push_back({i, i, false});
        }
    }
    const std::string tail = text.substr(lines.empty() ? 0 : lines.back().end);
    if (good == 0 && (!bad.empty() || !MayBeTorn(tail))) {
        out->foreign = true;
        out->firstLine = bad.empty() ? lines.size() + 1 : lines[bad.front()].number;
        return;
    }

    // A torn end: the last photo before it goes too, and the file is cut where that starts
    // (lines after it, bad or blank, go with it).
    if (torn) {
        size_t r = runs.size();
        while (r > 0 && !lines[runs[r - 1].first].good) --r;
        out->keep = r > 0 ? lines[runs[r - 1].first].start : 0;
        runs.resize(r > 0 ? r - 1 : 0);
    }

    // A bad line may have been part of the photos beside it.
    for (size_t r = 0; r < runs.size(); ++r) {
        if (lines[runs[r].first].good) continue;
        std::vector<std::string> beside;
        for (size_t n : {r - 1, r + 1}) {
            if (n >= runs.size() || !lines[runs[n].first].good) continue;
            runs[n].dropped = true;
            beside.push_back(Named(UnitOf(lines[runs[n].first].j)));
        }
        std::string note = name + ":" + std::to_string(lines[runs[r].first].number) +
                           ": not a manifest line; left out";
        if (beside.size() == 2 && beside[0] == beside[1]) beside.pop_back();
        if (!beside.empty()) {
            note += ", and the photo" + std::string(beside.size() > 1 ? "s" : "") + " beside it (" +
                    beside[0] + (beside.size() > 1 ? ", " + beside[1] : "") +
                    ") will be done again";
        }
        out->notes.push_back(note);
    }

    std::set<Unit> seen;
    for (const Run& run : runs) {
        if (!lines[run.first].good || run.dropped) continue;
        const Unit unit = UnitOf(lines[run.first].j);
        if (!seen.insert(unit).second) {
            out->notes.push_back(name + ":" + std::to_string(lines[run.first].number) + ": " +
                                 Named(unit) + " listed again; its first listing kept");
            continue;
        }
        ListedPhoto p;
        p.image = unit.first;
        p.frame = unit.second;
        Describe(text, lines, run.first, run.last, &p);
        out->photos.push_back(std::move(p));
    }
}

std::string OrderedManifest(const ManifestText& manifest, const ManifestText& journal,
                            const std::vector<std::string>& listed, bool npy) {
    std::vector<const ListedPhoto*> photos;
    std::set<Unit> seen;
    for (const ManifestText* t : {&manifest, &journal}) {
        for (const ListedPhoto& p : t->photos) {
            if (seen.insert({p.image, p.frame}).second) photos.push_back(&p);
        }
    }
    if (!npy) {
        std::map<std::string, size_t> place;
        for (size_t i = 0; i < listed.size(); ++i) place.emplace(listed[i], i + 1);
        auto place_of = [&](const ListedPhoto* p) {
            const auto it = place.find(p->image);
            return it == place.end() ? size_t{0} : it->second;
        };
        // A clip's frames in frame order, its clip-wide line after them.
        auto key = [&](const ListedPhoto* p) {
            return std::make_pair(place_of(p), p->frame < 0 ? INT64_MAX : p->frame);
        };
        const bool allListed = std::all_of(photos.begin(), photos.end(),
                                           [&](const ListedPhoto* p) { return place_of(p) != 0; });
        // Else manifest.jsonl's photos (each image once: the first ones) stay as they
        // stand, and only the journal's are ordered.
        const auto from = allListed ? photos.begin()
                                    : photos.begin() + static_cast<ptrdiff_t>(manifest.photos.size());
        std::stable_sort(from, photos.end(),
                         [&](const ListedPhoto* a, const ListedPhoto* b) { return key(a) < key(b); });
    }
    std::string text;
    for (const ListedPhoto* p : photos) text += p->text;
    return text;
}

}  // namespace tool
}  // namespace zu
