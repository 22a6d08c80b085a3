// Exact checks of the library's log lines: "[<level>] <op, padded to 35> : <source line,
// padded to 5> <body>", tag "FacePreProcess", priority 6 for "[E]" and 4 for "[I]" and "[W]".
// The source line is matched as a number, never pinned: it moves with every edit of the
// code. glibc's printf builds the expected text, so the library's formatting is compared
// with an independent one.
#pragma once

#include <string>

#include "support/host_capture.h"

namespace zutest {

// printf into a string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The whole message of a line as the library writes it.
std::string LibraryLine(const std::string& level, const std::string& op, int line,
                        const std::string& body);

// Expects `l` to be the line of `op` at `level` ("I", "W" or "E") with exactly this body:
// tag and priority of that level, a source line above 0, and the whole message equal to
// LibraryLine(level, op, l.line, body). A body that repeats the source line (the kernels'
// "%s %d input error!") is built with l.line as well.
void ExpectLogLine(const LogLine& l, const std::string& level, const std::string& op,
                   const std::string& body);

}  // namespace zutest
