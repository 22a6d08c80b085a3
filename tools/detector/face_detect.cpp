#include "detector/face_detect.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <utility>

#if ZU_HAVE_FACE_DETECTOR
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

#ifndef ZU_FACE_CASCADE_FILE
#define ZU_FACE_CASCADE_FILE ""
#endif

namespace zu {
namespace tool {

namespace {

constexpr const char* kCascadeName = "haarcascade_frontalface_alt2.xml";

bool Readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

}  // namespace

std::string DefaultCascadePath() {
    if (const char* env = std::getenv("ZU_FACE_CASCADE"); env != nullptr && *env != '\0') {
        return env;
    }
    if (Readable(ZU_FACE_CASCADE_FILE)) return ZU_FACE_CASCADE_FILE;
    for (const char* dir :
         {"/usr/share/opencv4/haarcascades/", "/usr/local/share/opencv4/haarcascades/",
          "/usr/share/opencv/haarcascades/"}) {
        std::string p = std::string(dir) + kCascadeName;
        if (Readable(p)) return p;
    }
    return std::string("/usr/share/opencv4/haarcascades/") + kCascadeName;
}

double RectIoU(const Rect& a, const Rect& b) {
    auto area = [](int64_t l, int64_t t, int64_t r, int64_t bt) {
        return r < l || bt < t ? int64_t{0} : (r - l + 1) * (bt - t + 1);
    };
    const int64_t inter = area(std::max(a.left, b.left), std::max(a.top, b.top),
                               std::min(a.right, b.right), std::min(a.bottom, b.bottom));
    const int64_t uni =
        area(a.left, a.top, a.right, a.bottom) + area(b.left, b.top, b.right, b.bottom) - inter;
    return uni > 0 ? static_cast<double>(inter) / static_cast<double>(uni) : 0.0;
}

#if ZU_HAVE_FACE_DETECTOR

struct FaceDetector::Impl {
    cv::CascadeClassifier cascade;
};

FaceDetector::FaceDetector() : impl_(new Impl) {}
FaceDetector::~FaceDetector() = default;

bool FaceDetector::Load(const std::string& path, std::string* error) {
    const std::string file = path.empty() ? DefaultCascadePath() : path;
    if (access(file.c_str(), R_OK) != 0) {
        *error = "cannot read the face cascade '" + file + "'" +
                 (path.empty() ? " (install opencv-data, or set ZU_FACE_CASCADE)" : "");
        return false;
    }
    bool ok = false;
    try {
        ok = impl_->cascade.load(file);
    } catch (const cv::Exception&) {
        ok = false;
    }
    if (!ok || impl_->cascade.empty()) {
        *error = "'" + file + "' is not an OpenCV cascade file";
        return false;
    }
    return true;
}

// The photo in grey at the searched size: the longer side brought down to searchEdge,
// rounded to nearest, by pixel-area averaging.
struct SearchedPhoto {
    cv::Mat grey;
    int w = 0, h = 0;    // the photo's size
    int sw = 0, sh = 0;  // the searched size
};

namespace {

SearchedPhoto Shrink(const RgbImage& photo, int searchEdge) {
    SearchedPhoto s;
    s.w = s.sw = photo.width;
    s.h = s.sh = photo.height;
    cv::Mat rgb(s.h, s.w, CV_8UC3, const_cast<uint8_t*>(photo.pixels.data()));
    cv::cvtColor(rgb, s.grey, cv::COLOR_RGB2GRAY);
    const int longer = std::max(s.w, s.h);
    if (searchEdge > 0 && longer > searchEdge) {
        s.sw = std::max(1, static_cast<int>((static_cast<int64_t>(s.w) * searchEdge + longer / 2) / longer));
        s.sh = std::max(1, static_cast<int>((static_cast<int64_t>(s.h) * searchEdge + longer / 2) / longer));
        cv::Mat small;
        cv::resize(s.grey, small, cv::Size(s.sw, s.sh), 0, 0, cv::INTER_AREA);
        s.grey = small;
    }
    return s;
}

// The searched image turned back clockwise by roll quarter turns, so that faces lying at
// that roll stand upright.
cv::Mat TurnedBack(const cv::Mat& grey, int32_t roll) {
    cv::Mat out;
    switch (roll & 3) {
        case 1: cv::rotate(grey, out, cv::ROTATE_90_CLOCKWISE); break;
        case 2: cv::rotate(grey, out, cv::ROTATE_180); break;
        case 3: cv::rotate(grey, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
        default: out = grey; break;
    }
    return out;
}

// A box of the turned-back image in the searched image's pixels (sw x sh, half-open).
// Turning clockwise takes searched pixel (x, y) to (sh - 1 - y, x), a half turn to
// (sw - 1 - x, sh - 1 - y), three quarters to (y, sw - 1 - x).
cv::Rect UnturnBox(const cv::Rect& f, int32_t roll, int sw, int sh) {
    switch (roll & 3) {
        case 1: return cv::Rect(f.y, sh - (f.x + f.width), f.height, f.width);
        case 2: return cv::Rect(sw - (f.x + f.width), sh - (f.y + f.height), f.width, f.height);
        case 3: return cv::Rect(sw - (f.y + f.height), f.x, f.height, f.width);
        default: return f;
    }
}

// Searched pixels [x, x + width) cover photo pixels [x w / sw, (x + width) w / sw):
// the box with inclusive edges, clamped to the photo; false when nothing is left.
bool PhotoBox(const cv::Rect& f, const SearchedPhoto& s, Rect* r) {
    const int64_t w = s.w, h = s.h, sw = s.sw, sh = s.sh;
    r->left = std::max<int32_t>(0, static_cast<int32_t>(f.x * w / sw));
    r->top = std::max<int32_t>(0, static_cast<int32_t>(f.y * h / sh));
    r->right = std::min<int32_t>(s.w - 1, static_cast<int32_t>(((f.x + f.width) * w + sw - 1) / sw) - 1);
    r->bottom = std::min<int32_t>(s.h - 1, static_cast<int32_t>(((f.y + f.height) * h + sh - 1) / sh) - 1);
    return r->right >= r->left && r->bottom >= r->top;
}

// The faces of t with at least minHits neighbour hits.
TurnFaces SureFaces(const TurnFaces& t, int minHits) {
    TurnFaces sure;
    sure.roll = t.roll;
    for (size_t i = 0; i < t.faces.size(); ++i) {
        if (t.hits[i] < minHits) continue;
        sure.faces.push_back(t.faces[i]);
        sure.hits.push_back(t.hits[i]);
        sure.score += t.hits[i];
    }
    return sure;
}

}  // namespace

TurnFaces FaceDetector::SearchTurn(const SearchedPhoto& s, int32_t roll) const {
    TurnFaces t;
    t.roll = roll & 3;
    std::vector<cv::Rect> found;
    std::vector<int> hits;
    impl_->cascade.detectMultiScale(TurnedBack(s.grey, t.roll), found, hits, params.scaleFactor,
                                    params.minNeighbors, 0, cv::Size(params.minFace, params.minFace));
    std::vector<std::pair<Rect, int>> faces;
    for (size_t i = 0; i < found.size(); ++i) {
        Rect r;
        if (PhotoBox(UnturnBox(found[i], t.roll, s.sw, s.sh), s, &r)) {
            faces.emplace_back(r, i < hits.size() ? hits[i] : 0);
        }
    }
    std::sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first.left, a.first.top, a.first.right, a.first.bottom) <
               std::tie(b.first.left, b.first.top, b.first.right, b.first.bottom);
    });
    for (const auto& f : faces) {
        t.faces.push_back(f.first);
        t.hits.push_back(f.second);
        t.score += f.second;
    }
    return t;
}

