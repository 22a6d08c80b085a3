// The engine of `zu-facepp batch`: the photos not yet in DIR's manifest, shared out to
// worker threads (one library handle and one detector each), every photo's lines and
// faces.npy rows written in one step under a lock.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "common/files.h"
#include "dataset/clip_job.h"
#include "dataset/engines.h"
#include "dataset/face_names.h"
#include "dataset/manifest.h"
#include "dataset/photo_job.h"
#include "dataset/progress.h"
#include "dataset/stop_signals.h"
#include "detector/face_detect.h"
#include "formats/npy_file.h"
#include "report/dataset_page.h"
#include "session/facepp_session.h"

namespace zu {
namespace tool {

static_assert(NpyFaceFile::kRowBytes == ZU_FACEPP_RGB_FACE_BYTES, "faces.npy rows are output slots");

int WorkerCount(int jobs, size_t work) {
    int n = jobs > 0 ? jobs : static_cast<int>(std::thread::hardware_concurrency());
    if (n < 1) n = 1;
    if (static_cast<size_t>(n) > work) n = static_cast<int>(std::max<size_t>(work, 1));
    return n;
}

namespace {

struct Pending {
    const BatchPhoto* photo;
    std::string name;  // of its face files
    size_t listed;     // its place among the distinct photos
    std::set<int64_t> framesDone;  // a clip's frames the manifest lists
};

void Count(const std::string& kind, BatchCounts* c) {
    if (kind == "no_face") ++c->noFace;
    else if (kind == "unreadable") ++c->unreadable;
    else if (kind == "not_an_image") ++c->notAnImage;
    else if (kind == "library") ++c->library;
    else if (kind == "not_a_video") ++c->notAVideo;
    else if (kind == "bad_clip") ++c->badClip;
}

class BatchRun {
 public:
    BatchRun(const BatchOptions& options, BatchSummary* summary)
        : options_(options), summary_(summary), npy_(options.format == FaceFormat::kNpy),
          dir_(WithSlash(options.outDir)), manifestPath_(dir_ + "manifest.jsonl") {}

    bool Run(const std::vector<BatchPhoto>& photos, std::string* error) {
        ListDistinct(photos);
        // A detector that cannot work fails the run before DIR is touched.
        if (anyDetect_) {
            FaceDetector probe;
            if (!probe.Load(options_.cascade, error)) return false;
        }
        if (!OpenOutputs(error)) return false;
        PlanPending();
        RunWorkers();
        close(manifestFd_);
        if (fatal_) {
            *error = fatalError_;
            return false;
        }
        // The run has gone through its list: the dataset's pages, from the manifest.
        if (summary_->interrupted) return true;
        DatasetPageOptions page;
        page.threads = options_.jobs;  // --jobs N: N cores here too
        return WriteDatasetPage(options_.outDir, page, error);
    }

 private:
    // Distinct photos, first listing kept.
    void ListDistinct(const std::vector<BatchPhoto>& photos) {
        std::set<std::string> seen;
        for (const BatchPhoto& p : photos) {
            if (!seen.insert(ManifestKey(p.image)).second) continue;
            listed_.push_back(&p);
            anyDetect_ = anyDetect_ || p.detect;
            summary_->clips += p.clip ? 1 : 0;
        }
        summary_->listed = listed_.size();
    }

