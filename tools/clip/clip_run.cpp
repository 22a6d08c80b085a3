/*
 * Runs a clip through one preprocessing session and leaves the faces, a line of JSON per processed
 * frame, a contact strip, an optional track video and a summary in the output folder. Frames are
 * read in order; each wanted one gets its boxes from the caller's map, the detector or the last
 * detection, then goes to the session in batches. What each frame left is remembered in memory,
 * and the strip, video and summary are made from it after the last frame. A read fault of the
 * source ends the frames but not the run, while a failed write ends the run.
 */
#include "clip/clip_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "clip/video_module.h"
#include "common/files.h"
#include "common/json.h"
#include "dataset/photo_job.h"
#include "detector/face_detect.h"
#include "formats/npy_file.h"
#include "formats/png_file.h"
#include "image/nv12_convert.h"
#include "report/contact_sheet.h"
#include "session/facepp_session.h"
#include "session/frame_calls.h"


namespace zu {
namespace tool {

namespace {

constexpr size_t kFaceBytes = ZU_FACEPP_RGB_FACE_BYTES;
constexpr int kEdge = ZU_FACEPP_CANVAS_EDGE;
constexpr size_t kStripTiles = 32;
constexpr int kTrackFaces = ZU_FACEPP_MAX_FACES;  // faces side by side in track.avi

using Clock = std::chrono::steady_clock;

// A steady clock, so a change of the system time cannot give a negative or inflated duration.
double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The tool's own trace section around each frame, in the trace file the library writes
// (ZU_TRACE_FILE) and in its form, so that a viewer shows the frames as a timeline with
// the library's sections inside them.
class FrameTrace {
 public:
    // An empty path_ means tracing is off, and Write then returns at once.
    explicit FrameTrace(bool on) {
        const char* path = std::getenv("ZU_TRACE_FILE");
        if (on && path != nullptr && *path != '\0') path_ = path;
    }
    void Begin(const std::string& name) { Write('B', name); }
    void End() { Write('E', ""); }

 private:
    // Opens, appends and closes for each line, so the file is not held between lines and O_APPEND
    // puts each one at the current end. Failures are dropped without a word: a trace that cannot
    // be written does not stop the run.
    void Write(char kind, const std::string& name) {
        if (path_.empty()) return;
        const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return;
        struct stat st;
        std::string line;
        // Only an empty file gets the header line; when something was written to it earlier, the
        // line is added bare.
        if (fstat(fd, &st) == 0 && st.st_size == 0) line = "# tracer: nop\n";
        // PR_GET_NAME fills at most 16 bytes, so the zeroed 17th keeps the name terminated.
        char comm[17] = {};
        if (prctl(PR_GET_NAME, comm, 0, 0, 0) != 0 || comm[0] == '\0') std::strcpy(comm, "<...>");
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int pid = static_cast<int>(getpid());
        const int tid = static_cast<int>(syscall(SYS_gettid));
        char head[128];
        // The time is in seconds and microseconds padded to six digits: 1234567 ns gives 1234,
        // printed as 001234. The section's name is added to line afterwards, so head's fixed size
        // cannot cut it.
        std::snprintf(head, sizeof head, "%s-%d (%d) [000] ..... %lld.%06ld: tracing_mark_write: %c|%d",
                      comm, tid, pid, static_cast<long long>(now.tv_sec),
                      static_cast<long>(now.tv_nsec / 1000), kind, pid);
        line += head;
        if (kind == 'B') line += "|" + name;
        line += "\n";
        WriteAll(fd, line);
        close(fd);
    }
    std::string path_;
};

// What a processed frame left for the strip and the track video.
struct FrameDone {
    int64_t index;
    int faces;          // faces done
    uint64_t firstRow;  // npy: row of its first face
};

// A frame's faces, as the frame calls take them.
struct FrameFaces {
    std::vector<Rect> boxes;
    int32_t roll = 0;
    const char* from = "none";
};

// State of one run. It borrows the source, options and summary, which must outlive it, and Run is
// meant for a single call since the counters and lists are not reset.
class ClipRun {
 public:
    ClipRun(ClipSource* source, const ClipOptions& options, ClipSummary* summary)
        : source_(source), options_(options), summary_(summary),
          npy_(options.format == FaceFormat::kNpy), dir_(WithSlash(options.outDir)),
          trace_(options.trace) {}

