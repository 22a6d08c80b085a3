#include "support/host_capture.h"

#include <cctype>
#include <mutex>

#include "interface/switches.h"
#include "zu_host_platform.h"

namespace zutest {

namespace {
std::mutex g_mutex;
std::vector<LogLine> g_lines;
std::vector<TraceEvent> g_events;

void LogSink(int prio, const char* tag, const char* message, void*) {
    LogLine line;
    line.prio = prio;
    line.tag = tag;
    line.message = message;
    ParseLogLine(line.message, &line);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back(line);
}

void TraceSink(char kind, const char* name, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back({kind, name != nullptr ? name : ""});
}
}  // namespace

bool ParseLogLine(const std::string& m, LogLine* out) {
    // "[L] " + op padded to 35 + " : " + line padded to 5 + " " + body
    if (m.size() < 4 + 35 + 3 + 5 + 1 || m[0] != '[' || m[2] != ']' || m[3] != ' ') return false;
    const size_t sep = m.find(" : ", 4);
    if (sep == std::string::npos || sep < 4 + 35) return false;
    std::string op = m.substr(4, sep - 4);
    while (!op.empty() && op.back() == ' ') op.pop_back();
    size_t pos = sep + 3;
    const size_t digitsStart = pos;
    while (pos < m.size() && std::isdigit(static_cast<unsigned char>(m[pos]))) ++pos;
    if (pos == digitsStart) return false;
    const int line = std::stoi(m.substr(digitsStart, pos - digitsStart));
    while (pos < m.size() && pos < digitsStart + 5 && m[pos] == ' ') ++pos;
    if (pos - digitsStart < 5 || pos >= m.size() || m[pos] != ' ') return false;
    out->level = std::string(1, m[1]);
    out->op = op;
    out->line = line;
    out->body = m.substr(pos + 1);
    return true;
}

LogCapture::LogCapture() {
    Clear();
    ZuHostSetLogSink(LogSink, nullptr);
}
LogCapture::~LogCapture() { ZuHostSetLogSink(nullptr, nullptr); }

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

std::vector<std::string> LogCapture::Bodies(const std::string& op) const {
    std::vector<std::string> bodies;
    for (const LogLine& l : Lines()) {
        if (l.op == op) bodies.push_back(l.body);
    }
    return bodies;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

TraceCapture::TraceCapture() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events.clear();
    }
    ZuHostSetTraceSink(TraceSink, nullptr);
}
TraceCapture::~TraceCapture() { ZuHostSetTraceSink(nullptr, nullptr); }

std::vector<TraceEvent> TraceCapture::Events() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_events;
}

// Clearing the properties also puts the process-wide switches back to off, as a
// FacePreprocessInit would with no properties set.
ScopedProperties::ScopedProperties() {
    ZuHostClearProperties();
    ZuHostResetTrace();
    zu::ReadProcessSwitches();
}
ScopedProperties::~ScopedProperties() {
    ZuHostClearProperties();
    ZuHostResetTrace();
    zu::ReadProcessSwitches();
}
void ScopedProperties::Set(const std::string& name, const std::string& value) {
    ZuHostSetProperty(name.c_str(), value.c_str());
}
void ScopedProperties::Unset(const std::string& name) { ZuHostSetProperty(name.c_str(), nullptr); }

}  // namespace zutest
