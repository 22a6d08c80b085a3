#include "cli/tool_runner.h"

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

namespace zutest {

const std::string kTool = ZU_FACEPP_TOOL;
const std::string kSamplePhoto = std::string(ZU_EXAMPLES_DIR) + "/astronaut.png";

ToolOutcome RunTool(const std::string& dir, const std::string& args, const ToolRun& how) {
    const std::string out = dir + "/stdout.txt";
    const std::string err = how.errFile.empty() ? dir + "/stderr.txt" : how.errFile;
    const std::string cd = how.inDir ? "cd '" + dir + "' && " : "";
    const std::string cmd = cd + how.env + " '" + kTool + "' " + args + " >'" + out + "' 2>'" +
                            err + "' </dev/null";
    const int status = std::system(cmd.c_str());
    ToolOutcome o;
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = ReadFile(out);
    o.err = ReadFile(err);
    return o;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace zutest
