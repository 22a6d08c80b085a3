// sprintf_s, vsprintf_s and the format engine: the conversions, the format errors, the
// width and precision limits, the room accounting, and that nothing is written outside the
// destination or read past a precision.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bounded/bounded_format.h"
#include "bounded/bounded_mem.h"

namespace {

using Fn = int32_t (*)(char*, size_t, const char*, ...);

int32_t Engine(char* dest, size_t destSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t result = zu::FormatIntoBuffer(dest, destSize, format, args);
    va_end(args);
    return result;
}

template <size_t N>
std::string S(const char (&text)[N]) {
    return std::string(text, N - 1);
}

constexpr size_t kGuard = 32;
constexpr char kGuardByte = 0x5A;
constexpr char kUnwritten = 0x33;

// One call of a case: the result of sprintf_s and of the engine, and what the buffer
// holds, for one destination size. Bytes at and beyond dest + destSize are guarded.
struct Case {
    const char* format;
    size_t destSize;
    int32_t engine;    // the engine's result: a count, -1 or -2
    std::string text;  // the text written on success; the whole text for -2
    int32_t (*call)(Fn fn, char* dest, size_t destSize);
};

#define ROW(size, result, text, fmt, ...)                                         \
    Case {                                                                        \
        fmt, size, result, text, [](Fn fn, char* d, size_t n) {                   \
            return fn(d, n, fmt, ##__VA_ARGS__);                                  \
        }                                                                         \
    }

void CheckCall(const Case& c, size_t destSize, int32_t engineResult) {
    SCOPED_TRACE(testing::Message() << "format \"" << c.format << "\" destSize " << destSize);
    for (const bool useEngine : {true, false}) {
        std::vector<char> buf(destSize + kGuard, kUnwritten);
        std::memset(buf.data() + destSize, kGuardByte, kGuard);
        const int32_t result = c.call(useEngine ? Engine : zu::sprintf_s, buf.data(), destSize);
        const int32_t expect = useEngine || engineResult >= 0 ? engineResult : -1;
        ASSERT_EQ(result, expect) << (useEngine ? "FormatIntoBuffer" : "sprintf_s");
        for (size_t i = destSize; i < buf.size(); ++i) {
            ASSERT_EQ(buf[i], kGuardByte) << "written past the destination at " << i - destSize;
        }
        if (result >= 0) {
            ASSERT_EQ(std::string(buf.data(), static_cast<size_t>(result)), c.text);
            ASSERT_EQ(buf[static_cast<size_t>(result)], '\0');
            continue;
        }
        if (engineResult == -2) {
            ASSERT_EQ(buf[destSize - 1], '\0');
            // The bytes between hold the beginning of the text.
            for (size_t i = 1; i + 1 < destSize; ++i) {
                ASSERT_EQ(buf[i], c.text[i]) << i;
            }
        }
        if (!useEngine || engineResult == -1 || destSize == 1) {
            ASSERT_EQ(buf[0], '\0');
        }
    }
}

// The row's own size, and for a text of n bytes also n + 1 (exactly enough) and n (one
// short), where the call must fail with the beginning of the text in the buffer.
void CheckCase(const Case& c) {
    CheckCall(c, c.destSize, c.engine);
    if (c.engine >= 0) {
        const size_t n = c.text.size();
        if (n + 1 != c.destSize) CheckCall(c, n + 1, c.engine);
        if (n >= 1) CheckCall(c, n, -2);
    }
}

const char kAbc[] = "abcdef";
const wchar_t kWideAbc[] = L"wide";

TEST(SprintfS, Conversions) {
    const std::string zeros511(511, '0');
    const Case cases[] = {
        // Room: at most destSize - 1 bytes of text.
        ROW(64, 3, "123", "%d", 123),
        ROW(4, 3, "123", "%d", 123),
        ROW(3, -2, "123", "%d", 123),
        ROW(1, 0, "", ""),
        ROW(1, -2, "a", "a"),
        ROW(16, 11, "plain text.", "plain text."),
        // Integers and size modifiers.
        ROW(64, 11, "-2147483648", "%d", INT_MIN),
        ROW(64, 10, "4294967295", "%u", -1),
        ROW(64, 20, "18446744073709551615", "%lu", ~0ull),
        ROW(64, 20, "-9223372036854775808", "%lld", LLONG_MIN),
        ROW(64, 10, "4294967295", "%u", ~0ull),  // only the low 32 bits of an int
        ROW(64, 2, "-1", "%hhd", 255),
        ROW(64, 1, "0", "%hhu", 256),
        ROW(64, 2, "ff", "%hhx", 0x1FF),
        ROW(64, 2, "-1", "%hd", 65535),
        ROW(64, 1, "0", "%hu", 65536),
        ROW(64, 13, "1099511627776", "%zu", 1ull << 40),
        ROW(64, 14, "-1099511627776", "%jd", -(1ll << 40)),
        ROW(64, 14, "-1099511627776", "%td", -(1ll << 40)),
        ROW(64, 13, "1099511627776", "%Zu", 1ull << 40),
        ROW(64, 13, "1099511627776", "%qd", 1ll << 40),
        ROW(64, 13, "1099511627776", "%Ld", 1ll << 40),
        ROW(64, 2, "42", "%Nd", 42),
        ROW(64, 3, "-17", "%i", -17),
        ROW(64, 2, "ff", "%x", 255),
        ROW(64, 2, "FF", "%X", 255),
        ROW(64, 3, "777", "%o", 511),
        ROW(64, 4, "0XFF", "%#X", 255),
        ROW(64, 1, "0", "%#x", 0),
        ROW(64, 3, "010", "%#o", 8),
        ROW(64, 1, "0", "%#o", 0),
        ROW(64, 1, "0", "%#.0o", 0),
        ROW(64, 3, "010", "%#.3o", 8),
        ROW(64, 5, " 0xff", "%#5x", 255),
        ROW(64, 5, "0x0ff", "%#05x", 255),
        ROW(64, 7, "0xff  |", "%-#6x|", 255),
        // The lone I and the I modifiers.
        ROW(64, 1, "%", "%%"),
        ROW(64, 3, "%5|", "%%%d|", 5),
        ROW(64, 1, "I", "%I"),
        ROW(64, 3, "I5d", "%I5d"),
        ROW(64, 3, "I3d", "%I3d"),
        ROW(64, 3, "I6d", "%I6d"),
        ROW(64, 2, "Iz", "%-5Iz"),
        ROW(64, 16, "1099511627776 -5", "%I64d %I32d", 1ll << 40, -5),
        ROW(64, 10, "4294967295", "%I64I32u", ~0u),
        ROW(64, 11, "10000000000", "%Ix", 1ll << 40),
        // Precision, width and flags.
        ROW(64, 0, "", "%.0d", 0),
        ROW(64, 3, "007", "%.3d", 7),
        ROW(64, 5, "-0042", "%05d", -42),
        ROW(64, 5, "  007", "%05.3d", 7),
        ROW(64, 6, "42   |", "%-5d|", 42),
        ROW(64, 6, "42   |", "%-05d|", 42),
        ROW(64, 2, "+5", "%+d", 5),
        ROW(64, 2, " 5", "% d", 5),
        ROW(64, 2, "+5", "%+ d", 5),
        ROW(64, 5, "   +5", "%+5d", 5),
        ROW(64, 1, "5", "%+u", 5),
        ROW(64, 4, "7   ", "%*d", -4, 7),
        ROW(64, 4, "   7", "%*d", 4, 7),
        ROW(64, 1, "7", "%.*d", -1, 7),
        ROW(64, 3, "007", "%.*d", 3, 7),
        ROW(64, 3, "  7", "%*600d", 3, 7),   // digits after a '*' are ignored
        ROW(64, 2, "07", "%.*600d", 2, 7),
        ROW(64, 5, "7    ", "%5-d", 7),
        ROW(64, 3, "7  ", "%5-3d", 7),
        ROW(600, 512, zeros511 + "1", "%.600d", 1),
        ROW(513, 512, zeros511 + "1", "%.512d", 1),
        // Pointers.
        ROW(64, 5, "(nil)", "%p", nullptr),
        ROW(64, 8, "   (nil)", "%8p", nullptr),
        ROW(64, 9, "(nil)   |", "%-8p|", nullptr),
        ROW(64, 8, "   (nil)", "%08p", nullptr),
        ROW(64, 4, "0x1a", "%p", reinterpret_cast<void*>(26)),
        ROW(64, 8, "0x00001a", "%08p", reinterpret_cast<void*>(26)),
        ROW(64, 4, "0x1a", "%.8p", reinterpret_cast<void*>(26)),
        ROW(64, 18, "0xffffffffffffffff", "%p", reinterpret_cast<void*>(~uintptr_t{0})),
        // Characters and strings.
        ROW(64, 6, "(null)", "%s", static_cast<const char*>(nullptr)),
        ROW(64, 3, "(nu", "%.3s", static_cast<const char*>(nullptr)),
        ROW(64, 3, "abc", "%.3s", kAbc),
        ROW(64, 5, "   ab", "%05s", "ab"),
        ROW(64, 11, "      abcd|", "%10.4s|", kAbc),
        ROW(64, 7, "abcdef|", "%-3s|", kAbc),
        ROW(64, 0, "", "%.0s", kAbc),
        ROW(64, 1, S("\0"), "%c", 0),
        ROW(64, 3, S("a\0b"), "a%cb", 0),
        ROW(64, 1, "A", "%c", 'A' + 256),
        ROW(64, 3, "  x", "%03c", 'x'),
        ROW(64, 4, "x  |", "%-3c|", 'x'),
        ROW(64, 1, "W", "%lc", 'W'),
        ROW(64, 1, "W", "%C", 'W'),
        ROW(64, 1, "W", "%wc", 'W'),
        ROW(64, 1, "W", "%hC", 'W'),
        ROW(64, 4, "wide", "%ls", kWideAbc),
        ROW(64, 4, "wide", "%S", kWideAbc),
        ROW(64, 4, "wide", "%ws", kWideAbc),
        ROW(64, 6, "abcdef", "%hS", kAbc),
        ROW(64, 6, "  wide", "%6ls", kWideAbc),
        ROW(64, 2, "wi", "%.2S", kWideAbc),
        ROW(64, 6, "(null)", "%ls", static_cast<const wchar_t*>(nullptr)),
        ROW(64, 3, "(nu", "%.3S", static_cast<const wchar_t*>(nullptr)),
        ROW(64, 0, "", "%.0ls", static_cast<const wchar_t*>(nullptr)),
        // Floating point, through the C library.
        ROW(64, 5, " 3.14", "%5.2f", 3.14159),
        ROW(64, 2, "ab", "a%.214748100fb", 1.0),
        ROW(64, 1, "|", "%.*f|", 214748360, 1.0),
        ROW(64, 1, "|", "%.214743389Lf|", 1.0L),
        ROW(64, 12, "1.234568e+04", "%e", 12345.678),
        ROW(64, 6, "0.0001", "%G", 0.0001),
        ROW(64, 5, "1e+02", "%.0g", 123.0),
        ROW(64, 9, "3.142   |", "%-8.3f|", 3.14159),
        ROW(64, 8, "+0003.14", "%+08.2f", 3.14159),
        ROW(64, 8, "    3.14", "%*.*f", 8, 2, 3.14159),
        ROW(64, 11, "3.141590  |", "%*f|", -10, 3.14159),
        ROW(64, 8, "2.500000", "%Lf", 2.5L),
        ROW(64, 10, "2.50e+00|7", "%.2qe|%d", 2.5L, 7),
        ROW(64, 14, "    inf|   nan", "%7f|%6f", HUGE_VAL, std::nan("")),
        // "ll" takes a double, like every other modifier but L and q.
        ROW(64, 10, "1.500000|7", "%llf|%d", 1.5, 7),
        ROW(64, 10, "1.500000|7", "%I64f|%d", 1.5, 7),
        ROW(64, 10, "1.500000|7", "%hlf|%d", 1.5, 7),
        // Mixed.
        ROW(64, 25, "x-1y(null)z  0x10|ab 2.5e", "x%dy%sz%6p|%.2s%4.1fe", -1, nullptr,
            reinterpret_cast<void*>(16), kAbc, 2.5),
    };
    for (const Case& c : cases) CheckCase(c);
}

// Each Invalid cell of the transition table, the unlisted conversion letters, and formats
// that end inside a conversion.
TEST(SprintfS, FormatErrors) {
    const char* const formats[] = {
        // Other after '%', a flag, a width, a '.', a precision, a size modifier.
        "%y", "%n", "%a", "%A", "%b", "%D", "%\x80", "%-y", "%5y", "%.y", "%.5y", "%ly",
        // '%' inside a conversion.
        "%-%", "%5%", "%.%", "%.5%", "%l%",
        // '.' after a '.', a precision, a size modifier.
        "%..d", "%.5.d", "%l.d",
        // '*' after a width, a precision, a size modifier.
        "%5*d", "%*5*d", "%.5*d", "%.**d", "%l*d",
        // A digit or '0' after a size modifier.
        "%l5d", "%l0d", "%hh5d",
        // A flag after the '.', a precision, a size modifier.
        "%.-3d", "%. d", "%.5+d", "%l-d", "%l#d",
        // The format ends inside a conversion.
        "%", "%-", "%l", "%5", "%.", "%.5", "%*", "%.*", "%hh", "%I64", "%I32", "%ll",
        "abc%", "%#0 +-", "%d%",
        // A failure after text was written.
        "text then %y",
    };
    for (const char* format : formats) {
        SCOPED_TRACE(testing::Message() << "format \"" << format << "\"");
        for (const Fn fn : {Fn{Engine}, Fn{zu::sprintf_s}}) {
            char buf[64 + kGuard];
            std::memset(buf, kUnwritten, sizeof(buf));
            std::memset(buf + 64, kGuardByte, kGuard);
            EXPECT_EQ(fn(buf, 64, format, 1, 2, 3), -1);
            EXPECT_EQ(buf[0], '\0');
            for (size_t i = 64; i < sizeof(buf); ++i) ASSERT_EQ(buf[i], kGuardByte);
        }
    }
}

// Widths and precisions: the largest accepted, the first refused. A refused value is a
// format error (-1); an accepted huge width runs out of room (-2).
TEST(SprintfS, WidthAndPrecisionLimits) {
    const std::string zeros511(511, '0');
    const Case cases[] = {
        ROW(16, -2, "                ", "%21474836d", 1),
        ROW(16, -2, "                ", "%214748369d", 1),
        ROW(16, -1, "", "%2147483690d", 1),
        ROW(16, -1, "", "%999999999d", 1),
        ROW(16, -2, "1               ", "%-214748369d", 1),
        ROW(600, 512, zeros511 + "1", "%.214748369d", 1),
        ROW(16, -1, "", "%.2147483690d", 1),
        ROW(16, -2, "1               ", "%*d", -214748360, 1),
        ROW(16, -1, "", "%*d", -214748361, 1),
        ROW(16, -1, "", "%*d", INT_MIN, 1),
        ROW(16, -2, "                ", "%*d", INT_MAX, 1),
        ROW(600, 512, zeros511 + "1", "%.*d", 214748360, 1),
        ROW(16, -1, "", "%.*d", 214748361, 1),
        ROW(16, -1, "", "%.*f", 214748361, 1.0),
        ROW(16, -2, "                ", "%214748369s", "x"),
    };
    for (const Case& c : cases) CheckCall(c, c.destSize, c.engine);
}

TEST(VsprintfS, ArgumentTests) {
    char buf[8];
    std::memset(buf, kUnwritten, sizeof(buf));
    EXPECT_EQ(zu::sprintf_s(nullptr, 8, "x"), -1);
    EXPECT_EQ(zu::sprintf_s(nullptr, 0, nullptr), -1);
    EXPECT_EQ(zu::sprintf_s(buf, 0, "x"), -1);
    EXPECT_EQ(zu::sprintf_s(buf, zu::BOUNDED_MAX_LEN + 1, "x"), -1);
    EXPECT_EQ(zu::sprintf_s(buf, SIZE_MAX, "x"), -1);
    EXPECT_EQ(zu::sprintf_s(buf, 0, nullptr), -1);
    for (char b : buf) EXPECT_EQ(b, kUnwritten);  // nothing written
    EXPECT_EQ(zu::sprintf_s(buf, 8, nullptr), -1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], kUnwritten);
    // The largest size is accepted; only the text and its NUL are written.
    std::memset(buf, kUnwritten, sizeof(buf));
    EXPECT_EQ(zu::sprintf_s(buf, zu::BOUNDED_MAX_LEN, "%d", 42), 2);
    EXPECT_STREQ(buf, "42");
    EXPECT_EQ(buf[3], kUnwritten);
    // The engine refuses the same arguments without writing.
    std::memset(buf, kUnwritten, sizeof(buf));
    EXPECT_EQ(Engine(buf, 0, "x"), -1);
    EXPECT_EQ(Engine(nullptr, 8, "x"), -1);
    EXPECT_EQ(Engine(buf, 8, nullptr), -1);
    EXPECT_EQ(buf[0], kUnwritten);
}

// vsprintf_s formats from its own copy: the caller's list still starts at the first value.
int32_t TwiceThenFirst(char* dest, size_t destSize, int* first, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t a = zu::vsprintf_s(dest, destSize, format, args);
    const int32_t b = zu::vsprintf_s(dest, destSize, format, args);
    *first = va_arg(args, int);
    va_end(args);
    return a == b ? a : -100;
}

TEST(VsprintfS, FormatsFromItsOwnCopyOfTheArguments) {
    char buf[32];
    int first = 0;
    EXPECT_EQ(TwiceThenFirst(buf, sizeof(buf), &first, "%d %s %f", 17, "x", 0.5), 13);
    EXPECT_STREQ(buf, "17 x 0.500000");
    EXPECT_EQ(first, 17);
}

// A precision bounds what is read of a string, narrow and wide: the strings below have no
// NUL, and the sanitizer build sees any read past them.
TEST(SprintfS, PrecisionBoundsStringReads) {
    std::unique_ptr<char[]> narrow(new char[3]{'a', 'b', 'c'});
    std::unique_ptr<wchar_t[]> wide(new wchar_t[3]{L'x', L'y', L'z'});
    char buf[16];
    EXPECT_EQ(zu::sprintf_s(buf, sizeof(buf), "%.3s|%.2s", narrow.get(), narrow.get()), 6);
    EXPECT_STREQ(buf, "abc|ab");
    EXPECT_EQ(zu::sprintf_s(buf, sizeof(buf), "%.3ls|%.1S|%.0ls", wide.get(), wide.get(),
                            wide.get()),
              6);
    EXPECT_STREQ(buf, "xyz|x|");
}

// Switches LC_CTYPE for the test and restores it afterwards.
class LocaleScope {
 public:
    explicit LocaleScope(const char* name) {
        const char* current = std::setlocale(LC_CTYPE, nullptr);
        saved_ = current != nullptr ? current : "C";
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_CTYPE, saved_.c_str()); }
    bool ok() const { return ok_; }

