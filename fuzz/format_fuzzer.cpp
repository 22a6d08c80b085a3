// sprintf_s on random formats and destination sizes.
//
// Input: two bytes for the destination size, then the format (up to the first NUL, copied
// into a heap block of exactly its length plus the NUL, so a read past the NUL is seen).
// Checks: no crash, nothing written at or beyond dest + destSize (guard bytes), a result
// of -1 or a count below destSize with a NUL after the text, an empty string on failure.
//
// Arguments: any conversion may take any argument, so every argument is safe under every
// reading. Eight doubles fill the floating-point registers; the integer words that follow
// are addresses in a small readable window around a 4 GiB boundary, so their low 32 bits
// (what an int conversion or a '*' takes) are small numbers (-4000 to 4000), and as
// pointers they reach text that is NUL-terminated both as bytes and as 32-bit wide
// characters. Inputs that could take more arguments than are passed, or whose digit runs
// could ask for widths or precisions above 9999 (a legal but huge allocation), are
// skipped.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bounded/bounded_format.h"
#include "bounded/bounded_mem.h"

namespace {

constexpr uintptr_t kSpan = 64 * 1024;  // readable bytes on each side of the boundary
constexpr uint64_t kFourGiB = uint64_t{1} << 32;
constexpr int kMaxArgumentReads = 40;   // '%' and '*' together
constexpr int kMaxDigitRun = 4;

// The readable window: 4-byte words repeating L'x', L'y', 0, "abc\0". From any multiple of
// 4 a NUL byte comes within 4 bytes and a NUL wide character within 4 words.
uintptr_t Boundary() {
    static const uintptr_t boundary = [] {
        const size_t reserve = static_cast<size_t>(kFourGiB + 4 * kSpan);
        void* p = mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
        if (p == MAP_FAILED) std::abort();
        const uintptr_t start = reinterpret_cast<uintptr_t>(p) + kSpan;
        const uintptr_t b = (start + kFourGiB - 1) & ~static_cast<uintptr_t>(kFourGiB - 1);
        uint8_t* window = reinterpret_cast<uint8_t*>(b - kSpan);
        if (mprotect(window, 2 * kSpan, PROT_READ | PROT_WRITE) != 0) std::abort();
        const uint8_t pattern[16] = {'x', 0, 0, 0, 'y', 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0};
        for (uintptr_t i = 0; i < 2 * kSpan; i += sizeof(pattern)) {
            std::memcpy(window + i, pattern, sizeof(pattern));
        }
        return b;
    }();
    return boundary;
}

bool Bounded(const char* format) {
    int reads = 0;
    int run = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p == '%' || *p == '*') ++reads;
        run = (*p >= '0' && *p <= '9') ? run + 1 : 0;
        if (run > kMaxDigitRun || reads > kMaxArgumentReads) return false;
    }
    return true;
}

[[noreturn]] void Fail(const char* what) {
    (void)what;
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t* text = data + 2;
    const size_t avail = size - 2;
    const void* nul = std::memchr(text, 0, avail);
    const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - text) : avail;
    std::unique_ptr<char[]> format(new char[length + 1]);
    std::memcpy(format.get(), text, length);
    format[length] = '\0';
    if (!Bounded(format.get())) return 0;

    // Sizes 0 to 1023; with the top bit, one above the largest accepted size (nothing may
    // be written then, so the block holds only the guard).
    const bool tooLarge = (data[1] & 0x80) != 0;
    const size_t destSize =
        tooLarge ? zu::BOUNDED_MAX_LEN + 1 + data[0] : (static_cast<size_t>(data[1] & 3) << 8) | data[0];
    constexpr size_t kGuard = 16;
    const size_t blockSize = (tooLarge ? 0 : destSize) + kGuard;
    std::unique_ptr<char[]> block(new char[blockSize]);
    std::memset(block.get(), 0x5A, blockSize);
    char* dest = block.get();

    const uintptr_t b = Boundary();
    const auto w = [b](intptr_t offset) {
        return reinterpret_cast<const void*>(b + static_cast<uintptr_t>(offset));
    };
    const void* const w0 = w(0);
    const void* const w1 = w(4);
    const void* const w2 = w(28);
    const void* const w3 = w(-4);
    const void* const w4 = w(100);
    const void* const w5 = w(-16);
    const void* const w6 = w(512);
    const void* const w7 = w(-4000);
    const void* const w8 = w(8);
    const void* const w9 = w(4000);
    const void* const wa = w(-100);
#define ZU_W16 w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, wa, w0, w2, w4, w6, w8
#define ZU_W160 ZU_W16, ZU_W16, ZU_W16, ZU_W16, ZU_W16, ZU_W16, ZU_W16, ZU_W16, ZU_W16, ZU_W16
    const int32_t r = zu::sprintf_s(dest, destSize, format.get(), 1.5, -0.0, 1e300, -2.5e-300,
                                    __builtin_inf(), __builtin_nan(""), 123456.789, 0.1,
                                    ZU_W160);
#undef ZU_W160
#undef ZU_W16

    const size_t first = tooLarge ? 0 : destSize;
    for (size_t i = first; i < blockSize; ++i) {
        if (block[i] != 0x5A) Fail("written past the destination");
    }
    if (tooLarge || destSize == 0) {
        if (r != -1) Fail("size out of range accepted");
        return 0;
    }
    if (r >= 0) {
        if (static_cast<size_t>(r) >= destSize) Fail("count not below destSize");
        if (dest[r] != '\0') Fail("no NUL after the text");
    } else {
        if (r != -1) Fail("result neither a count nor -1");
        if (dest[0] != '\0') Fail("no empty string on failure");
    }
    return 0;
}
