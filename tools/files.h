// Files and folders of zu-facepp, and the error that ends the program with exit code 2.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zu {
namespace tool {

// Bad arguments or a file that cannot be read or written. main() prints the message as
// one line on standard error and returns 2; everything on the way is unwound, so
// temporary files are removed by their owners.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& message);

// dir with one final '/'.
std::string WithSlash(std::string dir);

// Creates dir and its missing parents; Fail when one cannot be made or dir is no folder.
void MakeDirs(const std::string& dir);

// Empty when path names a regular file that can be opened for reading, else why not:
// "cannot open 'PATH': <system's reason>", or that it is a folder or no regular file
// (a device, pipe or socket, which could be read without end or only once).
std::string RegularFileProblem(const std::string& path);

// The whole file; false with errno set when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* text);

// Write a file; Fail when that is not possible.
void WriteText(const std::string& path, const std::string& text);
void WritePng(const std::string& path, const uint8_t* rgb, int width, int height);

}  // namespace tool
}  // namespace zu
