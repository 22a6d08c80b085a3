/*
 * Opens a clip as one of two ClipSource kinds and hands out its frames in file order. OpenRawClip
 * and OpenVideoClip refuse unusable input up front through Fail, while trouble met later in Next
 * comes back as kFault with a message. Raw frames are read from the file by index; video frames
 * arrive as RGB through the function table that VideoModule loads once per process, and are
 * converted to NV12 here. Both kinds count skipped frames too, so frame->index is the position in
 * the clip.
 */
#include "clip/clip_source.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/files.h"
#include "image/nv12_convert.h"

#include "clip/video_module.h"

namespace zu {
namespace tool {

namespace {

std::string LowerExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    // A dot counts only after the last slash: "x/CLIP.MP4" gives "mp4", but "a.b/clip" gives an
    // empty string.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool ParseCount(const std::string& s, int64_t* out) {
    // Eighteen digits stay below 10^18, so strtoll cannot overflow int64_t. The digit test also
    // refuses signs and spaces. On failure *out keeps its value, which lets ParseFrameRange rely
    // on the defaults.
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *out = std::strtoll(s.c_str(), nullptr, 10);
    return true;
}

// ---- Raw NV12 ---------------------------------------------------------------------------

class RawClip : public ClipSource {
 public:
    // frames is the count OpenRawClip worked out from the file size; the index inside layout is
    // ignored, as Next sets its own.
    RawClip(const RawFrameLayout& layout, int64_t frames) : layout_(layout), frames_(frames) {}

    ClipRead Next(ClipFrame* frame, bool skip, std::string* message) override {
        if (next_ >= frames_) return ClipRead::kEnd;
        // The counter moves on before the read, so a frame that fails to read has still been
        // counted.
        frame->index = next_++;
        // A raw clip has no decoded picture; clearing it keeps one left in a reused ClipFrame from
        // passing as this frame's.
        frame->rgb = RgbImage();
        // Skipping touches no file, since a later frame is found by its index. nv12 then still
        // holds the earlier content.
        if (skip) return ClipRead::kFrame;
        RawFrameLayout one = layout_;
        one.index = frame->index;
        try {
            frame->nv12 = ReadRawFrame(one);
        } catch (const ToolError& e) {  // the file changed while it was read
            *message = e.what();
            return ClipRead::kFault;
        }
        return ClipRead::kFrame;
    }
    int64_t StatedFrames() const override { return frames_; }
    double Fps() const override { return 0.0; }
    const std::string& Path() const override { return layout_.path; }
    std::string Describe() const override {
        return "'" + layout_.path + "' (" + std::to_string(frames_) + " frame" +
               (frames_ == 1 ? "" : "s") + ": " + DescribeGeometry(layout_) + ")";
    }

