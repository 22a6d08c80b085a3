// sprintf_s against glibc's snprintf on seeded random formats and arguments, with
// destination sizes from ample to too small (where sprintf_s fails with -1 and an empty
// string, and snprintf truncates).
//
// The formats stay inside the subset where the two agree byte for byte:
//  - conversions d i u o x X c s p e E f F g G, the wide forms lc ls C S with ASCII
//    characters only (the "C" locale), and %%;
//  - flags only right after the '%' (the engine also takes a flag after the width, glibc
//    does not);
//  - p without a precision and without the '+' and ' ' flags (glibc pads the digits to a
//    precision and shows a sign; the engine replaces the precision by 0 and never signs);
//  - size modifiers hh h l ll z j t on integers and L on floating point; on c and s only
//    the l of the wide forms;
//  - widths up to 30 and precisions up to 511, as digits or '*' (the engine caps an integer
//    precision at 512);
//  - no null string (glibc prints nothing for a null string under a precision below 6);
//  - ordinary text of printable ASCII.
// Every argument has the type its conversion asks for; at most four per format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bounded/bounded_format.h"

namespace {

enum Kind { kInt, kLong, kDouble, kLongDouble, kPtr };

struct Arg {
    Kind kind;
    long long i = 0;
    long double f = 0;
    const void* p = nullptr;
};

const char* const kStrings[] = {"", "a", "hello", "text with spaces", "0123456789abcdefghij"};
const wchar_t* const kWideStrings[] = {L"", L"w", L"wide", L"wide text here"};

class Generator {
 public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    void Make(std::string* format, std::vector<Arg>* args) {
        format->clear();
        args->clear();
        format_ = format;
        args_ = args;
        Text();
        const int conversions = 1 + Below(3);
        for (int k = 0; k < conversions && args->size() <= 1; ++k) {
            Conversion();
            Text();
        }
    }

 private:
    int Below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }

    void Text() {
        const int n = Below(5);
        for (int k = 0; k < n; ++k) {
            char c;
            do {
                c = static_cast<char>(0x20 + Below(0x5F));
            } while (c == '%');
            *format_ += c;
        }
        if (Chance(10)) *format_ += "%%";
    }

    void PushInt(long long v) { args_->push_back(Arg{kInt, v, 0, nullptr}); }

    long long RandomInteger() {
        switch (Below(6)) {
            case 0: return Below(20) - 10;
            case 1: {
                const long long edges[] = {0, -1, 1, INT32_MIN, INT32_MAX, UINT32_MAX,
                                           INT64_MIN, INT64_MAX, 255, 256, 65535, 65536};
                return edges[Below(12)];
            }
            case 2: return static_cast<int32_t>(rng_());
            default: {
                const uint64_t bits = (static_cast<uint64_t>(rng_()) << 32) | rng_();
                return static_cast<long long>(bits >> Below(64));
            }
        }
    }

    long double RandomFloat() {
        switch (Below(8)) {
            case 0: return std::numeric_limits<double>::infinity() * (Chance(50) ? 1 : -1);
            case 1: return std::numeric_limits<double>::quiet_NaN();
            case 2: return 0.0 * (Chance(50) ? 1 : -1);
            case 3: return Below(2000) - 1000;
            default: {
                const double mantissa = static_cast<double>(rng_()) / 4294967296.0;
                return (Chance(50) ? 1 : -1) * std::ldexp(mantissa + 0.5, Below(200) - 100);
            }
        }
    }

    void Flags(const char* allowed) {
        const int n = Below(4);
        const size_t m = std::strlen(allowed);
        for (int k = 0; k < n && m > 0; ++k) *format_ += allowed[Below(static_cast<int>(m))];
    }

    void Width() {
        const int r = Below(10);
        if (r < 4) return;
        if (r < 8) {
            *format_ += std::to_string(1 + Below(30));
        } else {
            *format_ += '*';
            PushInt(Below(61) - 30);
        }
    }

    void Precision() {
        const int r = Below(20);
        if (r < 10) return;
        *format_ += '.';
        if (r < 13) return;
        if (r < 18) {
            *format_ += std::to_string(Chance(10) ? Below(512) : Below(41));
        } else {
            *format_ += '*';
            PushInt(Below(44) - 3);
        }
    }

    void Conversion() {
        *format_ += '%';
        static const char kIntegerTypes[] = "diuoxX";
        static const char kFloatTypes[] = "eEfFgG";
        switch (Below(6)) {
            case 0:
            case 1: {  // integers
                const char type = kIntegerTypes[Below(6)];
                Flags(type == 'd' || type == 'i' ? "-+ 0" : "-+ #0");
                Width();
                Precision();
                static const char* const kModifiers[] = {"", "hh", "h", "l", "ll", "z", "j", "t"};
                const int m = Below(8);
                *format_ += kModifiers[m];
                *format_ += type;
                args_->push_back(Arg{m < 3 ? kInt : kLong, RandomInteger(), 0, nullptr});
                if (m < 3) args_->back().i = static_cast<int>(args_->back().i);
                break;
            }
            case 2: {  // floating point
                Flags("-+ #0");
                Width();
                Precision();
                const bool isLong = Chance(30);
                if (isLong) *format_ += 'L';
                *format_ += kFloatTypes[Below(6)];
                args_->push_back(Arg{isLong ? kLongDouble : kDouble, 0, RandomFloat(), nullptr});
                break;
            }
            case 3: {  // characters
                Flags("-0 +#");
                Width();
                Precision();
                const int form = Below(3);
                *format_ += form == 0 ? "c" : form == 1 ? "lc" : "C";
                PushInt(form == 0 ? Below(256) : 1 + Below(127));
                break;
            }
            case 4: {  // strings
                Flags("-0 +#");
                Width();
                Precision();
                const int form = Below(3);
                *format_ += form == 0 ? "s" : form == 1 ? "ls" : "S";
                const void* p = form == 0 ? static_cast<const void*>(kStrings[Below(5)])
                                          : static_cast<const void*>(kWideStrings[Below(4)]);
                args_->push_back(Arg{kPtr, 0, 0, p});
                break;
            }
            default: {  // pointers
                Flags("-0#");
                Width();
                *format_ += 'p';
                const uintptr_t v = Chance(20) ? 0 : static_cast<uintptr_t>(RandomInteger());
                args_->push_back(Arg{kPtr, 0, 0, reinterpret_cast<const void*>(v)});
                break;
            }
        }
    }

