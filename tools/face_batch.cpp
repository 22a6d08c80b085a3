/*
 * Runs photos through face finding and the face preprocessing library on a pool of threads.
 * RunBatch reads the manifest of an earlier run, skips the photos it lists, and lets workers claim
 * the rest from an atomic counter; they process a photo without a lock, then take one mutex to
 * append its rows and manifest lines. Face data is written before the manifest lines naming it,
 * because a resumed run goes by the manifest. RunDetect only finds boxes: its workers fill slots
 * in whatever order they finish, and the calling thread writes the slots out in input order.
 */
#include "face_batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

// Declarations only: the implementation is compiled once, in image_io.cpp.
#include <stb/stb_image_write.h>

#include "boxes_file.h"
#include "face_detect.h"
#include "facepp_session.h"
#include "npy_file.h"
#include "nv12_image.h"
#include "photo_io.h"
#include "progress.h"
#include "report.h"

namespace zu {
namespace tool {

namespace {

using nlohmann::json;

constexpr size_t kFaceBytes = ZU_FACEPP_RGB_FACE_BYTES;
constexpr int kEdge = ZU_FACEPP_CANVAS_EDGE;
static_assert(NpyFaceFile::kRowBytes == kFaceBytes, "faces.npy rows are output slots");

// ---- Small helpers ------------------------------------------------------------------------

std::string SysError(const std::string& what, const std::string& path) {
    // Reads errno, so a caller builds the message before it calls close or unlink, which may
    // overwrite the value.
    return what + " '" + path + "': " + std::strerror(errno);
}

// Creates the directory with its missing parents, prefix by prefix: for "a/b/c" it tries "a",
// "a/b" and "a/b/c". The empty prefix before a leading slash is skipped.
bool MakeDir(const std::string& dir, std::string* error) {
    std::string path;
    size_t pos = 0;
    while (pos <= dir.size()) {
        size_t slash = dir.find('/', pos);
        if (slash == std::string::npos) slash = dir.size();
        path = dir.substr(0, slash);
        if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = SysError("cannot create directory", path);
            return false;
        }
        pos = slash + 1;
    }
    // EEXIST also comes back when a plain file has the name, so the end result is checked to be a
    // directory.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "'" + dir + "' is not a directory";
        return false;
    }
    return true;
}

std::string Slash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// A rectangle as the manifest holds it: [left, top, right, bottom].
std::string JsonEdges(const Rect& r) {
    return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
           std::to_string(r.right) + ", " + std::to_string(r.bottom) + "]";
}

// The image name as the manifest holds it (invalid UTF-8 replaced), the key of resuming.
std::string ManifestKey(const std::string& image) {
    // Quoting and parsing repeat what a name goes through when it is written and read back; the
    // raw name would not match the manifest if it had bytes replaced.
    return json::parse(JsonQuote(image)).get<std::string>();
}

// A write may take just part of the text or be interrupted by a signal, so the loop goes on from
// where the last one stopped. A return of 0 counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Without a positive jobs value the hardware thread count decides, which the standard allows to be
// 0, hence the floor of 1. The work then caps it: 8 threads for 3 photos give 3, and no work still
// gives 1.
int Workers(int jobs, size_t work) {
    int n = jobs > 0 ? jobs : static_cast<int>(std::thread::hardware_concurrency());
    if (n < 1) n = 1;
    if (static_cast<size_t>(n) > work) n = static_cast<int>(std::max<size_t>(work, 1));
    return n;
}

// ---- Stopping on Ctrl-C ---------------------------------------------------------------------

std::atomic<bool> g_stop{false};

extern "C" void OnStopSignal(int sig) {
    if (g_stop.exchange(true)) {
        // The second one ends the program the usual way.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
}

class StopOnSignals {
 public:
    explicit StopOnSignals(bool on) : on_(on) {
        // Cleared even when off, so that a stop asked of an earlier run in this process does not
        // end this one at once.
        g_stop = false;
        if (!on_) return;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    ~StopOnSignals() {
        if (!on_) return;
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
    bool on_;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// ---- The manifest of an earlier run -----------------------------------------------------------

struct Manifest {
    // Failed photos are in here too, so a resumed run skips them rather than trying them again.
    std::set<std::string> done;                              // images listed
    std::set<std::string> failed;                            // ... of them with a failure line
    std::vector<std::pair<std::string, std::string>> names;  // image, face file name
    uint64_t rows = 0;                                       // faces.npy rows listed
    // Set by lines that hold a file or a row; a manifest of failures alone leaves both false and
    // can go on in either format.
    bool pngFaces = false, npyFaces = false;
};

// "faces/<name>_<i>.png" -> <name>; empty when the file is not of that form.
std::string NameOfFile(const std::string& file) {
    const std::string head = "faces/", tail = ".png";
    if (file.size() <= head.size() + tail.size() || file.compare(0, head.size(), head) != 0 ||
        file.compare(file.size() - tail.size(), tail.size(), tail) != 0) {
        return "";
    }
    std::string stem = file.substr(head.size(), file.size() - head.size() - tail.size());
    // The last underscore parts the name from the face number, since the name may hold underscores
    // itself: "faces/my_cat_12.png" gives "my_cat".
    const size_t us = stem.rfind('_');
    if (us == std::string::npos || us + 1 == stem.size() ||
        stem.find_first_not_of("0123456789", us + 1) != std::string::npos) {
        return "";
    }
    return stem.substr(0, us);
}

// Reads DIR/manifest.jsonl, cutting a torn last line and a last photo whose lines are not
// all there (a run stopped in the middle of its write).
bool LoadManifest(const std::string& path, Manifest* m, std::string* error) {
    // Opened for writing too, because a torn tail is cut off through the same descriptor. A
    // missing file means a first run and leaves the manifest empty.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        *error = SysError("cannot read", path);
        return false;
    }
    std::string text;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = SysError("cannot read", path);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    size_t keep = text.rfind('\n');
    keep = keep == std::string::npos ? 0 : keep + 1;

    struct Line {
        json j;
        size_t start;
    };
    std::vector<Line> lines;
    size_t lineNo = 0;
    for (size_t pos = 0; pos < keep;) {
        const size_t nl = text.find('\n', pos);
        const std::string s = text.substr(pos, nl - pos);
        ++lineNo;
        json j = json::parse(s, nullptr, false);
        auto image = j.is_object() ? j.find("image") : j.end();
        if (j.is_discarded() || !j.is_object() || image == j.end() || !image->is_string()) {
            *error =
                path + ":" + std::to_string(lineNo) + ": not a manifest line of zu-facepp batch";
            close(fd);
            return false;
        }
        lines.push_back({std::move(j), pos});
        pos = nl + 1;
    }
    // A photo's lines go out in one write(), and the kernel cuts a write short only when a
    // fatal signal meets it between two pages: a torn last line means the last photo's
    // write was cut, and the complete lines before it may be only part of that photo. Its
    // lines are dropped and the photo done again (which gives the same lines and bytes).
    // (A cut that happens to fall on a line end cannot be seen; it needs a kill during the
    // few microseconds of a write that spans a page boundary, at a line end.)
    const bool torn = keep < text.size();
    if (torn && !lines.empty()) {
        const std::string last = lines.back().j["image"].get<std::string>();
        // Walks back over the lines of the same photo. With lines for a, b, b and a torn rest,
        // first ends at 1, so both lines of b go, even if the torn line belonged to the photo
        // after it.
        size_t first = lines.size();
        while (first > 0 && lines[first - 1].j["image"].get<std::string>() == last) --first;
        keep = lines[first].start;
        lines.resize(first);
    }
    // The manifest is later opened for appending; without the cut the next line would be glued to
    // the torn one, and a later run would refuse the file.
    if (keep < text.size() && ftruncate(fd, static_cast<off_t>(keep)) != 0) {
        *error = SysError("cannot repair", path);
        close(fd);
        return false;
    }
    close(fd);

    for (size_t i = 0; i < lines.size(); ++i) {
        const json& j = lines[i].j;
        const std::string image = j["image"].get<std::string>();
        m->done.insert(image);
        if (j.contains("error")) m->failed.insert(image);
        if (j.contains("file") && j["file"].is_string()) {
            m->pngFaces = true;
            const std::string name = NameOfFile(j["file"].get<std::string>());
            if (!name.empty()) m->names.emplace_back(image, name);
        }
        if (j.contains("row")) {
            m->npyFaces = true;
            // The rows must run on without a gap, because their count is handed to
            // NpyFaceFile::Open as the number of rows the manifest accounts for. The type is
            // tested before the value is read.
            if (!j["row"].is_number_unsigned() || j["row"].get<uint64_t>() != m->rows) {
                *error = path + ": the face rows are not 0, 1, 2, ... in order (line " +
                         std::to_string(i + 1) + ")";
                return false;
            }
            ++m->rows;
        }
    }
    return true;
}

// Removes the temporary files of face pictures that a stopped run left behind.
void RemoveStrayTemporaries(const std::string& facesDir) {
    DIR* d = opendir(facesDir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // Matches the names WriteFacePng gives its temporaries, such as ".cat_0.png.tmp"; the
        // length test asks for at least one character between the leading dot and ".tmp".
        if (n.size() > 5 && n[0] == '.' && n.compare(n.size() - 4, 4, ".tmp") == 0) {
            unlink((Slash(facesDir) + n).c_str());
        }
    }
    closedir(d);
}

// Last path component without its last extension: "a/b.tar.gz" gives "b.tar". A leading dot starts
// no extension, so ".cat" stays whole, and a path ending in a slash gives "photo".
std::string StemOf(const std::string& image) {
    std::string base =
        image.substr(image.rfind('/') == std::string::npos ? 0 : image.rfind('/') + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base.empty() ? "photo" : base;
}

// ---- One photo ------------------------------------------------------------------------------

struct FaceOut {
    Rect rect{};
    bool done = false;
    FacePreProcessFaceResult record{};
    std::vector<uint8_t> rgb;  // kFaceBytes when done
    std::string file;          // "faces/<name>_<i>.png" (png format)
};

struct PhotoOut {
    std::string failure;  // "unreadable", "not_an_image", "no_face", "library"; empty if none
    std::string message;  // for a person, naming the photo
    int32_t result = 0;   // "library": the call's result
    // Filled from box 0 without gaps, so an index in here is also the index of the box and the
    // face number in the manifest.
    std::vector<FaceOut> faces;  // the faces done, in order
};

// The faces of the photo in calls of at most ten. The library stops at a face it refuses
// (the ones before it are complete): the photo is recorded as failed there, with the faces
// done so far.
void RunFaces(Session* session, Nv12Frame* frame, int32_t roll, const std::string& image,
              const std::vector<Rect>& boxes, PhotoOut* out) {
    for (size_t pos = 0; pos < boxes.size();) {
        const size_t n = std::min<size_t>(ZU_FACEPP_MAX_FACES, boxes.size() - pos);
        std::vector<FaceSpec> specs(n);
        for (size_t i = 0; i < n; ++i) {
            specs[i].rect = boxes[pos + i];
            // The tag is the index in the photo, not in the call: 23 boxes go out as calls of 10,
            // 10 and 3, and the third box of the second call gets tag 12.
            specs[i].tag = static_cast<uint32_t>(pos + i);
        }
        FrameCall call = session->Run(*frame, specs, roll, 0);
        // Clamped to 0..n because the count indexes the records and slots below.
        const size_t done = std::min<size_t>(static_cast<size_t>(std::max(call.facesDone, 0)), n);
        for (size_t i = 0; i < done; ++i) {
            FaceOut f;
            f.rect = boxes[pos + i];
            f.done = true;
            f.record = call.records[i];
            f.rgb.assign(call.slots.begin() + static_cast<ptrdiff_t>(i * kFaceBytes),
                         call.slots.begin() + static_cast<ptrdiff_t>((i + 1) * kFaceBytes));
            out->faces.push_back(std::move(f));
        }
        // Both conditions are needed: a result of 0 with fewer faces done than asked is a failure
        // as well, and gets a message of its own.
        if (call.result == 0 && done == n) {
            pos += n;
            continue;
        }
        // The first face not done is the one refused: with pos 10 and 4 done it is box 14. When
        // the call fails with n done, n - 1 keeps the index on the last box of the call.
        const size_t bad = pos + std::min(done, n - 1);
        const Rect& r = boxes[bad];
        out->failure = "library";
        out->result = call.result;
        out->message = "'" + image + "' face " + std::to_string(bad) + " [" +
                       std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
                       std::to_string(r.right) + ", " + std::to_string(r.bottom) +
                       "]: NotFirstFramePreProcess returned " + std::to_string(out->result) +
                       (call.result != 0 ? " (" + std::string(FrameResultMeaning(out->result)) + ")"
                                         : " but wrote no result for the face (bypass mode?)");
        return;
    }
}

// A worker's buffers, kept from photo to photo: same-sized photos then cost no allocation
// and no clearing of megabytes (every byte of them is written for each photo).
struct PhotoBuffers {
    std::vector<uint8_t> file;
    RgbImage rgb;
    Nv12Frame frame;
};

// The first step that fails ends the photo with a failure name and a message, which is an outcome
// to record and not an error of the run. detector may be null when photo.detect is false.
PhotoOut ProcessPhoto(const BatchPhoto& photo, const FaceDetector* detector, Session* session,
                      int32_t roll, PhotoBuffers* buffers) {
    PhotoOut out;
    RgbImage& rgb = buffers->rgb;
    PhotoError perr;
    if (!LoadPhoto(photo.image, &rgb, &perr, &buffers->file)) {
        out.failure = PhotoErrorName(perr.kind);
        out.message = PhotoErrorMessage(photo.image, perr);
        return out;
    }
    const std::vector<Rect> boxes = photo.detect ? detector->Detect(rgb) : photo.faces;
    if (boxes.empty()) {
        out.failure = "no_face";
        out.message =
            (photo.detect ? "no face found in '" : "no face boxes given for '") + photo.image + "'";
        return out;
    }
    RgbToNv12(rgb, &buffers->frame);
    RunFaces(session, &buffers->frame, roll, photo.image, boxes, &out);
    return out;
}

// The photo's lines: its faces, then its failure if it has one.
std::string ManifestLines(const std::string& image, const PhotoOut& p, uint64_t firstRow,
                          bool npy) {
    const std::string head = "{\"image\": " + JsonQuote(image);
    std::string text;
    // Rows follow on within the photo: three faces with firstRow 7 get rows 7, 8 and 9. In PNG
    // format firstRow is not used.
    uint64_t row = firstRow;
    for (size_t i = 0; i < p.faces.size(); ++i) {
        const FaceOut& f = p.faces[i];
        text += head + ", \"face\": " + std::to_string(i) + ", \"faceRect\": " + JsonEdges(f.rect) +
                ", \"rectExpand\": " + JsonEdges(f.record.rectExpand) +
                ", \"scaleW\": " + JsonFloat(f.record.scaleW) +
                ", \"scaleH\": " + JsonFloat(f.record.scaleH) +
                (npy ? ", \"row\": " + std::to_string(row++) : ", \"file\": " + JsonQuote(f.file)) +
                "}\n";
    }
    if (!p.failure.empty()) {
        text += head + ", \"error\": " + JsonQuote(p.failure) +
                ", \"message\": " + JsonQuote(p.message);
        if (p.failure == "library") {
            text += ", \"result\": " + std::to_string(p.result) +
                    ", \"meaning\": " + JsonQuote(FrameResultMeaning(p.result));
        }
        text += "}\n";
    }
    return text;
}

// Writes under a temporary name in the same directory and renames when complete, so a half-written
// picture does not appear under the final name: "faces/cat_0.png" is first "faces/.cat_0.png.tmp".
// The rename replaces a picture that a stopped run left there.
bool WriteFacePng(const std::string& dir, const std::string& file, const uint8_t* rgb,
                  std::string* error) {
    const size_t slash = file.rfind('/');
    const std::string final = dir + file;
    const std::string temp =
        dir + file.substr(0, slash + 1) + "." + file.substr(slash + 1) + ".tmp";
    if (stbi_write_png(temp.c_str(), kEdge, kEdge, 3, rgb, kEdge * 3) == 0) {
        *error = SysError("cannot write", temp);
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), final.c_str()) != 0) {
        *error = SysError("cannot rename to", final);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// ---- Names -----------------------------------------------------------------------------------

std::vector<std::string> FaceFileNames(
    const std::vector<std::string>& images,
    const std::vector<std::pair<std::string, std::string>>& taken) {
    std::set<std::string> used;
    std::map<std::string, std::string> known;
    for (const auto& t : taken) {
        used.insert(t.second);
        known.emplace(t.first, t.second);
    }
    std::map<std::string, int> occurrences;
    std::vector<std::string> names;
    names.reserve(images.size());
    for (const std::string& image : images) {
        const std::string stem = StemOf(image);
        int k = ++occurrences[stem];
        // A photo the manifest has already named keeps that name, so its pictures and its lines go
        // on agreeing.
        auto it = known.find(ManifestKey(image));
        if (it != known.end()) {
            names.push_back(it->second);
            continue;
        }
        // The k-th photo of a stem is <stem>~<k>; should that be taken (a photo whose own
        // name looks so, or one of an earlier run over another list), the next free k.
        std::string name = k == 1 ? stem : stem + "~" + std::to_string(k);
        while (used.count(name) != 0) name = stem + "~" + std::to_string(++k);
        // With a/x.jpg, b/x.jpg and x~2.png the names are x, x~2 and x~2~2: the third has a stem
        // of its own with k = 1, finds x~2 taken and moves on to k = 2.
        used.insert(name);
        names.push_back(name);
    }
    return names;
}

// ---- batch ------------------------------------------------------------------------------------

bool RunBatch(const std::vector<BatchPhoto>& photos, const BatchOptions& options,
              BatchSummary* summary, std::string* error) {
    *summary = BatchSummary();
    const bool npy = options.format == FaceFormat::kNpy;

    // Distinct photos, first listing kept.
    std::vector<const BatchPhoto*> listed;
    std::set<std::string> seen;
    bool anyDetect = false;
    for (const BatchPhoto& p : photos) {
        // Keyed as in the manifest, so a photo given twice is done once. listed points into
        // photos, which must therefore stay unchanged until the run ends.
        if (!seen.insert(ManifestKey(p.image)).second) continue;
        listed.push_back(&p);
        anyDetect = anyDetect || p.detect;
    }
    summary->listed = listed.size();

    // A detector that cannot work fails the run before DIR is touched.
    if (anyDetect) {
        FaceDetector probe;
        if (!probe.Load(options.cascade, error)) return false;
    }

    const std::string dir = Slash(options.outDir);
    if (!MakeDir(options.outDir, error)) return false;
    const std::string manifestPath = dir + "manifest.jsonl";
    Manifest manifest;
    if (!LoadManifest(manifestPath, &manifest, error)) return false;
    if ((npy && manifest.pngFaces) || (!npy && manifest.npyFaces)) {
        *error = "'" + options.outDir + "' holds faces " +
                 (manifest.pngFaces ? "as PNG files; run with --format png"
                                    : "in faces.npy; run with --format npy");
        return false;
    }
    NpyFaceFile npyFile;
    if (npy) {
        // manifest.rows leaves out rows appended by a run that died before it wrote their manifest
        // lines.
        if (!npyFile.Open(dir + "faces.npy", manifest.rows, error)) return false;
    } else {
        if (!MakeDir(dir + "faces", error)) return false;
        // Has to come before the workers start, as it would delete the temporaries they are
        // writing.
        RemoveStrayTemporaries(dir + "faces");
    }

    std::vector<std::string> images;
    for (const BatchPhoto* p : listed) images.push_back(p->image);
    // Named for the whole list before a photo is processed, so a name depends on the order of the
    // list and not on which worker finishes first.
    const std::vector<std::string> names = FaceFileNames(images, manifest.names);
    struct Pending {
        const BatchPhoto* photo;
        std::string name;
    };
    std::vector<Pending> pending;
    for (size_t i = 0; i < listed.size(); ++i) {
        const std::string key = ManifestKey(listed[i]->image);
        if (manifest.done.count(key) != 0) {
            ++summary->alreadyDone;
            summary->failedEarlier += manifest.failed.count(key);
        } else {
            pending.push_back({listed[i], names[i]});
        }
    }

    const int manifestFd =
        open(manifestPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (manifestFd < 0) {
        *error = SysError("cannot write", manifestPath);
        return false;
    }

    const int workers = Workers(options.jobs, pending.size());
    summary->workers = pending.empty() ? 0 : workers;
    // With several workers OpenCV is held to one thread in each, or the two levels of threads
    // would compete for the cores; a lone worker leaves it at its default.
    if (anyDetect) SetDetectorThreads(workers > 1 ? 1 : 0);

    StopOnSignals signals(options.stopOnInterrupt);
    Progress progress(pending.size(), options.progressBar, options.statusFd);
    std::mutex mu;  // the manifest, faces.npy, the counters and the progress line
    std::atomic<size_t> next{0};
    std::atomic<bool> fatal{false};
    std::string fatalError;
    // Keeps the first error and drops later ones. It locks mu itself, so code that already holds
    // mu sets fatal directly; calling this there would deadlock.
    auto setFatal = [&](const std::string& e) {
        std::lock_guard<std::mutex> lock(mu);
        if (!fatal.exchange(true)) fatalError = e;
    };

    auto work = [&]() {
        Session session;
        const int32_t init = session.Init();
        if (init != 0) {
            setFatal("FacePreprocessInit returned " + std::to_string(init) + ": " +
                     InitResultMeaning(init));
            return;
        }
        std::unique_ptr<FaceDetector> detector;
        if (anyDetect) {
            detector.reset(new FaceDetector);
            std::string e;
            if (!detector->Load(options.cascade, &e)) {
                setFatal(e);
                return;
            }
        }
        PhotoBuffers buffers;
        std::vector<uint8_t> rows;  // faces.npy rows of a photo
        for (;;) {
            // A stop request is looked at between photos, so a photo already begun is finished and
            // recorded before the worker leaves.
            if (g_stop || fatal) return;
            const size_t i = next++;
            if (i >= pending.size()) return;
            const Pending& job = pending[i];
            PhotoOut out =
                ProcessPhoto(*job.photo, detector.get(), &session, options.roll, &buffers);
            if (!npy) {
                // Written outside the lock, since the names are this photo's own, and before its
                // manifest lines: a run killed in between leaves pictures that are made again, not
                // a line naming a missing file.
                for (size_t f = 0; f < out.faces.size(); ++f) {
                    FaceOut& face = out.faces[f];
                    face.file = "faces/" + job.name + "_" + std::to_string(f) + ".png";
                    std::string e;
                    if (!WriteFacePng(dir, face.file, face.rgb.data(), &e)) {
                        setFatal(e);
                        return;
                    }
                }
            }
            const size_t doneFaces = out.faces.size();
            const bool failed = !out.failure.empty();
            if (npy) {  // the rows gathered before the lock; only the write is in order
                rows.clear();
                for (const FaceOut& f : out.faces)
                    rows.insert(rows.end(), f.rgb.begin(), f.rgb.end());
            }
            std::lock_guard<std::mutex> lock(mu);
            // Another worker may have failed while this one waited; after a partial manifest
            // write, more lines would be appended to the torn one.
            if (fatal) return;
            uint64_t firstRow = 0;
            if (npy && doneFaces > 0) {
                std::string e;
                // The append and the manifest write share one hold of the lock, so rows are listed
                // in the order they were appended, as LoadManifest demands. A photo without faces
                // skips this, as its failure line holds no row.
                if (!npyFile.Append(rows.data(), doneFaces, &firstRow, &e)) {
                    // Set directly because mu is held; fatal was false above and changes only
                    // under mu, so no earlier error is overwritten.
                    fatal = true;
                    fatalError = e;
                    return;
                }
            }
            if (!WriteAll(manifestFd, ManifestLines(job.photo->image, out, firstRow, npy))) {
                fatal = true;
                fatalError = SysError("cannot write", manifestPath);
                return;
            }
            ++summary->processed;
            summary->faces += doneFaces;
            summary->failedPhotos += failed ? 1 : 0;
            progress.Update(summary->processed, summary->faces);
        }
    };

    std::vector<std::thread> threads;
    if (!pending.empty()) {
        // Starts at 1 because the calling thread is a worker too.
        for (int t = 1; t < workers; ++t) threads.emplace_back(work);
        work();
        for (std::thread& t : threads) t.join();
    }
    progress.Finish();
    close(manifestFd);
    summary->seconds = progress.Seconds();
    // A signal that arrives during the last photos interrupts nothing: with 10 pending and 10
    // processed this stays false.
    summary->interrupted = g_stop && summary->processed < pending.size();
    if (fatal) {
        *error = fatalError;
        return false;
    }
    return true;
}

// ---- detect -----------------------------------------------------------------------------------

bool RunDetect(const std::vector<std::string>& images, const DetectOptions& options, std::FILE* out,
               DetectSummary* summary, std::string* error) {
    *summary = DetectSummary();
    {
        // Loading once here reports a bad cascade before threads start or a line is written.
        FaceDetector probe;
        if (!probe.Load(options.cascade, error)) return false;
    }
    const int workers = Workers(options.jobs, images.size());
    SetDetectorThreads(workers > 1 ? 1 : 0);

    struct Slot {
        std::optional<std::string> line;
        std::string warning;
        size_t faces = 0;
        bool unusable = false;
    };
    std::vector<Slot> slots(images.size());
    std::mutex mu;
    std::condition_variable ready;
    std::atomic<size_t> next{0};
    std::atomic<bool> fatal{false};
    std::string fatalError;

    auto work = [&]() {
        FaceDetector detector;
        std::string e;
        if (!detector.Load(options.cascade, &e)) {
            std::lock_guard<std::mutex> lock(mu);
            // Set and announced under mu, so that the writer, waiting for a slot that may never be
            // filled, wakes up and gives up.
            if (!fatal.exchange(true)) fatalError = e;
            ready.notify_all();
            return;
        }
        RgbImage rgb;  // kept from photo to photo, as the file buffer
        std::vector<uint8_t> file;
        for (;;) {
            if (fatal) return;
            const size_t i = next++;
            if (i >= images.size()) return;
            Slot s;
            PhotoError perr;
            PhotoBoxes boxes;
            boxes.image = images[i];
            std::string line;
            if (LoadPhoto(images[i], &rgb, &perr, &file)) {
                boxes.faces = detector.Detect(rgb);
                s.faces = boxes.faces.size();
                line = BoxesLine(boxes);
            } else {
                line = BoxesLine(boxes);
                line.pop_back();  // the closing brace
                s.warning = PhotoErrorMessage(images[i], perr);
                line += ", \"error\": " + JsonQuote(PhotoErrorName(perr.kind)) +
                        ", \"message\": " + JsonQuote(s.warning) + "}";
                s.unusable = true;
            }
            s.line = line + "\n";
            std::lock_guard<std::mutex> lock(mu);
            slots[i] = std::move(s);
            ready.notify_all();
        }
    };

    Progress progress(images.size(), options.progressBar);
    std::vector<std::thread> threads;
    // The calling thread is the writer here, so the workers are threads besides it, unlike in
    // RunBatch.
    for (int t = 0; t < workers && !images.empty(); ++t) threads.emplace_back(work);
    bool writeFailed = false;
    for (size_t i = 0; i < images.size(); ++i) {
        Slot s;
        {
            std::unique_lock<std::mutex> lock(mu);
            // Waits for slot i even if later ones are ready: when photo 3 finishes before photo 2,
            // its line stays in its slot until that of photo 2 is written.
            ready.wait(lock, [&] { return slots[i].line.has_value() || fatal; });
            if (!slots[i].line.has_value()) break;
            // Moved out under the lock, so that slow output below does not hold up the workers.
            s = std::move(slots[i]);
        }
        if (!s.warning.empty()) {
            // Clears the bar so that the warning starts on an empty line; the Update below draws
            // it again.
            progress.Finish();
            std::fprintf(stderr, "zu-facepp detect: %s\n", s.warning.c_str());
        }
        if (!writeFailed && std::fwrite(s.line->data(), 1, s.line->size(), out) != s.line->size()) {
            writeFailed = true;
            fatal = true;
        }
        std::fflush(out);
        ++summary->photos;
        summary->faces += s.faces;
        summary->unusable += s.unusable ? 1 : 0;
        progress.Update(summary->photos, summary->faces);
    }
    for (std::thread& t : threads) t.join();
    progress.Finish();
    summary->seconds = progress.Seconds();
    // Tested before fatal, which a failed write sets as well, but without a text in fatalError.
    if (writeFailed) {
        *error = std::string("cannot write the boxes: ") + std::strerror(errno);
        return false;
    }
    if (fatal) {
        *error = fatalError;
        return false;
    }
    return true;
}

}  // namespace tool
}  // namespace zu
