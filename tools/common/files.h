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

// "<what> 'PATH': <the system's reason for errno>".
std::string SysError(const std::string& what, const std::string& path);

// Creates dir and its missing parents. false and the reason when one cannot be made or
// dir is no folder.
bool MakeDir(const std::string& dir, std::string* error);
// The same, with Fail instead of false.
void MakeDirs(const std::string& dir);

// Writes all of text to fd (retrying short and interrupted writes); false with errno set.
bool WriteAll(int fd, const std::string& text);

// Empty when path names a regular file that can be opened for reading, else why not:
// "cannot open 'PATH': <system's reason>", or that it is a folder or no regular file
// (a device, pipe or socket, which could be read without end or only once).
std::string RegularFileProblem(const std::string& path);

// The whole file; false with errno set when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* text);

// How ReadRegularFile went.
enum class FileRead {
    kDone,
    kCannotOpen,  // errno says why (no such file, no permission, ...)
    kDirectory,
    kNotRegular,  // a FIFO, device or socket: never opened for reading
    kTooLarge,    // more than the limit: nothing read
    kCannotRead,  // errno says why
};

// Reads a regular file, at most `limit` bytes long, into *bytes: the bytes it holds when
// opened, never more (a file that grows meanwhile is not followed). A path that names
// anything else (also through a symbolic link) is refused from its stat, so a FIFO or a
// device is not read; *size is the file's size when it is known.
FileRead ReadRegularFile(const std::string& path, uint64_t limit, std::string* bytes,
                         uint64_t* size);

// Writes text as the whole file at path (created or replaced); false with
// *error = "cannot write 'PATH': <system's reason>" when that is not possible.
bool WriteWholeFile(const std::string& path, const std::string& text, std::string* error);

// Writes a file; Fail with WriteWholeFile's message when that is not possible.
void WriteText(const std::string& path, const std::string& text);

}  // namespace tool
}  // namespace zu
