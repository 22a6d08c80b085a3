// The engine of `zu-facepp batch`: the photos not yet in DIR's manifest or journal, shared
// out to worker threads (one library handle and one detector each), every photo's lines
// and faces.npy rows written in one step under a lock (faces.npy: in list order), and the
// ordered manifest written when every photo is done.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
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

// faces.npy: photos done at most this many places ahead of the first one not yet recorded
// per worker (each waiting in memory with its faces).
constexpr size_t kNpyAheadPerWorker = 8;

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
          dir_(WithSlash(options.outDir)), journalPath_(dir_ + kJournalFile) {}

    bool Run(const std::vector<BatchPhoto>& photos, std::string* error) {
        ListDistinct(photos);
        // A detector that cannot work fails the run before DIR is touched.
        if (anyDetect_) {
            FaceDetector probe;
            if (!probe.Load(options_.cascade, error)) return false;
        }
        if (!OpenOutputs(error)) return false;
        PlanPending();
        if (!pending_.empty() && !OpenJournal(error)) return false;
        RunWorkers();
        if (journalFd_ >= 0) close(journalFd_);
        if (fatal_) {
            *error = fatalError_;
            return false;
        }
        if (summary_->interrupted) return true;
        // The run is complete: every listed photo is recorded.
        std::vector<std::string> keys;
        for (const BatchPhoto* p : listed_) keys.push_back(ManifestKey(p->image));
        if (!WriteOrderedManifest(options_.outDir, keys, npy_, error)) return false;
        summary_->complete = true;
        // The dataset's pages, from the ordered manifest.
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

    // DIR, what its manifest and journal list (the journal repaired; what was left out of
    // them shown), and the faces' file or folder.
    bool OpenOutputs(std::string* error) {
        if (!MakeDir(options_.outDir, error)) return false;
        if (!LoadManifest(options_.outDir, &manifest_, error)) return false;
        for (const std::string& note : manifest_.notes) {
            dprintf(options_.statusFd, "zu-facepp batch: %s\n", note.c_str());
        }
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
        return true;
    }

    // The journal, open for appending.
    bool OpenJournal(std::string* error) {
        journalFd_ = open(journalPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (journalFd_ < 0) {
            *error = SysError("cannot write", journalPath_);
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
        ahead_ = kNpyAheadPerWorker * static_cast<size_t>(workers);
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
        for (;;) {
            const size_t i = Take();
            if (i >= pending_.size()) return;
            const Pending& job = pending_[i];
            if (job.photo->clip) {
                if (!WorkClip(i, detector.get(), &session, &buffers)) return;
                continue;
            }
            PhotoOut out =
                ProcessPhoto(*job.photo, detector.get(), &session, options_.roll, &buffers);
            if (out.interrupted) {  // a stop came while the photo was read: nothing recorded
                interrupted_ = true;
                ahead_cv_.notify_all();
                return;
            }
            if (!WriteFaceFiles(job, &out)) return;
            Record(i, std::move(out));
        }
    }

    // The run stops taking and recording photos.
    bool Stopping() const { return StopRequested() || fatal_ || interrupted_; }

    // The next photo to do; past the end when there is none or the run stops. faces.npy:
    // not more than kNpyAheadPerWorker per worker ahead of the first not yet recorded.
    size_t Take() {
        if (!npy_) return Stopping() ? pending_.size() : next_++;
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            if (Stopping()) return pending_.size();
            if (next_ < recorded_ + ahead_) return next_++;
            // A signal handler cannot notify: look again now and then.
            ahead_cv_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

    // A clip: its frames recorded one by one, then a clip-wide failure if it has one; the
    // clip counts as processed once it is read to its end or its fault. faces.npy: its
    // frames are recorded once the photos before it are (the lock held for each frame
    // only), and the photos after it that were done meanwhile wait for its end.
    bool WorkClip(size_t i, const FaceDetector* detector, Session* session, PhotoBuffers* buffers) {
        const Pending& job = pending_[i];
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
            if (!WriteFaceFiles(job, out, frame)) return false;
            std::unique_lock<std::mutex> lock(mu_);
            if (!WaitTurn(i, &lock)) return false;
            return Append(job, *out, frame);
        };
        PhotoOut failure;
        if (!ProcessClip(clip, detector, session, buffers, record, &failure)) return false;
        std::unique_lock<std::mutex> lock(mu_);
        if (!WaitTurn(i, &lock) || !Append(job, failure, -1)) return false;
        if (npy_) {
            ++recorded_;
            Flush();
        }
        return true;
    }

    // faces.npy: waits (the lock held) till the photos before place i are recorded; false
    // when the run stops first. png: no wait.
    bool WaitTurn(size_t i, std::unique_lock<std::mutex>* lock) {
        for (;;) {
            if (fatal_ || interrupted_) return false;
            if (!npy_ || recorded_ == i) return true;
            if (StopRequested()) return false;
            ahead_cv_.wait_for(*lock, std::chrono::milliseconds(50));
        }
    }

    // The face PNGs (png format; faces.npy rows are written when the lines are).
    bool WriteFaceFiles(const Pending& job, PhotoOut* out, int64_t frame = -1) {
        if (npy_) return true;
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

    // The photo's journal lines, and the counters; faces.npy: its rows and lines once the
    // photos before it are recorded, then those of the photos done after it that waited.
    void Record(size_t i, PhotoOut out) {
        std::lock_guard<std::mutex> lock(mu_);
        if (fatal_) return;
        if (!npy_) {
            Append(pending_[i], out, -1);
            return;
        }
        waiting_.emplace(i, std::move(out));
        Flush();
    }

    // faces.npy: the photos that waited for the ones before them, from recorded_ on, as far
    // as they go (the lock held).
    void Flush() {
        for (auto it = waiting_.begin(); it != waiting_.end() && it->first == recorded_;
             it = waiting_.erase(it)) {
            if (!Append(pending_[recorded_], it->second, -1)) break;
            ++recorded_;
        }
        ahead_cv_.notify_all();
    }

    // The rows (faces.npy) and journal lines of one photo, or of a clip's frame (frame >= 0),
    // or a clip's end (its clip-wide failure line, if any), and the counters (the lock held).
    bool Append(const Pending& job, const PhotoOut& out, int64_t frame) {
        if (fatal_) return false;
        uint64_t firstRow = 0;
        if (npy_ && !out.faces.empty()) {
            std::string e;
            std::vector<uint8_t> rows;
            for (const FaceOut& f : out.faces) rows.insert(rows.end(), f.rgb.begin(), f.rgb.end());
            if (!npyFile_.Append(rows.data(), out.faces.size(), &firstRow, &e)) {
                fatal_ = true;
                fatalError_ = e;
                return false;
            }
        }
        const std::string lines = ManifestLines(job.photo->image, out, firstRow, npy_, frame);
        if (!lines.empty() && !WriteAll(journalFd_, lines)) {
            fatal_ = true;
            fatalError_ = SysError("cannot write", journalPath_);
            return false;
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
        return true;
    }

    const BatchOptions& options_;
    BatchSummary* summary_;
    const bool npy_;
    const std::string dir_;
    const std::string journalPath_;
    std::vector<const BatchPhoto*> listed_;
    bool anyDetect_ = false;
    Manifest manifest_;
    NpyFaceFile npyFile_;
    int journalFd_ = -1;
    std::vector<Pending> pending_;
    Progress* progress_ = nullptr;
    std::mutex mu_;  // the journal, faces.npy, the counters and the progress line
    std::atomic<size_t> next_{0};
    // faces.npy: photos done and not yet recorded, by place; the first not recorded; how
    // far ahead of it photos are taken.
    std::map<size_t, PhotoOut> waiting_;
    size_t recorded_ = 0;
    size_t ahead_ = 0;
    std::condition_variable ahead_cv_;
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
