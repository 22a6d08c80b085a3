#include "cli/stderr_filter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ZuFacePreprocessDiagnostics.h"

namespace zu {
namespace tool {

namespace {

std::atomic<int> g_toolFd{-1};

// Lines held in memory while the output folder does not exist yet (the command makes it
// when it starts); past this the earliest are all there is.
constexpr size_t kHoldMax = 1 << 20;

bool WriteAllTo(int fd, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// The priority letter of a line of the library ("I/FacePreProcess: ..."), or 0.
char LibraryLevel(const std::string& line) {
    static const std::string kTag = std::string("/") + ZU_FACEPP_LOG_TAG + ": ";
    if (line.size() < 1 + kTag.size() || std::strchr("VDIWEF", line[0]) == nullptr) return 0;
    return line.compare(1, kTag.size(), kTag) == 0 ? line[0] : 0;
}

}  // namespace

StderrFilter::StderrFilter(const LibraryLogRouting& routing) : routing_(routing) {
    int p[2];
    std::fflush(stderr);
    if (pipe2(p, O_CLOEXEC) != 0) return;
    original_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (original_ < 0 || dup2(p[1], STDERR_FILENO) < 0) {
        close(p[0]);
        close(p[1]);
        if (original_ >= 0) close(original_);
        original_ = -1;
        return;
    }
    close(p[1]);
    g_toolFd = original_;
    reader_ = std::thread([this, in = p[0]] { Pump(in); });
}

StderrFilter::~StderrFilter() {
    if (original_ < 0) return;
    std::fflush(stderr);
    dup2(original_, STDERR_FILENO);  // closes the pipe's last write end: the pump ends
    reader_.join();
    g_toolFd = -1;
    if (!heldForLog_.empty()) ToLog("");  // the folder exists by now if it ever will
    if (logFd_ >= 0) close(logFd_);
    close(original_);
}

int StderrFilter::ToolFd() {
    const int fd = g_toolFd;
    return fd >= 0 ? fd : STDERR_FILENO;
}

void StderrFilter::Pump(int in) {
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            Route(pending.substr(0, nl + 1));
            pending.erase(0, nl + 1);
        }
    }
    if (!pending.empty()) Route(pending);
    close(in);
}

void StderrFilter::Route(const std::string& line) {
    const char level = LibraryLevel(line);
    if (level == 0) {
        WriteAllTo(original_, line);
        return;
    }
    ToLog(line);
    const bool note = level == 'V' || level == 'D' || level == 'I';
    if (note ? routing_.showNotes : routing_.showErrors) WriteAllTo(original_, line);
}

// The log file is made at the library's first line, when the command has made its folder;
// lines before that are held, and given up when the folder never comes.
void StderrFilter::ToLog(const std::string& line) {
    if (routing_.logFile.empty() || logFailed_) return;
    if (logFd_ < 0) {
        logFd_ = open(routing_.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (logFd_ < 0) {
            if (heldForLog_.size() + line.size() <= kHoldMax) heldForLog_ += line;
            return;
        }
        if (!WriteAllTo(logFd_, heldForLog_)) logFailed_ = true;
        heldForLog_.clear();
        heldForLog_.shrink_to_fit();
    }
    if (!logFailed_ && !WriteAllTo(logFd_, line)) logFailed_ = true;
}

}  // namespace tool
}  // namespace zu