 private:
    RawFrameLayout layout_;
    int64_t frames_;
    int64_t next_ = 0;
};

}  // namespace

bool ParseFrameRange(const std::string& text, FrameRange* out, std::string* error) {
    // Works on a local copy so that *out changes only on success. "10:50:5" gives first 10, end
    // 50, step 5; "10:" leaves end at -1, and ":" is the whole clip.
    FrameRange r;
    r.text = text;
    const size_t c1 = text.find(':');
    if (c1 == std::string::npos) {
        *error = "'" + text + "' is not A:B or A:B:STEP (frames A, A + STEP, ... below B)";
        return false;
    }
    const size_t c2 = text.find(':', c1 + 1);
    const std::string a = text.substr(0, c1);
    const std::string b = text.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    // Everything after the second colon is the step, so "1:2:3:4" yields "3:4", which ParseCount
    // refuses.
    const std::string s = c2 == std::string::npos ? "" : text.substr(c2 + 1);
    // An empty A or B keeps its default, but a second colon demands a step: "0:10:" fails because
    // ParseCount refuses empty text.
    if ((!a.empty() && !ParseCount(a, &r.first)) || (!b.empty() && !ParseCount(b, &r.end)) ||
        (c2 != std::string::npos && !ParseCount(s, &r.step))) {
        *error = "'" + text + "' is not A:B or A:B:STEP of whole numbers from 0";
        return false;
    }
    // FrameRange::Holds takes a remainder by step, so 0 would divide by zero there.
    if (r.step < 1) {
        *error = "'" + text + "': the step must be at least 1";
        return false;
    }
    // ParseCount gives no negative number, so a negative end can only mean that B was left out. B
    // is exclusive, hence "5:5" is refused.
    if (r.end >= 0 && r.end <= r.first) {
        *error = "'" + text + "' holds no frame: B must be above A";
        return false;
    }
    *out = r;
    return true;
}

bool IsImageSequencePattern(const std::string& path) {
    const size_t pct = path.find('%');
    if (pct == std::string::npos || path.find('%', pct + 1) != std::string::npos) return false;
    size_t i = pct + 1;
    while (i < path.size() && std::isdigit(static_cast<unsigned char>(path[i])) != 0) ++i;
    if (i - pct - 1 > 2) return false;  // at most 99 digits of padding
    // A width without a leading zero, as in "%4d", would mean padding with spaces. "%d" and "%04d"
    // pass.
    if (i - pct - 1 > 0 && path[pct + 1] != '0') return false;
    return i < path.size() && path[i] == 'd';
}

bool HasVideoExtension(const std::string& path) {
    static const char* const kVideo[] = {"avi", "mp4", "m4v",  "mov", "mkv",  "webm",
                                         "mpg", "mpeg", "ts",  "mts", "m2ts", "wmv",
                                         "flv", "3gp", "ogv", "mjpeg", "mjpg", "y4m"};
    // Judged by the name alone; the file is not opened and need not exist.
    const std::string ext = LowerExtension(path);
    for (const char* v : kVideo) {
        if (ext == v) return true;
    }
    return false;
}

std::unique_ptr<ClipSource> OpenRawClip(const RawFrameLayout& layout) {
    if (std::string problem = RegularFileProblem(layout.path); !problem.empty()) Fail(problem);
    struct stat st;
    if (stat(layout.path.c_str(), &st) != 0) Fail(SysError("cannot read", layout.path));
    const uint64_t bytes = static_cast<uint64_t>(st.st_size);
    // Counted from the stride and stride height, so padding belongs to each frame's bytes.
    const uint64_t frameBytes = Nv12Bytes(layout.stride, layout.strideHeight);
    const std::string one = "one " + DescribeGeometry(layout) + " is " +
                            std::to_string(frameBytes) + " bytes";
    // Tested before the remainder: 0 bytes divide evenly and would otherwise pass as a clip of no
    // frames.
    if (bytes == 0) Fail("'" + layout.path + "' holds no frame (0 bytes; " + one + ")");
    // With frames of 460800 bytes, a file of 1000000 is refused: 2 whole frames and 78400 bytes
    // more.
    if (bytes % frameBytes != 0) {
        const uint64_t whole = bytes / frameBytes;
        Fail("'" + layout.path + "' holds " + std::to_string(bytes) +
             " bytes, not a whole number of frames: " + one + "; " + std::to_string(whole) +
             " whole frame" + (whole == 1 ? "" : "s") + " and " +
             std::to_string(bytes % frameBytes) + " bytes more" +
             (whole > 0 ? " (--frames 0:" + std::to_string(whole) + " takes the whole ones)"
                        : ""));
    }
    return std::make_unique<RawClip>(layout, static_cast<int64_t>(bytes / frameBytes));
}

const ZuVideoApi* VideoModule(std::string* error) {
#if defined(ZU_FACEPP_VIDEO_MODULE_FROM_BIN)
    static const ZuVideoApi* api = nullptr;
    static std::string failure;
    static std::once_flag tried;
    // Loading is tried once; concurrent first callers wait for it, and later calls get the same
    // table or the same failure text.
    std::call_once(tried, [] {
        std::string exe(4096, '\0');
        const ssize_t n = readlink("/proc/self/exe", &exe[0], exe.size() - 1);
        // readlink writes no terminator and returns the length, so the string is cut to it; an
        // error gives an empty one.
        exe.resize(n > 0 ? static_cast<size_t>(n) : 0);
        // The slash is kept: "/opt/bin/zu-facepp" gives "/opt/bin/".
        const std::string bin = exe.substr(0, exe.rfind('/') + 1);
        const std::string places[] = {bin + "zu-facepp-video.so",
                                      bin + ZU_FACEPP_VIDEO_MODULE_FROM_BIN "/zu-facepp-video.so"};
        std::string why;
        for (const std::string& place : places) {
            // RTLD_NOW resolves the module's symbols here, so a missing OpenCV library shows up as
            // a load failure with a reason, not in the middle of a clip.
            void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) {
                why += std::string(why.empty() ? "" : "; ") + dlerror();
                continue;
            }
            const auto get = reinterpret_cast<ZuFaceppVideoApiFn>(dlsym(module, "ZuFaceppVideoApi"));
            const ZuVideoApi* found = get != nullptr ? get() : nullptr;
            // The version is the table's first field and is checked before any function pointer is
            // used. A missing export is handled like a wrong version: the next place is tried.
            if (found == nullptr || found->version != ZU_VIDEO_MODULE_VERSION) {
                why += (why.empty() ? "" : "; ") + place + " is another build's video module";
                continue;
            }
            api = found;  // kept loaded for the rest of the run
            break;
        }
        if (api == nullptr) failure = "cannot load zu-facepp's video module: " + why;
    });
    if (api == nullptr) *error = failure;
    return api;
#else
    *error = "this zu-facepp was built without OpenCV's videoio";
    return nullptr;
#endif
}

namespace {

// Containers whose header states the number of frames exactly (OpenCV's count is an
// estimate from the duration for the others): a clip of these that ends early was cut.
bool StatesFrameCount(const std::string& path) {
    const std::string ext = LowerExtension(path);
    return ext == "avi" || ext == "mp4" || ext == "m4v" || ext == "mov" || ext == "3gp";
}

// The message in VideoClip::Next spells this limit out as 16384, so change both together. At this
// size an RGB frame is 805306368 bytes, which still fits an int.
constexpr int kMaxFrameEdge = 16384;

class VideoClip : public ClipSource {
 public:
    // Takes over the reader, which the destructor closes through the same table.
    VideoClip(const ZuVideoApi* api, ZuVideoReader* reader, const std::string& path, bool sequence)
        : api_(api), reader_(reader), path_(path), sequence_(sequence) {}
    ~VideoClip() override { api_->closeReader(reader_); }

