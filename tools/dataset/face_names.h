// Names of the face files of `zu-facepp batch`: faces/<name>_<i>.png, <name> the photo's
// file name without its last extension (bytes that are no UTF-8 replaced by U+FFFD, as in
// the manifest). Photos with the same name in different folders are
// told apart in the order they are listed: the first keeps the name, the k-th gets
// "<name>~<k>" (k = 2, 3, ...; the next free k should that be taken), so a photo's face
// files never overwrite another's, and the same list gives the same names in every run,
// interrupted, resumed or not.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zu {
namespace tool {

// The photo names of the face files for the listed photos, in order (the rule above);
// `taken` holds the names already used in DIR's manifest, by photo.
std::vector<std::string> FaceFileNames(
    const std::vector<std::string>& images,
    const std::vector<std::pair<std::string, std::string>>& taken);

// The file of face i of the photo named `name`: "faces/<name>_<i>.png".
std::string FaceFileOf(const std::string& name, size_t i);

// A clip's frame's face: "faces/<name>/<frame>_<i>.png" (FaceFileOf(name + "/" + frame, i)).
// "faces/<name>_<i>.png" (and a clip's) -> <name>; empty when the file is not of that form.
std::string NameOfFaceFile(const std::string& file);

}  // namespace tool
}  // namespace zu
