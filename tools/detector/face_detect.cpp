#include "detector/face_detect.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <tuple>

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

std::vector<Rect> FaceDetector::Detect(const RgbImage& photo) const {
    std::vector<Rect> faces;
    if (impl_->cascade.empty() || photo.width < 1 || photo.height < 1) return faces;
    const int w = photo.width, h = photo.height;
    cv::Mat rgb(h, w, CV_8UC3, const_cast<uint8_t*>(photo.pixels.data()));
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    // The searched size: the longer side brought down to searchEdge, rounded to nearest.
    int sw = w, sh = h;
    const int longer = std::max(w, h);
    if (params.searchEdge > 0 && longer > params.searchEdge) {
        sw = std::max(1, static_cast<int>(
                             (static_cast<int64_t>(w) * params.searchEdge + longer / 2) / longer));
        sh = std::max(1, static_cast<int>(
                             (static_cast<int64_t>(h) * params.searchEdge + longer / 2) / longer));
        cv::Mat small;
        cv::resize(grey, small, cv::Size(sw, sh), 0, 0, cv::INTER_AREA);
        grey = small;
    }
    std::vector<cv::Rect> found;
    impl_->cascade.detectMultiScale(grey, found, params.scaleFactor, params.minNeighbors, 0,
                                    cv::Size(params.minFace, params.minFace));
    for (const cv::Rect& f : found) {
        // Searched pixels [x, x + width) cover photo pixels [x w / sw, (x + width) w / sw).
        Rect r;
        r.left = static_cast<int32_t>(static_cast<int64_t>(f.x) * w / sw);
        r.top = static_cast<int32_t>(static_cast<int64_t>(f.y) * h / sh);
        r.right = static_cast<int32_t>((static_cast<int64_t>(f.x + f.width) * w + sw - 1) / sw) - 1;
        r.bottom =
            static_cast<int32_t>((static_cast<int64_t>(f.y + f.height) * h + sh - 1) / sh) - 1;
        r.left = std::max(0, r.left);
        r.top = std::max(0, r.top);
        r.right = std::min(w - 1, r.right);
        r.bottom = std::min(h - 1, r.bottom);
        if (r.right >= r.left && r.bottom >= r.top) faces.push_back(r);
    }
    std::sort(faces.begin(), faces.end(), [](const Rect& a, const Rect& b) {
        return std::tie(a.left, a.top, a.right, a.bottom) <
               std::tie(b.left, b.top, b.right, b.bottom);
    });
    return faces;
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

std::vector<Rect> FaceDetector::Detect(const RgbImage&) const { return {}; }

void SetDetectorThreads(int) {}

#endif

}  // namespace tool
}  // namespace zu
