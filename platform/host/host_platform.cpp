// Stand-in for Android's log, system properties and trace on host and aarch64 Linux
// builds. Its environment variables and output forms are an interface: tools outside the
// project read the trace file and the log lines, and write the property file.
//   ZU_PROPERTIES_FILE  "name=value" lines, re-read at every property lookup
//   ZU_TRACE_FILE       receives "B|<pid>|<name>" and "E|<pid>" lines
//   log lines           "<L>/<tag>: <message>" on standard error
#include <android/log.h>
#include <cutils/trace.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zu_host_platform.h"

std::atomic_bool atrace_is_ready{false};
uint64_t atrace_enabled_tags = 0;

namespace {

std::mutex g_propMutex;
std::map<std::string, std::string> g_props;

std::mutex g_logMutex;
ZuHostLogSink g_logSink = nullptr;
void* g_logUser = nullptr;

std::mutex g_traceMutex;
ZuHostTraceSink g_traceSink = nullptr;
void* g_traceUser = nullptr;

bool LookupInProcess(const char* name, std::string* out) {
    std::lock_guard<std::mutex> lock(g_propMutex);
    auto it = g_props.find(name);
    if (it == g_props.end()) return false;
    *out = it->second;
    return true;
}

bool LookupInFile(const char* name, std::string* out) {
    const char* path = std::getenv("ZU_PROPERTIES_FILE");
    if (path == nullptr || *path == '\0') return false;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::string line;
    bool found = false;
    const size_t nameLen = std::strlen(name);
    int ch;
    auto consider = [&]() {
        if (line.empty() || line[0] == '#') return;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq != nameLen) return;
        if (line.compare(0, eq, name) != 0) return;
        *out = line.substr(eq + 1);  // the last definition of a name wins
        found = true;
    };
    while ((ch = std::fgetc(f)) != EOF) {
        if (ch == '\n') {
            consider();
            line.clear();
        } else {
            line.push_back(static_cast<char>(ch));
        }
    }
    consider();
    std::fclose(f);
    return found;
}

char PriorityLetter(int prio) {
    static const char kLetters[] = "VDIWEF";
    if (prio >= ANDROID_LOG_VERBOSE && prio <= ANDROID_LOG_FATAL) return kLetters[prio - 2];
    return '?';
}

void EmitTrace(char kind, const char* name) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    if (g_traceSink != nullptr) g_traceSink(kind, name, g_traceUser);
    const char* path = std::getenv("ZU_TRACE_FILE");
    if (path == nullptr || *path == '\0') return;
    FILE* f = std::fopen(path, "ab");
    if (f == nullptr) return;
    if (kind == 'B') {
        std::fprintf(f, "B|%d|%s\n", static_cast<int>(getpid()), name);
    } else {
        std::fprintf(f, "E|%d\n", static_cast<int>(getpid()));
    }
    std::fclose(f);
}

}  // namespace

extern "C" {

int __system_property_get(const char* name, char* value) {
    std::string v;
    if (name == nullptr || value == nullptr) return 0;
    if (!LookupInProcess(name, &v) && !LookupInFile(name, &v)) v.clear();
    if (v.size() > PROP_VALUE_MAX - 1) v.resize(PROP_VALUE_MAX - 1);
    std::memcpy(value, v.c_str(), v.size() + 1);
    return static_cast<int>(v.size());
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list probe;
    va_copy(probe, args);
    int n = std::vsnprintf(nullptr, 0, fmt, probe);
    va_end(probe);
    std::vector<char> msg(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(msg.data(), msg.size(), fmt, args);
    va_end(args);
    if (tag == nullptr) tag = "";

    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_logSink != nullptr) {
        g_logSink(prio, tag, msg.data(), g_logUser);
        return n;
    }
    std::string line;
    line.reserve(msg.size() + std::strlen(tag) + 4);
    line.push_back(PriorityLetter(prio));
    line.push_back('/');
    line.append(tag);
    line.append(": ");
    line.append(msg.data());
    if (line.back() != '\n') line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    return n;
}

void atrace_setup(void) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    if (atrace_is_ready.load(std::memory_order_acquire)) return;
    char value[PROP_VALUE_MAX];
    uint64_t tags = 0;
    if (__system_property_get("debug.atrace.tags.enableflags", value) > 0) {
        const bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
        tags = std::strtoull(hex ? value + 2 : value, nullptr, hex ? 16 : 10);
    }
    atrace_enabled_tags = tags;
    atrace_is_ready.store(true, std::memory_order_release);
}

void atrace_begin_body(const char* name) { EmitTrace('B', name != nullptr ? name : ""); }

void atrace_end_body(void) { EmitTrace('E', nullptr); }

void ZuHostSetProperty(const char* name, const char* value) {
    if (name == nullptr) return;
    std::lock_guard<std::mutex> lock(g_propMutex);
    if (value == nullptr) {
        g_props.erase(name);
    } else {
        g_props[name] = value;
    }
}

void ZuHostClearProperties(void) {
    std::lock_guard<std::mutex> lock(g_propMutex);
    g_props.clear();
}

void ZuHostSetLogSink(ZuHostLogSink sink, void* user) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logSink = sink;
    g_logUser = user;
}

void ZuHostSetTraceSink(ZuHostTraceSink sink, void* user) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_traceSink = sink;
    g_traceUser = user;
}

void ZuHostResetTrace(void) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    atrace_enabled_tags = 0;
    atrace_is_ready.store(false, std::memory_order_release);
}

}  // extern "C"