    ~ClipRun() {
        if (framesFd_ >= 0) close(framesFd_);
    }

    // The cascade is loaded before any output is opened, so a bad one leaves an earlier run's
    // files untouched. The strip, video and summary come after Frames because they use the lists
    // it fills, and the video reads the face files back.
    bool Run(std::string* error) {
        summary_->source = source_->Describe();
        if (options_.detect && !detector_.Load(options_.cascade, error)) return false;
        if (!OpenOutputs(error)) return false;
        const int32_t init = session_.Init();
        if (init != 0) {
            *error = "FacePreprocessInit returned " + std::to_string(init) + ": " +
                     InitResultMeaning(init);
            return false;
        }
        if (!Frames(error)) return false;
        if (!WriteStrip(error) || !WriteTrackVideo(error) || !WriteSummary(error)) return false;
        return true;
    }

 private:
    // DIR, frames.jsonl and the faces' folder or file, started afresh: the face files of an
    // earlier run into DIR are removed, so that DIR holds what frames.jsonl lists.
    bool OpenOutputs(std::string* error) {
        if (!MakeDir(options_.outDir, error)) return false;
        const std::string faces = dir_ + "faces";
        if (npy_) {
            if (!npyFile_.Open(dir_ + "faces.npy", 0, error)) return false;
        } else {
            if (!MakeDir(faces, error)) return false;
            RemoveEarlierFaces(faces);
        }
        const std::string frames = dir_ + "frames.jsonl";
        framesFd_ = open(frames.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (framesFd_ < 0) {
            *error = SysError("cannot write", frames);
            return false;
        }
        return true;
    }

    // <frame>_<i>.png and the temporaries of a stopped run.
    static void RemoveEarlierFaces(const std::string& dir) {
        // A folder that cannot be listed is passed over; nothing is removed and the run goes on.
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return;
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            const size_t us = n.find('_');
            // Digits, one underscore, digits, ".png", and nothing else. For "12_0.png" us is 2,
            // the next non-digit is at 4, and 8 - 4 is 4, so it matches; "_0.png", "12_.png" and
            // "a_0.png" stay.
            const bool ours =
                n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0 && us != std::string::npos &&
                us > 0 && n.find_first_not_of("0123456789") == us &&
                n.find_first_not_of("0123456789", us + 1) == n.size() - 4 && us + 1 < n.size() - 4;
            const bool temporary = n.size() > 5 && n[0] == '.' && n.compare(n.size() - 4, 4, ".tmp") == 0;
            if (ours || temporary) unlink((WithSlash(dir) + n).c_str());
        }
        closedir(d);
    }

