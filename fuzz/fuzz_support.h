// Shared by the fuzz targets of the tool's parsers: a failed check, and the input as a
// regular file for readers that take a path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace zufuzz {

// One memory-backed regular file for the process (memfd), rewritten for every input and
// named by /proc/self/fd/<n>.
class InputFile {
 public:
    static InputFile& Get() {
        static InputFile file;
        return file;
    }
    // Replaces the file's bytes; its path.
    const std::string& Hold(const uint8_t* data, size_t size) {
        FUZZ_CHECK(ftruncate(fd_, 0) == 0);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            FUZZ_CHECK(n > 0);
            done += static_cast<size_t>(n);
        }
        return path_;
    }

 private:
    InputFile() : fd_(memfd_create("fuzz-input", MFD_CLOEXEC)) {
        FUZZ_CHECK(fd_ >= 0);
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    int fd_;
    std::string path_;
};

}  // namespace zufuzz
