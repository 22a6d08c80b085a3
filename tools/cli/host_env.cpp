#include "cli/host_env.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ZuFacePreprocessDiagnostics.h"
#include "common/files.h"

namespace zu {
namespace tool {

namespace {

// ZU_DUMP_DIR as the process started, taken before main() like the library takes it.
struct StartEnvironment {
    bool hasDumpDir = false;
    std::string dumpDir;
    StartEnvironment() {
        const char* v = std::getenv("ZU_DUMP_DIR");
        hasDumpDir = v != nullptr && *v != '\0';
        if (hasDumpDir) dumpDir = v;
    }
};
const StartEnvironment g_start;

constexpr const char* kDeviceDumpDir = ZU_FACEPP_DEVICE_DUMP_DIR;
constexpr const char* kReexecMark = "ZU_FACEPP_REEXEC";

// The library takes its dump folder from ZU_DUMP_DIR when it is loaded, so a new folder
// needs a fresh process: set the variable and execute this program again.
void SelectDumpDir(const std::string& dir, char** argv) {
    const bool again = std::getenv(kReexecMark) != nullptr;
    unsetenv(kReexecMark);
    if (dir.empty()) return;
    MakeDirs(dir);
    const std::string want = WithSlash(dir);
    if (LibraryDumpDir() == want) return;
    if (again) Fail("cannot hand the dump folder to the library (ZU_DUMP_DIR)");
    setenv("ZU_DUMP_DIR", want.c_str(), 1);
    setenv(kReexecMark, "1", 1);
    std::fflush(stdout);
    std::fflush(stderr);
    execv("/proc/self/exe", argv);
    Fail(std::string("cannot re-execute for --dump-dir: ") + std::strerror(errno));
}

std::string TemporaryFolder() {
    const char* t = std::getenv("TMPDIR");
    return WithSlash(t != nullptr && *t != '\0' ? t : "/tmp");
}

// The dump folder for the library: a note when the device's folder is not writable, a
// fresh process for --dump-dir, and with --print-dump-dir the folder the library took.
void HandOverDumpFolder(const Switches& sw, char** argv) {
    if (sw.dumpimg && sw.dumpDir.empty() && access(LibraryDumpDir().c_str(), W_OK) != 0) {
        std::fprintf(stderr, "zu-facepp: note: the dump folder %s is not writable; give one "
                             "with --dump-dir\n", LibraryDumpDir().c_str());
    }
    SelectDumpDir(sw.dumpDir, argv);
    if (sw.printDumpDir) {
        std::fprintf(stderr, "zu-facepp: dump folder of the library: %s\n", LibraryDumpDir().c_str());
    }
}

// The caller's property file (ZU_PROPERTIES_FILE), ending in a newline, to add to.
std::string CallerProperties() {
    std::string text;
    if (const char* old = std::getenv("ZU_PROPERTIES_FILE"); old != nullptr && *old != '\0') {
        if (!ReadWholeFile(old, &text)) Fail(std::string("cannot read ZU_PROPERTIES_FILE '") + old + "'");
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    return text;
}

// Tracing: the camera tag (bit 10) on top of whatever tags the caller enabled, and the
// trace file.
void AddTracing(const std::string& outDir, std::string* text) {
    uint64_t tags = 0;
    const std::string key = "debug.atrace.tags.enableflags=";
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, key.size(), key) == 0) {
            tags = std::strtoull(line.c_str() + key.size(), nullptr, 0);
        }
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%" PRIx64, tags | 0x400u);
    *text += key + buf + "\n";
    const char* traceFile = std::getenv("ZU_TRACE_FILE");
    if ((traceFile == nullptr || *traceFile == '\0') && !outDir.empty()) {
        // The tool's own trace file holds this run only (the stand-in appends to it);
        // a ZU_TRACE_FILE of the caller is left to grow, as several processes may share it.
        const std::string t = WithSlash(outDir) + "trace.txt";
        if (unlink(t.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
            Fail("cannot start the trace file '" + t + "' afresh: " + std::strerror(errno));
        }
        setenv("ZU_TRACE_FILE", t.c_str(), 1);
    } else if (traceFile == nullptr || *traceFile == '\0') {
        std::fprintf(stderr, "zu-facepp: note: trace sections are not stored without "
                             "--out or ZU_TRACE_FILE\n");
    }
}

// `text` as a new file in the temporary folder, named in *path as soon as it exists (so
// that it is removed however the run ends), and handed to the library.
void WritePropertyFile(const std::string& text, std::string* path) {
    std::string made = TemporaryFolder() + "zu-facepp-props-XXXXXX";
    const int fd = mkstemp(&made[0]);
    if (fd < 0) Fail("cannot create a property file in " + TemporaryFolder() + ": " + std::strerror(errno));
    *path = made;
    const bool ok = WriteAll(fd, text);
    const int writeErrno = errno;
    close(fd);
    if (!ok) {
        errno = writeErrno;
        Fail(SysError("cannot write the property file", made));
    }
    setenv("ZU_PROPERTIES_FILE", made.c_str(), 1);
}

}  // namespace

void AddSwitchOptions(CLI::App* app, Switches* sw) {
    app->add_flag("--printlog", sw->printlog,
                  "detail and timing log lines of the library, shown on standard error (and "
                  "kept in OUT/zu-facepp.log)");
    app->add_flag("--verbose", sw->verbose,
                  "show the library's log lines on standard error (they are always kept in "
                  "OUT/zu-facepp.log)");
    app->add_flag("--dumpimg", sw->dumpimg, "image dumps of the frame and every face");
    app->add_option("--dump-dir", sw->dumpDir, "folder for the dumps (created; implies --dumpimg)");
    app->add_flag("--bypass", sw->bypass, "bypass mode: the library skips its work");
    app->add_flag("--tracing", sw->tracing,
                  "trace sections, appended to $ZU_TRACE_FILE, or else written to "
                  "OUT/trace.txt, started afresh");
    // For tests and bug reports: one line on standard error with the dump folder that the
    // library took when it was loaded.
    app->add_flag("--print-dump-dir", sw->printDumpDir, "")->group("");
}

std::string LibraryDumpDir() {
    return g_start.hasDumpDir ? WithSlash(g_start.dumpDir) : std::string(kDeviceDumpDir);
}

bool DumpsRequested(const Switches& sw) { return sw.dumpimg || !sw.dumpDir.empty(); }

std::string DumpFolderProblem() {
    const std::string dir = LibraryDumpDir();
    if (access(dir.c_str(), W_OK | X_OK) == 0) return std::string();
    return "the dump folder '" + dir + "' is not writable: " + std::strerror(errno);
}

int CheckDumpsWritten(const Switches& switches, size_t dumps, int rc) {
    if (!DumpsRequested(switches)) return rc;
    // The library only logs the dumps it cannot write.
    const std::string problem = DumpFolderProblem();
    if (problem.empty()) return rc;
    std::fprintf(stderr, "zu-facepp: %s; %zu dumps not written\n", problem.c_str(), dumps);
    return rc != 0 ? rc : 1;
}

HostEnvironment::~HostEnvironment() {
    if (!propertyFile_.empty()) unlink(propertyFile_.c_str());
}

void HostEnvironment::Prepare(const Switches& given, const std::string& outDir, char** argv) {
    Switches sw = given;
    if (!sw.dumpDir.empty()) sw.dumpimg = true;
    HandOverDumpFolder(sw, argv);

    if (!sw.printlog && !sw.dumpimg && !sw.bypass && !sw.tracing) return;
    std::string text = CallerProperties();
    if (sw.printlog) text += ZU_FACEPP_PROP_PRINTLOG "=1\n";
    if (sw.dumpimg) text += ZU_FACEPP_PROP_DUMPIMG "=1\n";
    if (sw.bypass) text += ZU_FACEPP_PROP_BYPASS "=1\n";
    if (sw.tracing) {
        text += ZU_FACEPP_PROP_TRACING "=1\n";
        AddTracing(outDir, &text);
    }
    WritePropertyFile(text, &propertyFile_);
}

}  // namespace tool
}  // namespace zu
