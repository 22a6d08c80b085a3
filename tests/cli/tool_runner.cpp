/*
 * Runs the tool as a separate process and turns what it leaves behind into gtest results. Both
 * runners build one shell command that sends the output into files in the caller's folder, wait
 * for it, then read the files back into a ToolOutcome. The checks below work on that text: they
 * split it into lines, compare them with the expected ones, and on failure print both sides. Runs
 * that share a folder reuse the same file names, so they must not overlap.
 */
#include "cli/tool_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace zutest {

// These are built at startup from macros the build defines, so another file's static initialiser
// must not read their contents: the order between files is not fixed.
const std::string kTool = ZU_FACEPP_TOOL;
const std::string kSamplePhoto = std::string(ZU_EXAMPLES_DIR) + "/astronaut.png";
const std::string kBoundedRun = ZU_BOUNDED_RUN;

// Paths go inside single quotes and so must contain none, while args stays unquoted for the shell
// to split. With inDir the redirections open after the cd, so dir must then be absolute.
ToolOutcome RunTool(const std::string& dir, const std::string& args, const ToolRun& how) {
    const std::string out = dir + "/stdout.txt";
    const std::string err = how.errFile.empty() ? dir + "/stderr.txt" : how.errFile;
    const std::string cd = how.inDir ? "cd '" + dir + "' && " : "";
    const std::string cmd = cd + how.env + " '" + kTool + "' " + args + " >'" + out + "' 2>'" +
                            err + "' </dev/null";
    const int status = std::system(cmd.c_str());
    ToolOutcome o;
    // A shell that outlives a killed tool exits with 128 + signal itself; if the shell process was
    // the one killed, the sum is made here. Signal 11 gives 139 either way.
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = ReadFile(out);
    o.err = ReadFile(err);
    return o;
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in its own nested #if because a preprocessor without __has_feature could
// not parse the call, even behind a defined() check.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace

// The bounded runner's own exit status only says whether it worked; the tool's exit code, the
// timeout flag and the peak come from the report file.
ToolOutcome RunToolBounded(const std::string& dir, const std::string& args,
                           const ToolBounds& bounds, const ToolRun& how) {
    const std::string out = dir + "/stdout.txt";
    const std::string err = how.errFile.empty() ? dir + "/stderr.txt" : how.errFile;
    const std::string report = dir + "/bounds.txt";
    const std::string cd = how.inDir ? "cd '" + dir + "' && " : "";
    // Under ASan a small quarantine, so that freed memory is not counted as in use.
    const std::string rss = kAddressSanitizer
                                ? "ASAN_OPTIONS=\"$ASAN_OPTIONS:quarantine_size_mb=16:"
                                  "hard_rss_limit_mb=" + std::to_string(bounds.memoryMiB) + "\" "
                                : "";
    // exec leaves no shell waiting above the tool. env is needed because exec would take a leading
    // NAME=value for the command's name.
    const std::string cmd = cd + "exec env " + rss + how.env + " '" + kTool + "' " + args +
                            " >'" + out + "' 2>'" + err + "' </dev/null";
    const std::string seconds = std::to_string(bounds.seconds);
    // Under ASan the memory bound travels in ASAN_OPTIONS instead, so the runner gets 0.
    const std::string mib = kAddressSanitizer ? "0" : std::to_string(bounds.memoryMiB);
    ToolOutcome o;
    // A report left by an earlier run in this folder would otherwise be read as this run's.
    std::remove(report.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
        execl(kBoundedRun.c_str(), kBoundedRun.c_str(), seconds.c_str(), mib.c_str(),
              report.c_str(), cmd.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and 127 leads to the failure below.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << kBoundedRun << " did not run " << args;
        return o;
    }
    int timedOut = 0;
    unsigned long long peak = 0;
    FILE* f = std::fopen(report.c_str(), "r");
    // A report of "0 0 20480" means exit code 0, no timeout and a peak of 20480 KiB. If it can't
    // be read the test is marked failed, but the output is still collected.
    if (f == nullptr || std::fscanf(f, "%d %d %llu", &o.exitCode, &timedOut, &peak) != 3) {
        ADD_FAILURE() << "no report in " << report;
    }
    if (f != nullptr) std::fclose(f);
    o.timedOut = timedOut != 0;
    o.peakKiB = peak;
    o.out = ReadFile(out);
    o.err = ReadFile(err);
    return o;
}

::testing::AssertionResult WithinBounds(const ToolOutcome& o, const ToolBounds& bounds) {
    if (o.timedOut) {
        return ::testing::AssertionFailure() << "still running after " << bounds.seconds << " s";
    }
    // The bound is turned into KiB: 512 MiB is 524288, and a peak of exactly that passes.
    if (o.peakKiB > bounds.memoryMiB << 10) {
        return ::testing::AssertionFailure() << "its peak resident size " << (o.peakKiB >> 10)
                                             << " MiB is above " << bounds.memoryMiB << " MiB";
    }
    return ::testing::AssertionSuccess();
}

// "a\nb" and "a\nb\n" both give two lines, so callers that care about the final newline test it
// themselves.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> ToolLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& l : Lines(text)) {
        if (l.rfind("zu-facepp: ", 0) == 0 || l.rfind("zu-facepp ", 0) == 0) lines.push_back(l);
    }
    return lines;
}