    ClipRead Next(ClipFrame* frame, bool skip, std::string* message) override {
        const uint8_t* rgb = nullptr;
        int width = 0, height = 0;
        const char* why = "";
        // rgb and why point into memory of the reader and last only until the next read, so both
        // are copied below.
        const int got = api_->read(reader_, skip ? 1 : 0, &rgb, &width, &height, &why);
        const std::string which = "frame " + std::to_string(next_) + " of '" + path_ + "'";
        if (got < 0) {
            *message = "cannot take " + which + ": " + why;
            return ClipRead::kFault;
        }
        if (got == 0) return AtEnd(message);
        // Skipped frames count as well; AtEnd compares this number with the count the file states.
        frame->index = next_++;
        // Must come before the size checks: a skipped read sets no width or height, so both are
        // still 0.
        if (skip) return ClipRead::kFrame;
        if (width < 2 || height < 2 || width > kMaxFrameEdge || height > kMaxFrameEdge) {
            *message = which + " is " + std::to_string(width) + "x" + std::to_string(height) +
                       ": frames of 2 to 16384 pixels a side are taken";
            return ClipRead::kFault;
        }
        // A width_ of 0 means no frame has been converted yet. The first one that is fixes the
        // size for the clip.
        if (width_ == 0) {
            width_ = width;
            height_ = height;
        } else if (width != width_ || height != height_) {
            *message = which + " is " + std::to_string(width) + "x" + std::to_string(height) +
                       ", the frames before it " + std::to_string(width_) + "x" +
                       std::to_string(height_) + ": the size of a clip must not change";
            return ClipRead::kFault;
        }
        RgbImage& img = frame->rgb;
        // The buffer is replaced only when the size differs, so a reused ClipFrame saves an
        // allocation per frame.
        if (img.width != width || img.height != height) img = RgbImage(width, height);
        std::copy_n(rgb, img.pixels.size(), img.pixels.begin());
        RgbToNv12(img, &frame->nv12);
        return ClipRead::kFrame;
    }

    int64_t StatedFrames() const override {
        const double n = api_->frameCount(reader_);
        // Zero, negative and NaN counts all fail the test and become -1. Below 9e15 a double holds
        // whole numbers exactly and the cast cannot overflow.
        return n >= 1 && n < 9e15 ? static_cast<int64_t>(n) : -1;
    }
    double Fps() const override {
        const double f = api_->fps(reader_);
        return f > 0 && f < 1e6 ? f : 0.0;
    }
    std::string Describe() const override {
        return "'" + path_ + "' (" + api_->backend(reader_) + " reader)";
    }
    const std::string& Path() const override { return path_; }

 private:
    // The module's 0 covers both a true end and a frame it could not read, so this tells them
    // apart where it can. An AVI stating 300 frames that stops after 120 is a fault; an MKV
    // stopping there is a plain end.
    ClipRead AtEnd(std::string* message) {
        if (next_ == 0) {
            *message = "'" + path_ + "' holds no frame";
            return ClipRead::kFault;
        }
        const int64_t stated = StatedFrames();
        if (!sequence_ && StatesFrameCount(path_) && stated > next_) {
            *message = "'" + path_ + "' ended after " + std::to_string(next_) + " of the " +
                       std::to_string(stated) + " frames it states: the clip is cut short";
            return ClipRead::kFault;
        }
        return ClipRead::kEnd;
    }

    const ZuVideoApi* api_;
    ZuVideoReader* reader_;
    std::string path_;
    bool sequence_;
    int64_t next_ = 0;
    int width_ = 0, height_ = 0;
};

}  // namespace

std::unique_ptr<ClipSource> OpenVideoClip(const std::string& path) {
    struct stat st;
    // A name that looks like a pattern but exists as a file, say "take%d.avi", is opened as a
    // video.
    const bool sequence = IsImageSequencePattern(path) && stat(path.c_str(), &st) != 0;
    if (!sequence) {
        if (std::string problem = RegularFileProblem(path); !problem.empty()) Fail(problem);
    }
    std::string error;
    const ZuVideoApi* api = VideoModule(&error);
    if (api == nullptr) Fail("cannot read '" + path + "': " + error);
    ZuVideoReader* reader = api->openReader(path.c_str(), sequence ? 1 : 0);
    if (reader == nullptr) {
        Fail(sequence ? "'" + path + "' names no image sequence OpenCV can read (its first "
                                     "file is missing or no image)"
                      : "'" + path + "' is not a video OpenCV's videoio can read");
    }
    return std::make_unique<VideoClip>(api, reader, path, sequence);
}

}  // namespace tool
}  // namespace zu
