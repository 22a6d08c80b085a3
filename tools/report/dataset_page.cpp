/*
 * Turns a dataset's manifest of JSON lines into HTML pages and PNG sheets of face thumbnails. The
 * manifest is parsed into lists of photos, faces and failures, where a face or failure refers to
 * its photo by index. Threads then draw the sheets from the stored faces, and the pages are
 * written last, since they report how many faces could not be read. A face's position in the list
 * decides its sheet, tile and page, so drawing a sheet and writing its image map must compute the
 * same grid.
 */
#include "report/dataset_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "common/files.h"
#include "formats/png_file.h"
#include "report/html_page.h"

namespace zu {
namespace tool {

namespace {

using nlohmann::json;

constexpr int kEdge = 112;
// 112 * 112 * 3 = 37632 bytes, which is also the length of one row in faces.npy.
constexpr size_t kFaceBytes = size_t{kEdge} * kEdge * 3;
constexpr size_t kNpyHeader = 128;  // faces.npy: the fixed header, then the rows
// Stays visible where the last row of a sheet is not full.
const uint8_t kBackground[3] = {244, 245, 247};
const uint8_t kUnreadable[3] = {110, 20, 20};

// The failure kinds of the manifest, in the order of the counts, with their words.
const struct {
    const char* kind;
    const char* words;
} kKinds[] = {{"no_face", "no face found"},
              {"unreadable", "unreadable"},
              {"not_an_image", "not an image"},
              {"library", "refused by the library"}};

// Failures calls this only for kinds it has just matched against the table, so the fallback serves
// other callers.
const char* KindWords(const std::string& kind) {
    for (const auto& k : kKinds) {
        if (kind == k.kind) return k.words;
    }
    return "failed";
}

// A non-empty `file` means that the pixels come from a PNG; otherwise `row` is used, and -1 says
// that none was given.
struct FaceLine {
    size_t photo = 0;  // index into photos_
    int face = 0;
    int roll = 0;
    Rect rect{}, expand{};
    std::string file;  // png format, relative to DIR
    int64_t row = -1;  // npy format
};

struct FailureLine {
    size_t photo = 0;
    std::string kind, message;
};

// One entry per distinct image string. `faces` stays 0 for a photo that has only failure lines.
struct Photo {
    std::string image;
    std::string link;  // from DIR, as a URL path
    size_t faces = 0;
};

// Throws when an element is missing or is, say, a string; ReadManifest catches that and counts the
// line as strange.
Rect EdgesOf(const json& a) {
    return {a.at(0).get<int32_t>(), a.at(1).get<int32_t>(), a.at(2).get<int32_t>(),
            a.at(3).get<int32_t>()};
}

const char kCss[] =
    ".sheet { margin: 10px 0 18px; }\n"
    ".sheet img { display: block; background: #fff; border: 1px solid #d5d8dc; }\n"
    ".pages a, .pages b { margin-right: 6px; }\n"
    ".top { display: flex; flex-wrap: wrap; gap: 32px; }\n"
    "table.faces td, table.failures td { font-size: 13px; }\n"
    "td.msg { max-width: 760px; word-break: break-word; }\n";

// Serves one call of Write, because reading the manifest appends to the lists. Once it is read the
// lists no longer change, so the sheet threads use them without a lock.
class DatasetPage {
 public:
    DatasetPage(const std::string& dir, const DatasetPageOptions& options)
        : dirArg_(dir), dir_(WithSlash(dir)), options_(options) {}
    bool Write(std::string* error);

 private:
    bool ReadManifest(std::string* error);
    void AddLine(const json& j);
    size_t PhotoOf(const std::string& image);
    std::string PhotoLink(size_t photo, bool fromPages) const;
    std::string Summary() const;
    std::string Failures() const;
    std::string Nav(int page, bool fromPages) const;
    std::string FacesOfPage(int page, bool fromPages) const;
    bool WriteSheets(std::string* error);
    bool WriteSheet(size_t sheet, std::string* error);
    bool ReadFace(const FaceLine& f, RgbImage* face) const;

    // dirArg_ is the directory as given, for display and for the absolute path; file names are
    // appended directly to dir_.
    const std::string dirArg_, dir_;
    const DatasetPageOptions options_;
    std::string absDir_;
    std::vector<Photo> photos_;
    std::map<std::string, size_t> photoIndex_;
    std::vector<FaceLine> faces_;
    std::vector<FailureLine> failures_;
    size_t strangeLines_ = 0;
    // -1 while faces.npy is not open. All sheet threads share this descriptor.
    int npyFd_ = -1;
    // Atomic because several sheet threads may count at the same time.
    std::atomic<size_t> unreadableFaces_{0};

