// zu-facepp: runs libZuFacePreprocess on a raw NV12 frame or a photo (run), on the demo
// frame built from the sample photo (demo), or on the frames of a captured device log from
// their dumps (replay), and writes the faces as PNG and the result records as JSON; finds
// the faces of many photos (detect) and makes them into a dataset (batch); feeds a
// recorded clip through one handle frame after frame (clip). This file is the table of
// commands; each lives in commands/<name>.cpp.
//
// Exit codes: 0 success; 1 the library returned a non-zero result (reported with its
// meaning), or (replay) a face differs from the device's, or (batch --strict) a photo was
// recorded as failed, or (run, demo, replay, batch, clip) dumps were asked for and the
// library's dump folder is not writable; 2 bad arguments or a file that cannot be read or
// written (clip: or a clip that cannot be read to its end); 130 (batch) stopped by Ctrl-C.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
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
    {"clip", "a recorded clip (video or raw NV12 frames) through one handle, frame after frame",
     MakeClipCommand},
};

// The edit distance of a and b, an exchange of two neighbouring letters counting as one.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The first "--name" argument of the command (up to a lone "--") that the command does not
// know, reported before CLI11 looks at the relations between options, which would
// otherwise speak of the option meant; with the nearest known option when one is close
// (at most two edits, or the given name begins it).
void CheckOptionNames(const CLI::App& command, int argc, char** argv) {
    std::vector<std::string> known, shown;
    for (const CLI::Option* o : command.get_options()) {
        for (const std::string& n : o->get_lnames()) {
            known.push_back(n);
            if (!o->get_group().empty()) shown.push_back(n);
        }
    }
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") return;
        if (arg.size() <= 2 || arg.compare(0, 2, "--") != 0) continue;
        const std::string name = arg.substr(2, arg.find('=') - 2);
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        std::string nearest;
        size_t best = 3;
        for (const std::string& n : shown) {
            size_t d = EditDistance(name, n);
            if (n.compare(0, name.size(), name) == 0) d = std::min<size_t>(d, 2);
            if (d < best && d < name.size()) {
                best = d;
                nearest = n;
            }
        }
        if (nearest.empty()) {
            Fail("unknown option --" + name + " (see zu-facepp " + command.get_name() + " --help)");
        }
        Fail("unknown option --" + name + "; did you mean --" + nearest + "?");
    }
}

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
    for (auto& entry : commands) {
        if (argc >= 2 && entry.first->get_name() == argv[1]) CheckOptionNames(*entry.first, argc, argv);
    }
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