    // Reads frames in order and processes those the range holds. Returns false only when Frame
    // fails; a fault of the source is put in the summary and still gives true, so the faces done
    // before it get their strip and summary.
    bool Frames(std::string* error) {
        const FrameRange& range = options_.frames;
        ClipFrame frame;
        std::vector<double> callMs;
        const Clock::time_point start = Clock::now();
        int64_t next = 0;
        bool ended = false;
        // A negative end means up to the clip's end; otherwise end itself is not read.
        for (; range.end < 0 || next < range.end; ++next) {
            const bool wanted = range.Holds(next);
            std::string fault;
            // Unwanted frames are read too, with the flag set, so that the source's position stays
            // in step with next.
            const ClipRead got = source_->Next(&frame, !wanted, &fault);
            if (got == ClipRead::kEnd) {
                ended = true;
                break;
            }
            if (got == ClipRead::kFault) {
                summary_->fault = fault;
                break;
            }
            if (!wanted) continue;
            trace_.Begin("zu-facepp clip frame " + std::to_string(frame.index));
            const bool ok = Frame(&frame, &callMs, error);
            // Closed before the result is looked at, so a failed frame does not leave its trace
            // section open.
            trace_.End();
            if (!ok) return false;
        }
        summary_->seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (summary_->frames == 0 && summary_->fault.empty()) {
            summary_->fault = "no frame of '" + source_->Path() + "' is in --frames " + range.text +
                              " (the clip holds " + std::to_string(next) + ")";
        }
        // Boxes for frames the clip does not have: most likely the boxes of another clip.
        if (ended) {
            size_t beyond = 0;
            for (auto it = options_.facesByFrame.lower_bound(next); it != options_.facesByFrame.end(); ++it) {
                ++beyond;
            }
            if (beyond > 0) {
                summary_->notes.push_back(std::to_string(beyond) + " line" + (beyond == 1 ? "" : "s") +
                                          " of --faces name frames past the clip's end (it holds " +
                                          std::to_string(next) + " frames)");
            }
        }
        // Taken before Percentile, which sorts callMs in place; the order of the calls is not
        // needed after this.
        summary_->calls = static_cast<int64_t>(callMs.size());
        summary_->medianMs = Percentile(&callMs, 50);
        summary_->p99Ms = Percentile(&callMs, 99);
        summary_->worstMs = Percentile(&callMs, 100);
        return true;
    }

    // Picks the boxes and roll of one frame. Without the detector, a line's own roll replaces the
    // option's when it is 0 or more, and a frame with no line has no boxes.
    FrameFaces FacesOf(const ClipFrame& frame) {
        FrameFaces f;
        if (!options_.detect) {
            f.roll = options_.roll;
            const auto line = options_.facesByFrame.find(frame.index);
            if (line != options_.facesByFrame.end()) {
                f.boxes = line->second.faces;
                if (line->second.roll >= 0) f.roll = line->second.roll;
                f.from = "file";
            }
            return f;
        }
        // Counts processed frames, not clip indices: with detectEvery 3 the 1st, 4th and 7th
        // processed frames are searched, whatever the range skips. The first has count 0 and so is
        // searched, which fills carried_ before it is used. detectEvery must not be 0.
        if (summary_->frames % options_.detectEvery != 0) {
            f.boxes = carried_.boxes;
            f.roll = carried_.roll;
            f.from = "carried";
            return f;
        }
        // The decoded picture of a video; the frame's own RGB for raw NV12.
        const RgbImage& rgb = frame.rgb.width > 0 ? frame.rgb : (scratchRgb_ = Nv12ToRgb(frame.nv12));
        TurnFaces found = detector_.Find(rgb, options_.roll);
        f.boxes = std::move(found.faces);
        f.roll = found.roll;
        f.from = "detected";
        // A detection that found nothing is carried as well, so the frames after it have no boxes
        // until the next search.
        carried_ = f;
        return f;
    }

