// Trace sections of the exported operations.
#pragma once

namespace zu {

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
