// The manifest of `zu-facepp batch`: a photo's lines, the journal a run keeps, resuming an
// earlier run, and the ordered manifest.jsonl of a complete one.
//
// While a run goes, every photo's lines go to DIR/manifest.journal.jsonl in one write()
// after its face files are complete (written under a temporary name, then renamed), so a
// run stopped at any point (Ctrl-C, kill -9, a crash) leaves a journal of complete lines
// that describe complete files. PNG faces: in the order the photos are done; faces.npy: its
// rows and the lines in list order (a photo done early waits in memory for the ones before
// it). When every listed photo is done, DIR/manifest.jsonl is written (beside, then renamed
// into place) from what it and the journal list, in the order OrderedManifest gives (the
// list's, when the list holds every photo), and the journal is removed: a complete run
// leaves the same bytes however it was stopped and resumed, and as zufacepp.prepare writes
// them.
//
// Run again on the same DIR, batch skips the photos that manifest.jsonl and the journal list
// (failed ones too) and journals the others. Reading them back follows manifest_reader.h:
// the journal's torn end is cut off first, a damaged line is left out with a note and the
// photos beside it done again, faces.npy is cut past the last row listed, and stray
// temporary files are removed. A manifest.jsonl of an earlier version (lines appended in
// the order done, no journal) is read the same way. A clip's frames are units of their own
// there (lines with "frame"): a resumed clip skips the frames listed, and its lines end at
// the clip's place in frame order.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dataset/manifest_reader.h"
#include "dataset/photo_job.h"

namespace zu {
namespace tool {

// The file names in DIR.
constexpr const char* kManifestFile = "manifest.jsonl";
constexpr const char* kJournalFile = "manifest.journal.jsonl";

// What DIR's manifest.jsonl and journal list.
struct Manifest {
    std::set<std::string> done;                              // images listed
    struct Failure {
        std::string kind;  // "unreadable", "not_an_image", "no_face", "library", "not_a_video", "bad_clip"
        std::string message;
    };
    std::map<std::string, Failure> failed;                   // ... of them with a failure line
    std::map<std::string, size_t> faces;                     // ... of them with faces: how many
    std::vector<std::pair<std::string, std::string>> names;  // image, face file name
    uint64_t rows = 0;             // faces.npy rows to keep: one past the last row listed
    bool pngFaces = false, npyFaces = false;
    // The frames of clips listed (lines with "frame"), by clip: its faces or failure. A
    // clip is in `done` only with a clip-wide failure line (no frame more can be read).
    struct FrameRecord {
        size_t faces = 0;
        std::string kind;  // of its failure line, empty if none
        std::string message;
    };
    std::map<std::string, std::map<int64_t, FrameRecord>> frames;
    bool journal = false;          // DIR holds a journal
    std::vector<std::string> notes;  // lines left out (manifest_reader.h)
};

// Reads DIR's manifest.jsonl and journal into *m (nothing when there are none), first
// cutting the journal's torn end. false and the reason when one cannot be read or
// repaired, is no manifest (foreign), or lists faces.npy rows out of order.
bool LoadManifest(const std::string& dir, Manifest* m, std::string* error);

// The end of a complete run: DIR/manifest.jsonl in order (manifest_reader.h's
// OrderedManifest, for the run's photos as ManifestKey gives them), written beside and
// renamed into place, then the journal removed. Nothing is written when manifest.jsonl
// holds those bytes already and there is no journal. false and the reason on failure.
bool WriteOrderedManifest(const std::string& dir, const std::vector<std::string>& listed,
                          bool npy, std::string* error);

// Removes the temporary files of face pictures that a stopped run left behind.
void RemoveStrayTemporaries(const std::string& facesDir);

// The photo's lines: its faces (with "row" from firstRow on for faces.npy, else "file"),
// then its failure if it has one. frame >= 0: the lines of a clip's frame ("frame" after
// "image").
std::string ManifestLines(const std::string& image, const PhotoOut& photo, uint64_t firstRow,
                          bool npy, int64_t frame = -1);

}  // namespace tool
}  // namespace zu
