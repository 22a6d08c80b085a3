// Wall-clock intervals and the timing line.
#pragma once

#include <sys/time.h>

#include <cstdint>

// Timing line of `stopwatch`, taken now.
#define ZU_LOG_TIMING(op, label, stopwatch) \
    ::zu::LogTimingLine(op, __LINE__, label, (stopwatch).ElapsedMicros())

namespace zu {

// Wall-clock interval from gettimeofday.
class Stopwatch {
 public:
    Stopwatch() { Restart(); }
    // Started now when `start` is true. Otherwise no clock is read until Restart(), and
    // ElapsedMicros() means nothing before it: for timing lines that may not be written.
    explicit Stopwatch(bool start) : start_{} {
        if (start) Restart();
    }
    void Restart() { gettimeofday(&start_, nullptr); }
    // Microseconds since the start: (s1 - s0) x 1000000 + (us1 - us0).
    int64_t ElapsedMicros() const {
        timeval now;
        gettimeofday(&now, nullptr);
        return (static_cast<int64_t>(now.tv_sec) - start_.tv_sec) * 1000000 +
               (static_cast<int64_t>(now.tv_usec) - start_.tv_usec);
    }

 private:
    timeval start_;
};

// Microseconds as a 32-bit float divided by 1000 in 32-bit arithmetic.
inline float MicrosToMillis(int64_t micros) {
    return static_cast<float>(micros) / 1000.0f;
}

// "[I] <op> : <line> [TIMECOST]===<label, 35 wide>=== cost: <ms> ms\n"
void LogTimingLine(const char* op, int line, const char* label, int64_t elapsedMicros);

}  // namespace zu
