// OUT/report.html of `zu-facepp demo --out OUT`: the contact sheet and the records as a
// page. It shows what was run (the photo, the frame, the calls), the contact sheet
// (contact_sheet.png), every call with its result and every face with its picture
// (face_<i>.png), rectangle, enlarged rectangle, scale and what it exercises, all read
// from OUT/results.json. A file that cannot be read or written ends the program (Fail).
#pragma once

#include <string>

namespace zu {
namespace tool {

void WriteDemoPage(const std::string& outDir);

}  // namespace tool
}  // namespace zu