    // DIR, the earlier run's manifest (repaired), the faces' file or folder, and the
    // manifest open for appending.
    bool OpenOutputs(std::string* error) {
        if (!MakeDir(options_.outDir, error)) return false;
        if (!LoadManifest(manifestPath_, &manifest_, error)) return false;
        if ((npy_ && manifest_.pngFaces) || (!npy_ && manifest_.npyFaces)) {
            *error = "'" + options_.outDir + "' holds faces " +
                     (manifest_.pngFaces ? "as PNG files; run with --format png"
                                         : "in faces.npy; run with --format npy");
            return false;
        }
        if (npy_) {
            if (!npyFile_.Open(dir_ + "faces.npy", manifest_.rows, error)) return false;
        } else {
            if (!MakeDir(dir_ + "faces", error)) return false;
            RemoveStrayTemporaries(dir_ + "faces");
        }
        manifestFd_ = open(manifestPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (manifestFd_ < 0) {
            *error = SysError("cannot write", manifestPath_);
            return false;
        }
        return true;
    }

    // The listed photos that the manifest does not hold yet, with their face-file names.
    void PlanPending() {
        std::vector<std::string> images;
        for (const BatchPhoto* p : listed_) images.push_back(p->image);
        const std::vector<std::string> names = FaceFileNames(images, manifest_.names);
        for (size_t i = 0; i < listed_.size(); ++i) {
            const std::string key = ManifestKey(listed_[i]->image);
            if (manifest_.done.count(key) != 0) {
                ++summary_->alreadyDone;
                const auto faces = manifest_.faces.find(key);
                if (faces != manifest_.faces.end()) summary_->all.faces += faces->second;
                const auto f = manifest_.failed.find(key);
                if (f != manifest_.failed.end()) {
                    Count(f->second.kind, &summary_->all);
                    summary_->failures.push_back(
                        {i, listed_[i]->image, f->second.kind, f->second.message});
                }
            } else {
                pending_.push_back({listed_[i], names[i], i, {}});
                if (listed_[i]->clip) PlanClipFrames(key, &pending_.back());
            }
        }
    }

    // The frames of the clip that the manifest lists: skipped, and counted as done before.
    void PlanClipFrames(const std::string& key, Pending* job) {
        const auto frames = manifest_.frames.find(key);
        if (frames == manifest_.frames.end()) return;
        for (const auto& [frame, r] : frames->second) {
            job->framesDone.insert(frame);
            ++summary_->framesBefore;
            summary_->all.faces += r.faces;
            if (!r.kind.empty()) {
                Count(r.kind, &summary_->all);
                summary_->failures.push_back({job->listed, job->photo->image, r.kind, r.message});
            }
        }
    }

    void RunWorkers() {
        const int workers = WorkerCount(options_.jobs, pending_.size());
        summary_->workers = pending_.empty() ? 0 : workers;
        if (anyDetect_) SetDetectorThreads(1);  // --jobs N means N cores
        StopOnSignals signals(options_.stopOnInterrupt);
        Progress progress(pending_.size(), options_.progressBar, options_.statusFd);
        progress_ = &progress;
        if (!pending_.empty()) {
            std::vector<std::thread> threads;
            for (int t = 1; t < workers; ++t) threads.emplace_back([this] { Work(); });
            Work();
            for (std::thread& t : threads) t.join();
        }
        progress.Finish();
        progress_ = nullptr;
        summary_->seconds = progress.Seconds();
        summary_->interrupted =
            (StopRequested() || interrupted_) && summary_->processed < pending_.size();
        std::sort(summary_->failures.begin(), summary_->failures.end(),
                  [](const BatchFailure& a, const BatchFailure& b) { return a.listed < b.listed; });
    }

    void SetFatal(const std::string& e) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!fatal_.exchange(true)) fatalError_ = e;
    }

    // One worker: its own handle, detector and buffers, photos taken in list order.
    void Work() {
        Session session;
        const int32_t init = session.Init();
        if (init != 0) {
            SetFatal("FacePreprocessInit returned " + std::to_string(init) + ": " +
                     InitResultMeaning(init));
            return;
        }
        std::unique_ptr<FaceDetector> detector;
        if (anyDetect_) {
            detector.reset(new FaceDetector);
            std::string e;
            if (!detector->Load(options_.cascade, &e)) return SetFatal(e);
        }
        PhotoBuffers buffers;
        std::vector<uint8_t> rows;  // faces.npy rows of a photo
        while (!StopRequested() && !fatal_) {
            const size_t i = next_++;
            if (i >= pending_.size()) return;
            const Pending& job = pending_[i];
            if (job.photo->clip) {
                if (!WorkClip(job, detector.get(), &session, &buffers, &rows)) return;
                continue;
            }
            PhotoOut out =
                ProcessPhoto(*job.photo, detector.get(), &session, options_.roll, &buffers);
            if (out.interrupted) {  // a stop came while the photo was read
                interrupted_ = true;
                return;
            }
            if (!WriteFaceFiles(job, &out, &rows)) return;
            Record(job, out, rows);
        }
    }

