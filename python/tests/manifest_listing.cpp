// Test helper of the Python suite: the zu-facepp tool's reader of a dataset's manifest and
// journal (tools/dataset/manifest_reader.h) on one input of the manifest fuzz target, so
// that zufacepp.dataset.manifest can be held to the same rules on damaged files.
//
//   zu_manifest_listing INPUT
//
// INPUT as fuzz/manifest_fuzzer.cpp takes it: a byte of flags (bit 0: npy, bit 1: the list
// reversed, bit 2: the manifest's photos listed too), then the manifest's text and the journal's, parted at the first byte 0x1e.
// Writes one JSON object: both listings and the ordered manifest. Exit code 2 on bad
// arguments or files.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dataset/manifest_reader.h"

namespace {

using nlohmann::ordered_json;
using zu::tool::ListedPhoto;
using zu::tool::ManifestText;

ordered_json Listing(const ManifestText& t) {
    ordered_json photos = ordered_json::array();
    for (const ListedPhoto& p : t.photos) {
        photos.push_back({{"image", p.image},
                          {"frame", p.frame},
                          {"text", p.text},
                          {"faces", p.faces},
                          {"failure", p.failure},
                          {"message", p.message},
                          {"files", p.files},
                          {"rows", p.rows},
                          {"badRow", p.badRow}});
    }
    return {{"foreign", t.foreign}, {"firstLine", t.firstLine}, {"keep", t.keep},
            {"notes", t.notes},     {"photos", photos}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s INPUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return 2;
    if (data.empty()) return 2;
    const bool npy = (data[0] & 1) != 0, reverse = (data[0] & 2) != 0,
               listAll = (data[0] & 4) != 0;
    const std::string all = data.substr(1);
    const size_t cut = all.find('\x1e');
    const std::string manifestText = cut == std::string::npos ? std::string() : all.substr(0, cut);
    const std::string journalText = cut == std::string::npos ? all : all.substr(cut + 1);
    ManifestText manifest, journal;
    zu::tool::ReadManifestText(manifestText, "manifest.jsonl", &manifest);
    zu::tool::ReadManifestText(journalText, "manifest.journal.jsonl", &journal);
    std::vector<std::string> listed = {"listed but never done"};
    for (const ListedPhoto& p : journal.photos) listed.push_back(p.image);
    if (listAll) {
        for (const ListedPhoto& p : manifest.photos) listed.push_back(p.image);
    }
    if (reverse) std::reverse(listed.begin(), listed.end());
    const ordered_json out = {
        {"manifest", Listing(manifest)},
        {"journal", Listing(journal)},
        {"ordered", zu::tool::OrderedManifest(manifest, journal, listed, npy)}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
