// Test helpers around the host platform stand-in: captured log lines and trace events,
// properties set for the duration of a test.
#pragma once

#include <string>
#include <vector>

namespace zutest {

struct LogLine {
    int prio = 0;
    std::string tag;
    std::string message;  // the whole formatted message
    // Fields of the "[L] <op> : <line> <body>" head, when the message has it.
    std::string level;  // "I", "W" or "E"
    std::string op;
    int line = -1;
    std::string body;
};

// Splits "[L] %-35s : %-5d <body>" into its fields; false when the head is malformed.
bool ParseLogLine(const std::string& message, LogLine* out);

// Installs a sink for the lifetime of the object; lines are collected in order. In a build
// against Android's liblog (ZU_ANDROID_LIBS) the lines are read back from what liblog
// writes to standard error, which goes to a file while a capture lives.
class LogCapture {
 public:
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> Lines() const;
    // Bodies of the lines of one operation, in order.
    std::vector<std::string> Bodies(const std::string& op) const;
    void Clear();
};

struct TraceEvent {
    char kind;         // 'B' or 'E'
    std::string name;  // section name for 'B'
};

class TraceCapture {
 public:
    TraceCapture();
    ~TraceCapture();
    std::vector<TraceEvent> Events() const;
};

// Whether TraceCapture sees the trace events: not in a build against Android's libcutils
// (ZU_ANDROID_LIBS), whose host library writes no markers (its atrace calls return at
// once and it enables no tag). Trace tests skip themselves there with kNoTraceEvents.
bool TraceObservable();
constexpr char kNoTraceEvents[] =
    "Debian's libcutils writes no trace markers on a host: nothing to capture";

// Sets properties in the stand-in's in-process table; every property is cleared again at
// destruction (and at construction).
class ScopedProperties {
 public:
    ScopedProperties();
    ~ScopedProperties();
    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);
};

}  // namespace zutest
