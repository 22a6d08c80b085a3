/*
 * Draws a one-line progress bar from running totals and works out rate and time left from a start
 * time taken at construction. Update marks the line as drawn, and Finish relies on that mark to
 * know whether there is a line to clear.
 */
#include "dataset/progress.h"

#include <cmath>

namespace zu {
namespace tool {

Progress::Progress(size_t total, bool bar, int fd)
    : total_(total), bar_(bar), fd_(fd), start_(std::chrono::steady_clock::now()), lastDraw_() {}

double Progress::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

double Progress::Rate(size_t photosDone) const {
    const double s = Seconds();
    return s > 0.0 ? static_cast<double>(photosDone) / s : 0.0;
}

std::string Progress::Clock(double seconds) {
    // Written as a negated test so that NaN fails it too, as does the -1 that Update passes while
    // no rate is known.
    if (!(seconds >= 0.0) || seconds > 360000.0) return "--:--";
    const long t = std::lround(seconds);
    char buf[32];
    // Rounding comes before this choice: 3599.6 is already 3600 here and prints as 1:00:00, not
    // 60:00.
    if (t >= 3600) {
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", t / 3600, (t / 60) % 60, t % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
    }
    return buf;
}

void Progress::Update(size_t photosDone, size_t faces) {
    if (!bar_) return;
    const auto now = std::chrono::steady_clock::now();
    if (photosDone < total_ && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    constexpr int kWidth = 30;
    // 45 of 120 photos give 45 * 30 / 120 = 11 marks; a total of 0 counts as full, which avoids
    // the division.
    const int filled = total_ ? static_cast<int>(photosDone * kWidth / total_) : kWidth;
    std::string bar(static_cast<size_t>(filled), '=');
    if (filled < kWidth) bar += '>';
    bar.resize(kWidth, ' ');
    const double rate = Rate(photosDone);
    const double left = rate > 0.0 ? static_cast<double>(total_ - photosDone) / rate : -1.0;
    dprintf(fd_, "\r[%s] %zu/%zu photos, %zu faces, %.1f photos/s, %s left\033[K", bar.c_str(),
            photosDone, total_, faces, rate, Clock(left).c_str());
    drawn_ = true;
}

void Progress::Finish() {
    if (!drawn_) return;
    dprintf(fd_, "\r\033[K");
    drawn_ = false;
}

}  // namespace tool
}  // namespace zu
