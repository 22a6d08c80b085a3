// What zu-facepp hands the library through the host stand-in's environment: the four
// switches (a temporary property file, ZU_PROPERTIES_FILE), the trace file
// (ZU_TRACE_FILE) and the dump folder (ZU_DUMP_DIR). The library takes its dump folder
// once, when it is loaded, so a new folder means executing the program again.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace zu {
namespace tool {

struct Switches {
    bool printlog = false;
    bool verbose = false;       // the library's notes on standard error (printlog: also)
    bool dumpimg = false;
    bool bypass = false;
    bool tracing = false;
    std::string dumpDir;        // --dump-dir: implies dumpimg
    bool printDumpDir = false;  // hidden --print-dump-dir: the folder the library took
};

// The switch options (--printlog, --verbose, --dumpimg, --dump-dir, --bypass, --tracing).
void AddSwitchOptions(CLI::App* app, Switches* switches);

// The dump folder the library took when it was loaded into this process: ZU_DUMP_DIR as
// the process started (with a final '/'), else the device's folder.
std::string LibraryDumpDir();

// Whether the switches ask the library for image dumps (--dumpimg or --dump-dir).
bool DumpsRequested(const Switches& switches);

// Empty when the library can make files in its dump folder (LibraryDumpDir()), else
// "the dump folder 'DIR' is not writable: <system's reason>". The library only logs the
// dumps it cannot write; the commands report them with this.
std::string DumpFolderProblem();

// After a command's frame calls: when dumps were asked for and the library's dump folder
// cannot be written, one line counting the `dumps` the calls should have written, and the
// exit code 1 (or rc when that is already a failure). Else rc.
int CheckDumpsWritten(const Switches& switches, size_t dumps, int rc);

class HostEnvironment {
 public:
    HostEnvironment() = default;
    ~HostEnvironment();  // removes the temporary property file
    HostEnvironment(const HostEnvironment&) = delete;
    HostEnvironment& operator=(const HostEnvironment&) = delete;

    // Hands the switches to the library before its first use. When --dump-dir names
    // another folder than the library took, sets ZU_DUMP_DIR and executes the program
    // again with the same arguments (does not return then). Then writes the property
    // file: the lines of the caller's ZU_PROPERTIES_FILE followed by the switches given
    // (the last definition of a name wins). outDir is where --tracing puts the trace
    // when ZU_TRACE_FILE is not set; that file is removed first, so that it holds this
    // run only. Fails with a ToolError.
    void Prepare(const Switches& switches, const std::string& outDir, char** argv);

 private:
    std::string propertyFile_;
};

}  // namespace tool
}  // namespace zu
