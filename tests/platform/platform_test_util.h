// Helpers of the platform stand-in suites: environment variables and
// standard error redirected for one test, and a child process with a deadline for calls
// that might hang.
#pragma once

#include <functional>
#include <string>

#include "support/scratch_dir.h"  // ScratchDir, ReadFile, WriteFile

namespace zutest {

// Sets (or, with a null value, unsets) one environment variable; restores it at destruction.
class ScopedEnv {
 public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
    std::string name_;
    std::string old_;
    bool hadOld_;
};

// Standard error goes into a file while the object lives; Text() reads what arrived.
class StderrToFile {
 public:
    StderrToFile();
    ~StderrToFile();
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;
    std::string Text() const;

 private:
    int saved_;
    int fd_;
};

// Runs `body` in a child process and waits at most `seconds` for it. `body` fills a report
// of up to 512 bytes that comes back in `report`. Returns "" when the child finished in
// time and exited normally, else what went wrong.
std::string RunInChild(double seconds, const std::function<void(char* report, size_t size)>& body,
                       std::string* report);

}  // namespace zutest
