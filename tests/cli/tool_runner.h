// zu-facepp as the CLI suites run it: the tool under test, the sample photo, one run with
// its exit code and output, and the lines of a text.
#pragma once

#include <string>
#include <vector>

#include "support/scratch_dir.h"  // ReadFile, WriteFile, Exists for the suites' files

namespace zutest {

extern const std::string kTool;         // the zu-facepp of this build
extern const std::string kSamplePhoto;  // examples/astronaut.png

struct ToolOutcome {
    int exitCode = -1;  // 128 + signal when the tool was killed
    std::string out;
    std::string err;
};

struct ToolRun {
    std::string env;      // "NAME=value ..." put before the command
    std::string errFile;  // where standard error goes (default: dir/stderr.txt)
    bool inDir = false;   // run with dir as the current folder
};

// Runs kTool with `args` (shell words), standard input from /dev/null, standard output and
// error into files in `dir`, and reads them back.
ToolOutcome RunTool(const std::string& dir, const std::string& args, const ToolRun& how = {});

std::vector<std::string> Lines(const std::string& text);

}  // namespace zutest
