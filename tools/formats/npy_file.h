// faces.npy of `zu-facepp batch --format npy`: every face of the run as one NumPy array of
// shape (n, 112, 112, 3), dtype uint8, written as the run goes. The file is a fixed
// 128-byte header (NumPy format 1.0) followed by the rows; each append writes its rows at
// the end of the file and then rewrites the header with the new count, so nothing is held
// in memory and numpy.load(..., mmap_mode="r") reads the file at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zu {
namespace tool {

class NpyFaceFile {
 public:
    static constexpr size_t kHeaderBytes = 128;
    static constexpr size_t kRowBytes = 112 * 112 * 3;

    NpyFaceFile() = default;
    ~NpyFaceFile();
    NpyFaceFile(const NpyFaceFile&) = delete;
    NpyFaceFile& operator=(const NpyFaceFile&) = delete;

    // Opens (or creates) the file holding `keepRows` rows that the caller's records list.
    // Rows beyond them (written by a run that was stopped before it recorded them) are cut
    // off. false and the reason when the file cannot be made, is no faces file of this
    // tool, or holds fewer rows than keepRows.
    bool Open(const std::string& path, uint64_t keepRows, std::string* error);

    // Writes `count` rows of kRowBytes at the end, then the header; *firstRow gets the
    // index of the first. Not thread-safe: the caller serialises appends.
    bool Append(const uint8_t* rows, size_t count, uint64_t* firstRow, std::string* error);

    uint64_t rows() const { return rows_; }

    // The 128 header bytes for n rows.
    static std::string Header(uint64_t n);

 private:
    int fd_ = -1;
    uint64_t rows_ = 0;
    std::string path_;
};

}  // namespace tool
}  // namespace zu