 private:
    std::string saved_;
    bool ok_;
};

// In the "C" locale no character above 0x7F has a multibyte form.
TEST(SprintfS, UnencodableWideCharacterFails) {
    LocaleScope scope("C");
    ASSERT_TRUE(scope.ok());
    static const wchar_t accented[] = L"caf\u00e9";
    const Case cases[] = {
        ROW(64, -1, "", "%ls", accented),
        ROW(64, -1, "", "text%S", accented),
        ROW(64, -1, "", "%lc", 0xE9),
        ROW(64, -1, "", "%C", 0x20AC),
        ROW(64, 3, "caf", "%.3ls", accented),  // the character is not reached
    };
    for (const Case& c : cases) CheckCall(c, c.destSize, c.engine);
}

TEST(SprintfS, MultibyteWideCharacters) {
    LocaleScope scope("C.UTF-8");
    if (!scope.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
    static const wchar_t word[] = L"h\u00e9";
    const Case cases[] = {
        ROW(64, 3, "h\xc3\xa9", "%ls", word),
        // The width counts wide characters, not bytes.
        ROW(64, 7, "   h\xc3\xa9|", "%5ls|", word),
        ROW(64, 3, "\xe2\x82\xac", "%lc", 0x20AC),
        ROW(64, 2, "\xc3\xa9", "%.1S", word + 1),
    };
    for (const Case& c : cases) CheckCase(c);
}

// ---- The floating-point hand-over, seen through a stand-in printer ---------------------

// What the stand-in saw, and how it answers. It reads the list as a C library would for
// the sub-format it gets: one int per '*', then a long double when the sub-format has 'L',
// else a double.
struct PrinterLog {
    int calls = 0;
    size_t size = 0;
    std::string subFormat;
    std::vector<int> stars;
    long double value = 0;
    enum Answer { kText, kFillAll, kFillAllButNul, kNegative } answer = kText;
};
PrinterLog g_printer;

int StandInPrinter(char* buf, size_t size, const char* subFormat, va_list args) {
    PrinterLog& log = g_printer;
    ++log.calls;
    log.size = size;
    log.subFormat = subFormat;
    log.stars.clear();
    for (const char* p = subFormat; *p; ++p) {
        if (*p == '*') log.stars.push_back(va_arg(args, int));
    }
    log.value = std::strchr(subFormat, 'L') ? va_arg(args, long double) : va_arg(args, double);
    switch (log.answer) {
        case PrinterLog::kText:
            std::memcpy(buf, "F", 2);
            return 1;
        case PrinterLog::kFillAll:  // like a C library that wants more than the block
            std::memset(buf, 'x', size - 1);
            buf[size - 1] = '\0';
            return static_cast<int>(size);
        case PrinterLog::kFillAllButNul:
            std::memset(buf, 'x', size - 1);
            buf[size - 1] = '\0';
            return static_cast<int>(size - 1);
        default: return -1;
    }
}

int32_t EngineWithStandIn(char* dest, size_t destSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t result =
        zu::detail::FormatIntoBufferWith(dest, destSize, format, args, StandInPrinter);
    va_end(args);
    return result;
}

std::vector<int> Stars(int a, int b) { return {a, b}; }

struct FloatCase {
    const char* format;
    size_t scratchSize;
    const char* subFormat;
    std::vector<int> stars;
    long double value;
    int32_t (*call)(char* dest, size_t destSize);
};
#define FROW(scratch, sub, stars, value, fmt, ...)                                     \
    FloatCase {                                                                        \
        fmt, scratch, sub, stars, value, [](char* d, size_t n) {                       \
            return EngineWithStandIn(d, n, fmt, ##__VA_ARGS__);                        \
        }                                                                              \
    }

// The scratch size the printer may fill, the sub-format, and the arguments in order.
TEST(SprintfSFloat, HandOver) {
    const FloatCase cases[] = {
        FROW(357, "%f", {}, 1.5, "%f", 1.5),
        FROW(357, "%.6e", {}, 1.5, "%.6e", 1.5),
        FROW(551, "%.200f", {}, 1.5, "%.200f", 1.5),
        FROW(352, "%.0g", {}, 1.5, "%.0g", 1.5),
        FROW(357, "%G", {}, 1.5, "%G", 1.5),
        FROW(4980, "%Lf", {}, 2.5, "%Lf", 2.5L),
        FROW(4980, "%LE", {}, 2.5, "%qE", 2.5L),
        FROW(4980, "%LE", {}, 2.5, "%hqE", 2.5L),
        FROW(602, "%600f", {}, 1.5, "%600f", 1.5),
        FROW(602, "%-600.3e", {}, 1.5, "%-600.3e", 1.5),
        FROW(4980, "%600Lf", {}, 2.5, "%600Lf", 2.5L),
        FROW(5002, "%5000Lf", {}, 2.5, "%5000Lf", 2.5L),
        FROW(702, "%*f", {700}, 1.5, "%*f", 700, 1.5),
        FROW(702, "%*f", {-700}, 1.5, "%*f", -700, 1.5),
        FROW(357, "%-*f", {-5}, 1.5, "%-*f", 5, 1.5),
        FROW(357, "%*600f", {3}, 1.5, "%*600f", 3, 1.5),
        FROW(352, "%.*g", {1}, 1.5, "%.*g", 0, 1.5),
        FROW(357, "%.*f", {6}, 1.5, "%.*f", -3, 1.5),
        FROW(361, "%*.*f", Stars(-9, 10), 1.5, "%*.*f", -9, 10, 1.5),
        FROW(4984, "%*.*Lf", Stars(4, 10), 2.5, "%*.*Lf", 4, 10, 2.5L),
        // Size modifiers other than L and q leave the sub-format.
        FROW(357, "%f", {}, 1.5, "%llf", 1.5),
        FROW(357, "%f", {}, 1.5, "%I64f", 1.5),
        FROW(357, "%+5f", {}, 1.5, "%+5hlNjztwZI32f", 1.5),
        // Sub-formats of 16 characters and more are copied to the heap.
        FROW(357, "%+- #0+- #0+-#8f", {}, 1.5, "%+- #0+- #0+-#8f", 1.5),
        FROW(357, "%+- #0+- #0+-#8f", {}, 1.5, "%+- #0+- #0+-#8llf", 1.5),
        // The largest precisions that are still formatted.
        FROW(214748362, "%.214748011f", {}, 1.5, "%.214748011f", 1.5),
        FROW(214748362, "%.214743388Lf", {}, 2.5, "%.214743388Lf", 2.5L),
    };
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "format \"" << c.format << "\"");
        g_printer = PrinterLog();
        char buf[8];
        ASSERT_EQ(c.call(buf, sizeof(buf)), 1);
        EXPECT_STREQ(buf, "F");
        EXPECT_EQ(g_printer.calls, 1);
        EXPECT_EQ(g_printer.size, c.scratchSize);
        EXPECT_EQ(g_printer.subFormat, c.subFormat);
        EXPECT_EQ(g_printer.stars, c.stars);
        EXPECT_EQ(g_printer.value, c.value);
    }
}

