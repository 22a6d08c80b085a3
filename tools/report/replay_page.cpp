/*
 * Builds the report of a replay run from replay.json, the frames' results.json, the log and the
 * dumped pictures. ReplayPage::Write() drives it: Load() fills the frame and face records and the
 * totals, the log is split into lines, and only then do Summary() and FrameSection() turn them
 * into HTML. All frames must be loaded first, because a frame's log excerpt ends where the next
 * frame's begins. FramePicture() and FaceSection() also write PNG files under the output folder
 * while the page text grows. A bad replay.json ends the program; an unreadable log, dump or
 * picture becomes a note on the page.
 */
#include "report/replay_page.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/files.h"
#include "formats/bmp_file.h"
#include "formats/capture_log.h"
#include "formats/png_file.h"
#include "image/nv12_convert.h"
#include "report/html_page.h"

namespace zu {
namespace tool {

namespace {

using nlohmann::json;

// Edge of a face picture in pixels. The difference marker's viewBox spells out the same 112, so
// the two have to change together.
constexpr int kEdge = 112;
constexpr int kFrameEdge = 480;     // the reduced frame's longer side at most
constexpr size_t kLogLines = 200;   // log lines shown per frame
constexpr int kFaceZoom = 2;        // the faces on the page
constexpr int kDifferenceZoom = 3;  // the difference map

// t is a position on the logarithmic scale of DifferenceColour(), where a difference of 1 lies at
// 0 and 255 just below 1.
struct Stop {
    double t;
    int rgb[3];
};
// Stops must ascend from 0 to 1 without equal neighbours, since DifferenceColour() divides by the
// distance between two of them. ScaleLegend() draws its bar from the same table, which keeps
// legend and maps alike.
const Stop kScale[] = {{0.0, {40, 70, 255}},
                       {0.25, {0, 200, 255}},
                       {0.5, {40, 200, 60}},
                       {0.75, {255, 210, 0}},
                       {1.0, {255, 30, 30}}};

// One face of a frame as replay.json records it. expand counts only with hasExpand. match and
// differing are read only for a compared face, and x, y, host and device only when that face does
// not match; x and y are -1 otherwise.
struct FaceView {
    int index = 0;
    Rect rect{};
    bool done = false;
    bool hasExpand = false;
    Rect expand{};
    std::string png;         // relative to OUT
    std::string deviceDump;  // in the dump folder
    // hostMissing means that the device dumped this face but the desk's call made none, so there
    // is nothing to compare.
    bool compared = false, match = false, hostMissing = false;
    uint64_t differing = 0;
    int x = -1, y = -1;
    int host[3] = {0, 0, 0}, device[3] = {0, 0, 0};

    // A face without a device picture is no difference, merely not compared.
    bool Differs() const { return hostMissing || (compared && !match); }
};

// One call of the log. k is its position in replay.json counted from 0 and serves as the page's
// frame number and in the anchors; logLine counts from 1; folder is relative to the output folder.
struct FrameView {
    size_t k = 0;
    int64_t frameId = 0;
    size_t logLine = 0;
    int width = 0, height = 0, strideWidth = 0, strideHeight = 0;
    int faceRoll = 0;
    std::string rawDump, folder;
    int result = 0;
    std::string meaning;
    std::vector<FaceView> faces;

