// Diagnostics shared by the exported operations: log lines, trace sections, timing lines.
#pragma once

#include <android/log.h>
#include <sys/time.h>

#include <cstdint>

#define ZU_LOG_TAG "FacePreProcess"

// Every line starts with "[I|W|E] <operation, 35 wide> : <source line, 5 wide> ".
// "[I]" and "[W]" go out at information priority, "[E]" at error priority.
#define ZU_LOG_LINE(prio, level, op, fmt, ...) \
    __android_log_print(prio, ZU_LOG_TAG, "[" level "] %-35s : %-5d " fmt, op, __LINE__, ##__VA_ARGS__)
#define ZU_LOGI(op, fmt, ...) ZU_LOG_LINE(ANDROID_LOG_INFO, "I", op, fmt, ##__VA_ARGS__)
#define ZU_LOGW(op, fmt, ...) ZU_LOG_LINE(ANDROID_LOG_INFO, "W", op, fmt, ##__VA_ARGS__)
#define ZU_LOGE(op, fmt, ...) ZU_LOG_LINE(ANDROID_LOG_ERROR, "E", op, fmt, ##__VA_ARGS__)

// Timing line of `stopwatch`, taken now.
#define ZU_LOG_TIMING(op, label, stopwatch) \
    ::zu::LogTimingLine(op, __LINE__, label, (stopwatch).ElapsedMicros())

namespace zu {

// Wall-clock interval from gettimeofday.
class Stopwatch {
 public:
    Stopwatch() { Restart(); }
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

// A section of the platform trace under the camera tag, opened when the process-wide
// tracing switch is on. What was opened is remembered, so the section is closed by
// End() or the destructor even if another thread turned tracing off in between.
class TraceSection {
 public:
    explicit TraceSection(const char* name);
    ~TraceSection() { End(); }
    TraceSection(const TraceSection&) = delete;
    TraceSection& operator=(const TraceSection&) = delete;
    void End();

 private:
    bool open_ = false;
};

}  // namespace zu