// The printer is bounded by the scratch size: a text that does not fit in it contributes
// nothing, one that fits is written. The stand-in fills the whole block it is given, so
// the sanitizer build sees a block smaller than the size passed.
TEST(SprintfSFloat, PrinterBoundedByScratch) {
    std::vector<char> buf(8000);
    for (const char* format : {"a%fb", "a%.400fb", "a%Lfb", "a%*600fb", "a%.*600fb"}) {
        SCOPED_TRACE(format);
        g_printer = PrinterLog();
        g_printer.answer = PrinterLog::kFillAll;
        const bool isLong = std::strchr(format, 'L') != nullptr;
        const bool star = std::strchr(format, '*') != nullptr;
        int32_t r = isLong ? EngineWithStandIn(buf.data(), buf.size(), format, 1.5L)
                    : star ? EngineWithStandIn(buf.data(), buf.size(), format, 3, 1.5)
                           : EngineWithStandIn(buf.data(), buf.size(), format, 1.5);
        EXPECT_EQ(r, 2);
        EXPECT_STREQ(buf.data(), "ab");

        g_printer.answer = PrinterLog::kFillAllButNul;
        r = isLong ? EngineWithStandIn(buf.data(), buf.size(), format, 1.5L)
            : star ? EngineWithStandIn(buf.data(), buf.size(), format, 3, 1.5)
                   : EngineWithStandIn(buf.data(), buf.size(), format, 1.5);
        ASSERT_EQ(static_cast<size_t>(r), g_printer.size - 1 + 2);
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(r)),
                  "a" + std::string(g_printer.size - 1, 'x') + "b");

        g_printer.answer = PrinterLog::kNegative;
        r = isLong ? EngineWithStandIn(buf.data(), buf.size(), format, 1.5L)
            : star ? EngineWithStandIn(buf.data(), buf.size(), format, 3, 1.5)
                   : EngineWithStandIn(buf.data(), buf.size(), format, 1.5);
        EXPECT_EQ(r, 2);
        EXPECT_STREQ(buf.data(), "ab");
    }
}

// Above the precision limit the printer is not called, the value is still taken, and the
// rest of the format goes on.
TEST(SprintfSFloat, PrecisionAboveLimitWritesNothing) {
    char buf[32];
    g_printer = PrinterLog();
    EXPECT_EQ(EngineWithStandIn(buf, sizeof(buf), "%.214748012f|%d|%.214743389Lf|%d", 1.5, 7,
                                2.5L, 8),
              5);
    EXPECT_STREQ(buf, "|7||8");
    EXPECT_EQ(g_printer.calls, 0);
}

}  // namespace
