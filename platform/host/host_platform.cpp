// Stand-in for Android's log, system properties and trace on host and aarch64 Linux
// builds. Its environment variables and output forms are an interface: tools outside the
// project read the trace file and the log lines, and write the property file.
//   ZU_PROPERTIES_FILE  "name=value" lines, re-read at every property lookup
//   ZU_TRACE_FILE       ftrace text ("# tracer: nop", then one tracing_mark_write line per
//                       marker), which Perfetto's trace viewer and systrace open
//   log lines           "<L>/<tag>: <message>" on standard error, or to the sink of
//                       zu_host_platform.h (the Python package hands them to logging)
//
// Faults: no entry point throws or touches the heap. Every text lives in a fixed buffer of
// the platform's size (a log message as a log entry holds it, a property value of
// PROP_VALUE_MAX bytes), files are read and written with plain system calls, and only
// regular files are used (opened without blocking, checked with fstat). What cannot be done
// is given up quietly: a property that cannot be read counts as unset, a log line or trace
// marker that cannot be formatted or written is dropped, and the caller goes on.
#include <android/log.h>
#include <cutils/trace.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/system_properties.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zu_host_platform.h"

std::atomic_bool atrace_is_ready{false};
uint64_t atrace_enabled_tags = 0;

namespace {

constexpr size_t kValueMax = PROP_VALUE_MAX - 1;  // value bytes without the NUL
constexpr size_t kReadChunk = 4096;               // property file read size
constexpr size_t kTagMax = 128;                   // log tag bytes kept
// Letter, '/', tag, ": ", message with its NUL (replaced by the line feed).
constexpr size_t kLogLineMax = 2 + kTagMax + 2 + ZU_HOST_LOG_MESSAGE_MAX;
constexpr size_t kTraceNameMax = 1024;  // section name bytes kept; the platform cuts near 1 KiB too
constexpr char kTraceHeader[] = "# tracer: nop\n";

// ---- Guarded calls out ------------------------------------------------------------------

// Sinks are the host's code and may throw; nothing may leave a noexcept entry point.
bool CallLogSink(ZuHostLogSink sink, int prio, const char* tag, const char* message,
                 void* user) noexcept {
    try {
        sink(prio, tag, message, user);
        return true;
    } catch (...) {
        return false;
    }
}

void CallTraceSink(ZuHostTraceSink sink, char kind, const char* name, void* user) noexcept {
    try {
        sink(kind, name, user);
    } catch (...) {
    }
}

// Writes all `size` bytes; false on an error (the rest is given up).
bool WriteAll(int fd, const char* data, size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Opens `path` and keeps it only when it is a regular file; -1 otherwise. O_NONBLOCK keeps
// a FIFO or a device from blocking the open.
int OpenRegular(const char* path, int flags, struct stat* st) noexcept {
    int fd;
    do {
        fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// ---- Properties ---------------------------------------------------------------------------

struct PropertyEntry {
    bool used;
    char name[ZU_HOST_PROPERTY_NAME_MAX];
    char value[PROP_VALUE_MAX];
};

pthread_mutex_t g_propMutex = PTHREAD_MUTEX_INITIALIZER;
PropertyEntry g_props[ZU_HOST_MAX_PROPERTIES];

// Copies at most kValueMax bytes of `src` and a NUL; returns the length copied.
size_t CopyValue(char* dest, const char* src) noexcept {
    const size_t n = strnlen(src, kValueMax);
    std::memcpy(dest, src, n);
    dest[n] = '\0';
    return n;
}

PropertyEntry* FindEntry(const char* name) noexcept {
    for (PropertyEntry& e : g_props) {
        if (e.used && std::strcmp(e.name, name) == 0) return &e;
    }
    return nullptr;
}

bool LookupInProcess(const char* name, char* value, size_t* length) noexcept {
    if (strnlen(name, ZU_HOST_PROPERTY_NAME_MAX) >= ZU_HOST_PROPERTY_NAME_MAX) return false;
    pthread_mutex_lock(&g_propMutex);
    const PropertyEntry* e = FindEntry(name);
    if (e != nullptr) *length = CopyValue(value, e->value);
    pthread_mutex_unlock(&g_propMutex);
    return e != nullptr;
}

// Finds the last "name=value" line of a property file fed in pieces of any size. It holds
// nothing of a line but the first kValueMax bytes of a matching value, so a line of any
// length costs no memory.
class PropertyScan {
 public:
    PropertyScan(const char* name, size_t nameLength) noexcept
        : name_(name), nameLength_(nameLength) {}

    void Feed(const char* p, size_t size) noexcept {
        const char* const end = p + size;
        while (p < end) {
            switch (state_) {
                case State::kLineStart:
                    if (*p == '\n') {
                        ++p;
                    } else if (*p == '#') {
                        state_ = State::kSkip;  // a comment line
                    } else {
                        state_ = State::kName;
                        matched_ = 0;
                    }
                    break;
                case State::kName:
                    if (*p == '\n') {  // ended before "name=": no definition
                        state_ = State::kLineStart;
                        ++p;
                    } else if (*p == '=') {  // the first '=' ends the line's name
                        state_ = matched_ == nameLength_ ? State::kValue : State::kSkip;
                        candidateLength_ = 0;
                        ++p;
                    } else if (matched_ < nameLength_ && *p == name_[matched_]) {
                        ++matched_;
                        ++p;
                    } else {
                        state_ = State::kSkip;  // another name
                    }
                    break;
                case State::kValue: {
                    const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
                    const char* stop = nl != nullptr ? nl : end;
                    size_t take = static_cast<size_t>(stop - p);
                    if (take > kValueMax - candidateLength_) take = kValueMax - candidateLength_;
                    std::memcpy(candidate_ + candidateLength_, p, take);
                    candidateLength_ += take;
                    p = stop;
                    if (nl != nullptr) {
                        Commit();
                        state_ = State::kLineStart;
                        ++p;
                    }
                    break;
                }
                case State::kSkip: {
                    const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
                    if (nl == nullptr) {
                        p = end;
                    } else {
                        state_ = State::kLineStart;
                        p = nl + 1;
                    }
                    break;
                }
            }
        }
    }

    // The end of the file also ends its last line.
    void Finish() noexcept {
        if (state_ == State::kValue) Commit();
        state_ = State::kLineStart;
    }

    bool found() const noexcept { return found_; }
    size_t length() const noexcept { return valueLength_; }
    const char* value() const noexcept { return value_; }

 private:
    enum class State { kLineStart, kName, kValue, kSkip };

    void Commit() noexcept {
        std::memcpy(value_, candidate_, candidateLength_);
        valueLength_ = candidateLength_;
        found_ = true;
    }

    const char* name_;
    size_t nameLength_;
    State state_ = State::kLineStart;
    size_t matched_ = 0;
    char candidate_[kValueMax];
    size_t candidateLength_ = 0;
    char value_[kValueMax];
    size_t valueLength_ = 0;
    bool found_ = false;
};

bool LookupInFile(const char* name, char* value, size_t* length) noexcept {
    const char* path = std::getenv("ZU_PROPERTIES_FILE");
    if (path == nullptr || *path == '\0') return false;
    struct stat st;
    const int fd = OpenRegular(path, O_RDONLY, &st);
    if (fd < 0) return false;

    PropertyScan scan(name, std::strlen(name));
    char chunk[kReadChunk];
    bool readError = false;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = true;
        if (n <= 0) break;
        scan.Feed(chunk, static_cast<size_t>(n));
    }
    close(fd);
    if (readError) return false;
    scan.Finish();
    if (!scan.found()) return false;
    std::memcpy(value, scan.value(), scan.length());
    *length = scan.length();
    return true;
}

// ---- Log ----------------------------------------------------------------------------------

pthread_mutex_t g_logMutex = PTHREAD_MUTEX_INITIALIZER;
ZuHostLogSink g_logSink = nullptr;
void* g_logUser = nullptr;

char PriorityLetter(int prio) noexcept {
    static const char kLetters[] = "VDIWEF";
    if (prio >= ANDROID_LOG_VERBOSE && prio <= ANDROID_LOG_FATAL) return kLetters[prio - 2];
    return '?';
}

// ---- Trace --------------------------------------------------------------------------------

pthread_mutex_t g_traceMutex = PTHREAD_MUTEX_INITIALIZER;
ZuHostTraceSink g_traceSink = nullptr;
void* g_traceUser = nullptr;

// The calling thread's name as ftrace shows it; "<...>" when it has none.
void ThreadName(char (&comm)[17]) noexcept {
    std::memset(comm, 0, sizeof(comm));
    if (prctl(PR_GET_NAME, comm, 0, 0, 0) != 0 || comm[0] == '\0') {
        std::memcpy(comm, "<...>", 6);
    }
}

// Appends one marker line (and the header, to an empty file) with one write. Called with
// g_traceMutex held, so that the lines of one process are in time order.
void WriteTraceLine(char kind, const char* name) noexcept {
    const char* path = std::getenv("ZU_TRACE_FILE");
    if (path == nullptr || *path == '\0') return;
    struct stat st;
    const int fd = OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT, &st);
    if (fd < 0) return;

    char line[sizeof(kTraceHeader) + 96 + kTraceNameMax];
    size_t n = 0;
    if (st.st_size == 0) {
        // Several processes may append to one file: the tiny race of two of them finding it
        // empty at once gives a second header line, which the viewers skip as a comment.
        std::memcpy(line, kTraceHeader, sizeof(kTraceHeader) - 1);
        n = sizeof(kTraceHeader) - 1;
    }
    char comm[17];
    ThreadName(comm);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int pid = static_cast<int>(getpid());
    const int tid = static_cast<int>(syscall(SYS_gettid));
    const size_t bodyStart = n;
    int written;
    if (kind == 'B') {
        written = std::snprintf(line + n, sizeof(line) - n,
                                "%s-%d (%d) [000] ..... %lld.%06ld: tracing_mark_write: B|%d|%.*s\n",
                                comm, tid, pid, static_cast<long long>(now.tv_sec),
                                static_cast<long>(now.tv_nsec / 1000), pid,
                                static_cast<int>(kTraceNameMax), name);
    } else {
        written = std::snprintf(line + n, sizeof(line) - n,
                                "%s-%d (%d) [000] ..... %lld.%06ld: tracing_mark_write: E|%d\n",
                                comm, tid, pid, static_cast<long long>(now.tv_sec),
                                static_cast<long>(now.tv_nsec / 1000), pid);
    }
    if (written > 0 && static_cast<size_t>(written) < sizeof(line) - n) {
        n += static_cast<size_t>(written);
        // A line feed inside a thread or section name would split the line.
        for (size_t i = bodyStart; i + 1 < n; ++i) {
            if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
        }
        WriteAll(fd, line, n);
    }
    close(fd);
}

void EmitTrace(char kind, const char* name) noexcept {
    pthread_mutex_lock(&g_traceMutex);
    if (g_traceSink != nullptr) CallTraceSink(g_traceSink, kind, name, g_traceUser);
    WriteTraceLine(kind, name);
    pthread_mutex_unlock(&g_traceMutex);
}

// ---- Fork ---------------------------------------------------------------------------------

// A child forked while another thread held one of the locks (in the middle of a log line,
// say, whose sink waits for Python's interpreter lock, held by the forking thread) would
// wait for it for ever: the child runs only the forking thread, so its locks start free.
void FreeLocksInChild() noexcept {
    pthread_mutex_init(&g_propMutex, nullptr);
    pthread_mutex_init(&g_logMutex, nullptr);
    pthread_mutex_init(&g_traceMutex, nullptr);
}

__attribute__((constructor)) void RegisterForkHandler() noexcept {
    pthread_atfork(nullptr, nullptr, FreeLocksInChild);
}

}  // namespace

extern "C" {

int __system_property_get(const char* name, char* value) noexcept {
    if (value == nullptr) return 0;
    size_t length = 0;
    if (name == nullptr ||
        (!LookupInProcess(name, value, &length) && !LookupInFile(name, value, &length))) {
        length = 0;
    }
    value[length] = '\0';
    return static_cast<int>(length);
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) noexcept {
    if (tag == nullptr) tag = "";
    if (fmt == nullptr) return -1;
    char line[kLogLineMax];
    size_t n = 0;
    line[n++] = PriorityLetter(prio);
    line[n++] = '/';
    const size_t tagLength = strnlen(tag, kTagMax);
    std::memcpy(line + n, tag, tagLength);
    n += tagLength;
    line[n++] = ':';
    line[n++] = ' ';
    char* message = line + n;

    va_list args;
    va_start(args, fmt);
    const int formatted = std::vsnprintf(message, ZU_HOST_LOG_MESSAGE_MAX, fmt, args);
    va_end(args);
    if (formatted < 0) return -1;  // e.g. no memory for a conversion: the line is dropped
    size_t length = static_cast<size_t>(formatted);
    if (length > ZU_HOST_LOG_MESSAGE_MAX - 1) length = ZU_HOST_LOG_MESSAGE_MAX - 1;

    bool ok;
    pthread_mutex_lock(&g_logMutex);
    if (g_logSink != nullptr) {
        ok = CallLogSink(g_logSink, prio, tag, message, g_logUser);
    } else {
        n += length;
        if (length == 0 || message[length - 1] != '\n') line[n++] = '\n';
        ok = WriteAll(STDERR_FILENO, line, n);
    }
    pthread_mutex_unlock(&g_logMutex);
    return ok ? static_cast<int>(length) : -1;
}

void atrace_setup(void) noexcept {
    pthread_mutex_lock(&g_traceMutex);
    if (!atrace_is_ready.load(std::memory_order_acquire)) {
        char value[PROP_VALUE_MAX];
        uint64_t tags = 0;
        if (__system_property_get("debug.atrace.tags.enableflags", value) > 0) {
            const bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
            tags = std::strtoull(hex ? value + 2 : value, nullptr, hex ? 16 : 10);
        }
        atrace_enabled_tags = tags;
        atrace_is_ready.store(true, std::memory_order_release);
    }
    pthread_mutex_unlock(&g_traceMutex);
}

void atrace_begin_body(const char* name) noexcept { EmitTrace('B', name != nullptr ? name : ""); }

void atrace_end_body(void) noexcept { EmitTrace('E', nullptr); }

int ZuHostSetProperty(const char* name, const char* value) noexcept {
    if (name == nullptr || strnlen(name, ZU_HOST_PROPERTY_NAME_MAX) >= ZU_HOST_PROPERTY_NAME_MAX) {
        return -1;
    }
    int result = 0;
    pthread_mutex_lock(&g_propMutex);
    PropertyEntry* e = FindEntry(name);
    if (value == nullptr) {
        if (e != nullptr) e->used = false;
    } else {
        for (PropertyEntry* slot = g_props; e == nullptr && slot != g_props + ZU_HOST_MAX_PROPERTIES;
             ++slot) {
            if (!slot->used) {
                e = slot;
                std::strcpy(e->name, name);
                e->used = true;
            }
        }
        if (e != nullptr) {
            CopyValue(e->value, value);
        } else {
            result = -1;  // table full
        }
    }
    pthread_mutex_unlock(&g_propMutex);
    return result;
}

void ZuHostClearProperties(void) noexcept {
    pthread_mutex_lock(&g_propMutex);
    for (PropertyEntry& e : g_props) e.used = false;
    pthread_mutex_unlock(&g_propMutex);
}

void ZuHostSetLogSink(ZuHostLogSink sink, void* user) noexcept {
    pthread_mutex_lock(&g_logMutex);
    g_logSink = sink;
    g_logUser = user;
    pthread_mutex_unlock(&g_logMutex);
}

void ZuHostSetTraceSink(ZuHostTraceSink sink, void* user) noexcept {
    pthread_mutex_lock(&g_traceMutex);
    g_traceSink = sink;
    g_traceUser = user;
    pthread_mutex_unlock(&g_traceMutex);
}

void ZuHostResetTrace(void) noexcept {
    pthread_mutex_lock(&g_traceMutex);
    atrace_enabled_tags = 0;
    atrace_is_ready.store(false, std::memory_order_release);
    pthread_mutex_unlock(&g_traceMutex);
}

}  // extern "C"