    // Processes one frame: calls the session, stores each face done, then writes the frame's line.
    // A refusal by the library is recorded and returns true; false means an output could not be
    // written.
    bool Frame(ClipFrame* frame, std::vector<double>* callMs, std::string* error) {
        const FrameFaces faces = FacesOf(*frame);
        const int64_t frameId = options_.firstFrameId + frame->index;
        Json scaleW = Json::array(), scaleH = Json::array(), expand = Json::array();
        int32_t result = 0;
        int done = 0;
        double ms = 0.0;
        std::vector<uint8_t>& rows = rows_;
        rows.clear();
        // One call, or for more than ten faces one call per ten; a call that refuses a face
        // ends the frame.
        for (size_t at = 0; at == 0 || at < faces.boxes.size(); at += ZU_FACEPP_MAX_FACES) {
            std::vector<FaceRequest> requests;
            for (size_t i = at; i < faces.boxes.size() && i < at + ZU_FACEPP_MAX_FACES; ++i) {
                // The tag is the box's index in the whole frame, not in the batch, so it stays
                // unique across the calls.
                requests.push_back({faces.boxes[i], static_cast<uint32_t>(i)});
            }
            const Clock::time_point t0 = Clock::now();
            FrameCall call = session_.Run(frame->nv12, requests, faces.roll, frameId);
            const double took = MsSince(t0);
            callMs->push_back(took);
            ms += took;
            // A call with two faces done adds 2 + 3 * 2 = 8; with any other result nothing is
            // added.
            if (call.result == 0 || call.result == ZU_FACEPP_BAD_FACE_RECT) {
                summary_->dumps += 2 + 3 * static_cast<size_t>(call.facesDone);
            }
            // Runs before the result is checked, because a call that refuses a face may have
            // finished the ones before it, and those are kept.
            for (int i = 0; i < call.facesDone; ++i) {
                const FacePreProcessFaceResult& r = call.records[static_cast<size_t>(i)];
                scaleW.push_back(r.scaleW);
                scaleH.push_back(r.scaleH);
                expand.push_back(EdgesArray(r.rectExpand));
                const uint8_t* rgb = call.slots.data() + static_cast<size_t>(i) * kFaceBytes;
                if (npy_) {
                    // Gathered over all calls and appended once below, so a frame's faces lie in
                    // consecutive rows and firstRow alone locates them.
                    rows.insert(rows.end(), rgb, rgb + kFaceBytes);
                } else if (!WriteFacePng(dir_, FaceFile(frame->index, done), rgb, error)) {
                    return false;
                }
                // done counts over all batches, so this is the frame's first face and not the
                // first of each call.
                if (done == 0) KeepForStrip(frame->index, rgb);
                ++done;
            }
            if (call.result != 0) {
                result = call.result;
                // at + facesDone is the box the call stopped at: with 3 faces done in the batch
                // starting at 10, box 13.
                NoteRefusal(*frame, faces, at + static_cast<size_t>(call.facesDone), call.result);
                break;
            }
            // Success with fewer faces than asked for. Stopping here keeps done equal to the box
            // index, which the file names rely on; the note is made once per run.
            if (call.facesDone < static_cast<int>(requests.size())) {
                if (!bypassNoted_) {
                    summary_->notes.push_back("the library returned 0 without the faces of frame " +
                                              std::to_string(frame->index) + " (bypass mode?)");
                    bypassNoted_ = true;
                }
                break;
            }
        }
        uint64_t firstRow = npyFile_.rows();
        if (npy_ && done > 0 && !npyFile_.Append(rows.data(), static_cast<size_t>(done), &firstRow, error)) {
            return false;
        }
        Json boxes = Json::array();
        for (const Rect& r : faces.boxes) boxes.push_back(EdgesArray(r));
        // "faces" lists all the boxes asked for, while the scale and rectExpand arrays have one
        // entry per face done, so they are shorter after a refusal.
        Json line = {{"frame", frame->index}, {"frameId", frameId}, {"roll", faces.roll},
                     {"boxes", faces.from},   {"faces", std::move(boxes)}, {"result", result}};
        if (result != 0) line["meaning"] = FrameResultMeaning(result);
        line["facesDone"] = done;
        line["scaleW"] = std::move(scaleW);
        line["scaleH"] = std::move(scaleH);
        line["rectExpand"] = std::move(expand);
        line["ms"] = static_cast<float>(ms);
        if (npy_ && done > 0) line["row"] = firstRow;
        // Written after the frame's pixels, so a line does not name faces whose write failed.
        if (!WriteAll(framesFd_, JsonLine(line) + "\n")) {
            *error = SysError("cannot write", dir_ + "frames.jsonl");
            return false;
        }
        // The frame is counted last. FacesOf reads this count to decide on the next detection, so
        // raising it earlier in the frame would shift the rhythm.
        done_.push_back({frame->index, done, firstRow});
        ++summary_->frames;
        summary_->faces += done;
        return true;
    }

    static std::string FaceFile(int64_t frame, int i) {
        return "faces/" + std::to_string(frame) + "_" + std::to_string(i) + ".png";
    }

