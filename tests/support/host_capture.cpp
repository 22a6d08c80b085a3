#include "support/host_capture.h"

#include <cctype>
#include <mutex>

#include "interface/switches.h"
#include "zu_host_platform.h"

#if defined(ZU_ANDROID_LIBS)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace zutest {

namespace {
std::mutex g_mutex;
std::vector<LogLine> g_lines;
std::vector<TraceEvent> g_events;

#if !defined(ZU_ANDROID_LIBS)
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
#endif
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

#if defined(ZU_ANDROID_LIBS)
// Android's liblog writes every message to standard error with one write, as
//   "<tag> <L> <MM-DD HH:MM:SS> <pid, %5d> <tid, %5lu> <message>\n"
// (L being V D I W E F for priorities 2 to 7); a line feed in the message stays in it, so
// a message that ends in one is followed by an empty line. While a capture lives, standard
// error goes to an unnamed file, and the lines are read back from there: a message runs
// from its head to the next line with a head, less the line feed liblog added.
namespace {

int g_savedStderr = -1;  // standard error while captured
int g_file = -1;         // the file it goes to
int g_depth = 0;         // captures alive
off_t g_start = 0;       // where the captured lines begin (Clear moves it)

int PriorityOf(char letter) {
    static const char kLetters[] = "VDIWEF";
    for (int i = 0; i < 6; ++i) {
        if (kLetters[i] == letter) return 2 + i;
    }
    return 0;
}

bool Digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Digits after blanks from `p`; false when there are none.
bool Number(const std::string& s, size_t* p) {
    while (*p < s.size() && s[*p] == ' ') ++*p;
    const size_t first = *p;
    while (*p < s.size() && Digit(s[*p])) ++*p;
    return *p > first;
}

// The head of a line in liblog's form: tag, priority and where the message begins.
bool LiblogHead(const std::string& line, std::string* tag, int* prio, size_t* message) {
    static const char kTime[] = "dd-dd dd:dd:dd";  // d: a digit
    for (size_t at = line.find(' '); at != std::string::npos; at = line.find(' ', at + 1)) {
        if (at + 4 + sizeof(kTime) > line.size() || PriorityOf(line[at + 1]) == 0 ||
            line[at + 2] != ' ') {
            continue;
        }
        size_t p = at + 3;
        bool time = true;
        for (size_t i = 0; kTime[i] != '\0' && time; ++i, ++p) {
            time = kTime[i] == 'd' ? Digit(line[p]) : line[p] == kTime[i];
        }
        if (!time || line[p] != ' ') continue;
        ++p;
        if (!Number(line, &p) || p >= line.size() || line[p] != ' ') continue;  // pid
        ++p;
        if (!Number(line, &p) || p >= line.size() || line[p] != ' ') continue;  // tid
        *tag = line.substr(0, at);
        *prio = PriorityOf(line[at + 1]);
        *message = p + 1;
        return true;
    }
    return false;
}

std::vector<LogLine> ReadCapturedLines() {
    std::string text;
    struct stat st;
    if (g_file >= 0 && fstat(g_file, &st) == 0 && st.st_size > g_start) {
        text.resize(static_cast<size_t>(st.st_size - g_start));
        const ssize_t n = pread(g_file, &text[0], text.size(), g_start);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    std::vector<LogLine> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        LogLine l;
        size_t message = 0;
        if (LiblogHead(line, &l.tag, &l.prio, &message)) {
            l.message = line.substr(message);
            lines.push_back(l);
        } else if (!lines.empty()) {
            lines.back().message += "\n" + line;  // the message's own line feed
        }
        start = end + 1;
    }
    for (LogLine& l : lines) ParseLogLine(l.message, &l);
    return lines;
}

}  // namespace

LogCapture::LogCapture() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_depth++ == 0) {
        const char* base = std::getenv("TMPDIR");
        std::string path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                           "/zu_stderr_XXXXXX";
        std::fflush(stderr);
        g_file = mkstemp(&path[0]);
        if (g_file >= 0) {
            unlink(path.c_str());
            g_savedStderr = dup(STDERR_FILENO);
            dup2(g_file, STDERR_FILENO);
        }
    }
    g_start = g_file >= 0 ? lseek(g_file, 0, SEEK_END) : 0;
}

LogCapture::~LogCapture() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_depth == 0 && g_file >= 0) {
        std::fflush(stderr);
        dup2(g_savedStderr, STDERR_FILENO);
        close(g_savedStderr);
        close(g_file);
        g_savedStderr = g_file = -1;
    }
}

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return ReadCapturedLines();
}
#else
LogCapture::LogCapture() {
    Clear();
    ZuHostSetLogSink(LogSink, nullptr);
}
LogCapture::~LogCapture() { ZuHostSetLogSink(nullptr, nullptr); }

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}
#endif

std::vector<std::string> LogCapture::Bodies(const std::string& op) const {
    std::vector<std::string> bodies;
    for (const LogLine& l : Lines()) {
        if (l.op == op) bodies.push_back(l.body);
    }
    return bodies;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
#if defined(ZU_ANDROID_LIBS)
    if (g_file >= 0) g_start = lseek(g_file, 0, SEEK_END);
#else
    g_lines.clear();
#endif
}

#if defined(ZU_ANDROID_LIBS)
bool TraceObservable() { return false; }
TraceCapture::TraceCapture() {}
TraceCapture::~TraceCapture() {}
#else
bool TraceObservable() { return true; }
TraceCapture::TraceCapture() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events.clear();
    }
    ZuHostSetTraceSink(TraceSink, nullptr);
}
TraceCapture::~TraceCapture() { ZuHostSetTraceSink(nullptr, nullptr); }
#endif

std::vector<TraceEvent> TraceCapture::Events() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_events;
}

// Clearing the properties also puts the process-wide switches back to off, as a
// FacePreprocessInit would with no properties set.
// (Android's libcutils keeps what it set up; there is nothing to forget.)
ScopedProperties::ScopedProperties() {
    ZuHostClearProperties();
#if !defined(ZU_ANDROID_LIBS)
    ZuHostResetTrace();
#endif
    zu::ReadProcessSwitches();
}
ScopedProperties::~ScopedProperties() {
    ZuHostClearProperties();
#if !defined(ZU_ANDROID_LIBS)
    ZuHostResetTrace();
#endif
    zu::ReadProcessSwitches();
}
void ScopedProperties::Set(const std::string& name, const std::string& value) {
    ZuHostSetProperty(name.c_str(), value.c_str());
}
void ScopedProperties::Unset(const std::string& name) { ZuHostSetProperty(name.c_str(), nullptr); }

}  // namespace zutest
