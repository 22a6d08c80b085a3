// manifest.jsonl of `zu-facepp batch`: writing a photo's lines, and reading an earlier
// run's manifest back to resume it.
//
// Every photo's lines go to the manifest in one write() after its face files are complete
// (written under a temporary name, then renamed), so a run stopped at any point (Ctrl-C,
// kill -9, a crash) leaves a manifest of complete lines that describe complete files. Run
// again on the same DIR, batch skips the photos the manifest lists (failed ones too) and
// appends the others; a torn last line and the rest of that photo's lines are dropped
// first, faces.npy is cut to the rows the manifest lists, stray temporary files removed.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dataset/photo_job.h"

namespace zu {
namespace tool {

// What an earlier run's manifest lists.
struct Manifest {
    std::set<std::string> done;                              // images listed
    struct Failure {
        std::string kind;  // "unreadable", "not_an_image", "no_face", "library"
        std::string message;
    };
    std::map<std::string, Failure> failed;                   // ... of them with a failure line
    std::map<std::string, size_t> faces;                     // ... of them with faces: how many
    std::vector<std::pair<std::string, std::string>> names;  // image, face file name
    uint64_t rows = 0;                                       // faces.npy rows listed
    bool pngFaces = false, npyFaces = false;
    // The frames of clips listed (lines with "frame"), by clip: its faces or failure. A
    // clip is in `done` only with a clip-wide failure line (no frame more can be read).
    struct FrameRecord {
        size_t faces = 0;
        std::string kind;  // of its failure line, empty if none
        std::string message;
    };
    std::map<std::string, std::map<int64_t, FrameRecord>> frames;
};

// The image name as the manifest holds it (invalid UTF-8 replaced), the key of resuming.
std::string ManifestKey(const std::string& image);

// Reads the manifest at path into *m (nothing when there is none), first cutting a torn
// last line and a last photo whose lines are not all there (a run stopped in the middle of
// its write). false and the reason when it cannot be read or repaired, or holds a line
// that batch did not write.
bool LoadManifest(const std::string& path, Manifest* m, std::string* error);

// Removes the temporary files of face pictures that a stopped run left behind.
void RemoveStrayTemporaries(const std::string& facesDir);

// The photo's lines: its faces (with "row" from firstRow on for faces.npy, else "file"),
// then its failure if it has one. frame >= 0: the lines of a clip's frame ("frame" after
// "image").
std::string ManifestLines(const std::string& image, const PhotoOut& photo, uint64_t firstRow,
                          bool npy, int64_t frame = -1);

}  // namespace tool
}  // namespace zu