namespace {

std::string Indented(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += "  " + l + "\n";
    return text.empty() ? "  (nothing)\n" : text;
}

}  // namespace

::testing::AssertionResult ErrLinesAre(const std::string& err,
                                       const std::vector<std::string>& lines) {
    const std::vector<std::string> got = Lines(err);
    if (got == lines && (err.empty() || err.back() == '\n')) {
        return ::testing::AssertionSuccess();
    }
    // Stops at the first difference, or at the end of the shorter list. If both lists are used up,
    // only the missing final newline can be the reason.
    size_t at = 0;
    while (at < got.size() && at < lines.size() && got[at] == lines[at]) ++at;
    std::string why = at < got.size() || at < lines.size()
                          ? "line " + std::to_string(at + 1) + " differs"
                          : "the last line lacks its newline";
    return ::testing::AssertionFailure()
           << "standard error is not the expected lines (" << why << ")\nexpected:\n"
           << Indented(lines) << "standard error:\n" << Indented(got);
}

::testing::AssertionResult ToolLinesAre(const std::string& err,
                                        const std::vector<std::string>& lines) {
    const std::vector<std::string> got = ToolLines(err);
    if (got == lines) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < lines.size() && got[at] == lines[at]) ++at;
    return ::testing::AssertionFailure()
           << "the tool's lines on standard error are not the expected ones (line " << at + 1
           << " differs)\nexpected:\n" << Indented(lines) << "the tool's lines:\n"
           << Indented(got) << "standard error:\n" << Indented(Lines(err));
}

::testing::AssertionResult ErrHasLine(const std::string& err, const std::string& line) {
    const std::vector<std::string> got = Lines(err);
    if (std::find(got.begin(), got.end(), line) != got.end()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "standard error lacks the line\n  " << line
                                         << "\nstandard error:\n" << Indented(got);
}

::testing::AssertionResult ErrLinesMatch(const std::string& err,
                                         const std::vector<std::string>& patterns) {
    const std::vector<std::string> got = Lines(err);
    size_t at = 0;
    // regex_match must cover the whole line, so a pattern for just a part of it fails.
    while (at < got.size() && at < patterns.size() &&
           std::regex_match(got[at], std::regex(patterns[at]))) {
        ++at;
    }
    if (at == got.size() && at == patterns.size() && (err.empty() || err.back() == '\n')) {
        return ::testing::AssertionSuccess();
    }
    const std::string why = at < got.size() || at < patterns.size()
                                ? "line " + std::to_string(at + 1) + " does not match"
                                : "the last line lacks its newline";
    return ::testing::AssertionFailure()
           << "standard error does not match the patterns (" << why << ")\npatterns:\n"
           << Indented(patterns) << "standard error:\n" << Indented(got);
}

std::string Literal(const std::string& text) {
    static const std::string kSpecial = "\\^$.|?*+()[]{}";
    std::string pattern;
    for (const char c : text) {
        // "(5, 7)" becomes "\(5, 7\)", so the brackets match themselves instead of forming a
        // group.
        if (kSpecial.find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

}  // namespace zutest