    // A clip: its frames recorded one by one, then a clip-wide failure if it has one; the
    // clip counts as processed once it is read to its end or its fault.
    bool WorkClip(const Pending& job, const FaceDetector* detector, Session* session,
                  PhotoBuffers* buffers, std::vector<uint8_t>* rows) {
        bool folder = npy_;  // the clip's faces folder, made (and cleared of temporaries) at its first face
        ClipJob clip{job.photo, job.framesDone, options_.every, options_.roll};
        auto record = [&](int64_t frame, PhotoOut* out) {
            if (!folder && !out->faces.empty()) {
                std::string e;
                const std::string faces = dir_ + "faces/" + job.name;
                if (!MakeDir(faces, &e)) {
                    SetFatal(e);
                    return false;
                }
                RemoveStrayTemporaries(faces);
                folder = true;
            }
            if (!WriteFaceFiles(job, out, rows, frame)) return false;
            Record(job, *out, *rows, frame);
            return !fatal_;
        };
        PhotoOut failure;
        if (!ProcessClip(clip, detector, session, buffers, record, &failure)) return false;
        rows->clear();
        Record(job, failure, *rows);
        return !fatal_;
    }

    // The face PNGs (png format), or the photo's faces.npy rows gathered before the lock
    // (npy format), so that only the write is in order.
    bool WriteFaceFiles(const Pending& job, PhotoOut* out, std::vector<uint8_t>* rows,
                        int64_t frame = -1) {
        if (npy_) {
            rows->clear();
            for (const FaceOut& f : out->faces) rows->insert(rows->end(), f.rgb.begin(), f.rgb.end());
            return true;
        }
        for (size_t f = 0; f < out->faces.size(); ++f) {
            FaceOut& face = out->faces[f];
            face.file = FaceFileOf(frame < 0 ? job.name : job.name + "/" + std::to_string(frame), f);
            std::string e;
            if (!WriteFacePng(dir_, face.file, face.rgb.data(), &e)) {
                SetFatal(e);
                return false;
            }
        }
        return true;
    }

    // The photo's (or a clip's frame's) rows and manifest lines, and the counters; a clip
    // read to its end without a failure has no line of its own.
    void Record(const Pending& job, const PhotoOut& out, const std::vector<uint8_t>& rows,
                int64_t frame = -1) {
        std::lock_guard<std::mutex> lock(mu_);
        if (fatal_) return;
        uint64_t firstRow = 0;
        std::string e;
        if (npy_ && !out.faces.empty() && !npyFile_.Append(rows.data(), out.faces.size(), &firstRow, &e)) {
            fatal_ = true;
            fatalError_ = e;
            return;
        }
        const std::string lines = ManifestLines(job.photo->image, out, firstRow, npy_, frame);
        if (!lines.empty() && !WriteAll(manifestFd_, lines)) {
            fatal_ = true;
            fatalError_ = SysError("cannot write", manifestPath_);
            return;
        }
        ++(frame < 0 ? summary_->processed : summary_->framesProcessed);
        summary_->faces += out.faces.size();
        summary_->all.faces += out.faces.size();
        if (!out.failure.empty()) {
            Count(out.failure, &summary_->all);
            summary_->failures.push_back(
                {job.listed, job.photo->image, out.failure, out.message});
        }
        progress_->Update(summary_->processed, summary_->faces);
    }

    const BatchOptions& options_;
    BatchSummary* summary_;
    const bool npy_;
    const std::string dir_;
    const std::string manifestPath_;
    std::vector<const BatchPhoto*> listed_;
    bool anyDetect_ = false;
    Manifest manifest_;
    NpyFaceFile npyFile_;
    int manifestFd_ = -1;
    std::vector<Pending> pending_;
    Progress* progress_ = nullptr;
    std::mutex mu_;  // the manifest, faces.npy, the counters and the progress line
    std::atomic<size_t> next_{0};
    std::atomic<bool> fatal_{false};
    std::atomic<bool> interrupted_{false};  // a photo's reading was interrupted
    std::string fatalError_;
};

}  // namespace

bool RunBatch(const std::vector<BatchPhoto>& photos, const BatchOptions& options,
              BatchSummary* summary, std::string* error) {
    *summary = BatchSummary();
    BatchRun run(options, summary);
    return run.Run(photos, error);
}

}  // namespace tool
}  // namespace zu