    // Counts each refused frame but words only the first. bad is checked against the list because
    // results other than a bad rectangle need not point at a box.
    void NoteRefusal(const ClipFrame& frame, const FrameFaces& faces, size_t bad, int32_t result) {
        if (summary_->refusedFrames++ > 0) return;
        std::string what;
        if (result == ZU_FACEPP_BAD_FACE_RECT && bad < faces.boxes.size()) {
            what = RefusedFaceMessage(static_cast<int>(bad), faces.boxes[bad], frame.nv12.width,
                                      frame.nv12.height);
        } else {
            what = "NotFirstFramePreProcess returned " + std::to_string(result) + ": " +
                   FrameResultMeaning(result);
        }
        summary_->firstRefusal = "frame " + std::to_string(frame.index) + ": " + what;
    }

    // The first faces of the frames, every stride-th kept; when more than the strip holds
    // are kept, every other one goes and the stride doubles, so the strip spans the clip.
    void KeepForStrip(int64_t frame, const uint8_t* rgb) {
        // Counts frames with a face done, not clip frames. At the 64th kept face, entries 0, 2,
        // ... 62 stay and the stride becomes 2; the next count is 64, which fits the new stride.
        // Memory thus stays at 64 faces at most, however long the clip.
        if (stripSeen_++ % stripStride_ != 0) return;
        strip_.push_back({frame, std::vector<uint8_t>(rgb, rgb + kFaceBytes)});
        if (strip_.size() < 2 * kStripTiles) return;
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> kept;
        for (size_t i = 0; i < strip_.size(); i += 2) kept.push_back(std::move(strip_[i]));
        strip_ = std::move(kept);
        stripStride_ *= 2;
    }

    bool WriteStrip(std::string* error) {
        if (strip_.empty()) return true;
        // At most kStripTiles, evenly spread over those kept.
        std::vector<StripTile> tiles;
        const size_t n = std::min(strip_.size(), kStripTiles);
        // With 40 faces kept, the 32 tiles take entries 0, 1, 2, 3, 5 and so on up to 31 * 40 / 32
        // = 38. The tiles point into strip_, so it must not change before the picture is drawn.
        for (size_t k = 0; k < n; ++k) {
            const auto& s = strip_[k * strip_.size() / n];
            tiles.push_back({s.second.data(), "frame " + std::to_string(s.first)});
        }
        const RgbImage img = FaceStrip(tiles, "first face over time: " + summary_->source);
        return WriteRgbPng(dir_ + "strip.png", img.pixels.data(), img.width, img.height, error);
    }

    // A face of the run back from its file.
    bool ReadFace(const FrameDone& f, int i, std::vector<uint8_t>* rgb, std::string* error) {
        if (npy_) {
            rgb->resize(kFaceBytes);
            const std::string path = dir_ + "faces.npy";
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // Faces have a fixed size, so a row's place is the header plus row * kFaceBytes. A
            // short read counts as a failure.
            const off_t at = static_cast<off_t>(NpyFaceFile::kHeaderBytes +
                                                (f.firstRow + static_cast<uint64_t>(i)) * kFaceBytes);
            const bool ok = fd >= 0 && pread(fd, rgb->data(), kFaceBytes, at) == static_cast<ssize_t>(kFaceBytes);
            if (fd >= 0) close(fd);
            if (!ok) *error = SysError("cannot read", path);
            return ok;
        }
        RgbImage img;
        if (!ReadPng(dir_ + FaceFile(f.index, i), &img, error)) return false;
        rgb->assign(img.pixels.begin(), img.pixels.end());
        return true;
    }

