/*
 * Checks, reads and writes files and creates folders, mostly through POSIX calls. The workers
 * report failure by their return value, and MakeDirs() and WriteText() wrap two of them to throw
 * through Fail() instead. Error texts come from errno, which a later call may overwrite, so code
 * that closes a descriptor after a failure saves errno first. The regular-file checks look at the
 * path before opening it and at the descriptor afterwards, because the path may name something
 * else by then.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zu {
namespace tool {

void Fail(const std::string& message) { throw ToolError(message); }

// An empty dir becomes "/", the root folder, so a caller that means the current folder must not
// pass an empty string.
std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string SysError(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

bool MakeDir(const std::string& dir, std::string* error) {
    // "a/b" makes "a", then "a/b"; for "/a" the first piece is empty and skipped.
    for (size_t pos = 0; pos <= dir.size();) {
        size_t slash = dir.find('/', pos);
        if (slash == std::string::npos) slash = dir.size();
        const std::string path = dir.substr(0, slash);
        if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = SysError("cannot create directory", path);
            return false;
        }
        pos = slash + 1;
    }
    // EEXIST was let through above, and it also comes when the name belongs to a plain file, so
    // the end result is checked here.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "'" + dir + "' is not a directory";
        return false;
    }
    return true;
}

void MakeDirs(const std::string& dir) {
    std::string error;
    if (!MakeDir(dir, &error)) Fail(error);
}

bool WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    // After a write of 4 out of 10 bytes, p moves on by 4 and left is 6; empty text writes nothing
    // and succeeds.
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // no progress and no reason given
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::string RegularFileProblem(const std::string& path) {
    // Looked at before it is opened: opening a FIFO or a device for reading is not
    // without effect (a writer waiting on the FIFO goes on, a tape rewinds).
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "cannot open '" + path + "': " + std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "'" + path + "' is a directory, not a file";
    if (!S_ISREG(st.st_mode)) return "'" + path + "' is not a regular file";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return "cannot open '" + path + "': " + std::strerror(errno);
    const bool statted = fstat(fd, &st) == 0;
    // close() may change errno, so the reason fstat() failed is kept for the message.
    const int statErrno = errno;
    close(fd);
    if (!statted) return "cannot read '" + path + "': " + std::strerror(statErrno);
    if (S_ISDIR(st.st_mode)) return "'" + path + "' is a directory, not a file";
    if (!S_ISREG(st.st_mode)) return "'" + path + "' is not a regular file";
    return std::string();
}

bool ReadWholeFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    // For an empty file this sets failbit on ss, not badbit on in; only in.bad() is tested, so an
    // empty file succeeds with empty text.
    ss << in.rdbuf();
    if (in.bad()) return false;
    *text = ss.str();
    return true;
}

FileRead ReadRegularFile(const std::string& path, uint64_t limit, std::string* bytes,
                         uint64_t* size) {
    *size = 0;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FileRead::kCannotOpen;
    if (S_ISDIR(st.st_mode)) return FileRead::kDirectory;
    if (!S_ISREG(st.st_mode)) return FileRead::kNotRegular;
    // Non-blocking, in case the path was replaced by a FIFO since; checked again below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FileRead::kCannotOpen;
    const auto done = [fd](FileRead result) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return result;
    };
    if (fstat(fd, &st) != 0) return done(FileRead::kCannotRead);
    if (S_ISDIR(st.st_mode)) return done(FileRead::kDirectory);
    if (!S_ISREG(st.st_mode)) return done(FileRead::kNotRegular);
    *size = static_cast<uint64_t>(st.st_size);
    // *size is already set here, so the caller can name the size of a file that is refused; a file
    // of exactly limit bytes passes.
    if (*size > limit) return done(FileRead::kTooLarge);
    bytes->assign(static_cast<size_t>(*size), '\0');
    size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t n = read(fd, &(*bytes)[got], bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done(FileRead::kCannotRead);
        if (n == 0) break;  // shortened meanwhile: what it holds now
        got += static_cast<size_t>(n);
    }
    // Drops the zero bytes left over when the file shrank; *size keeps the length fstat() gave.
    bytes->resize(got);
    return done(FileRead::kDone);
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string* error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = SysError("cannot write", path);
        return false;
    }
    const bool written = WriteAll(fd, text);
    const int writeErrno = errno;
    const bool closed = close(fd) == 0;  // the last chance for a full disk to show
    if (!written || !closed) {
        // When the write failed, close() may have replaced its errno, so the saved one is put
        // back; when only close() failed, errno is already the right one.
        errno = written ? errno : writeErrno;
        *error = SysError("cannot write", path);
        return false;
    }
    return true;
}

void WriteText(const std::string& path, const std::string& text) {
    std::string error;
    if (!WriteWholeFile(path, text, &error)) Fail(error);
}

}  // namespace tool
}  // namespace zu