    // pick is a plain function pointer, so a lambda passed here must capture nothing.
    size_t Count(bool (*pick)(const FaceView&)) const {
        return static_cast<size_t>(std::count_if(faces.begin(), faces.end(), pick));
    }
    bool AnyDiffers() const {
        // A failed call counts as a difference even if none of its faces does, so that its section
        // opens by itself.
        return result != 0 || Count([](const FaceView& f) { return f.Differs(); }) > 0;
    }
};

Rect RectOf(const json& o) {
    // A missing edge or wrong type throws json::exception, which ends up in the catch of Write().
    return {o.at("left").get<int32_t>(), o.at("top").get<int32_t>(), o.at("right").get<int32_t>(),
            o.at("bottom").get<int32_t>()};
}

std::string Rgb3(const int* p) {
    return "[" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) +
           "]";
}

std::string Plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A line of the library: its head "[X] operation : line " (whatever logcat put before it).
bool IsLibraryLine(const std::string& line) {
    // "tag: [E] Resize : 12" is accepted, "[E] Resize: 12" is not, for lack of a space before the
    // colon. Each level mark is four characters long, hence the search from at + 4.
    for (const char* level : {"[I] ", "[W] ", "[E] ", "[D] ", "[V] ", "[F] "}) {
        const size_t at = line.find(level);
        if (at != std::string::npos && line.find(" : ", at + 4) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    // Blank lines are kept, because log lines are later found by number: "a\r\n\nb" gives "a", ""
    // and "b". A newline at the very end adds no further empty line.
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(pos, nl - pos);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(std::move(l));
        pos = nl + 1;
    }
    return lines;
}

// Shows where two faces differ: equal pixels as a dim grey picture for orientation, others in the
// colour of their difference. Both images must be 112 x 112, as pixels are read without looking at
// their sizes.
RgbImage DifferenceMap(const RgbImage& host, const RgbImage& device) {
    RgbImage map(kEdge, kEdge);
    for (int y = 0; y < kEdge; ++y) {
        for (int x = 0; x < kEdge; ++x) {
            const uint8_t* h = host.At(x, y);
            const uint8_t* d = device.At(x, y);
            int diff = 0;
            // The channel that differs most decides, so pixels (10, 20, 30) and (10, 24, 29) count
            // as a difference of 4.
            for (int n = 0; n < 3; ++n) diff = std::max(diff, std::abs(h[n] - d[n]));
            uint8_t* m = map.At(x, y);
            if (diff == 0) {
                // The weights add up to 256, so the shift yields a weighted mean of the three
                // bytes, and 128 rounds it to nearest.
                const int lum = (77 * h[0] + 150 * h[1] + 29 * h[2] + 128) >> 8;
                // Squeezes the brightness into 32 to 127 (255 * 3 / 8 is 95), dark enough for the
                // coloured pixels to stand out.
                m[0] = m[1] = m[2] = static_cast<uint8_t>(32 + lum * 3 / 8);
            } else {
                const std::array<uint8_t, 3> c = DifferenceColour(diff);
                std::copy(c.begin(), c.end(), m);
            }
        }
    }
    return map;
}

// The tick labels 1, 4, 16, 64 and 255 can be spread evenly because the scale is logarithmic: log2
// of them divided by 8 is 0, 0.25, 0.5, 0.75 and almost 1, the positions of the five stops.
std::string ScaleLegend() {
    std::string stops;
    for (const Stop& s : kScale) {
        stops += std::string(stops.empty() ? "" : ", ") + "rgb(" + std::to_string(s.rgb[0]) +
                 "," + std::to_string(s.rgb[1]) + "," + std::to_string(s.rgb[2]) + ") " +
                 std::to_string(static_cast<int>(s.t * 100)) + "%";
    }
    return "<div class=\"scale\"><span class=\"same\"></span><span class=\"note\">0: the same (the "
           "desk's face, dimmed)</span><span class=\"scalebar\"><span class=\"bar\" "
           "style=\"background: linear-gradient(to right, " + stops + ")\"></span><span "
           "class=\"ticks\"><span>1</span><span>4</span><span>16</span><span>64</span>"
           "<span>255</span></span></span><span class=\"note\">the largest difference of the "
           "pixel's three bytes</span></div>\n";
}

// The overlay box is the reference for its absolutely placed svg, so the drawing lies exactly on
// the picture; line-height 0 removes the gap the browser would leave below an inline image.
const char kCss[] =
    ".overlay { position: relative; display: inline-block; line-height: 0; }\n"
    ".overlay svg { position: absolute; left: 0; top: 0; }\n"
    ".framerow { display: flex; flex-wrap: wrap; align-items: flex-start; gap: 10px; }\n"
    ".faces { display: flex; flex-wrap: wrap; gap: 10px; flex: 1 1 0; min-width: 360px; }\n"
    "section.face { background: #fafbfc; border: 1px solid #d5d8dc; border-radius: 4px;"
    " padding: 8px; }\n"
    "section.face.differs { border-color: #b3261e; }\n"
    "section.face figure { margin-right: 8px; }\n"
    "section.face figcaption code { word-break: break-all; }\n"
    ".swatch { display: inline-block; width: 10px; height: 10px; border-radius: 2px;"
    " margin-right: 5px; }\n"
    ".scale { display: flex; align-items: center; gap: 10px; margin: 8px 0; font-size: 12px; }\n"
    ".scale .same { display: inline-block; width: 18px; height: 12px; background: #3a3a3a; }\n"
    ".scalebar { display: inline-block; width: 260px; }\n"
    ".scalebar .bar { display: block; height: 12px; }\n"
    ".scalebar .ticks { display: flex; justify-content: space-between; }\n"
    "summary .ok, summary .bad { font-weight: 500; }\n";

// Meant for one use: construct it and call Write() once. Load() appends to frames_, so a second
// run on the same object would show the frames twice.
class ReplayPage {
 public:
    explicit ReplayPage(const std::string& outDir) : out_(WithSlash(outDir)) {}
    void Write();

 private:
    void Load(const json& replay);
    std::string Summary() const;
    std::string FrameSection(const FrameView& f);
    std::string FramePicture(const FrameView& f, bool lazy);
    std::string FaceSection(const FrameView& f, const FaceView& face, bool lazy);
    std::string LogSection(const FrameView& f, size_t end) const;
    bool ReadDevicePicture(const FaceView& face, RgbImage* pic, std::string* note) const;

    const std::string out_;
    std::string log_, dumpDir_;
    std::vector<FrameView> frames_;
    // Totals as replay.json states them, not counted again from the faces.
    uint64_t compared_ = 0, matched_ = 0, differed_ = 0;
    std::vector<std::string> logLines_;
    // Why the log could not be read; empty when it was.
    std::string logProblem_;
};

// Keys read with at() are required and throw when absent. The few optional ones are tested with
// contains() or given a default.
void ReplayPage::Load(const json& replay) {
    log_ = replay.at("log").get<std::string>();
    dumpDir_ = replay.at("dumpDir").get<std::string>();
    compared_ = replay.at("compared").get<uint64_t>();
    matched_ = replay.at("matched").get<uint64_t>();
    differed_ = replay.at("differed").get<uint64_t>();
    const json& frames = replay.at("frames");
    for (size_t k = 0; k < frames.size(); ++k) {
        const json& j = frames[k];
        FrameView f;
        f.k = k;
        f.frameId = j.at("frameId").get<int64_t>();
        f.logLine = j.at("logLine").get<size_t>();
        const json& g = j.at("frame");
        f.width = g.at("width").get<int>();
        f.height = g.at("height").get<int>();
        f.strideWidth = g.at("strideWidth").get<int>();
        f.strideHeight = g.at("strideHeight").get<int>();
        f.faceRoll = j.at("faceRoll").get<int>();
        f.rawDump = j.at("rawDump").get<std::string>();
        f.folder = j.at("folder").get<std::string>();
        f.result = j.at("result").get<int>();
        f.meaning = j.at("meaning").get<std::string>();
        // rectExpand is in the frame's results.json, by face index.
        std::map<int, Rect> expand;
        std::string text;
        // This file is optional: if it cannot be read or parsed, the map stays empty and the page
        // merely lacks the enlarged rectangles.
        if (ReadWholeFile(out_ + f.folder + "/results.json", &text)) {
            // The false turns exceptions off; text that is no JSON gives a discarded value, which
            // is_object() rejects.
            const json results = json::parse(text, nullptr, false);
            if (results.is_object() && results.contains("faces")) {
                for (const json& r : results["faces"]) {
                    expand[r.at("index").get<int>()] = RectOf(r.at("rectExpand"));
                }
            }
        }
        for (const json& fj : j.at("faces")) {
            FaceView face;
            face.index = fj.at("index").get<int>();
            face.rect = RectOf(fj.at("faceRect"));
            face.done = fj.at("done").get<bool>();
            // Matched by the face's index rather than by position, so the two files need not list
            // the same faces.
            const auto e = expand.find(face.index);
            face.hasExpand = e != expand.end();
            if (face.hasExpand) face.expand = e->second;
            if (fj.contains("png")) face.png = fj["png"].get<std::string>();
            // The key must exist but may hold null, for a face the dump folder has no picture of;
            // deviceDump then stays empty.
            if (fj.at("deviceDump").is_string()) face.deviceDump = fj["deviceDump"].get<std::string>();
            face.compared = fj.at("compared").get<bool>();
            face.hostMissing = fj.value("hostMissing", false);
            // The keys inside are asked for only when they apply, as at() would throw for a face
            // that was not compared or has no first difference.
            if (face.compared) {
                face.match = fj.at("match").get<bool>();
                face.differing = fj.at("differingBytes").get<uint64_t>();
                if (!face.match) {
                    const json& d = fj.at("firstDifference");
                    face.x = d.at("x").get<int>();
                    face.y = d.at("y").get<int>();
                    for (int n = 0; n < 3; ++n) {
                        face.host[n] = d.at("host").at(n).get<int>();
                        face.device[n] = d.at("device").at(n).get<int>();
                    }
                }
            }
            f.faces.push_back(face);
        }
        frames_.push_back(std::move(f));
    }
}

void ReplayPage::Write() {
    const std::string jsonPath = out_ + "replay.json";
    std::string text;
    if (!ReadWholeFile(jsonPath, &text)) Fail(SysError("cannot read", jsonPath));
    try {
        Load(json::parse(text));
    } catch (const json::exception& e) {
        Fail("'" + jsonPath + "' is no replay.json of this tool: " + e.what());
    }
    std::string logText;
    // An unreadable log is not fatal. The log excerpts come out empty and Summary() prints the
    // reason.
    if (ReadWholeFile(log_, &logText)) {
        logLines_ = SplitLines(logText);
    } else {
        logProblem_ = SysError("cannot read", log_);
    }

    std::string page = PageStart("zu-facepp replay: " + log_, kCss);
    page += Summary();
    // FrameSection() does more than return text: it writes the frame's pictures as it goes, so
    // they are on disk before report.html refers to them.
    for (size_t k = 0; k < frames_.size(); ++k) page += FrameSection(frames_[k]);
    page += PageEnd();
    WriteText(out_ + "report.html", page);
}

std::string ReplayPage::Summary() const {
    uint64_t faces = 0, uncompared = 0;
    const FrameView* worstFrame = nullptr;
    const FaceView* worst = nullptr;
    // Orders faces for the "worst face" line. A face the desk failed to make ranks above any count
    // of differing bytes, which for a picture of 112 x 112 x 3 cannot exceed 37632; 0 means
    // nothing to report.
    auto badness = [](const FaceView& f) {
        return f.hostMissing ? UINT64_MAX : (f.compared && !f.match ? f.differing : 0);
    };
    for (const FrameView& f : frames_) {
        for (const FaceView& face : f.faces) {
            ++faces;
            uncompared += !face.compared && !face.hostMissing;
            // The strict comparison keeps the first of equals: with 5, 9 and 9 differing bytes the
            // second face is named.
            if (badness(face) > 0 && (worst == nullptr || badness(face) > badness(*worst))) {
                worst = &face;
                worstFrame = &f;
            }
        }
    }
    std::string s = "<h1>zu-facepp replay</h1>\n<p class=\"src\">log <code>" + Html(log_) +
                    "</code> &middot; dump folder <code>" + Html(dumpDir_) + "</code></p>\n";
    s += "<table class=\"counts\">\n";
    // words goes in unescaped and must be valid HTML. cls is appended directly to the class "n",
    // which is why the values passed begin with a space.
    auto row = [&](const std::string& words, const std::string& name, uint64_t n,
                   const char* cls) {
        s += "<tr><th>" + words + "</th><td class=\"n" + std::string(cls) + "\">" +
             CountSpan(name, n) + "</td></tr>\n";
    };
    row("frames", "frames", frames_.size(), "");
    row("faces", "faces", faces, "");
    row("compared with the device's picture", "compared", compared_, "");
    row("match byte for byte", "matched", matched_, matched_ == compared_ ? " ok" : "");
    row("differ (or the desk made no face the device dumped)", "differed", differed_,
        differed_ > 0 ? " bad" : "");
    row("without a device picture", "uncompared", uncompared, "");
    s += "</table>\n";
    // Also the case when no face was compared at all.
    if (worst == nullptr) {
        s += "<p data-record=\"worst\">worst face: <span data-field=\"face\">none</span>, <span "
             "data-field=\"what\">every compared face matches</span></p>\n";
    } else {
        const std::string what =
            worst->hostMissing ? "the device dumped it, the desk's call returned " +
                                     std::to_string(worstFrame->result) + " before it"
                               : Plural(worst->differing, "byte differs", "bytes differ");
        // The link's target is the id that FaceSection() builds from the same two numbers. The
        // frame around it is already open, since a face that differs makes AnyDiffers() true.
        s += "<p data-record=\"worst\">worst face: <a href=\"#f" + std::to_string(worstFrame->k) +
             "-" + std::to_string(worst->index) + "\"><span data-field=\"face\">frame " +
             std::to_string(worstFrame->k) + ", face " + std::to_string(worst->index) +
             "</span></a> (frame id " + std::to_string(worstFrame->frameId) +
             "): <span data-field=\"what\" class=\"bad\">" + Html(what) + "</span></p>\n";
    }
    if (!logProblem_.empty()) s += "<p class=\"note\">" + Html(logProblem_) + "</p>\n";
    s += ScaleLegend();
    // The selector names the class, so the folded log excerpts inside the frames keep their state.
    s += FoldButtons("details.frame", "open every frame", "fold every frame");
    return s;
}

std::string ReplayPage::FrameSection(const FrameView& f) {
    // Decides three things at once: the section's class, whether it starts unfolded, and whether
    // its pictures load at once or lazily.
    const bool open = f.AnyDiffers();
    const size_t matched = f.Count([](const FaceView& x) { return x.compared && x.match; });
    const size_t differ = f.Count([](const FaceView& x) { return x.Differs(); });
    const size_t uncompared =
        f.Count([](const FaceView& x) { return !x.compared && !x.hostMissing; });
    std::string s = "<details class=\"frame " + std::string(open ? "differs" : "match") +
                    "\" id=\"frame-" + std::to_string(f.k) + "\"" + (open ? " open" : "") +
                    ">\n<summary><b>frame " + std::to_string(f.k) + "</b> &middot; id " +
                    std::to_string(f.frameId) + " &middot; log line " +
                    std::to_string(f.logLine) + " &middot; " + std::to_string(f.width) +
                    "&times;" + std::to_string(f.height) + " (stride " +
                    std::to_string(f.strideWidth) + "&times;" + std::to_string(f.strideHeight) +
                    ") &middot; roll " + std::to_string(f.faceRoll) + " &middot; " +
                    Plural(f.faces.size(), "face", "faces") + ":";
    // Collects the non-zero counts, with a comma only between two of them, as in " 2 match, 1
    // differ". A call without faces leaves it empty and the line reads "none".
    std::string parts;
    if (matched > 0) parts += " <span class=\"ok\">" + std::to_string(matched) + " match</span>";
    if (differ > 0) {
        parts += std::string(parts.empty() ? " " : ", ") + "<span class=\"bad\">" +
                 std::to_string(differ) + " differ</span>";
    }
    if (uncompared > 0) {
        parts += std::string(parts.empty() ? " " : ", ") + std::to_string(uncompared) +
                 " not compared";
    }
    s += parts.empty() ? " none" : parts;
    if (f.result != 0) {
        s += " &middot; <span class=\"bad\">call returned " + std::to_string(f.result) + " (" +
             Html(f.meaning) + ")</span>";
    }
    s += "</summary>\n<div class=\"body\">\n<div class=\"framerow\">\n";
    s += FramePicture(f, !open);
    s += "<div class=\"faces\">\n";
    for (const FaceView& face : f.faces) s += FaceSection(f, face, !open);
    s += "</div>\n</div>\n";
    // One past the last line of this frame: the next frame's first line or, for the last frame,
    // one more than the number of lines, as lines count from 1.
    const size_t end = f.k + 1 < frames_.size() ? frames_[f.k + 1].logLine : logLines_.size() + 1;
    s += LogSection(f, end);
    s += "</div>\n</details>\n";
    return s;
}

// The frame as the raw dump holds it, reduced, with the rectangles drawn over it.
std::string ReplayPage::FramePicture(const FrameView& f, bool lazy) {
    const std::string raw = WithSlash(dumpDir_) + f.rawDump;
    std::string bytes, note;
    // Widened to 64 bits so that the size check below cannot overflow. For a 4 x 4 frame with
    // stride 4 x 4 it computes 16 + 1 * 4 + 2 + 1 = 23 as the last index needed, so the dump must
    // hold at least 24 bytes.
    const int64_t w = f.width, h = f.height, sw = f.strideWidth, sh = f.strideHeight;
    uint64_t size = 0;
    // The order of the checks matters: the size formula makes sense only once the dump has been
    // read and the strides are known to cover the frame.
    if (ReadRegularFile(raw, kMaxRawDumpBytes, &bytes, &size) != FileRead::kDone) {
        note = "cannot read the raw dump '" + raw + "' as replay read it";
    } else if (w < 1 || h < 1 || sw < w || sh < h || sw > INT32_MAX || sh > INT32_MAX) {
        note = "the frame's geometry cannot be drawn";
    } else if (static_cast<uint64_t>(sw * sh + ((h - 1) / 2) * sw + ((w - 1) & ~int64_t{1}) +
                                     1) >= bytes.size()) {
        // The last byte the conversion reads: the Cr of the last pixel of the last row.
        note = "the raw dump '" + raw + "' is shorter than the frame";
    }
    // Any problem replaces the picture by a sentence; the rest of the frame's section is still
    // built.
    if (!note.empty()) return "<p class=\"note\">" + Html(note) + "</p>\n";

    Nv12Frame frame;
    frame.width = f.width;
    frame.height = f.height;
    // The strides come from the record, not from width and height: rows may be padded, and the
    // colour plane starts after strideHeight rows.
    frame.stride = f.strideWidth;
    frame.strideHeight = f.strideHeight;
    frame.data.assign(bytes.begin(), bytes.end());
    int factor = 1;
    // factor links the small picture to frame coordinates and is needed for the drawing below.
    const RgbImage small = ReducedCopy(Nv12ToRgb(frame), kFrameEdge, &factor);
    const std::string file = f.folder + "/frame.png";
    WritePng(out_ + file, small.pixels.data(), small.width, small.height);

    const std::string W = std::to_string(small.width), H = std::to_string(small.height);
    // The svg has the picture's size on the page, but its viewBox counts frame pixels, so
    // rectangles go in with their own coordinates. For 1920 x 1080 the picture is 480 x 270 and
    // the viewBox 1920 x 1080. Multiplying the small size back, rather than using the frame's,
    // leaves out the rows and columns that the reduction dropped.
    std::string s = "<figure><div class=\"overlay\"><img src=\"" +
                    Html(UrlPath(file)) + "\" width=\"" + W + "\" height=\"" + H + "\" alt=\"frame " +
                    std::to_string(f.k) + "\"" + (lazy ? " loading=\"lazy\"" : "") +
                    "><svg width=\"" + W + "\" height=\"" + H + "\" viewBox=\"0 0 " +
                    std::to_string(small.width * factor) + " " +
                    std::to_string(small.height * factor) +
                    "\" preserveAspectRatio=\"none\" aria-hidden=\"true\">";
    // Edges are inclusive, hence + 1: left 10 and right 19 are 10 pixels wide. The sum is done in
    // 64 bits because the edges may be any int32 values.
    auto box = [&](const Rect& r, const std::string& colour, const char* extra) {
        s += "<rect x=\"" + std::to_string(r.left) + "\" y=\"" + std::to_string(r.top) +
             "\" width=\"" + std::to_string(int64_t{r.right} - r.left + 1) + "\" height=\"" +
             std::to_string(int64_t{r.bottom} - r.top + 1) + "\" fill=\"none\" stroke=\"" +
             colour + "\" vector-effect=\"non-scaling-stroke\"" + extra + "/>";
    };
    for (const FaceView& face : f.faces) {
        const std::string c = FaceColour(face.index);
        box(face.rect, c, " stroke-width=\"2\"");
        if (face.hasExpand) box(face.expand, c, " stroke-width=\"1.5\" stroke-dasharray=\"6 4\"");
        // Offsets and font size are multiplied by factor to cancel the svg's reduction, so the
        // number looks the same size on any frame: with factor 4 the font is 52 units high and
        // shows as 13 pixels.
        s += "<text x=\"" + std::to_string(face.rect.left + 3 * factor) + "\" y=\"" +
             std::to_string(face.rect.top + 14 * factor) + "\" font-size=\"" +
             std::to_string(13 * factor) + "\" font-weight=\"bold\" fill=\"" + c + "\">" +
             std::to_string(face.index) + "</text>";
    }
    s += "</svg></div><figcaption>the frame, " + std::to_string(f.width) + "&times;" +
         std::to_string(f.height) + (factor > 1 ? ", at 1/" + std::to_string(factor) : "") +
         "; solid: face rectangle, dashed: enlarged rectangle (rectExpand)</figcaption>"
         "</figure>\n";
    return s;
}

// Loads the face the device dumped. On false, *note tells why and the caller shows it on the page.
bool ReplayPage::ReadDevicePicture(const FaceView& face, RgbImage* pic, std::string* note) const {
    if (!ReadBmp24(WithSlash(dumpDir_) + face.deviceDump, kMaxFacePictureBytes, pic, note)) {
        return false;
    }
    // A readable bitmap of another size is turned down too, as it cannot be set against the desk's
    // face pixel by pixel.
    if (pic->width != kEdge || pic->height != kEdge) {
        *note = "'" + face.deviceDump + "' is no 112 x 112 face";
        return false;
    }
    return true;
}

// Builds one face's block. A matching face gets a single picture; any other gets whichever exist
// of the desk's face, the device's face and the difference map, followed by a sentence on the
// outcome. New PNG files go into the frame's folder.
std::string ReplayPage::FaceSection(const FrameView& f, const FaceView& face, bool lazy) {
    const std::string k = std::to_string(f.k), i = std::to_string(face.index);
    const std::string loading = lazy ? " loading=\"lazy\"" : "";
    // caption: HTML already.
    auto figure = [&](const std::string& file, int zoom, const char* alt,
                      const std::string& caption, const std::string& overlay) {
        // The browser does the enlarging: with zoom 2 the 112 pixels are shown as 224, and the
        // class "px" keeps them as sharp squares.
        const std::string px = std::to_string(kEdge * zoom);
        std::string img = "<img class=\"px\" src=\"" + Html(UrlPath(file)) + "\" width=\"" + px +
                          "\" height=\"" + px + "\" alt=\"" + alt + "\"" + loading + ">";
        if (!overlay.empty()) img = "<div class=\"overlay\">" + img + overlay + "</div>";
        return "<figure>" + img + "<figcaption>" + caption + "</figcaption></figure>\n";
    };
    // hostMissing is asked first, since such a face would otherwise be reported as merely not
    // compared.
    const char* verdict = face.hostMissing ? "missing on the desk"
                          : !face.compared ? "not compared"
                          : face.match     ? "matches"
                                           : "differs";
    const char* cls = face.Differs() ? "differs" : face.compared ? "match" : "uncompared";
    // This id is what the "worst face" link of the summary points to. The hidden span records the
    // frame number in the markup without showing it.
    std::string s = "<section class=\"face " + std::string(cls) + "\" id=\"f" + k + "-" + i +
                    "\" data-record=\"face\"><span hidden data-field=\"frame\">" + k +
                    "</span>\n<h3><span class=\"swatch\" style=\"background:" +
                    FaceColour(face.index) + "\"></span>face <span data-field=\"face\">" + i +
                    "</span> &middot; faceRect " + EdgesText(face.rect);
    if (face.hasExpand) s += " &middot; rectExpand " + EdgesText(face.expand);
    s += " &middot; <span data-field=\"verdict\" class=\"" +
         std::string(face.Differs() ? "bad" : face.compared ? "ok" : "note") + "\">" + verdict +
         "</span></h3>\n";
    // Escaped here because figure() takes its caption as finished HTML.
    const std::string device =
        face.deviceDump.empty() ? "" : "device <code>" + Html(face.deviceDump) + "</code>";
    std::string note;
    // Both pictures are equal byte for byte, so one stands for both and the device's bitmap is not
    // even opened.
    if (face.match) {
        s += figure(face.png, kFaceZoom, "the face", "desk = " + device, "");
    } else {
        if (!face.png.empty()) s += figure(face.png, kFaceZoom, "the desk's face", "desk", "");
        RgbImage devicePic;
        if (!face.deviceDump.empty()) {
            if (ReadDevicePicture(face, &devicePic, &note)) {
                // The bitmap is copied as a PNG into the output folder, so the page does not
                // depend on the dump folder and can be moved together with its pictures.
                const std::string file = f.folder + "/device_" + i + ".png";
                WritePng(out_ + file, devicePic.pixels.data(), kEdge, kEdge);
                s += figure(file, kFaceZoom, "the device's face", device, "");
            }
        }
        // The desk's face is read back from the PNG of the replay run, because the records hold
        // only its name and not its pixels.
        RgbImage host;
        std::string hostNote;
        if (face.compared && devicePic.width == kEdge &&
            ReadPng(out_ + face.png, &host, &hostNote) && host.width == kEdge &&
            host.height == kEdge) {
            const RgbImage map = DifferenceMap(host, devicePic);
            const std::string file = f.folder + "/diff_" + i + ".png";
            WritePng(out_ + file, map.pixels.data(), kEdge, kEdge);
            // The marker is drawn in face pixels and enlarged with the picture. For a first
            // difference at (10, 20) the circle's centre is (10.5, 20.5), the middle of that
            // pixel, and the small square covers exactly the pixel.
            const std::string x = std::to_string(face.x), y = std::to_string(face.y);
            const std::string marker =
                "<svg width=\"" + std::to_string(kEdge * kDifferenceZoom) + "\" height=\"" +
                std::to_string(kEdge * kDifferenceZoom) + "\" viewBox=\"0 0 112 112\" "
                "aria-hidden=\"true\"><circle cx=\"" + x + ".5\" cy=\"" + y + ".5\" r=\"4\" "
                "fill=\"none\" stroke=\"#fff\" stroke-width=\"0.6\"/><rect class=\"first\" x=\"" +
                x + "\" y=\"" + y + "\" width=\"1\" height=\"1\" fill=\"none\" stroke=\"#fff\" "
                "stroke-width=\"0.2\"/></svg>";
            s += figure(file, kDifferenceZoom, "difference map",
                        "difference, &times;" + std::to_string(kDifferenceZoom) +
                            "; the circle marks the first differing pixel",
                        marker);
        } else if (face.compared && !hostNote.empty()) {
            // hostNote can hold text only if ReadPng() ran, so an earlier message about the
            // device's picture is not replaced by an empty one.
            note = hostNote;
        }
        // These numbers come from replay.json, so they appear even when a picture could not be
        // read and the map is missing.
        if (face.compared) {
            s += "<p class=\"first\" data-x=\"" + std::to_string(face.x) + "\" data-y=\"" +
                 std::to_string(face.y) + "\"><span data-field=\"bytes\">" +
                 std::to_string(face.differing) + "</span> of " +
                 std::to_string(kEdge * kEdge * 3) +
                 " bytes differ; the first at pixel <span data-field=\"first\">(" +
                 std::to_string(face.x) + ", " + std::to_string(face.y) + ")</span>: desk " +
                 Rgb3(face.host) + ", device " + Rgb3(face.device) + "</p>\n";
        } else if (face.hostMissing) {
            s += "<p class=\"bad\">the device dumped this face; the desk's call returned " +
                 std::to_string(f.result) + " (" + Html(f.meaning) + ") before it</p>\n";
        } else if (face.deviceDump.empty()) {
            s += "<p class=\"note\">the dump folder holds no picture of this face</p>\n";
        }
    }
    // Set when a picture could not be used; the sections above leave that picture out without a
    // word.
    if (!note.empty()) s += "<p class=\"note\">" + Html(note) + "</p>\n";
    s += "</section>\n";
    return s;
}

// The library's lines from the frame's "Input Dump" line up to the next frame's.
std::string ReplayPage::LogSection(const FrameView& f, size_t end) const {
    // Pointers into logLines_, which stays unchanged once Write() has filled it, so no line is
    // copied.
    std::vector<const std::string*> lines;
    size_t more = 0;
    // n is a line number counted from 1, hence the n - 1 below. The second bound covers a log that
    // could not be read or is shorter than the records say.
    for (size_t n = f.logLine; n < end && n <= logLines_.size(); ++n) {
        const std::string& l = logLines_[n - 1];
        if (!IsLibraryLine(l)) continue;
        if (lines.size() < kLogLines) {
            lines.push_back(&l);
        } else {
            ++more;
        }
    }
    std::string s = "<details class=\"log\"><summary>the library's log lines from line " +
                    std::to_string(f.logLine) + " (" + std::to_string(lines.size() + more) +
                    ")</summary><pre>";
    for (const std::string* l : lines) s += Html(*l) + "\n";
    if (more > 0) s += "... " + std::to_string(more) + " more lines in the log\n";
    s += "</pre></details>\n";
    return s;
}

}  // namespace

std::array<uint8_t, 3> DifferenceColour(int d) {
    // The lower bound keeps 0 away from the logarithm, where it would give minus infinity; callers
    // treat equal pixels separately.
    d = std::min(std::max(d, 1), 255);
    // A logarithmic scale makes small differences visible: 1 to 2 moves as far along it as 64 to
    // 128.
    const double t = std::log2(static_cast<double>(d)) / 8.0;
    // Looks for the pair of stops around t. The search ends at the last pair, so seg + 1 is a
    // valid index. For d = 16, t is 0.5 and seg stops at 1; u is then 1 and the result is the
    // third stop, (40, 200, 60).
    size_t seg = 0;
    while (seg + 2 < sizeof kScale / sizeof kScale[0] && t > kScale[seg + 1].t) ++seg;
    const Stop& a = kScale[seg];
    const Stop& b = kScale[seg + 1];
    const double u = (t - a.t) / (b.t - a.t);
    std::array<uint8_t, 3> c{};
    for (int n = 0; n < 3; ++n) {
        // u lies between 0 and 1, so the result stays between two table values and fits a byte.
        // For d = 2, u is 0.5 between the first two stops, which gives (20, 135, 255).
        c[n] = static_cast<uint8_t>(std::lround(a.rgb[n] + (b.rgb[n] - a.rgb[n]) * u));
    }
    return c;
}

void WriteReplayPage(const std::string& outDir) { ReplayPage(outDir).Write(); }

}  // namespace tool
}  // namespace zu
