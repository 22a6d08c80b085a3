// The reader of a dataset's manifest.jsonl and journal (tools/dataset/manifest_reader.h) on
// damaged files, and the ordered manifest made of the two.
//
// Input: one byte of flags (bit 0: npy format, bit 1: the list in reverse order, bit 2: the
// manifest's photos listed too), then the
// manifest's text and the journal's, parted at the first byte 0x1e (none: all journal).
// Checks: no crash; a foreign file lists nothing; what is kept lies within the file and ends at a line end; each photo's
// lines are complete lines of the file, of its image only, and each (image, frame) is listed
// once;
// the ordered manifest reads back whole (nothing torn, nothing left out, no note), lists
// every photo of both with its lines, and orders again into the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dataset/manifest_reader.h"

namespace {

using zu::tool::ListedPhoto;
using zu::tool::ManifestText;

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckText(const std::string& text, const ManifestText& t) {
    if (t.foreign) {
        Check(t.photos.empty() && t.firstLine > 0);
        return;
    }
    Check(t.keep <= text.size());
    Check(t.keep == 0 || text[t.keep - 1] == '\n');
    std::set<std::pair<std::string, int64_t>> units;
    for (const ListedPhoto& p : t.photos) {
        Check(units.insert({p.image, p.frame}).second);
        Check(p.frame >= -1);
        Check(!p.text.empty() && p.text.back() == '\n');
        Check(text.find(p.text.substr(0, p.text.find('\n') + 1)) < t.keep);
        Check(p.files.size() <= p.faces && p.rows.size() <= p.faces);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool npy = (data[0] & 1) != 0;
    const bool reverse = (data[0] & 2) != 0;
    const bool listAll = (data[0] & 4) != 0;
    const std::string all(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = all.find('\x1e');
    const std::string manifestText = cut == std::string::npos ? std::string() : all.substr(0, cut);
    const std::string journalText = cut == std::string::npos ? all : all.substr(cut + 1);

    ManifestText manifest, journal;
    zu::tool::ReadManifestText(manifestText, "manifest.jsonl", &manifest);
    zu::tool::ReadManifestText(journalText, "manifest.journal.jsonl", &journal);
    CheckText(manifestText, manifest);
    CheckText(journalText, journal);

    // The list: one image never done, the journal's photos and, with listAll, the
    // manifest's, in order or reversed.
    std::vector<std::string> listed = {"listed but never done"};
    for (const ListedPhoto& p : journal.photos) listed.push_back(p.image);
    if (listAll) {
        for (const ListedPhoto& p : manifest.photos) listed.push_back(p.image);
    }
    if (reverse) std::reverse(listed.begin(), listed.end());

    const std::string ordered = zu::tool::OrderedManifest(manifest, journal, listed, npy);
    ManifestText back;
    zu::tool::ReadManifestText(ordered, "ordered", &back);
    Check(!back.foreign && back.notes.empty() && back.keep == ordered.size());
    std::map<std::pair<std::string, int64_t>, std::string> want;
    for (const ManifestText* t : {&journal, &manifest}) {
        for (const ListedPhoto& p : t->photos) want[{p.image, p.frame}] = p.text;  // the manifest's holds
    }
    Check(back.photos.size() == want.size());
    for (const ListedPhoto& p : back.photos) {
        const auto it = want.find({p.image, p.frame});
        Check(it != want.end() && it->second == p.text);
    }
    const ManifestText none;
    Check(zu::tool::OrderedManifest(back, none, listed, npy) == ordered);
    return 0;
}
