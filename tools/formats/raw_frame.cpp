/*
 * Loads one NV12 frame from a headerless raw file, so the file's size is the only thing the given
 * geometry can be checked against. ReadRawFrame opens the file, compares its size with the size of
 * one frame to settle which frame is meant, reads that frame at its offset, and moves the chroma
 * plane if the layout asks for it. Each problem leaves through Fail, and the steps after a check
 * rely on Fail not returning.
 */
#include "formats/raw_frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/files.h"

namespace zu {
namespace tool {

std::string DescribeGeometry(const RawFrameLayout& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " NV12 frame (stride " +
           std::to_string(s.stride) + ", stride height " + std::to_string(s.strideHeight) + ")";
}

namespace {

// Closes the descriptor on every way out.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) close(fd);
    }
};

// Opens the regular file at path into `file`; its size in bytes.
uint64_t OpenFrameFile(const std::string& path, FileDescriptor* file) {
    // Checked before opening, because opening a FIFO for reading blocks until a writer appears.
    if (std::string problem = RegularFileProblem(path); !problem.empty()) Fail(problem);
    file->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->fd < 0) Fail("cannot open '" + path + "': " + std::strerror(errno));
    struct stat st;
    if (fstat(file->fd, &st) != 0) Fail("cannot read '" + path + "': " + std::strerror(errno));
    // The path may name something else by the time it is opened, so type and size are taken from
    // the descriptor that is read later.
    if (!S_ISREG(st.st_mode)) Fail("'" + path + "' is not a regular file");
    return static_cast<uint64_t>(st.st_size);
}

// Which frame of a file of fileBytes to read: the only one, or the one --frame names.
uint64_t PickFrame(const RawFrameLayout& layout, uint64_t fileBytes, uint64_t frameBytes) {
    const std::string holds = "'" + layout.path + "' holds " + std::to_string(fileBytes) + " bytes";
    const std::string one = "one " + DescribeGeometry(layout) + " is " + std::to_string(frameBytes) +
                            " bytes";
    // An empty file needs its own test, since 0 % frameBytes is 0. frameBytes is a divisor and
    // must be above 0. With stride 576 and stride height 528 a frame is 456192 bytes, so a file of
    // 912384 bytes holds frames 0 and 1.
    if (fileBytes % frameBytes != 0 || fileBytes == 0) {
        Fail(holds + ", not a whole number of frames: " + one);
    }
    const uint64_t frames = fileBytes / frameBytes;
    // Without an index a sequence is refused rather than read from frame 0.
    if (layout.index < 0) {
        if (frames != 1) {
            Fail(holds + ", " + std::to_string(frames) + " frames of " + std::to_string(frameBytes) +
                 " bytes: pick one with --frame 0 to " + std::to_string(frames - 1));
        }
        return 0;
    }
    const uint64_t index = static_cast<uint64_t>(layout.index);
    if (index >= frames) {
        Fail("--frame " + std::to_string(index) + ": " + holds + ", " + std::to_string(frames) +
             (frames == 1 ? " frame" : " frames") + " of " + std::to_string(frameBytes) +
             " bytes (--frame 0 to " + std::to_string(frames - 1) + ")");
    }
    return index;
}

// Frame `index` of the open file, frameBytes long, as it is stored.
Nv12Frame ReadFrameAt(const FileDescriptor& file, const RawFrameLayout& layout, uint64_t index,
                      uint64_t frameBytes) {
    Nv12Frame frame;
    frame.width = layout.width;
    frame.height = layout.height;
    frame.stride = layout.stride;
    frame.strideHeight = layout.strideHeight;
    frame.data.resize(frameBytes);
    uint64_t done = 0;
    while (done < frameBytes) {
        // pread may return less than asked, hence the loop. A request of at most 1 GiB also fits a
        // 32-bit ssize_t.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(frameBytes - done, 1u << 30));
        const ssize_t got = pread(file.fd, frame.data.data() + done, want,
                                  static_cast<off_t>(index * frameBytes + done));
        // An interrupted call moved no bytes, so the same range is asked for again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail("cannot read '" + layout.path + "': " + std::strerror(errno));
        // End of file here means the file shrank after its size was taken; without this exit the
        // loop would never finish.
        if (got == 0) {
            Fail("'" + layout.path + "' ended after " + std::to_string(index * frameBytes + done) +
                 " bytes while reading frame " + std::to_string(index));
        }
        done += static_cast<uint64_t>(got);
    }
    return frame;
}

}  // namespace

Nv12Frame ReadRawFrame(const RawFrameLayout& layout) {
    FileDescriptor file;
    const uint64_t fileBytes = OpenFrameFile(layout.path, &file);
    const uint64_t frameBytes = Nv12Bytes(layout.stride, layout.strideHeight);
    const uint64_t index = PickFrame(layout, fileBytes, frameBytes);
    Nv12Frame frame = ReadFrameAt(file, layout, index, frameBytes);
    // With strideHeight equal to height both placements start at the same byte, so nothing has to
    // move.
    if (layout.chroma == ChromaPlacement::kAfterStrideHeight && layout.strideHeight > layout.height) {
        return RepackPaddedChroma(frame);
    }
    return frame;
}

Nv12Frame RepackPaddedChroma(const Nv12Frame& padded) {
    const size_t stride = static_cast<size_t>(padded.stride);
    const size_t lumaBytes = stride * static_cast<size_t>(padded.height);
    // An odd height rounds up: 5 luma rows have 3 chroma rows.
    const size_t chromaBytes = stride * static_cast<size_t>((padded.height + 1) / 2);
    const size_t from = stride * static_cast<size_t>(padded.strideHeight);
    // With height below strideHeight, from + chromaBytes lies within the frame's bytes.
    if (padded.strideHeight <= padded.height || from + chromaBytes > padded.data.size()) {
        return padded;
    }
    Nv12Frame frame = padded;
    // Clearing has to come before the copies. With stride 576, height 512 and stride height 528,
    // chroma moves from byte 304128 to 294912 and ends at 442368; the old chroma beyond that must
    // not remain. The two ranges overlap, which is harmless because the copies read from padded.
    std::fill(frame.data.begin(), frame.data.end(), 0);
    std::copy_n(padded.data.begin(), lumaBytes, frame.data.begin());
    std::copy_n(padded.data.begin() + static_cast<std::ptrdiff_t>(from), chromaBytes,
                frame.data.begin() + static_cast<std::ptrdiff_t>(lumaBytes));
    return frame;
}

}  // namespace tool
}  // namespace zu