    // Must not be 0, since Sheets() divides by it; WriteDatasetPage raises both factors to at
    // least 1.
    size_t PerSheet() const { return static_cast<size_t>(options_.columns) * options_.rows; }
    // Rounds up: 600 faces at 256 per sheet give (600 + 255) / 256 = 3.
    size_t Sheets() const { return (faces_.size() + PerSheet() - 1) / PerSheet(); }
    // Rounds up as well, 5 sheets at 4 per page giving 2, but stays at 1 without faces, so
    // index.html always counts as a page.
    int Pages() const {
        const size_t spp = static_cast<size_t>(options_.sheetsPerPage);
        return std::max(1, static_cast<int>((Sheets() + spp - 1) / spp));
    }
};

// Looks the photo up by its image string and adds it when new. absDir_ must be set before the
// first call. It returns an index, not a pointer, because photos_ may move its elements as it
// grows.
size_t DatasetPage::PhotoOf(const std::string& image) {
    const auto it = photoIndex_.find(image);
    if (it != photoIndex_.end()) return it->second;
    Photo p;
    p.image = image;
    p.link = UrlPath(RelativePath(absDir_, AbsolutePath(image)));
    photos_.push_back(p);
    photoIndex_[image] = photos_.size() - 1;
    return photos_.size() - 1;
}

// `error` decides: a line that has it is a failure, whatever else it holds. `at` throws on a
// missing key, while `message`, `file` and `row` are optional.
void DatasetPage::AddLine(const json& j) {
    const size_t photo = PhotoOf(j.at("image").get<std::string>());
    if (j.contains("error")) {
        FailureLine f;
        f.photo = photo;
        f.kind = j.at("error").get<std::string>();
        f.message = j.value("message", std::string());
        failures_.push_back(f);
        return;
    }
    FaceLine f;
    f.photo = photo;
    f.face = j.at("face").get<int>();
    f.roll = j.at("roll").get<int>();
    f.rect = EdgesOf(j.at("faceRect"));
    f.expand = EdgesOf(j.at("rectExpand"));
    if (j.contains("file")) f.file = j["file"].get<std::string>();
    if (j.contains("row")) f.row = j["row"].get<int64_t>();
    // Comes after the last field is read, so a line that throws adds no face and no count.
    ++photos_[photo].faces;
    faces_.push_back(f);
}

bool DatasetPage::ReadManifest(std::string* error) {
    const std::string path = dir_ + "manifest.jsonl";
    std::string text;
    if (!ReadWholeFile(path, &text)) {
        if (errno == ENOENT) return true;  // nothing recorded yet
        *error = SysError("cannot read", path);
        return false;
    }
    for (size_t pos = 0; pos < text.size();) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;  // a torn last line: not recorded
        // With exceptions off, text that is no JSON yields a discarded value, which is_object()
        // then rejects. An empty line ends the same way.
        const json j = json::parse(text.begin() + static_cast<std::ptrdiff_t>(pos),
                                   text.begin() + static_cast<std::ptrdiff_t>(nl), nullptr, false);
        // Set before the line is judged, so a bad line cannot stall the loop.
        pos = nl + 1;
        try {
            if (!j.is_object() || !j.contains("image") || !(j.contains("error") || j.contains("face"))) {
                // Shares the catch below with whatever AddLine throws; the text is not shown.
                throw std::runtime_error("no manifest line");
            }
            AddLine(j);
        } catch (const std::exception&) {
            ++strangeLines_;
        }
    }
    return true;
}

// Links are relative to DIR, so a page in DIR/pages must go up one level first. A link that starts
// with a slash works from both places unchanged.
std::string DatasetPage::PhotoLink(size_t photo, bool fromPages) const {
    const Photo& p = photos_[photo];
    const bool relative = !p.link.empty() && p.link[0] != '/';
    return "<a href=\"" + Html((fromPages && relative ? "../" : "") + p.link) + "\">" +
           Html(p.image) + "</a>";
}

std::string DatasetPage::Summary() const {
    size_t withFaces = 0;
    std::map<std::string, size_t> kinds;
    for (const Photo& p : photos_) withFaces += p.faces > 0;
    for (const FailureLine& f : failures_) ++kinds[f.kind];
    std::string s = "<h1>zu-facepp batch</h1>\n<p class=\"src\">dataset <code>" + Html(dirArg_) +
                    "</code> &middot; every face and failure: <a href=\"manifest.jsonl\">"
                    "manifest.jsonl</a> &middot; <a href=\"#faces\">faces</a> &middot; <a "
                    "href=\"#failed\">failed photos</a></p>\n<div class=\"top\"><div><h2>Counts"
                    "</h2>\n<table class=\"counts\">\n";
    auto row = [&](const std::string& words, const std::string& name, size_t n) {
        s += "<tr><th>" + words + "</th><td class=\"n\">" + CountSpan(name, n) + "</td></tr>\n";
    };
    row("photos", "photos", photos_.size());
    row("faces", "faces", faces_.size());
    row("photos with faces", "photos_with_faces", withFaces);
    // The map gives 0 for a kind that did not occur, so each known kind gets its row.
    for (const auto& k : kKinds) row(k.words, k.kind, kinds[k.kind]);
    s += "</table>\n";
    if (strangeLines_ > 0) {
        s += "<p class=\"bad\">" + std::to_string(strangeLines_) +
             " lines of the manifest are no lines of zu-facepp batch; they are left out</p>\n";
    }

    // The flags count a photo once per roll: three faces of one photo at roll 0 make 3 faces and 1
    // photo. A photo with faces at two rolls counts under both, so the photo column can add up to
    // more than the number of photos.
    std::map<int, std::pair<size_t, std::vector<bool>>> rolls;  // faces, photos seen
    for (const FaceLine& f : faces_) {
        auto& r = rolls[f.roll];
        ++r.first;
        r.second.resize(photos_.size());
        r.second[f.photo] = true;
    }
    s += "</div><div><h2>Rolls found</h2>\n";
    if (rolls.empty()) {
        s += "<p class=\"note\">no face</p>\n";
    } else {
        s += "<table class=\"rolls\"><tr><th>roll (quarter turns)</th><th>faces</th>"
             "<th>photos</th></tr>\n";
        for (const auto& [roll, r] : rolls) {
            s += "<tr data-record=\"roll\"><td class=\"n\" data-field=\"roll\">" +
                 std::to_string(roll) + "</td><td class=\"n\" data-field=\"faces\">" +
                 std::to_string(r.first) + "</td><td class=\"n\" data-field=\"photos\">" +
                 std::to_string(std::count(r.second.begin(), r.second.end(), true)) +
                 "</td></tr>\n";
        }
        s += "</table>\n";
    }
    return s + "</div></div>\n";
}

// The failed photos by kind, in manifest order; photos without a face folded away when
// there are many.
std::string DatasetPage::Failures() const {
    std::string s = "<h2 id=\"failed\">Failed photos (" + CountSpan("failed", failures_.size()) +
                    ")</h2>\n";
    if (failures_.empty()) return s + "<p class=\"note\">none</p>\n";
    for (const auto& k : kKinds) {
        size_t n = 0;
        for (const FailureLine& f : failures_) n += f.kind == k.kind;
        if (n == 0) continue;
        // Up to 50 photos without a face are shown open, 51 are folded; the other kinds are open
        // at any number.
        const bool open = std::string(k.kind) != "no_face" || n <= 50;
        s += "<details class=\"failures\"" + std::string(open ? " open" : "") + "><summary>" +
             k.words + " (" + std::to_string(n) + ")</summary><div class=\"body\">"
             "<table class=\"failures\"><tr><th>photo</th><th>kind</th><th>reason</th></tr>\n";
        for (const FailureLine& f : failures_) {
            if (f.kind != k.kind) continue;
            // `false` because the failures appear only in index.html, which lies in DIR itself.
            s += "<tr data-record=\"failure\"><td data-field=\"image\">" + PhotoLink(f.photo, false) +
                 "</td><td data-field=\"kind\">" + Html(KindWords(f.kind)) +
                 "</td><td class=\"msg\" data-field=\"message\">" + Html(f.message) +
                 "</td></tr>\n";
        }
        s += "</table></div></details>\n";
    }
    // Kinds this tool does not know (a newer manifest): listed as they are.
    for (const FailureLine& f : failures_) {
        bool known = false;
        for (const auto& k : kKinds) known = known || f.kind == k.kind;
        if (!known) {
            s += "<p data-record=\"failure\"><span data-field=\"image\">" + PhotoLink(f.photo, false) +
                 "</span>: <span data-field=\"kind\">" + Html(f.kind) +
                 "</span>: <span data-field=\"message\">" + Html(f.message) + "</span></p>\n";
        }
    }
    return s;
}

// Page 1 is index.html in DIR and the others lie in DIR/pages, so a link depends on both ends.
// Page 2 is pages/faces_2.html from the index but faces_2.html from page 3, and page 1 is
// ../index.html from there.
std::string DatasetPage::Nav(int page, bool fromPages) const {
    const int pages = Pages();
    if (pages == 1) return "";
    std::string s = "<p class=\"pages\">pages of faces: ";
    for (int p = 1; p <= pages; ++p) {
        if (p == page) {
            s += "<b>" + std::to_string(p) + "</b>";
            continue;
        }
        const std::string href = p == 1 ? (fromPages ? "../index.html" : "index.html")
                                        : (fromPages ? "" : "pages/") + std::string("faces_") +
                                              std::to_string(p) + ".html";
        s += "<a href=\"" + href + "\">" + std::to_string(p) + "</a>";
    }
    return s + "</p>\n";
}

// `page` counts from 1, sheets and faces from 0. With 256 faces a sheet and 4 sheets a page, page
// 2 covers sheets 4 to 7 and faces 1024 to 2047, shown as 1025 to 2048. The last page is cut to
// what exists.
std::string DatasetPage::FacesOfPage(int page, bool fromPages) const {
    const size_t spp = static_cast<size_t>(options_.sheetsPerPage);
    const size_t firstSheet = static_cast<size_t>(page - 1) * spp;
    const size_t endSheet = std::min(Sheets(), firstSheet + spp);
    const size_t first = firstSheet * PerSheet();
    const size_t end = std::min(faces_.size(), endSheet * PerSheet());
    std::string s = "<h2 id=\"faces\">Faces " + std::to_string(end > first ? first + 1 : 0) + " to " +
                    std::to_string(end) + " of " + std::to_string(faces_.size()) +
                    " (page " + std::to_string(page) + " of " + std::to_string(Pages()) +
                    ", " + CountSpan("faces_on_page", end - first) + " faces)</h2>\n";
    if (faces_.empty()) return s + "<p class=\"note\">no face</p>\n";
    s += "<p class=\"note\">faces at half size, in the order of the manifest; each links to its "
         "photo and names its box when pointed at</p>\n";
    s += Nav(page, fromPages);
    const std::string up = fromPages ? "../" : "";
    for (size_t sheet = firstSheet; sheet < endSheet; ++sheet) {
        const size_t a = sheet * PerSheet(), b = std::min(faces_.size(), a + PerSheet());
        const size_t n = b - a;
        // Has to match the grid in WriteSheet, or the links miss their tiles. A short sheet
        // shrinks to its faces: 5 faces give 5 x 1, and 20 faces at 16 columns give 16 x 2.
        const size_t cols = std::min(n, static_cast<size_t>(options_.columns));
        const size_t rows = (n + cols - 1) / cols;
        // Numbered from 1, like the file name that WriteSheet builds.
        const std::string name = "sheet_" + std::to_string(sheet + 1);
        s += "<div class=\"sheet\"><img src=\"" + (fromPages ? "" : std::string("pages/")) +
             name + ".png\" width=\"" + std::to_string(cols * kSheetThumb) + "\" height=\"" +
             std::to_string(rows * kSheetThumb) + "\" usemap=\"#" + name + "\" alt=\"faces " +
             std::to_string(a + 1) + " to " + std::to_string(b) + "\">\n<map name=\"" + name +
             "\">\n";
        // Collected apart from `s`, so that one loop can fill both the image map and the table
        // that follows it.
        std::string table =
            "<details class=\"faces\"><summary>faces " + std::to_string(a + 1) + " to " +
            std::to_string(b) + ": photo and box of each</summary><div class=\"body\">"
            "<table class=\"faces\"><tr><th>#</th><th>photo</th><th>face</th><th>roll</th>"
            "<th>faceRect</th><th>rectExpand</th><th>file</th></tr>\n";
        for (size_t i = a; i < b; ++i) {
            const FaceLine& f = faces_[i];
            const Photo& p = photos_[f.photo];
            // With 16 columns, face 18 of a sheet, counted from 0, lies at x = 2 * 56 = 112 and y
            // = 1 * 56 = 56.
            const size_t x = (i - a) % cols * kSheetThumb, y = (i - a) / cols * kSheetThumb;
            const bool relative = !p.link.empty() && p.link[0] != '/';
            const std::string what = p.image + ": face " + std::to_string(f.face) + ", roll " +
                                     std::to_string(f.roll) + ", faceRect " + EdgesText(f.rect);
            s += "<area shape=\"rect\" coords=\"" + std::to_string(x) + "," + std::to_string(y) +
                 "," + std::to_string(x + kSheetThumb) + "," + std::to_string(y + kSheetThumb) +
                 "\" href=\"" + Html((fromPages && relative ? "../" : "") + p.link) +
                 "\" title=\"" + Html(what) + "\" alt=\"" + Html(what) + "\">\n";
            const std::string file =
                f.file.empty() ? "row " + std::to_string(f.row)
                               : "<a href=\"" + Html(up + UrlPath(f.file)) + "\">" + Html(f.file) +
                                     "</a>";
            table += "<tr data-record=\"face\"><td class=\"n\">" + std::to_string(i + 1) +
                     "</td><td data-field=\"image\">" + PhotoLink(f.photo, fromPages) +
                     "</td><td class=\"n\" data-field=\"face\">" + std::to_string(f.face) +
                     "</td><td class=\"n\" data-field=\"roll\">" + std::to_string(f.roll) +
                     "</td><td data-field=\"faceRect\">" + EdgesText(f.rect) + "</td><td>" +
                     EdgesText(f.expand) + "</td><td>" + file + "</td></tr>\n";
        }
        s += "</map>\n" + table + "</table></div></details></div>\n";
    }
    s += Nav(page, fromPages);
    return s;
}

// Takes the PNG when the line names one, else the npy row; a PNG of another size than 112 x 112
// counts as unreadable. Several threads run this at once, so it must not change members.
bool DatasetPage::ReadFace(const FaceLine& f, RgbImage* face) const {
    if (!f.file.empty()) {
        std::string ignored;
        return ReadPng(dir_ + f.file, face, &ignored) && face->width == kEdge &&
               face->height == kEdge;
    }
    if (npyFd_ < 0 || f.row < 0) return false;
    *face = RgbImage(kEdge, kEdge);
    // Row 2 starts at 128 + 2 * 37632 = 75392.
    const off_t at = static_cast<off_t>(kNpyHeader + static_cast<uint64_t>(f.row) * kFaceBytes);
    size_t got = 0;
    while (got < kFaceBytes) {
        // pread takes its own offset and leaves the descriptor's alone, which lets the threads
        // share npyFd_. It may return fewer bytes than asked, so the loop fetches the rest; 0
        // means that the file ends inside the row.
        const ssize_t n = pread(npyFd_, face->pixels.data() + got, kFaceBytes - got,
                                at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// An unreadable face does not fail the sheet: it is counted and drawn as a dark red tile. The
// result is that of writing the PNG.
bool DatasetPage::WriteSheet(size_t sheet, std::string* error) {
    const size_t a = sheet * PerSheet(), b = std::min(faces_.size(), a + PerSheet());
    const size_t n = b - a;
    const int cols = static_cast<int>(std::min(n, static_cast<size_t>(options_.columns)));
    const int rows = static_cast<int>((n + cols - 1) / cols);
    RgbImage img(cols * kSheetThumb, rows * kSheetThumb);
    for (size_t p = 0; p < img.pixels.size(); p += 3) std::copy_n(kBackground, 3, &img.pixels[p]);
    for (size_t i = a; i < b; ++i) {
        const int x0 = static_cast<int>((i - a) % cols) * kSheetThumb;
        const int y0 = static_cast<int>((i - a) / cols) * kSheetThumb;
        RgbImage face;
        int factor = 1;
        if (ReadFace(faces_[i], &face)) {
            const RgbImage thumb = ReducedCopy(face, kSheetThumb, &factor);
            for (int y = 0; y < kSheetThumb; ++y) {
                // Reads 56 rows of 56 pixels, so the reduced face must not be smaller; 112 halves
                // to exactly 56.
                std::copy_n(thumb.At(0, y), kSheetThumb * 3, img.At(x0, y0 + y));
            }
        } else {
            ++unreadableFaces_;
            for (int y = 0; y < kSheetThumb; ++y) {
                for (int x = 0; x < kSheetThumb; ++x) std::copy_n(kUnreadable, 3, img.At(x0 + x, y0 + y));
            }
        }
    }
    return WriteRgbPng(dir_ + "pages/sheet_" + std::to_string(sheet + 1) + ".png",
                       img.pixels.data(), img.width, img.height, error);
}

// The sheets, taken in turn by the threads; the first failure stops them.
bool DatasetPage::WriteSheets(std::string* error) {
    const size_t sheets = Sheets();
    // hardware_concurrency() may return 0 when the number is not known, hence the 1u.
    size_t threads = options_.threads > 0 ? static_cast<size_t>(options_.threads)
                                         : std::max(1u, std::thread::hardware_concurrency());
    // Threads beyond the number of sheets would find no work. Without sheets, one remains and its
    // loop ends at once.
    threads = std::max<size_t>(1, std::min(threads, sheets));
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mu;
    auto work = [&] {
        // next++ gives each sheet to one thread. A thread that sees a failure takes no further
        // sheet, but sheets already begun are finished.
        for (size_t s; !failed && (s = next++) < sheets;) {
            std::string e;
            if (!WriteSheet(s, &e)) {
                std::lock_guard<std::mutex> lock(mu);
                // exchange returns the old value, so only the first failure writes *error and
                // later ones are dropped.
                if (!failed.exchange(true)) *error = e;
            }
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too: 8 threads mean 7 in the pool.
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    // `work` uses locals of this function by reference, so the threads must end before it returns.
    for (std::thread& t : pool) t.join();
    return !failed;
}

// The steps depend on each other: absDir_ is needed for the photo links, the manifest for the
// sheets, and the finished sheets for the count of unreadable faces in the pages.
bool DatasetPage::Write(std::string* error) {
    absDir_ = AbsolutePath(dirArg_);
    if (!ReadManifest(error)) return false;
    if (!MakeDir(dir_ + "pages", error)) return false;
    bool npy = false;
    for (const FaceLine& f : faces_) npy = npy || f.row >= 0;
    // A failed open leaves npyFd_ negative. ReadFace then refuses each npy face, and the pages are
    // still written, with dark red tiles.
    if (npy) npyFd_ = open((dir_ + "faces.npy").c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = WriteSheets(error);
    if (npyFd_ >= 0) close(npyFd_);
    npyFd_ = -1;
    if (!ok) return false;

    // Read after the threads have been joined, so the count is final. It covers the whole dataset
    // and appears on each page.
    const std::string unreadable =
        unreadableFaces_ == 0 ? ""
                              : "<p class=\"bad\">" + std::to_string(unreadableFaces_) +
                                    " face files could not be read; they show as dark red "
                                    "tiles</p>\n";
    std::string index = PageStart("zu-facepp batch: " + dirArg_, kCss) + Summary() + unreadable +
                        FacesOfPage(1, false) + Failures() + PageEnd();
    if (!WriteWholeFile(dir_ + "index.html", index, error)) return false;
    // Starts at 2, as index.html already holds page 1; with a single page the loop does not run.
    for (int p = 2; p <= Pages(); ++p) {
        std::string page = PageStart("zu-facepp batch: " + dirArg_ + ", faces page " +
                                         std::to_string(p), kCss) +
                           "<h1>zu-facepp batch</h1>\n<p class=\"src\">dataset <code>" +
                           Html(dirArg_) + "</code> &middot; <a href=\"../index.html\">counts and "
                           "failures</a></p>\n" + unreadable + FacesOfPage(p, true) + PageEnd();
        if (!WriteWholeFile(dir_ + "pages/faces_" + std::to_string(p) + ".html", page, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool WriteDatasetPage(const std::string& dir, const DatasetPageOptions& options,
                      std::string* error) {
    // Works on a copy with limits applied, since a size of 0 would lead to a division by zero. A
    // negative thread count becomes 0, which means one per core.
    DatasetPageOptions l = options;
    l.columns = std::max(1, l.columns);
    l.rows = std::max(1, l.rows);
    l.sheetsPerPage = std::max(1, l.sheetsPerPage);
    l.threads = std::max(0, l.threads);
    return DatasetPage(dir, l).Write(error);
}

}  // namespace tool
}  // namespace zu
