// DIR/index.html of `zu-facepp batch --out DIR`: the dataset as a page, written from
// DIR/manifest.jsonl when a run has gone through its list (again after each resumed run).
//
// index.html shows the counts by kind (photos, faces, photos without a face, unreadable,
// not an image, refused by the library), the rolls the faces were found in, the failed
// photos with their reasons, and the first page of faces; DIR/pages/faces_<p>.html the
// other pages. The faces are shown as contact sheets: DIR/pages/sheet_<s>.png holds
// `columns` x `rows` faces reduced to 56 x 56 in manifest order, so that a page shows a
// few images however many faces the dataset has. Every face on a sheet links to its photo
// (a relative link from DIR, so photos and dataset may move together) and names its box
// when pointed at; a folded table below each sheet lists the faces with photo, box, roll
// and face file. The faces are read from DIR/faces/ (png format) or DIR/faces.npy (npy
// format); a face that cannot be read shows as a dark red tile.
#pragma once

#include <string>

namespace zu {
namespace tool {

struct DatasetPageOptions {
    int columns = 16;       // faces in a row of a sheet
    int rows = 16;          // rows of a sheet
    int sheetsPerPage = 4;  // sheets on one page of faces
    int threads = 0;        // that make the sheets; 0: one per core
};

// Edge of a face on the sheets.
constexpr int kSheetThumb = 56;

// Writes DIR/index.html, DIR/pages/faces_<p>.html and DIR/pages/sheet_<s>.png from
// DIR/manifest.jsonl (lines that are no manifest line are left out and counted). false
// and the reason when the manifest cannot be read or a file cannot be written. Every face
// is read once: about a millisecond a face PNG on one core, so the sheets are made by
// several threads.
bool WriteDatasetPage(const std::string& dir, const DatasetPageOptions& options,
                      std::string* error);

}  // namespace tool
}  // namespace zu
