/*
 * Keeps a growing NumPy array on disk whose row count lives both in the object and in the file's
 * fixed-size header. Opening brings an existing file into line with the caller's row count, and
 * each append then works out its offset from the count in memory. All writes go to explicit
 * offsets, so the descriptor's own position plays no part.
 */
#include "formats/npy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zu {
namespace tool {

namespace {

// Magic, version 1.0, then the little-endian header length (the 118 bytes after these 10).
const char kPrefix[] =
    "\x93NUMPY\x01\x00\x76\x00{'descr': '|u1', 'fortran_order': False, 'shape': (";
// Leaves out the literal's closing NUL. The prefix has a zero byte inside it, so its length must
// come from here and not from strlen.
constexpr size_t kPrefixBytes = sizeof kPrefix - 1;

// Loops because pwrite may write less than asked. A signal before any byte is written means a
// retry, while a result of 0 counts as failure, since looping on it might never end.
bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

std::string NpyFaceFile::Header(uint64_t n) {
    std::string h(kPrefix, kPrefixBytes);
    h += std::to_string(n) + ", 112, 112, 3), }";
    // Padding with spaces up to byte 127 keeps the header at 128 bytes whatever the digits of n,
    // so the rows never have to move.
    h.resize(kHeaderBytes - 1, ' ');
    h += '\n';
    return h;
}

NpyFaceFile::~NpyFaceFile() {
    if (fd_ >= 0) close(fd_);
}

bool NpyFaceFile::Open(const std::string& path, uint64_t keepRows, std::string* error) {
    path_ = path;
    // No O_TRUNC: rows from an earlier run must survive the open.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > 0) {
        char head[kPrefixBytes];
        // Compares only the fixed text before the row count; the count stored in the file is not
        // read, as keepRows replaces it.
        if (size < kHeaderBytes ||
            pread(fd_, head, kPrefixBytes, 0) != static_cast<ssize_t>(kPrefixBytes) ||
            std::memcmp(head, kPrefix, kPrefixBytes) != 0) {
            *error = "'" + path + "' is not a faces file of zu-facepp batch";
            return false;
        }
    }
    // A row is 37632 bytes, so keepRows = 2 needs 128 + 75264 = 75392 bytes.
    const uint64_t need = kHeaderBytes + keepRows * kRowBytes;
    if (size < need && keepRows > 0) {
        *error = "'" + path + "' holds " +
                 std::to_string(size < kHeaderBytes ? 0 : (size - kHeaderBytes) / kRowBytes) +
                 " rows, the manifest lists " + std::to_string(keepRows);
        return false;
    }
    const std::string header = Header(keepRows);
    // Sets the exact length either way: a longer file loses its extra rows, and a new one grows to
    // the 128 bytes of its header.
    if (ftruncate(fd_, static_cast<off_t>(need)) != 0 ||
        !WriteAllAt(fd_, header.data(), header.size(), 0)) {
        *error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    rows_ = keepRows;
    return true;
}

bool NpyFaceFile::Append(const uint8_t* rows, size_t count, uint64_t* firstRow,
                         std::string* error) {
    if (fd_ < 0) {
        *error = "faces file not open";
        return false;
    }
    const uint64_t at = kHeaderBytes + rows_ * kRowBytes;
    const std::string header = Header(rows_ + count);
    // Rows go first: if the run stops between the two writes, the old header still describes only
    // complete rows. After a failure rows_ is unchanged, so the next append starts at the same
    // offset.
    if (!WriteAllAt(fd_, rows, count * kRowBytes, at) ||
        !WriteAllAt(fd_, header.data(), header.size(), 0)) {
        *error = "cannot write '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    *firstRow = rows_;
    rows_ += count;
    return true;
}

}  // namespace tool
}  // namespace zu
