// A fresh directory for the files a test writes, removed with its contents at the end, and
// small file helpers around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zutest {

class ScratchDir {
 public:
    ScratchDir();  // under $TMPDIR, else /tmp
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/"
    std::string Slash() const { return path_ + "/"; }

 private:
    std::string path_;
};

// Names of the entries of dir (no "." or ".."), sorted.
std::vector<std::string> ListDir(const std::string& dir);
// Removes every plain file in dir (not dir itself).
void ClearDir(const std::string& dir);
bool Exists(const std::string& path);
// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadAll(const std::string& path);

}  // namespace zutest
