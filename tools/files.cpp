#include "files.h"

#include <sys/stat.h>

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
        if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            Fail("cannot create directory '" + path + "': " + std::strerror(errno));
        }
        path += '/';
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Fail("'" + dir + "' is not a directory");
}

bool ReadWholeFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    *text = ss.str();
    return true;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) Fail("cannot write '" + path + "'");
}

void WritePng(const std::string& path, const uint8_t* rgb, int width, int height) {
    std::string error;
    if (!WriteRgbPng(path, rgb, width, height, &error)) Fail(error);
}

}  // namespace tool
}  // namespace zu
