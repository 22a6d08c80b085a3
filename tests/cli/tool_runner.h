// zu-facepp as the CLI suites run it: the tool under test, the sample photo, one run with
// its exit code and output, the lines of a text, and checks of standard error line by line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/scratch_dir.h"  // ReadFile, WriteFile, Exists for the suites' files

namespace zutest {

extern const std::string kTool;         // the zu-facepp of this build
extern const std::string kSamplePhoto;  // examples/astronaut.png
extern const std::string kBoundedRun;   // zu_bounded_run (tests/cli/bounded_run.cpp)

struct ToolOutcome {
    int exitCode = -1;  // 128 + signal when the tool was killed
    std::string out;
    std::string err;
    bool timedOut = false;   // RunToolBounded: killed at its deadline
    uint64_t peakKiB = 0;    // RunToolBounded: the largest resident size the run reached
};

struct ToolRun {
    std::string env;      // "NAME=value ..." put before the command
    std::string errFile;  // where standard error goes (default: dir/stderr.txt)
    bool inDir = false;   // run with dir as the current folder
};

// Runs kTool with `args` (shell words), standard input from /dev/null, standard output and
// error into files in `dir`, and reads them back.
ToolOutcome RunTool(const std::string& dir, const std::string& args, const ToolRun& how = {});

// Limits of a run on input that could make the tool wait or grow without end.
struct ToolBounds {
    int seconds = 20;          // killed (SIGKILL, the whole process group) after this long
    uint64_t memoryMiB = 512;  // the tool's address space (RLIMIT_AS); under ASan, whose
                               // shadow memory needs a vast address space, its resident size
                               // (hard_rss_limit_mb, with a quarantine of 16 MiB)
};

// RunTool within the bounds, through kBoundedRun. The outcome says whether the deadline
// struck and the tool's peak resident size; WithinBounds checks both.
ToolOutcome RunToolBounded(const std::string& dir, const std::string& args,
                           const ToolBounds& bounds, const ToolRun& how = {});
::testing::AssertionResult WithinBounds(const ToolOutcome& o, const ToolBounds& bounds);

std::vector<std::string> Lines(const std::string& text);
// The lines of `text` that the tool wrote itself ("zu-facepp: ...", "zu-facepp batch: ..."),
// not the library's log lines.
std::vector<std::string> ToolLines(const std::string& text);

// The tool's messages are checked as whole lines: their exact text is what scripts match.
// `err` (a run's standard error) is exactly `lines`, in this order; the failure shows
// both and the first line that differs.
::testing::AssertionResult ErrLinesAre(const std::string& err,
                                       const std::vector<std::string>& lines);
// Where the library ran, its log lines (with handle addresses and timings) come between:
// the tool's own lines of `err` are exactly `lines`.
::testing::AssertionResult ToolLinesAre(const std::string& err,
                                        const std::vector<std::string>& lines);
// `line` is one whole line of `err`, among others (the library's log lines, say).
::testing::AssertionResult ErrHasLine(const std::string& err, const std::string& line);
// For lines with parts no test can know (timings, counts of a run that was stopped): every
// line of `err` matches the pattern (ECMAScript) of its place in `patterns` as a whole.
::testing::AssertionResult ErrLinesMatch(const std::string& err,
                                         const std::vector<std::string>& patterns);
// A pattern that matches `text` and nothing else.
std::string Literal(const std::string& text);

}  // namespace zutest
