/*
 * Builds the expected text of a log line with the C library's printf and compares a captured line
 * with it field by field, then as a whole.
 */
#include "support/log_lines.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace zutest {

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    // This pass only measures; it uses up args, hence the copy for the second one.
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::vector<char> buf(static_cast<size_t>(n < 0 ? 0 : n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, again);
    va_end(again);
    return std::string(buf.data(), static_cast<size_t>(n < 0 ? 0 : n));
}

std::string LibraryLine(const std::string& level, const std::string& op, int line,
                        const std::string& body) {
    // The body is appended, not formatted, so a percent sign in it stays literal.
    return Format("[%s] %-35s : %-5d ", level.c_str(), op.c_str(), line) + body;
}

void ExpectLogLine(const LogLine& l, const std::string& level, const std::string& op,
                   const std::string& body) {
    EXPECT_EQ(l.tag, "FacePreProcess");
    EXPECT_EQ(l.prio, level == "E" ? 6 : 4) << l.message;
    EXPECT_GT(l.line, 0) << "no source line in: " << l.message;
    EXPECT_EQ(l.message, LibraryLine(level, op, l.line, body));
}

}  // namespace zutest
