// The commands of zu-facepp. Each one registers its options on its CLI11 subcommand and
// runs when that subcommand was given; main.cpp holds their table.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/host_env.h"

namespace zu {
namespace tool {

class Command {
 public:
    virtual ~Command() = default;
    // The folder the command writes to, empty if none: where --tracing puts its trace.
    virtual std::string OutDir() const = 0;
    // Runs the command once the host environment is prepared; returns the exit code.
    // Bad arguments and unusable files end it with a ToolError (exit code 2).
    virtual int Execute() = 0;
    // The library's error lines are shown on standard error unless the command records
    // every failure itself (then they are kept in OUT/zu-facepp.log, shown with --verbose).
    virtual bool RecordsLibraryErrors() const { return false; }
    // A file the command reads that may be the library's log file of an earlier run
    // (replay's LOG); empty if none. That file is never overwritten.
    virtual std::string ReadsLog() const { return ""; }
};

// A factory registers the command's options, the switches among them, on `app` and keeps
// their values in the command it returns.
using CommandFactory = std::unique_ptr<Command> (*)(CLI::App* app, Switches* switches);

std::unique_ptr<Command> MakeRunCommand(CLI::App* app, Switches* switches);
std::unique_ptr<Command> MakeDemoCommand(CLI::App* app, Switches* switches);
std::unique_ptr<Command> MakeReplayCommand(CLI::App* app, Switches* switches);
std::unique_ptr<Command> MakeDetectCommand(CLI::App* app, Switches* switches);
std::unique_ptr<Command> MakeBatchCommand(CLI::App* app, Switches* switches);
std::unique_ptr<Command> MakeClipCommand(CLI::App* app, Switches* switches);

}  // namespace tool
}  // namespace zu
