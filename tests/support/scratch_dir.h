// A fresh directory for the files a test writes, removed with everything in it at the end,
// and small file helpers around it.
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
    // path() + "/" + name
    std::string File(const std::string& name) const { return path_ + "/" + name; }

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
// The whole file as text; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes `text` as the whole file; false when that fails.
bool WriteFile(const std::string& path, const std::string& text);

}  // namespace zutest