    std::mt19937 rng_;
    std::string* format_ = nullptr;
    std::vector<Arg>* args_ = nullptr;
};

// One format with its arguments: the two calls are made by Run (one instance per list of
// argument types), the comparison by Check.
struct Trial {
    Trial(const std::string& f, uint32_t choice) : format(f), sizeChoice(choice) {}
    const std::string& format;
    uint32_t sizeChoice;
    char ref[4096];
    int refLength = 0;
    size_t destSize = 0;
    std::vector<char> buf;

    template <typename... A>
    void Run(A... a) {
        refLength = std::snprintf(ref, sizeof(ref), format.c_str(), a...);
        if (!ChooseSize()) return;
        const int32_t r = zu::sprintf_s(buf.data(), destSize, format.c_str(), a...);
        Check(r);
    }

    bool ChooseSize() {
        const char* fmt = format.c_str();
        EXPECT_GE(refLength, 0) << fmt;
        EXPECT_LT(refLength, static_cast<int>(sizeof(ref))) << fmt;
        if (refLength < 0 || refLength >= static_cast<int>(sizeof(ref))) return false;
        const size_t len = static_cast<size_t>(refLength);
        switch (sizeChoice % 8) {
            case 0: destSize = len + 1; break;
            case 1: destSize = len > 0 ? len : 1; break;
            case 2: destSize = 1 + sizeChoice / 8 % (len + 1); break;
            case 3: destSize = 1; break;
            default: destSize = len + 1 + sizeChoice / 8 % 9; break;
        }
        buf.assign(destSize + 16, 0x33);
        std::memset(buf.data() + destSize, 0x5A, 16);
        return true;
    }

    void Check(int32_t r) {
        const char* fmt = format.c_str();
        const size_t len = static_cast<size_t>(refLength);
        for (size_t k = destSize; k < buf.size(); ++k) {
            ASSERT_EQ(buf[k], 0x5A) << "format \"" << fmt << "\" destSize " << destSize
                                    << ": written past the destination";
        }
        if (len + 1 <= destSize) {
            ASSERT_EQ(r, refLength) << "format \"" << fmt << "\" destSize " << destSize
                                    << "\n  snprintf: \"" << ref << "\"\n  sprintf_s: \""
                                    << std::string(buf.data(), r > 0 ? static_cast<size_t>(r) : 0)
                                    << "\"";
            ASSERT_EQ(std::memcmp(buf.data(), ref, len + 1), 0)
                << "format \"" << fmt << "\"\n  snprintf: \"" << ref << "\"\n  sprintf_s: \""
                << std::string(buf.data(), len) << "\"";
        } else {
            ASSERT_EQ(r, -1) << "format \"" << fmt << "\" destSize " << destSize << " needs "
                             << len + 1;
            ASSERT_EQ(buf[0], '\0');
            ASSERT_EQ(buf[destSize - 1], '\0');
        }
    }
};

// Calls trial.Run with the arguments in their own types.
template <int Depth, typename... A>
void Dispatch(const std::vector<Arg>& args, size_t i, Trial& trial, A... a) {
    if constexpr (Depth == 0) {
        trial.Run(a...);
    } else {
        if (i == args.size()) {
            trial.Run(a...);
            return;
        }
        const Arg& x = args[i];
        switch (x.kind) {
            case kInt: Dispatch<Depth - 1>(args, i + 1, trial, a..., static_cast<int>(x.i)); break;
            case kLong: Dispatch<Depth - 1>(args, i + 1, trial, a..., x.i); break;
            case kDouble:
                Dispatch<Depth - 1>(args, i + 1, trial, a..., static_cast<double>(x.f));
                break;
            case kLongDouble: Dispatch<Depth - 1>(args, i + 1, trial, a..., x.f); break;
            default: Dispatch<Depth - 1>(args, i + 1, trial, a..., x.p); break;
        }
    }
}

TEST(SprintfSDifferential, AgreesWithSnprintf) {
    constexpr int kTrials = 4000;
    Generator gen(0x5EED2024u);
    std::mt19937 sizes(17);
    std::string format;
    std::vector<Arg> args;
    for (int t = 0; t < kTrials; ++t) {
        gen.Make(&format, &args);
        ASSERT_LE(args.size(), 4u);
        Trial trial(format, static_cast<uint32_t>(sizes()));
        Dispatch<4>(args, 0, trial);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