std::vector<Rect> FaceDetector::Detect(const RgbImage& photo, int32_t roll) const {
    return Find(photo, roll & 3).faces;
}

TurnFaces FaceDetector::Find(const RgbImage& photo, int32_t roll) const {
    if (roll == kRollAuto) return DetectAnyTurn(photo);
    if (impl_->cascade.empty() || photo.width < 1 || photo.height < 1) {
        TurnFaces none;
        none.roll = roll & 3;
        return none;
    }
    return SearchTurn(Shrink(photo, params.searchEdge), roll);
}

TurnFaces FaceDetector::DetectAnyTurn(const RgbImage& photo) const {
    TurnFaces best;
    if (impl_->cascade.empty() || photo.width < 1 || photo.height < 1) return best;
    const SearchedPhoto s = Shrink(photo, params.searchEdge);
    // The upright turn first: a sure face there ends the search (an upright photo costs
    // one search); else another turn wins only with more hits, of sure faces.
    for (int32_t roll = 0; roll < 4; ++roll) {
        TurnFaces t = SearchTurn(s, roll);
        TurnFaces sure = SureFaces(t, params.turnedMinHits);
        if (roll == 0 && !sure.faces.empty()) return t;
        if (roll != 0) t = std::move(sure);
        if (t.score > best.score) best = std::move(t);
    }
    return best;
}

void SetDetectorThreads(int threads) { cv::setNumThreads(threads > 0 ? threads : -1); }

#else  // built without OpenCV's object detection

struct FaceDetector::Impl {};

FaceDetector::FaceDetector() : impl_(new Impl) {}
FaceDetector::~FaceDetector() = default;

bool FaceDetector::Load(const std::string&, std::string* error) {
    *error =
        "this zu-facepp was built without OpenCV, so it cannot find faces; give the "
        "face rectangles instead";
    return false;
}

std::vector<Rect> FaceDetector::Detect(const RgbImage&, int32_t) const { return {}; }
TurnFaces FaceDetector::DetectAnyTurn(const RgbImage&) const { return {}; }
TurnFaces FaceDetector::Find(const RgbImage&, int32_t roll) const {
    TurnFaces none;
    none.roll = roll == kRollAuto ? 0 : roll & 3;
    return none;
}

void SetDetectorThreads(int) {}

#endif

}  // namespace tool
}  // namespace zu
