// Progress of a long zu-facepp run on standard error. On a terminal: one line redrawn in
// place at most ten times a second (photos done of all, faces, photos per second, time
// left). Elsewhere (a log file, a pipe): nothing while it runs, so that a log holds only
// the summary line the command prints at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace zu {
namespace tool {

class Progress {
 public:
    // total: photos this run works on; bar: draw (true only when the output is a
    // terminal); fd: where to draw (standard error).
    Progress(size_t total, bool bar, int fd = 2);

    // After every photo; redraws when the last drawing is 0.1 s old or everything is done.
    void Update(size_t photosDone, size_t faces);
    // Clears the bar line (if one was drawn) so that the summary can take its place.
    void Finish();

    double Seconds() const;
    // "12.3 photos/s" style rate of photosDone in the time so far (0 when no time passed).
    double Rate(size_t photosDone) const;

    // "1:05" or "1:02:03".
    static std::string Clock(double seconds);

 private:
    size_t total_;
    bool bar_;
    int fd_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace tool
}  // namespace zu
