// The peer of `zu-facepp batch` in scripts/bench-batch, and the photo set both work on.
//
//   zu_batch_peer make DIR N [WIDTH]    N JPEG photos (WIDTH x 3/4 WIDTH, default 1600)
//                                       made from the sample photo, and DIR/boxes.jsonl
//                                       with their faces
//   zu_batch_peer run BOXES OUT THREADS the faces of every photo through a plain OpenCV
//                                       pipeline with THREADS worker threads
//   zu_batch_peer detect BOXES OUT CASCADE
//                                       the same with the faces found as a user would
//                                       find them: cv::CascadeClassifier::detectMultiScale
//                                       with OpenCV's default parameters on the whole
//                                       photo in grey, one thread; OUT/manifest.jsonl
//                                       lists the boxes found
//
// The pipeline does per photo what batch does, with OpenCV's own stages: decode the photo
// (cv::imread), per face grow the box to a square 1.6 times its size, take that region
// (cv::copyMakeBorder black where it leaves the photo), cv::resize INTER_LINEAR to 112 x
// 112, cv::cvtColor BGR to RGB, cv::rotate by the roll, write it as PNG (cv::imwrite) and
// append a manifest line. It makes no NV12 frame and has no exact-bytes contract: it shows
// what the same work costs done the usual way.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kEdge = 112;

struct Photo {
    std::string image;
    std::vector<cv::Rect> faces;  // inclusive boxes as x, y, width, height
};

int Make(const std::string& dir, int n, int width, const std::string& sample) {
    cv::Mat photo = cv::imread(sample, cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "zu_batch_peer: cannot read %s\n", sample.c_str());
        return 2;
    }
    // The sample's face, 177,66,271,160, in the square copy as high as the photo.
    const int height = width * 3 / 4;
    const cv::Rect face(177 * height / 512, 66 * height / 512, 95 * height / 512, 95 * height / 512);
    cv::Mat big;
    cv::resize(photo, big, cv::Size(height, height), 0, 0, height < 512 ? cv::INTER_AREA : cv::INTER_CUBIC);
    cv::Mat mirrored;
    cv::flip(big, mirrored, 1);
    if (std::system(("mkdir -p '" + dir + "/photos'").c_str()) != 0) return 2;
    std::ofstream boxes(dir + "/boxes.jsonl");
    for (int i = 0; i < n; ++i) {
        cv::Mat canvas(height, width, CV_8UC3, cv::Scalar(110, 100, 90));
        const int x = (i * 37) % (width - height);
        const bool mirror = i % 2 == 1;
        (mirror ? mirrored : big).copyTo(canvas(cv::Rect(x, 0, height, height)));
        const int left = mirror ? x + height - 1 - (face.x + face.width - 1) : x + face.x;
        char name[64];
        std::snprintf(name, sizeof name, "/photos/p%03d.jpg", i);
        const std::string path = dir + name;
        if (!cv::imwrite(path, canvas, {cv::IMWRITE_JPEG_QUALITY, 90})) return 2;
        boxes << "{\"image\": \"" << path << "\", \"faces\": [[" << left << ", " << face.y << ", "
              << left + face.width - 1 << ", " << face.y + face.height - 1 << "]]}\n";
    }
    return boxes ? 0 : 2;
}

