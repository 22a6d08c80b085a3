// zu-facepp: runs libZuFacePreprocess on a raw NV12 frame or a photo (run), on the demo
// frame built from the sample photo (demo), or on the frames of a captured device log from
// their dumps (replay), and writes the faces as PNG and the result records as JSON; finds
// the faces of many photos (detect) and makes them into a dataset (batch). This file is
// the table of commands; each lives in cmd_<name>.cpp.
//
// Exit codes: 0 success; 1 the library returned a non-zero result (reported with its
// meaning), or (replay) a face differs from the device's, or (batch --strict) a photo was
// recorded as failed; 2 bad arguments or a file that cannot be read or written; 130
// (batch) stopped by Ctrl-C.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/host_env.h"
#include "cli/stderr_filter.h"
#include "common/files.h"

namespace zu {
namespace tool {
namespace {

// Both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return !a.empty() && !b.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

struct CommandEntry {
    const char* name;
    const char* summary;
    CommandFactory make;
};

const CommandEntry kCommands[] = {
    {"run", "process one frame (raw NV12 or a photo)", MakeRunCommand},
    {"demo", "process the bundled sample frame, write a contact sheet", MakeDemoCommand},
    {"replay", "re-run the frames of a captured device log from its dumps, compare the faces",
     MakeReplayCommand},
    {"detect", "find the faces of many photos, one JSON line of boxes each", MakeDetectCommand},
    {"batch", "make the faces of many photos into a dataset (resumable)", MakeBatchCommand},
};

int Main(int argc, char** argv) {
    CLI::App app{"zu-facepp: runs libZuFacePreprocess on a frame and writes the faces"};
    app.require_subcommand(1);
    app.footer(
        "Exit codes: 0 success; 1 the library returned a non-zero result; 2 bad arguments or "
        "unreadable files.");
    Switches switches;
    std::string names;
    std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> commands;
    bool known = argc < 2 || argv[1][0] == '-';
    for (const CommandEntry& c : kCommands) {
        CLI::App* sub = app.add_subcommand(c.name, c.summary);
        commands.emplace_back(sub, c.make(sub, &switches));
        names += std::string(names.empty() ? "" : ", ") + c.name;
        known = known || std::strcmp(argv[1], c.name) == 0;
    }
    if (!known) Fail(std::string("unknown command '") + argv[1] + "' (commands: " + names + ")");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ValidationError& e) {
        std::fprintf(stderr, "zu-facepp: %s\n", e.what());  // a value named with its option
        return 2;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::fprintf(stderr, "zu-facepp: %s (see zu-facepp --help)\n", e.what());
        return 2;
    }
    for (auto& [sub, command] : commands) {
        if (!sub->parsed()) continue;
        HostEnvironment host;
        host.Prepare(switches, command->OutDir(), argv);
        LibraryLogRouting routing;
        if (!command->OutDir().empty()) {
            routing.logFile = WithSlash(command->OutDir()) + kLibraryLogName;
            if (SameFile(routing.logFile, command->ReadsLog())) {
                std::fprintf(stderr, "zu-facepp: note: '%s' is the log this run reads; the "
                             "library's lines of this run are not kept\n", routing.logFile.c_str());
                routing.logFile.clear();
            }
        }
        routing.showNotes = switches.printlog || switches.verbose;
        routing.showErrors = routing.showNotes || !command->RecordsLibraryErrors();
        StderrFilter filter(routing);
        return command->Execute();
    }
    return 2;  // not reached: one command is required
}

}  // namespace
}  // namespace tool
}  // namespace zu

int main(int argc, char** argv) {
    try {
        return zu::tool::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zu-facepp: %s\n", e.what());
        return 2;
    }
}
