// The text of a dataset's manifest.jsonl or manifest.journal.jsonl read back, and the
// ordered manifest made of the two when a run completes. Text in, text out: no files, no
// command line (the resume of `zu-facepp batch` and the fuzz target call it alike).
//
// A manifest line is a JSON object with a string "image", a string "error" or (without an
// "error") an unsigned "face", no "faces" (which the lines of boxes files have), and, if it has a "frame" (a
// clip's frame), an unsigned one (below 2^63). The unit of the manifest is a photo, a clip's frame
// (image and frame), or a clip's clip-wide failure line (image, no frame): every line of
// one unit goes out in one write(), so a unit's lines stand together (a clip's frames need
// not: other photos' lines may come between them). Below, "photo" means such a unit.
// Reading a file's text:
//   - A last line without its line end is torn (a run stopped in the middle of a write):
//     it is cut off, and so are the lines of the photo before it, which may be part of
//     the same write; that photo is done again.
//   - Blank lines are skipped.
//   - A line that is no manifest line (a damaged file) is left out with a note, and so are
//     the photos on either side of it, since the line may have been one of theirs; they
//     are done again. Every other line is kept.
//   - A photo listed again apart from its first listing: the first is kept (a note).
//   - A file with lines of which none is a manifest line is not a manifest: foreign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zu {
namespace tool {

// The image name as the manifest holds it (invalid UTF-8 replaced), the key of resuming.
std::string ManifestKey(const std::string& image);

// One photo's lines (or a clip's frame's, or its clip-wide failure line).
struct ListedPhoto {
    std::string image;    // as the manifest holds it
    int64_t frame = -1;   // a clip's frame; -1: a photo, or a clip-wide line
    std::string text;     // its lines as they stand in the file, each with its '\n'
    size_t faces = 0;     // face lines
    std::string failure;  // its failure line's "error"; empty when it has none
    std::string message;  // ... and "message"
    std::vector<std::string> files;  // the "file" of its face lines (png format)
    std::vector<uint64_t> rows;      // the "row" of its face lines (npy format)
    bool badRow = false;             // a "row" that is no unsigned number
};

struct ManifestText {
    std::vector<ListedPhoto> photos;  // in the file's order, each (image, frame) once
    size_t keep = 0;                  // bytes of the file that stay: a torn end and the
                                      // photo before it cut off
    std::vector<std::string> notes;   // "NAME:LINE: ..." for every line left out
    bool foreign = false;             // lines, but none a manifest line
    size_t firstLine = 0;             // foreign: the number of its first line that is not blank
};

// Reads the whole text of a file; name (the file's path) starts the notes.
void ReadManifestText(const std::string& text, const std::string& name, ManifestText* out);

// The manifest of a complete run, from what manifest.jsonl and the journal list (a photo in
// both: manifest.jsonl's listing), every photo's lines as they are. png: when `listed` (the
// run's photos, as ManifestKey gives them, in list order) holds every photo of the two,
// all of them in list order; otherwise manifest.jsonl's photos as they stand (a run over
// another list does not reorder a dataset), then the journal's, those that `listed` does
// not hold first. A clip's frames go in frame order at the clip's place, its clip-wide line
// after them. npy: manifest.jsonl's photos, then the journal's, as they stand (faces.npy
// holds their rows in that order; a run appends rows and lines in list order, a clip's
// frames in frame order).
std::string OrderedManifest(const ManifestText& manifest, const ManifestText& journal,
                            const std::vector<std::string>& listed, bool npy);

}  // namespace tool
}  // namespace zu