    // Puts each processed frame's faces side by side, as wide as the frame with the most faces
    // needs, up to kTrackFaces. Having no face at all is a note, not an error, since a video of
    // width 0 cannot be made.
    bool WriteTrackVideo(std::string* error) {
        if (!options_.trackVideo) return true;
        int most = 0;
        for (const FrameDone& f : done_) most = std::max(most, f.faces);
        most = std::min(most, kTrackFaces);
        if (most == 0) {
            summary_->notes.push_back("no face done: no track.avi written");
            return true;
        }
const std::string path = dir_ + "track.avi";
        const ZuVideoApi* api = VideoModule(error);
        if (api == nullptr) {
            *error = "cannot write '" + path + "': " + *error;
            return false;
        }
        // Skipped frames lower the rate so that the video plays at the clip's speed: 30 fps with
        // step 3 gives 10. A source without a rate gets 30.
        const double fps = source_->Fps() > 0 ? source_->Fps() / static_cast<double>(options_.frames.step) : 30.0;
        ZuVideoWriter* writer = api->openWriter(path.c_str(), fps, most * kEdge, kEdge);
        if (writer == nullptr) {
            *error = "cannot write '" + path + "': OpenCV's video writer did not open it";
            return false;
        }
        RgbImage row(most * kEdge, kEdge);
        std::vector<uint8_t> rgb;
        bool ok = true;
        for (const FrameDone& f : done_) {
            // Cleared for each frame, so places without a face are black instead of showing the
            // previous frame's.
            std::fill(row.pixels.begin(), row.pixels.end(), 0);
            for (int i = 0; ok && i < std::min(f.faces, most); ++i) {
                ok = ReadFace(f, i, &rgb, error);
                for (int y = 0; ok && y < kEdge; ++y) {
                    std::copy_n(rgb.data() + static_cast<size_t>(y) * kEdge * 3, kEdge * 3, row.At(i * kEdge, y));
                }
            }
            if (!ok) break;
            api->write(writer, row.pixels.data());
        }
        // Reached after a failed read as well, so the writer is closed on both paths.
        api->closeWriter(writer);
        return ok;
    }

    // seconds covers only the frame loop, not the strip or the video, so framesPerSecond is the
    // rate of reading and processing. The fault appears only when there is one.
    bool WriteSummary(std::string* error) {
        const ClipSummary& s = *summary_;
        Json j = {{"input", source_->Path()},
                  {"reader", s.source},
                  {"frames", s.frames},
                  {"faces", s.faces},
                  {"calls", s.calls},
                  {"handles", 1},
                  {"seconds", static_cast<float>(s.seconds)},
                  {"framesPerSecond", static_cast<float>(s.seconds > 0 ? s.frames / s.seconds : 0.0)},
                  {"callMs",
                   {{"median", static_cast<float>(s.medianMs)},
                    {"p99", static_cast<float>(s.p99Ms)},
                    {"worst", static_cast<float>(s.worstMs)}}},
                  {"refusedFrames", s.refusedFrames}};
        if (!s.fault.empty()) j["fault"] = s.fault;
        return WriteWholeFile(dir_ + "summary.json", JsonDocument(j), error);
    }

    ClipSource* source_;
    const ClipOptions& options_;
    ClipSummary* summary_;
    const bool npy_;
    const std::string dir_;
    FrameTrace trace_;
    Session session_;
    FaceDetector detector_;
    NpyFaceFile npyFile_;
    int framesFd_ = -1;
    FrameFaces carried_;
    RgbImage scratchRgb_;
    std::vector<uint8_t> rows_;
    std::vector<FrameDone> done_;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> strip_;
    uint64_t stripSeen_ = 0, stripStride_ = 1;
    bool bypassNoted_ = false;
};

}  // namespace

// Nearest rank, so the result is a measured value and not an average. For four values, p 50 gives
// rank 2, the second smallest, and p 99 gives ceil(3.96) = 4, the largest. The clamp lets p 0 give
// the smallest. Sorts the caller's vector; an empty one gives 0.
double Percentile(std::vector<double>* values, double p) {
    if (values->empty()) return 0.0;
    std::sort(values->begin(), values->end());
    const size_t n = values->size();
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(n)));
    rank = std::min(std::max<size_t>(rank, 1), n);
    return (*values)[rank - 1];
}

// Clears the summary first, since the run adds to its counts. A true result can still come with
// summary->fault set, so the caller has to look at both.
bool RunClip(ClipSource* source, const ClipOptions& options, ClipSummary* summary,
             std::string* error) {
    *summary = ClipSummary();
    ClipRun run(source, options, summary);
    return run.Run(error);
}

}  // namespace tool
}  // namespace zu
