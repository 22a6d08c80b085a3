/*
 * Creates folders and checks, reads and writes files. Making folders and writing throw ToolError
 * through Fail, while the read side returns a message or false and leaves the decision to its
 * caller.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "nv12_image.h"

namespace zu {
namespace tool {

void Fail(const std::string& message) { throw ToolError(message); }

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

void MakeDirs(const std::string& dir) {
    std::string path;
    std::istringstream parts(dir);
    for (std::string part; std::getline(parts, part, '/');) {
        path += part;
        // "/a/b" splits into "", "a" and "b": the empty first part is not created but still gains
        // its '/', so the path stays absolute. EEXIST also comes back for a plain file, hence the
        // final stat().
        if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            Fail("cannot create directory '" + path + "': " + std::strerror(errno));
        }
        path += '/';
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Fail("'" + dir + "' is not a directory");
}

std::string RegularFileProblem(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "cannot open '" + path + "': " + std::strerror(errno);
    struct stat st;
    const bool statted = fstat(fd, &st) == 0;
    // close() may change errno, so fstat()'s reason is kept first.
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
    ss << in.rdbuf();
    // An empty file sets failbit on ss, not badbit on in, so it yields "" and true.
    if (in.bad()) return false;
    *text = ss.str();
    return true;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Buffered bytes may be written only here, so the state is tested after close().
    out.close();
    if (!out) Fail("cannot write '" + path + "'");
}

void WritePng(const std::string& path, const uint8_t* rgb, int width, int height) {
    std::string error;
    if (!WriteRgbPng(path, rgb, width, height, &error)) Fail(error);
}

}  // namespace tool
}  // namespace zu
