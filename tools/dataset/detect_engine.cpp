// The engine of `zu-facepp detect`: worker threads find the faces of the photos (one
// detector each), and the calling thread writes the lines in list order as they become
// ready.
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "common/json.h"
#include "dataset/engines.h"
#include "dataset/progress.h"
#include "detector/face_detect.h"
#include "formats/boxes_file.h"
#include "formats/photo_io.h"

namespace zu {
namespace tool {

namespace {

// A photo's line once a worker has made it.
struct Slot {
    std::optional<std::string> line;
    std::string warning;  // for standard error: why the photo could not be used
    size_t faces = 0;
    bool unusable = false;
};

class DetectRun {
 public:
    DetectRun(const std::vector<std::string>& images, const DetectOptions& options)
        : images_(images), options_(options), slots_(images.size()) {}

    bool Run(std::FILE* out, DetectSummary* summary, std::string* error) {
        {
            FaceDetector probe;
            if (!probe.Load(options_.cascade, error)) return false;
        }
        const int workers = WorkerCount(options_.jobs, images_.size());
        SetDetectorThreads(1);  // --jobs N means N cores: one detector thread per worker
        std::vector<std::thread> threads;
        for (int t = 0; t < workers && !images_.empty(); ++t) threads.emplace_back([this] { Work(); });
        const bool written = WriteInOrder(out, summary);
        for (std::thread& t : threads) t.join();
        if (!written) {
            *error = std::string("cannot write the boxes: ") + std::strerror(writeErrno_);
            return false;
        }
        if (fatal_) {
            *error = fatalError_;
            return false;
        }
        return true;
    }

 private:
    void Work() {
        FaceDetector detector;
        std::string e;
        if (!detector.Load(options_.cascade, &e)) {
            std::lock_guard<std::mutex> lock(mu_);
            if (!fatal_.exchange(true)) fatalError_ = e;
            ready_.notify_all();
            return;
        }
        RgbImage rgb;  // kept from photo to photo, as the file buffer
        std::vector<uint8_t> file;
        while (!fatal_) {
            const size_t i = next_++;
            if (i >= images_.size()) return;
            Slot s = DetectOne(detector, options_.roll, images_[i], &rgb, &file);
            std::lock_guard<std::mutex> lock(mu_);
            slots_[i] = std::move(s);
            ready_.notify_all();
        }
    }

    static Slot DetectOne(const FaceDetector& detector, int32_t roll, const std::string& image,
                          RgbImage* rgb, std::vector<uint8_t>* file) {
        Slot s;
        PhotoError perr;
        PhotoBoxes boxes;
        boxes.image = image;
        Json line;
        if (LoadPhoto(image, rgb, &perr, file)) {
            TurnFaces found = detector.Find(*rgb, roll);
            boxes.roll = found.roll;
            boxes.faces = std::move(found.faces);
            s.faces = boxes.faces.size();
            line = BoxesJson(boxes);
        } else {
            s.warning = PhotoErrorMessage(image, perr);
            line = BoxesJson(boxes);
            line["error"] = PhotoErrorName(perr.kind);
            line["message"] = s.warning;
            s.unusable = true;
        }
        s.line = JsonLine(line) + "\n";
        return s;
    }

    // The lines in list order, each as soon as it and those before it are ready. false
    // when `out` could not be written (the workers are then told to stop).
    bool WriteInOrder(std::FILE* out, DetectSummary* summary) {
        Progress progress(images_.size(), options_.progressBar, options_.statusFd);
        bool writeFailed = false;
        for (size_t i = 0; i < images_.size(); ++i) {
            Slot s;
            {
                std::unique_lock<std::mutex> lock(mu_);
                ready_.wait(lock, [&] { return slots_[i].line.has_value() || fatal_; });
                if (!slots_[i].line.has_value()) break;
                s = std::move(slots_[i]);
            }
            if (!s.warning.empty()) {
                progress.Finish();
                std::fprintf(stderr, "zu-facepp detect: %s\n", s.warning.c_str());
            }
            if (!writeFailed && std::fwrite(s.line->data(), 1, s.line->size(), out) != s.line->size()) {
                writeFailed = true;
                writeErrno_ = errno;
                fatal_ = true;
            }
            std::fflush(out);
            ++summary->photos;
            summary->faces += s.faces;
            summary->unusable += s.unusable ? 1 : 0;
            progress.Update(summary->photos, summary->faces);
        }
        progress.Finish();
        summary->seconds = progress.Seconds();
        return !writeFailed;
    }

    const std::vector<std::string>& images_;
    const DetectOptions& options_;
    std::vector<Slot> slots_;
    std::mutex mu_;
    std::condition_variable ready_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> fatal_{false};
    std::string fatalError_;
    int writeErrno_ = 0;
};

}  // namespace

bool RunDetect(const std::vector<std::string>& images, const DetectOptions& options, std::FILE* out,
               DetectSummary* summary, std::string* error) {
    *summary = DetectSummary();
    DetectRun run(images, options);
    return run.Run(out, summary, error);
}

}  // namespace tool
}  // namespace zu
