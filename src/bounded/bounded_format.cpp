// The format engine behind sprintf_s and vsprintf_s.
//
// Reading: every format byte has a class (kClassTable); the class and the current state
// give the next state (kTransitions); the action belongs to the state being entered
// (kActions) and runs before that state becomes current. Entering Invalid ends the call
// with -1. The format may end only in Normal or Type.
//
// Room: the room starts at destSize and every byte written takes one unit first; when no
// unit is left the call stops with -2. The final NUL needs one more unit, so at most
// destSize - 1 bytes of text succeed. Room and count are signed 32-bit (destSize is at
// most BOUNDED_MAX_LEN).
//
// Memory: integer digits are made backwards from the end of the 512-byte scratch area (a
// precision is capped at 512, so zero-extended digits stay inside); a character is one
// byte or one wchar_t at its start. Floating-point text goes to the scratch area or a heap
// block whose size bounds what the platform may write, and the platform call itself is
// bounded by that size (vsnprintf), so a C library that reads the sub-format differently
// from the engine cannot write past it. Strings are read up to their NUL, or over at most
// `precision` characters when a precision is given, narrow and wide alike.
#include "bounded/bounded_format.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "bounded/bounded_mem.h"

namespace zu {
namespace {

static_assert(sizeof(wchar_t) == 4, "wide characters are 32-bit");

constexpr int32_t kContinue = 0;
constexpr int32_t kFormatError = -1;
constexpr int32_t kNoRoom = -2;

constexpr int32_t kScratchSize = 512;
constexpr int32_t kWorkSize = 16;
constexpr int32_t kMaxIntPrecision = 512;

// Width and precision limits.
constexpr int32_t kMaxBeforeDigit = 21474836;      // a further digit is refused above this
constexpr int32_t kMinStarWidth = -214748360;      // a '*' width below this is refused
constexpr int32_t kMaxStarPrecision = 214748360;   // a '*' precision above this is refused
constexpr int64_t kMaxFloatPrecision = 214748011;  // above: the conversion writes nothing
constexpr int64_t kMaxLongDoublePrecision = 214743388;
constexpr int64_t kDoubleScratchExtra = 351;       // digits of the largest double, sign, ...
constexpr int64_t kLongDoubleScratchExtra = 4974;  // ... and of the largest long double

const char kNullText[] = "(null)";
const wchar_t kNullWideText[] = L"(null)";
const char kNilText[] = "(nil)";
const char kLowerDigits[] = "0123456789abcdefx";
const char kUpperDigits[] = "0123456789ABCDEFX";
constexpr int kPrefixLetter = 16;

// Attributes of FormatSpec::flags.
enum : uint32_t {
    kPlus = 1u << 0,
    kSpace = 1u << 1,
    kLeft = 1u << 2,
    kZero = 1u << 3,
    kAlternate = 1u << 4,
    kInt8 = 1u << 5,
    kInt16 = 1u << 6,
    kLongInt = 1u << 7,
    kLongLong = 1u << 8,
    kLongDouble = 1u << 9,
    kInt64 = 1u << 10,
    kSizeType = 1u << 11,
    kPtrdiff = 1u << 12,
    kIntmax = 1u << 13,
    kWide = 1u << 14,
    kSignedConv = 1u << 15,
    kNegative = 1u << 16,
    kOctalZero = 1u << 17,
    kPointer = 1u << 18,
};
// Any of these makes an integer argument 64-bit from the start.
constexpr uint32_t kWide64 = kLongInt | kLongLong | kInt64;
// Any of these keeps all 64 bits of the magnitude.
constexpr uint32_t kAll64 = kLongInt | kLongLong | kInt64 | kPtrdiff | kSizeType | kIntmax;

// The conversion being read; reset at each '%' that opens one (lead, body, digitTable and
// radix are not reset: every conversion that reads them sets them first).
struct FormatSpec {
    uint32_t flags;
    int32_t width;
    int32_t precision;  // -1: none given
    bool widthFromArg;
    bool precisionFromArg;
    char lead[2];
    int32_t leadLength;
    const char* body;  // bytes, or wchar_t characters stored byte for byte
    int32_t bodyLength;  // in characters
    bool bodyIsWide;
    const char* digitTable;
    int32_t radix;
};

// ---- The tables ------------------------------------------------------------------------

enum State : uint8_t {
    kNormal,
    kPercent,
    kFlag,
    kWidth,
    kDot,
    kPrecision,
    kSize,
    kType,
    kInvalid,  // never current: entering it ends the call
    kStateCount
};
constexpr int kCurrentStates = kInvalid;  // columns of the transition table

enum CharClass : uint8_t {
    kClassOther,
    kClassPercent,
    kClassDot,
    kClassStar,
    kClassZero,
    kClassDigit,
    kClassFlag,
    kClassSize,
    kClassType,
    kClassCount
};

constexpr std::array<uint8_t, 256> MakeClassTable() {
    std::array<uint8_t, 256> t{};  // kClassOther everywhere, bytes 0x80 and above included
    t['%'] = kClassPercent;
    t['.'] = kClassDot;
    t['*'] = kClassStar;
    t['0'] = kClassZero;
    for (char c = '1'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = kClassDigit;
    for (char c : " #+-") t[static_cast<unsigned char>(c)] = kClassFlag;
    for (char c : "ILNZhjlqtwz") t[static_cast<unsigned char>(c)] = kClassSize;
    for (char c : "CEFGSXcdefgiopsux") t[static_cast<unsigned char>(c)] = kClassType;
    t[0] = kClassOther;  // the loops above also visited each literal's NUL
    return t;
}
constexpr std::array<uint8_t, 256> kClassTable = MakeClassTable();

// Next state by class (rows) and current state (columns).
constexpr State kTransitions[kClassCount][kCurrentStates] = {
    //            Normal    Percent   Flag      Width     Dot         Precision   Size      Type
    /* Other   */ {kNormal, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kNormal},
    /* Percent */ {kPercent, kNormal, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kPercent},
    /* Dot     */ {kNormal, kDot, kDot, kDot, kInvalid, kInvalid, kInvalid, kNormal},
    /* Star    */ {kNormal, kWidth, kWidth, kInvalid, kPrecision, kInvalid, kInvalid, kNormal},
    /* Zero    */ {kNormal, kFlag, kFlag, kWidth, kPrecision, kPrecision, kInvalid, kNormal},
    /* Digit   */ {kNormal, kWidth, kWidth, kWidth, kPrecision, kPrecision, kInvalid, kNormal},
    /* Flag    */ {kNormal, kFlag, kFlag, kFlag, kInvalid, kInvalid, kInvalid, kNormal},
    /* Size    */ {kNormal, kSize, kSize, kSize, kSize, kSize, kSize, kNormal},
    /* Type    */ {kNormal, kType, kType, kType, kType, kType, kType, kNormal},
};

// Variadic front of the floating-point printer: the width, precision and value are passed
// in the order the sub-format asks for them.
int CallPrinter(detail::FloatPrinter printer, char* buf, size_t size, const char* subFormat,
                ...) {
    va_list args;
    va_start(args, subFormat);
    const int result = printer(buf, size, subFormat, args);
    va_end(args);
    return result;
}

int PlatformPrinter(char* buf, size_t size, const char* subFormat, va_list args) {
    return std::vsnprintf(buf, size, subFormat, args);
}

// ---- The engine ------------------------------------------------------------------------

class Engine {
 public:
    Engine(char* dest, size_t destSize, const char* format, va_list args,
           detail::FloatPrinter printer)
        : dest_(dest),
          destSize_(destSize),
          room_(static_cast<int32_t>(destSize)),
          format_(format),
          printer_(printer) {
        va_copy(args_, args);
    }
    ~Engine() { va_end(args_); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    int32_t Run();

 private:
    using Action = int32_t (Engine::*)(char c);
    static const Action kActions[kStateCount];

    // Actions on entering each state.
    int32_t EnterNormal(char c);
    int32_t EnterPercent(char c);
    int32_t EnterFlag(char c);
    int32_t EnterWidth(char c);
    int32_t EnterDot(char c);
    int32_t EnterPrecision(char c);
    int32_t EnterSize(char c);
    int32_t EnterType(char c);
    int32_t EnterInvalid(char c);

    // Conversions.
    void ConvertInteger(char c);
    void ConvertCharacter(char c);
    void ConvertString(char c);
    int32_t ConvertFloat(char c);
    int32_t WriteField();

    // Writing: every byte takes one unit of room first.
    int32_t Write(const char* bytes, int64_t n);
    int32_t Repeat(char c, int64_t n);
    int32_t Fail(int32_t result);

    char* const dest_;
    const size_t destSize_;
    int32_t room_;
    int32_t count_ = 0;
    const char* const format_;
    size_t pos_ = 0;          // the character being read
    size_t convStart_ = 0;    // the '%' of the conversion being read
    size_t sizeStart_ = 0;    // its first size modifier, or 0 when none yet
    State state_ = kNormal;
    State previous_ = kNormal;  // the state being left
    detail::FloatPrinter printer_;
    va_list args_;
    FormatSpec conv_{};
    alignas(wchar_t) char scratch_[kScratchSize];
    char work_[kWorkSize];
};

const Engine::Action Engine::kActions[kStateCount] = {
    &Engine::EnterNormal, &Engine::EnterPercent,   &Engine::EnterFlag,
    &Engine::EnterWidth,  &Engine::EnterDot,       &Engine::EnterPrecision,
    &Engine::EnterSize,   &Engine::EnterType,      &Engine::EnterInvalid,
};

int32_t Engine::Run() {
    if (format_[0] == '\0') {
        dest_[0] = '\0';
        return 0;
    }
    for (pos_ = 0; format_[pos_] != '\0'; ++pos_) {
        const char c = format_[pos_];
        const State next = kTransitions[kClassTable[static_cast<unsigned char>(c)]][state_];
        previous_ = state_;
        state_ = next;  // an action may still replace it (the lone I of a size modifier)
        const int32_t result = (this->*kActions[next])(c);
        if (result != kContinue) return Fail(result);
    }
    if (state_ != kNormal && state_ != kType) return Fail(kFormatError);
    if (room_ < 1) return Fail(kNoRoom);
    dest_[count_] = '\0';
    return count_;
}

int32_t Engine::Fail(int32_t result) {
    if (result == kNoRoom) {
        dest_[destSize_ - 1] = '\0';
    } else {
        dest_[0] = '\0';
    }
    return result;
}

int32_t Engine::Write(const char* bytes, int64_t n) {
    if (n <= 0) return kContinue;
    if (n > room_) {
        std::memcpy(dest_ + count_, bytes, static_cast<size_t>(room_));
        count_ += room_;
        room_ = 0;
        return kNoRoom;
    }
    std::memcpy(dest_ + count_, bytes, static_cast<size_t>(n));
    count_ += static_cast<int32_t>(n);
    room_ -= static_cast<int32_t>(n);
    return kContinue;
}

int32_t Engine::Repeat(char c, int64_t n) {
    if (n <= 0) return kContinue;
    const int32_t fits = n > room_ ? room_ : static_cast<int32_t>(n);
    std::memset(dest_ + count_, c, static_cast<size_t>(fits));
    count_ += fits;
    room_ -= fits;
    return fits < n ? kNoRoom : kContinue;
}

// ---- Actions ---------------------------------------------------------------------------

int32_t Engine::EnterNormal(char c) { return Write(&c, 1); }

int32_t Engine::EnterPercent(char) {
    conv_.flags = 0;
    conv_.width = 0;
    conv_.precision = -1;
    conv_.widthFromArg = false;
    conv_.precisionFromArg = false;
    conv_.leadLength = 0;
    conv_.bodyLength = 0;
    conv_.bodyIsWide = false;
    convStart_ = pos_;
    sizeStart_ = 0;
    return kContinue;
}

int32_t Engine::EnterFlag(char c) {
    switch (c) {
        case ' ': conv_.flags |= kSpace; break;
        case '#': conv_.flags |= kAlternate; break;
        case '+': conv_.flags |= kPlus; break;
        case '-': conv_.flags |= kLeft; break;
        default: conv_.flags |= kZero; break;  // '0'
    }
    return kContinue;
}

int32_t Engine::EnterWidth(char c) {
    if (c == '*') {
        const int value = va_arg(args_, int);
        conv_.widthFromArg = true;
        if (value < 0) {
            if (value < kMinStarWidth) return kFormatError;
            conv_.flags |= kLeft;
            conv_.width = -value;
        } else {
            conv_.width = value;
        }
        return kContinue;
    }
    if (conv_.widthFromArg) return kContinue;  // digits after a '*' are ignored
    const int32_t digit = c - '0';
    if (previous_ == kWidth) {
        if (conv_.width > kMaxBeforeDigit) return kFormatError;
        conv_.width = conv_.width * 10 + digit;
    } else {
        conv_.width = digit;  // a digit after a flag starts the width anew
    }
    return kContinue;
}

int32_t Engine::EnterDot(char) {
    conv_.precision = 0;
    return kContinue;
}

int32_t Engine::EnterPrecision(char c) {
    if (c == '*') {
        const int value = va_arg(args_, int);
        conv_.precisionFromArg = true;
        if (value < 0) {
            conv_.precision = -1;
        } else if (value > kMaxStarPrecision) {
            return kFormatError;
        } else {
            conv_.precision = value;
        }
        return kContinue;
    }
    if (conv_.precisionFromArg) return kContinue;
    if (conv_.precision > kMaxBeforeDigit) return kFormatError;
    conv_.precision = conv_.precision * 10 + (c - '0');
    return kContinue;
}

// Size modifiers, some with look-ahead: the characters consumed are skipped, and reading
// goes on after the last of them in state Size. The look-ahead stops at the format's NUL.
int32_t Engine::EnterSize(char c) {
    if (sizeStart_ == 0) sizeStart_ = pos_;  // pos_ > convStart_, so never 0 here
    const char next = format_[pos_ + 1];
    switch (c) {
        case 'h':
            if (next == 'h') {
                conv_.flags |= kInt8;
                ++pos_;
            } else {
                conv_.flags |= kInt16;
            }
            break;
        case 'l':
            if (next == 'l') {
                conv_.flags |= kLongLong;
                ++pos_;
            } else {
                conv_.flags |= kLongInt;
            }
            break;
        case 'L':
        case 'q': conv_.flags |= kLongLong | kLongDouble; break;
        case 'j': conv_.flags |= kIntmax; break;
        case 'z':
        case 'Z': conv_.flags |= kSizeType; break;
        case 't': conv_.flags |= kPtrdiff; break;
        case 'w': conv_.flags |= kWide; break;
        case 'N': break;
        default: {  // 'I'
            if (next == '6' && format_[pos_ + 2] == '4') {
                conv_.flags |= kInt64;
                pos_ += 2;
            } else if (next == '3' && format_[pos_ + 2] == '2') {
                conv_.flags &= ~kInt64;
                pos_ += 2;
            } else if (next != '\0' && std::strchr("Xdioux", next) != nullptr) {
                conv_.flags |= kInt64;
            } else {
                // Not a modifier: the I is text, and what came between the '%' and it
                // writes nothing.
                state_ = kNormal;
                return Write(&c, 1);
            }
            break;
        }
    }
    return kContinue;
}

int32_t Engine::EnterType(char c) {
    switch (c) {
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': return ConvertFloat(c);
        case 'c':
        case 'C': ConvertCharacter(c); break;
        case 's':
        case 'S': ConvertString(c); break;
        default: ConvertInteger(c); break;  // d i o p u x X
    }
    return WriteField();
}

int32_t Engine::EnterInvalid(char) { return kFormatError; }

// ---- Conversions -----------------------------------------------------------------------

void Engine::ConvertInteger(char c) {
    FormatSpec& s = conv_;
    s.digitTable = c == 'X' ? kUpperDigits : kLowerDigits;
    switch (c) {
        case 'd':
        case 'i':
            s.flags |= kSignedConv;
            s.radix = 10;
            break;
        case 'u': s.radix = 10; break;
        case 'o':
            s.radix = 8;
            if (s.flags & kAlternate) s.flags |= kOctalZero;
            break;
        case 'p':
            s.radix = 16;
            s.lead[0] = '0';
            s.lead[1] = 'x';
            s.leadLength = 2;
            s.flags |= kInt64 | kAlternate | kPointer;
            s.precision = 0;
            break;
        default:  // 'x', 'X'
            s.radix = 16;
            if (s.flags & kAlternate) {
                s.lead[0] = '0';
                s.lead[1] = s.digitTable[kPrefixLetter];
                s.leadLength = 2;
            }
            break;
    }

    // Take the argument. Narrow values are widened here: sign-extended for the signed
    // conversions, zero-extended otherwise.
    const bool isSigned = (s.flags & kSignedConv) != 0;
    uint64_t value;
    if (s.flags & kWide64) {
        value = (s.flags & kPointer)
                    ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(va_arg(args_, void*)))
                    : static_cast<uint64_t>(va_arg(args_, unsigned long long));
    } else if (s.flags & kInt8) {
        const uint32_t low = static_cast<uint32_t>(va_arg(args_, int)) & 0xFFu;
        value = isSigned ? static_cast<uint64_t>(static_cast<int64_t>(low ^ 0x80u) - 0x80) : low;
    } else if (s.flags & kInt16) {
        const uint32_t low = static_cast<uint32_t>(va_arg(args_, int)) & 0xFFFFu;
        value = isSigned ? static_cast<uint64_t>(static_cast<int64_t>(low ^ 0x8000u) - 0x8000)
                         : low;
    } else if (s.flags & (kPtrdiff | kSizeType | kIntmax)) {
        value = static_cast<uint64_t>(va_arg(args_, unsigned long long));
    } else {
        const int arg = va_arg(args_, int);
        value = isSigned ? static_cast<uint64_t>(static_cast<int64_t>(arg))
                         : static_cast<uint64_t>(static_cast<uint32_t>(arg));
    }

    uint64_t magnitude = value;
    if (isSigned && (value >> 63) != 0) {
        s.flags |= kNegative;
        magnitude = 0 - value;
    }
    if ((s.flags & kAll64) == 0) magnitude &= 0xFFFFFFFFu;

    char* const end = scratch_ + kScratchSize;
    char* first = end;
    if (magnitude == 0) {
        s.leadLength = 0;  // a zero value never shows "0x"
    } else {
        const uint64_t radix = static_cast<uint64_t>(s.radix);
        for (; magnitude != 0; magnitude /= radix) *--first = s.digitTable[magnitude % radix];
    }

    int32_t minDigits = 1;
    if (s.precision != -1) {
        if ((s.flags & kPointer) == 0) s.flags &= ~kZero;
        if (s.precision > kMaxIntPrecision) s.precision = kMaxIntPrecision;
        minDigits = s.precision;
    }
    while (end - first < minDigits) *--first = '0';
    if ((s.flags & kOctalZero) && (first == end || *first != '0') && first > scratch_) {
        *--first = '0';
    }

    if (isSigned) {
        if (s.flags & kNegative) {
            s.lead[0] = '-';
        } else if (s.flags & kPlus) {
            s.lead[0] = '+';
        } else if (s.flags & kSpace) {
            s.lead[0] = ' ';
        }
        if (s.flags & (kNegative | kPlus | kSpace)) s.leadLength = 1;
    }

    s.body = first;
    s.bodyLength = static_cast<int32_t>(end - first);
    if ((s.flags & kPointer) && value == 0) {
        s.body = kNilText;
        s.bodyLength = static_cast<int32_t>(sizeof(kNilText) - 1);
        s.flags &= ~kZero;
    }
}

void Engine::ConvertCharacter(char c) {
    FormatSpec& s = conv_;
    if (c == 'C' && (s.flags & (kInt16 | kLongInt | kWide)) == 0) s.flags |= kWide;
    const int value = va_arg(args_, int);
    s.flags &= ~kZero;
    s.bodyLength = 1;
    s.body = scratch_;
    if (s.flags & (kLongInt | kWide)) {
        const wchar_t wc = static_cast<wchar_t>(value);
        std::memcpy(scratch_, &wc, sizeof(wc));
        s.bodyIsWide = true;
    } else {
        scratch_[0] = static_cast<char>(static_cast<unsigned>(value) & 0xFFu);
    }
}

void Engine::ConvertString(char c) {
    FormatSpec& s = conv_;
    if (c == 'S' && (s.flags & (kInt16 | kLongInt | kWide)) == 0) s.flags |= kWide;
    const void* arg = va_arg(args_, const void*);
    s.flags &= ~kZero;
    // Lengths are counted up to the precision at most, so nothing past it is read; a string
    // longer than any destination is cut to INT32_MAX, which cannot fit either.
    const int64_t limit = s.precision == -1 ? INT32_MAX : s.precision;
    if (s.flags & (kLongInt | kWide)) {
        const wchar_t* text = arg != nullptr ? static_cast<const wchar_t*>(arg) : kNullWideText;
        int64_t n = 0;
        while (n < limit && text[n] != L'\0') ++n;
        s.body = reinterpret_cast<const char*>(text);
        s.bodyLength = static_cast<int32_t>(n);
        s.bodyIsWide = true;
    } else {
        const char* text = arg != nullptr ? static_cast<const char*>(arg) : kNullText;
        int64_t n = 0;
        if (s.precision == -1) {
            const size_t length = std::strlen(text);
            n = length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(length);
        } else {
            while (n < limit && text[n] != '\0') ++n;
        }
        s.body = text;
        s.bodyLength = static_cast<int32_t>(n);
    }
}

int32_t Engine::WriteField() {
    const FormatSpec& s = conv_;
    const bool left = (s.flags & kLeft) != 0;
    const bool zero = (s.flags & kZero) != 0;
    const int64_t fill = static_cast<int64_t>(s.width) - s.bodyLength - s.leadLength;
    int32_t r = kContinue;
    if (fill > 0 && !left && !zero) r = Repeat(' ', fill);
    if (r == kContinue) r = Write(s.lead, s.leadLength);
    if (r == kContinue && fill > 0 && zero && !left) r = Repeat('0', fill);
    if (r != kContinue) return r;
    if (!s.bodyIsWide) {
        r = Write(s.body, s.bodyLength);
    } else {
        // Each wide character through wcrtomb with the C library's own conversion state.
        for (int32_t i = 0; i < s.bodyLength && r == kContinue; ++i) {
            wchar_t wc;
            std::memcpy(&wc, s.body + static_cast<size_t>(i) * sizeof(wchar_t), sizeof(wc));
            const size_t n = std::wcrtomb(work_, wc, nullptr);
            if (n == static_cast<size_t>(-1) || n < 1 || n > sizeof(work_)) return kFormatError;
            r = Write(work_, static_cast<int64_t>(n));
        }
    }
    if (r == kContinue && fill > 0 && left) r = Repeat(' ', fill);
    return r;
}

// Floating-point conversions go to the C library with the sub-format of this conversion.
// A conversion that cannot be made (precision above its limit, no heap block) writes
// nothing; the call goes on.
//
// The sub-format is the conversion's own text from its '%' through the conversion letter,
// with one change: its size modifiers are replaced by "L" when the engine takes a long
// double (L, q) and dropped otherwise. The engine decides the argument type (long double
// for L and q, double for everything else, ll included), and C libraries read the
// modifiers differently (glibc reads "ll" and "q" as long double and "I64" as a flag and a
// width; bionic reads "ll" and "q" as double): a mismatch would make the platform read an
// argument of another size than the one passed.
int32_t Engine::ConvertFloat(char c) {
    FormatSpec& s = conv_;
    const bool isLong = (s.flags & kLongDouble) != 0;
    // The value is taken in every case, so the arguments after it stay in step.
    long double longValue = 0;
    double value = 0;
    if (isLong) {
        longValue = va_arg(args_, long double);
    } else {
        value = va_arg(args_, double);
    }

    int32_t precision = s.precision;
    if (precision == -1) {
        precision = 6;
    } else if ((c == 'g' || c == 'G') && precision == 0) {
        precision = 1;
    }
    s.precision = precision;
    if (precision > (isLong ? kMaxLongDoublePrecision : kMaxFloatPrecision)) return kContinue;

    int64_t scratchSize =
        precision + (isLong ? kLongDoubleScratchExtra : kDoubleScratchExtra);
    if (s.width > scratchSize) scratchSize = static_cast<int64_t>(s.width) + 2;
    char* heapScratch = nullptr;
    char* buf = scratch_;
    if (scratchSize > kScratchSize) {
        heapScratch = new (std::nothrow) char[static_cast<size_t>(scratchSize)];
        if (heapScratch == nullptr) return kContinue;
        buf = heapScratch;
    }

    const size_t keep = (sizeStart_ != 0 ? sizeStart_ : pos_) - convStart_;
    const size_t subLength = keep + (isLong ? 1 : 0) + 1;
    char* heapSub = nullptr;
    char* sub = work_;
    if (subLength >= static_cast<size_t>(kWorkSize)) {
        heapSub = new (std::nothrow) char[subLength + 1];
        if (heapSub == nullptr) {
            delete[] heapScratch;
            return kContinue;
        }
        sub = heapSub;
    }
    std::memcpy(sub, format_ + convStart_, keep);
    size_t at = keep;
    if (isLong) sub[at++] = 'L';
    sub[at++] = c;
    sub[at] = '\0';

    const size_t size = static_cast<size_t>(scratchSize);
    const int width = (s.flags & kLeft) ? -s.width : s.width;
    int result;
    if (isLong) {
        if (s.widthFromArg && s.precisionFromArg) {
            result = CallPrinter(printer_, buf, size, sub, width, precision, longValue);
        } else if (s.widthFromArg) {
            result = CallPrinter(printer_, buf, size, sub, width, longValue);
        } else if (s.precisionFromArg) {
            result = CallPrinter(printer_, buf, size, sub, precision, longValue);
        } else {
            result = CallPrinter(printer_, buf, size, sub, longValue);
        }
    } else {
        if (s.widthFromArg && s.precisionFromArg) {
            result = CallPrinter(printer_, buf, size, sub, width, precision, value);
        } else if (s.widthFromArg) {
            result = CallPrinter(printer_, buf, size, sub, width, value);
        } else if (s.precisionFromArg) {
            result = CallPrinter(printer_, buf, size, sub, precision, value);
        } else {
            result = CallPrinter(printer_, buf, size, sub, value);
        }
    }

    int32_t r = kContinue;
    if (result >= 0 && static_cast<int64_t>(result) < scratchSize) r = Write(buf, result);
    delete[] heapSub;
    delete[] heapScratch;
    return r;
}

bool ArgumentsUsable(const char* dest, size_t destSize, const char* format) {
    return dest != nullptr && destSize != 0 && destSize <= BOUNDED_MAX_LEN && format != nullptr;
}

}  // namespace

namespace detail {

int32_t FormatIntoBufferWith(char* dest, size_t destSize, const char* format, va_list args,
                             FloatPrinter printer) {
    if (!ArgumentsUsable(dest, destSize, format)) return kFormatError;
    Engine engine(dest, destSize, format, args, printer);
    return engine.Run();
}

}  // namespace detail

int32_t FormatIntoBuffer(char* dest, size_t destSize, const char* format, va_list args) {
    return detail::FormatIntoBufferWith(dest, destSize, format, args, PlatformPrinter);
}

int32_t vsprintf_s(char* dest, size_t destSize, const char* format, va_list args) {
    if (dest == nullptr) return -1;
    if (destSize == 0 || destSize > BOUNDED_MAX_LEN) return -1;
    if (format == nullptr) {
        dest[0] = '\0';
        return -1;
    }
    va_list copy;
    va_copy(copy, args);
    const int32_t result = FormatIntoBuffer(dest, destSize, format, copy);
    va_end(copy);
    if (result < 0) {
        dest[0] = '\0';
        return -1;
    }
    return result;
}

int32_t sprintf_s(char* dest, size_t destSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t result = vsprintf_s(dest, destSize, format, args);
    va_end(args);
    return result;
}

}  // namespace zu
