// The library's log lines while a command runs. The library writes them (through the host
// stand-in) to standard error as "<L>/FacePreProcess: ...": about seven notes for every
// handle made and released, the detail lines of --printlog, the "Input Dump" lines of
// --dumpimg, and an error line for every call it refuses. While a command runs, standard
// error goes through a pipe: the library's lines go to OUT/zu-facepp.log (when the command
// has an output folder; the file holds this run), its notes and details (V/, D/, I/) to
// standard error only with --printlog or --verbose, its errors and warnings (W/, E/, F/)
// there too unless the command records them itself; every other line passes unchanged.
#pragma once

#include <string>
#include <thread>

namespace zu {
namespace tool {

// The name of the library's log file in a command's output folder.
constexpr const char* kLibraryLogName = "zu-facepp.log";

struct LibraryLogRouting {
    std::string logFile;         // where all the library's lines go; empty: none
    bool showNotes = false;      // V/, D/, I/ lines on standard error too
    bool showErrors = true;      // W/, E/, F/ lines on standard error too
};

class StderrFilter {
 public:
    explicit StderrFilter(const LibraryLogRouting& routing);
    ~StderrFilter();  // the lines written so far are all out when it returns
    StderrFilter(const StderrFilter&) = delete;
    StderrFilter& operator=(const StderrFilter&) = delete;

    // The real standard error, for lines that must not wait for a line end (the progress
    // line) or must not go through the filter: the filter's while one runs, else fd 2.
    static int ToolFd();

 private:
    void Pump(int in);
    void Route(const std::string& line);
    void ToLog(const std::string& line);

    LibraryLogRouting routing_;
    int original_ = -1;
    int logFd_ = -1;
    bool logFailed_ = false;
    std::string heldForLog_;  // lines that came before the output folder existed
    std::thread reader_;
};

}  // namespace tool
}  // namespace zu
