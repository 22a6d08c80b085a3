/*
 * Reads back what earlier runs listed in a directory, and turns manifest.jsonl and the journal
 * into one ordered file when a run completes. Both jobs go through ReadListing, which does the
 * file calls and leaves the parsing to ReadManifestText. The manifest is taken before the journal,
 * so its listing wins over a repeated one and row numbers carry on from it. WriteOrderedManifest
 * reads both files again from disk, so a Manifest loaded earlier has no part in it.
 */
#include "dataset/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/files.h"
#include "common/json.h"
#include "dataset/face_names.h"
#include "session/facepp_session.h"

namespace zu {
namespace tool {

namespace {

bool ReadAll(int fd, std::string* text) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A signal can interrupt read before a byte arrives; that is no failure, so the read is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text->append(buf, static_cast<size_t>(n));
    }
}

// The file at path read into *t (nothing when there is none; *exists says which). cut: a
// torn end is cut off the file (the journal, which the run appends to).
bool ReadListing(const std::string& path, bool cut, ManifestText* t, bool* exists,
                 std::string* error, std::string* bytes = nullptr) {
    *t = ManifestText();
    *exists = false;
    const int fd = open(path.c_str(), (cut ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        // A missing file counts as an empty listing, so a fresh directory loads without error.
        if (errno == ENOENT) return true;
        *error = SysError("cannot read", path);
        return false;
    }
    *exists = true;
    std::string text;
    if (!ReadAll(fd, &text)) {
        *error = SysError("cannot read", path);
        close(fd);
        return false;
    }
    ReadManifestText(text, path, t);
    // This stands before the cut, so a file that is no manifest is left as it is.
    if (t->foreign) {
        *error = path + ":" + std::to_string(t->firstLine) + ": not a manifest line of zu-facepp batch";
        close(fd);
        return false;
    }
    // Later lines are appended to the journal, and the first would run into the torn one if it
    // stayed. With 300 bytes, a last whole photo starting at byte 220 and a torn tail after it,
    // keep is 220 and the file shrinks to that.
    if (cut && t->keep < text.size() && ftruncate(fd, static_cast<off_t>(t->keep)) != 0) {
        *error = SysError("cannot repair", path);
        close(fd);
        return false;
    }
    close(fd);
    if (bytes != nullptr) *bytes = std::move(text);
    return true;
}

// What the photos list, into *m; false when their faces.npy rows do not rise.
bool Collect(const ManifestText& t, const std::string& path, Manifest* m, std::string* error) {
    for (const ListedPhoto& p : t.photos) {
        if (p.frame >= 0) {
            // A clip's frame: its faces or failure; the clip is not done by it.
            auto& frames = m->frames[p.image];
            if (frames.count(p.frame) != 0) continue;  // manifest.jsonl's listing holds
            frames[p.frame] = {p.faces, p.failure, p.message};
        } else {
            if (!m->done.insert(p.image).second) continue;  // manifest.jsonl's listing holds
            // A photo can be in both failed and faces: when the library refuses a later face, the
            // earlier ones are listed beside the failure.
            if (!p.failure.empty()) m->failed[p.image] = {p.failure, p.message};
            if (p.faces > 0) m->faces[p.image] = p.faces;
        }
        for (const std::string& file : p.files) {
            m->pngFaces = true;
            const std::string name = NameOfFaceFile(file);
            if (!name.empty()) m->names.emplace_back(p.image, name);
        }
        if (!p.rows.empty() || p.badRow) m->npyFaces = true;
        if (p.badRow) {
            *error = path + ": a face row of '" + p.image + "' is no row number";
            return false;
        }
        // After rows 0 to 2, m->rows is 3; row 5 is accepted and makes it 6, and a later row 4 is
        // refused. UINT64_MAX is refused because adding one would wrap to 0.
        for (uint64_t row : p.rows) {
            // Rising; gaps are rows of photos whose lines were left out.
            if ((m->rows > 0 && row < m->rows) || row == UINT64_MAX) {
                *error = path + ": the face rows of '" + p.image + "' do not follow those before";
                return false;
            }
            m->rows = row + 1;
        }
    }
    return true;
}

std::string JoinDir(const std::string& dir, const char* file) { return WithSlash(dir) + file; }

}  // namespace

// On failure *m may be partly filled. A torn end of manifest.jsonl is left out of the result but
// stays in the file; only the journal is cut.
bool LoadManifest(const std::string& dir, Manifest* m, std::string* error) {
    *m = Manifest();
    const std::string manifestPath = JoinDir(dir, kManifestFile);
    const std::string journalPath = JoinDir(dir, kJournalFile);
    ManifestText manifest, journal;
    bool exists = false;
    if (!ReadListing(manifestPath, false, &manifest, &exists, error)) return false;
    if (!ReadListing(journalPath, true, &journal, &m->journal, error)) return false;
    m->notes = manifest.notes;
    m->notes.insert(m->notes.end(), journal.notes.begin(), journal.notes.end());
    return Collect(manifest, manifestPath, m, error) && Collect(journal, journalPath, m, error);
}

bool WriteOrderedManifest(const std::string& dir, const std::vector<std::string>& listed,
                          bool npy, std::string* error) {
    const std::string manifestPath = JoinDir(dir, kManifestFile);
    const std::string journalPath = JoinDir(dir, kJournalFile);
    ManifestText manifest, journal;
    bool haveManifest = false, haveJournal = false;
    std::string now;
    if (!ReadListing(manifestPath, false, &manifest, &haveManifest, error, &now)) return false;
    if (!ReadListing(journalPath, false, &journal, &haveJournal, error)) return false;
    const std::string text = OrderedManifest(manifest, journal, listed, npy);
    // With a journal the work goes on even when the bytes match, so that the journal gets removed.
    // With neither file and nothing to list, no empty manifest is created.
    if (!haveJournal && (haveManifest ? now == text : text.empty())) return true;
    const std::string temp = JoinDir(dir, ".manifest.jsonl.tmp");
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = SysError("cannot write", temp);
        return false;
    }
    // fsync comes before the rename so that after a crash the final name does not lead to data
    // that had not reached the disk.
    if (!WriteAll(fd, text) || fsync(fd) != 0) {
        *error = SysError("cannot write", temp);
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    close(fd);
    if (std::rename(temp.c_str(), manifestPath.c_str()) != 0) {
        *error = SysError("cannot rename to", manifestPath);
        unlink(temp.c_str());
        return false;
    }
    // The journal goes last: a stop before this leaves both files, and the next reading takes a
    // photo listed in both once.
    if (haveJournal && unlink(journalPath.c_str()) != 0 && errno != ENOENT) {
        *error = SysError("cannot remove", journalPath);
        return false;
    }
    return true;
}

void RemoveStrayTemporaries(const std::string& facesDir) {
    DIR* d = opendir(facesDir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // Matches the names WriteFacePng gives, such as .a_0.png.tmp; the length asks for at least
        // one character between the dot and .tmp.
        if (n.size() > 5 && n[0] == '.' && n.compare(n.size() - 4, 4, ".tmp") == 0) {
            unlink((WithSlash(facesDir) + n).c_str());
        }
    }
    closedir(d);
}

std::string ManifestLines(const std::string& image, const PhotoOut& p, uint64_t firstRow,
                          bool npy, int64_t frame) {
    std::string text;
    uint64_t row = firstRow;
    // image goes in first because MayBeTorn knows a torn line by its start, the image key.
    auto head = [&]() {
        Json line = {{"image", image}};
        if (frame >= 0) line["frame"] = frame;
        return line;
    };
    for (size_t i = 0; i < p.faces.size(); ++i) {
        const FaceOut& f = p.faces[i];
        Json line = head();
        line.update(Json{{"face", i},
                     {"roll", p.roll},
                     {"faceRect", EdgesArray(f.rect)},
                     {"rectExpand", EdgesArray(f.record.rectExpand)},
                     {"scaleW", f.record.scaleW},
                     {"scaleH", f.record.scaleH}});
        if (npy) {
            // With firstRow 10 and three faces the lines get rows 10, 11 and 12.
            line["row"] = row++;
        } else {
            line["file"] = f.file;
        }
        text += JsonLine(line) + "\n";
    }
    if (!p.failure.empty()) {
        Json line = head();
        line["error"] = p.failure;
        line["message"] = p.message;
        if (p.failure == "library") {
            line["result"] = p.result;
            line["meaning"] = FrameResultMeaning(p.result);
        }
        text += JsonLine(line) + "\n";
    }
    return text;
}

}  // namespace tool
}  // namespace zu
