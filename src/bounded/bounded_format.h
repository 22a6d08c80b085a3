// Bounded formatted output: sprintf_s, vsprintf_s and their engine FormatIntoBuffer.
//
// The routines write formatted text into a caller's buffer of destSize bytes and never
// write past it. They do not truncate: either the whole text and its NUL fit (at most
// destSize - 1 bytes of text) and the count of text bytes is returned, or the call fails
// with -1 and the buffer holds an empty string. A bad argument, a malformed format, a text
// that does not fit and a wide character that cannot be converted are all failures.
//
// Conversions: d i u o x X p (integers, converted here), c C (characters), s S (strings),
// e E f F g G (handed to the C library's printf family), and %% for a '%'. Flags "-+ #0",
// width and precision as digits or '*', and the size modifiers hh h l ll L q j z Z t w N
// I I32 I64. There is no n conversion: nothing is ever written through an argument.
//
// The format is read by a table-driven state machine (bounded_format.cpp). Nothing is
// logged and errno is not part of the report; the return value is.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace zu {

// Formats the variable arguments by format into dest; the result is that of vsprintf_s.
// No format(printf) attribute: the engine accepts extensions (%I64d, %w, %N, %Z) that the
// compiler's checker would reject.
int32_t sprintf_s(char* dest, size_t destSize, const char* format, ...);

// Tests its arguments, then runs FormatIntoBuffer on its own copy of args.
//   dest null, destSize 0 or above BOUNDED_MAX_LEN: -1, nothing written.
//   format null: dest[0] = NUL, -1.
//   otherwise: the count of bytes written (NUL not counted), or -1 with dest[0] = NUL.
int32_t vsprintf_s(char* dest, size_t destSize, const char* format, va_list args);

// The engine. Returns the count of bytes written (with a NUL after them); -1 for a
// malformed format or an unconvertible wide character (dest[0] set to NUL); -2 when the
// text and its NUL do not fit (dest[destSize - 1] set to NUL, the bytes before it hold the
// beginning of the text). Meant to be called by vsprintf_s after its argument tests; it
// refuses the same bad arguments with -1 and writes nothing for them.
int32_t FormatIntoBuffer(char* dest, size_t destSize, const char* format, va_list args);

namespace detail {

// The call that formats one floating-point conversion: the contract of vsnprintf (writes
// at most size bytes including the NUL, returns the length of the whole text or a
// negative value). The arguments in the list are, in order, the width if it came from a
// '*', the precision if it came from a '*', and the value (double, or long double when the
// sub-format carries 'L').
using FloatPrinter = int (*)(char* buf, size_t size, const char* subFormat, va_list args);

// FormatIntoBuffer with another floating-point printer, so that tests can stand in for a
// C library that reads the sub-format differently. FormatIntoBuffer uses vsnprintf.
int32_t FormatIntoBufferWith(char* dest, size_t destSize, const char* format, va_list args,
                             FloatPrinter printer);

}  // namespace detail

}  // namespace zu