cv::Mat Face(const cv::Mat& photo, const cv::Rect& box, int roll) {
    const int side = std::max(box.width, box.height) * 8 / 5;
    const int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    const cv::Rect grown(cx - side / 2, cy - side / 2, side, side);
    const cv::Rect inside = grown & cv::Rect(0, 0, photo.cols, photo.rows);
    cv::Mat region;
    cv::copyMakeBorder(photo(inside), region, inside.y - grown.y,
                       grown.y + grown.height - inside.y - inside.height, inside.x - grown.x,
                       grown.x + grown.width - inside.x - inside.width, cv::BORDER_CONSTANT,
                       cv::Scalar(0, 0, 0));
    cv::Mat small, rgb;
    cv::resize(region, small, cv::Size(kEdge, kEdge), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
    if (roll == 1) cv::rotate(rgb, rgb, cv::ROTATE_90_CLOCKWISE);
    if (roll == 2) cv::rotate(rgb, rgb, cv::ROTATE_180);
    if (roll == 3) cv::rotate(rgb, rgb, cv::ROTATE_90_COUNTERCLOCKWISE);
    return rgb;
}

std::vector<Photo> ReadBoxes(const std::string& boxesPath) {
    std::vector<Photo> photos;
    std::ifstream in(boxesPath);
    for (std::string line; std::getline(in, line);) {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        Photo p;
        p.image = j.at("image").get<std::string>();
        for (const auto& f : j.at("faces")) {
            const int l = f.at(0), t = f.at(1), r = f.at(2), b = f.at(3);
            p.faces.emplace_back(l, t, r - l + 1, b - t + 1);
        }
        photos.push_back(p);
    }
    return photos;
}

int Run(const std::string& boxesPath, const std::string& out, int threads) {
    const std::vector<Photo> photos = ReadBoxes(boxesPath);
    if (std::system(("mkdir -p '" + out + "/faces'").c_str()) != 0) return 2;
    cv::setNumThreads(1);
    std::FILE* manifest = std::fopen((out + "/manifest.jsonl").c_str(), "w");
    if (manifest == nullptr) return 2;
    std::mutex mu;
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < photos.size();) {
            const Photo& p = photos[i];
            cv::Mat photo = cv::imread(p.image, cv::IMREAD_COLOR);
            std::string lines;
            for (size_t f = 0; f < p.faces.size() && !photo.empty(); ++f) {
                const std::string file =
                    "faces/" + std::to_string(i) + "_" + std::to_string(f) + ".png";
                cv::imwrite(out + "/" + file, Face(photo, p.faces[f], 0));
                lines += "{\"image\": \"" + p.image + "\", \"face\": " + std::to_string(f) +
                         ", \"file\": \"" + file + "\"}\n";
            }
            std::lock_guard<std::mutex> lock(mu);
            std::fwrite(lines.data(), 1, lines.size(), manifest);
            std::fflush(manifest);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    std::fclose(manifest);
    return 0;
}

int Detect(const std::string& boxesPath, const std::string& out, const std::string& cascadePath) {
    const std::vector<Photo> photos = ReadBoxes(boxesPath);
    cv::CascadeClassifier cascade;
    if (!cascade.load(cascadePath)) {
        std::fprintf(stderr, "zu_batch_peer: cannot load %s\n", cascadePath.c_str());
        return 2;
    }
    if (std::system(("mkdir -p '" + out + "/faces'").c_str()) != 0) return 2;
    cv::setNumThreads(1);
    std::FILE* manifest = std::fopen((out + "/manifest.jsonl").c_str(), "w");
    if (manifest == nullptr) return 2;
    for (size_t i = 0; i < photos.size(); ++i) {
        cv::Mat photo = cv::imread(photos[i].image, cv::IMREAD_COLOR);
        if (photo.empty()) continue;
        cv::Mat grey;
        cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> faces;
        cascade.detectMultiScale(grey, faces);
        for (size_t f = 0; f < faces.size(); ++f) {
            const std::string file = "faces/" + std::to_string(i) + "_" + std::to_string(f) + ".png";
            cv::imwrite(out + "/" + file, Face(photo, faces[f], 0));
            const cv::Rect& r = faces[f];
            std::fprintf(manifest, "{\"image\": \"%s\", \"face\": %zu, \"faceRect\": [%d, %d, %d, %d], \"file\": \"%s\"}\n",
                         photos[i].image.c_str(), f, r.x, r.y, r.x + r.width - 1, r.y + r.height - 1,
                         file.c_str());
        }
    }
    std::fclose(manifest);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "make" && (argc == 4 || argc == 5)) {
        const int width = argc == 5 ? std::atoi(argv[4]) : 1600;
        if (width < 64) return 2;
        return Make(argv[2], std::atoi(argv[3]), width, ZU_BENCH_SAMPLE);
    }
    if (cmd == "detect" && argc == 5) return Detect(argv[2], argv[3], argv[4]);
    if (cmd == "run" && argc == 5) return Run(argv[2], argv[3], std::max(1, std::atoi(argv[4])));
    std::fprintf(stderr,
                 "usage: zu_batch_peer make DIR N [WIDTH] | run BOXES OUT THREADS | detect BOXES "
                 "OUT CASCADE\n");
    return 2;
}
