// memcpy_s, memset_s and the four inline forms: every result code, what the destination
// holds afterwards, and the order of the tests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bounded/bounded_mem.h"

namespace {

using zu::BOUNDED_MAX_LEN;

using CopyFn = int32_t (*)(void*, size_t, const void*, size_t);
using FillFn = int32_t (*)(void*, size_t, int32_t, size_t);

// Pairs one copy function with the name shown in failure traces, so a single case table runs
// against all the forms through the same pointer type.
struct CopyForm {
    const char* name;
    CopyFn fn;
    // True where a destSize above BOUNDED_MAX_LEN still succeeds if the other arguments are good.
    bool noMax;
};
const CopyForm kCopyForms[] = {
    {"memcpy_s", zu::memcpy_s, false},
    {"BoundedCopyInline", zu::BoundedCopyInline, false},
    {"BoundedCopyInlineNoMax", zu::BoundedCopyInlineNoMax, true},
};

struct FillForm {
    const char* name;
    FillFn fn;
    bool noMax;
};
const FillForm kFillForms[] = {
    {"memset_s", zu::memset_s, false},
    {"BoundedFillInline", zu::BoundedFillInline, false},
    {"BoundedFillInlineNoMax", zu::BoundedFillInlineNoMax, true},
};

// Cases on a 64-byte arena p, pre-filled with 0xEE; dest and src are offsets into it, or
// -1 for null, or -2 for a separate source buffer.
struct CopyCase {
    const char* what;
    int dest;
    size_t destSize;
    int src;
    // At most 16 where the copy is expected, because the separate source and the snapshot of it
    // both hold 16 bytes.
    size_t count;
    int32_t result;
    int cleared;  // bytes at dest that must be 0 afterwards (the whole destination)
    // False together with cleared 0 means the call must leave the destination as it was.
    bool copied;
};

TEST(MemcpyS, Table) {
    // The rows also pin which test wins when several would fail: a zero size beats a null dest
    // (34, not 22), a null src beats count 0 (150, not 0), and count 8 into 4 bytes gives 162
    // although the ranges overlap as well. "touching" is the boundary of overlap: src covers
    // offsets 0 to 4 and dest starts at 5, so it copies.
    const CopyCase cases[] = {
        {"disjoint", 0, 10, -2, 10, 0, 0, true},
        {"count above destSize", 0, 10, -2, 11, 162, 10, false},
        {"null src, count 0", 0, 10, -1, 0, 150, 10, false},
        {"null src", 0, 10, -1, 5, 150, 10, false},
        {"null dest", -1, 10, -2, 5, 22, 0, false},
        {"null both, size 0", -1, 0, -1, 0, 34, 0, false},
        {"destSize 0", 0, 0, -2, 0, 34, 0, false},
        {"count 0", 0, 10, -2, 0, 0, 0, false},
        {"same address", 0, 10, 0, 5, 0, 0, false},
        {"src inside dest range", 0, 10, 2, 5, 182, 10, false},
        {"dest inside src range", 2, 10, 0, 5, 182, 10, false},
        {"touching", 5, 10, 0, 5, 0, 0, true},
        {"count test before overlap", 0, 4, 1, 8, 162, 4, false},
    };
    for (const CopyForm& form : kCopyForms) {
        for (const CopyCase& c : cases) {
            SCOPED_TRACE(std::string(form.name) + ": " + c.what);
            uint8_t arena[64];
            std::memset(arena, 0xEE, sizeof(arena));
            uint8_t other[16];
            for (int i = 0; i < 16; ++i) other[i] = static_cast<uint8_t>(i + 1);
            auto at = [&](int off) -> uint8_t* {
                return off == -1 ? nullptr : off == -2 ? other : arena + 16 + off;
            };
            // Offset 0 is arena[16], which leaves untouched bytes on both sides to reveal stray
            // writes.
            uint8_t* dest = at(c.dest);
            const uint8_t* src = at(c.src);
            uint8_t expectSrc[16] = {};
            // Taken before the call, so the comparison does not depend on the source surviving it.
            if (src != nullptr) std::memcpy(expectSrc, src, c.count < 16 ? c.count : 16);
            EXPECT_EQ(form.fn(dest, c.destSize, src, c.count), c.result);
            if (c.copied) {
                EXPECT_EQ(std::memcmp(dest, expectSrc, c.count), 0);
            }
            for (int i = 0; i < c.cleared; ++i) ASSERT_EQ(dest[i], 0) << i;
            // Nothing outside the destination range is written.
            const int destStart = dest ? static_cast<int>(dest - arena) : 64;
            const int destEnd = dest ? destStart + static_cast<int>(c.destSize) : 64;
            for (int i = 0; i < 64; ++i) {
                if (dest == other || (i >= destStart && i < destEnd)) continue;
                ASSERT_EQ(arena[i], 0xEE) << "byte " << i;
            }
            if (!c.copied && c.cleared == 0 && dest != nullptr && dest != other) {
                for (size_t i = 0; i < c.destSize; ++i) {
                    if (dest + i == src) break;  // same address: source bytes stay
                    ASSERT_EQ(dest[i], 0xEE) << "written " << i;
                }
            }
        }
    }
}

// destSize claims far more than the 4 real bytes. That works only because a success writes just
// count bytes, here 1, and because 34 must come back without clearing: a null src reported as 150
// would clear destSize bytes, well past the array.
TEST(MemcpyS, SizeLimit) {
    uint8_t dest[4] = {0, 0, 0, 0};
    const uint8_t src[1] = {7};
    for (const CopyForm& form : kCopyForms) {
        SCOPED_TRACE(form.name);
        dest[0] = 0;
        EXPECT_EQ(form.fn(dest, BOUNDED_MAX_LEN, src, 1), 0);
        EXPECT_EQ(dest[0], 7);
        // Without this reset the 7 from the call before would hide whether this one wrote.
        dest[0] = 0;
        EXPECT_EQ(form.fn(dest, BOUNDED_MAX_LEN + 1, src, 1), form.noMax ? 0 : 34);
        EXPECT_EQ(dest[0], form.noMax ? 7 : 0);
        // Errors keep the range test first, also without the limit on the success path.
        EXPECT_EQ(form.fn(dest, BOUNDED_MAX_LEN + 1, nullptr, 1), 34);
    }
}

// Inline forms switch paths at 64 bytes and on alignment: all lengths and offsets copy
// exactly the requested bytes.
TEST(MemcpyS, InlineFormsAllLengthsAndAlignments) {
    alignas(16) uint8_t src[160];
    // 7 is odd, so the 160 values are all different modulo 256 and a copy from a shifted position
    // shows up.
    for (int i = 0; i < 160; ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
    for (const CopyForm& form : kCopyForms) {
        for (int offset = 0; offset < 9; offset += 1) {
            for (size_t n = 1; n <= 80; ++n) {
                alignas(16) uint8_t dest[112];
                std::memset(dest, 0xCC, sizeof(dest));
                // The source moves only at offset 8. Offsets 1 to 7 therefore set a misaligned
                // dest against an aligned source, while at 8 both sit 8 bytes past a 16-byte
                // boundary. The largest end, 8 + 100, stays within the 112 bytes of dest.
                ASSERT_EQ(form.fn(dest + offset, 100, src + (offset & 8), n), 0);
                for (size_t i = 0; i < sizeof(dest); ++i) {
                    const bool inside = i >= static_cast<size_t>(offset) && i < offset + n;
                    ASSERT_EQ(dest[i], inside ? src[(offset & 8) + i - offset] : 0xCC)
                        << form.name << " offset " << offset << " n " << n << " byte " << i;
                }
            }
        }
    }
}

// Unlike a failed copy, a count above destSize does not zero the buffer: it returns 162 and fills
// all destSize bytes with the value. A size of 0 is accepted only with count 0; with count 1 it
// gives 34.
TEST(MemsetS, Table) {
    struct Case {
        const char* what;
        bool nullDest;
        size_t destSize;
        int32_t value;
        size_t count;
        int32_t result;
        int filled;     // leading bytes that hold the low 8 bits of value
    } cases[] = {
        {"fill", false, 10, 0x5A, 10, 0, 10},
        {"partial", false, 10, 0x5A, 3, 0, 3},
        {"count above destSize fills destSize with value", false, 10, 0xAB, 11, 162, 10},
        {"low 8 bits", false, 10, 0x1FF, 10, 0, 10},
        {"size 0 count 0", false, 0, 7, 0, 0, 0},
        {"size 0 count 1", false, 0, 7, 1, 34, 0},
        {"null dest", true, 10, 0, 5, 22, 0},
        {"null dest size 0", true, 0, 0, 0, 34, 0},
        {"size above limit", false, BOUNDED_MAX_LEN + 1, 0, 1, 34, 0},
    };
    for (const FillForm& form : kFillForms) {
        for (const Case& c : cases) {
            if (form.noMax && c.destSize > BOUNDED_MAX_LEN) continue;  // would fill: below
            SCOPED_TRACE(std::string(form.name) + ": " + c.what);
            uint8_t buf[32];
            std::memset(buf, 0xEE, sizeof(buf));
            // Eight guard bytes lie before dest; with destSize 10, fourteen more follow it.
            uint8_t* dest = c.nullDest ? nullptr : buf + 8;
            EXPECT_EQ(form.fn(dest, c.destSize, c.value, c.count), c.result);
            for (int i = 0; i < 32; ++i) {
                const bool filled = i >= 8 && i < 8 + c.filled;
                ASSERT_EQ(buf[i], filled ? (c.value & 0xFF) : 0xEE) << i;
            }
        }
    }
    // A single byte is enough behind the oversized destSize, since count 1 is all that may be
    // written.
    uint8_t one = 0;
    EXPECT_EQ(zu::BoundedFillInlineNoMax(&one, BOUNDED_MAX_LEN + 1, 3, 1), 0);
    EXPECT_EQ(one, 3);
}

TEST(MemsetS, InlineFormsAllLengthsAlignmentsValues) {
    // Values outside 0 to 255 must be cut to their low byte: 0x1FF and -1 both fill with 0xFF.
    // 0x80 has the top bit of the byte set, which would expose a sign carried into neighbouring
    // bytes when the value is widened.
    const int32_t values[] = {0, 255, 0x1FF, 0x80, -1};
    for (const FillForm& form : kFillForms) {
        for (int32_t value : values) {
            for (int offset = 0; offset < 9; ++offset) {
                // Starts at 0, unlike the copy loop: an empty fill must return 0 and leave all 80
                // bytes at 0xCC.
                for (size_t n = 0; n <= 48; ++n) {
                    alignas(16) uint8_t buf[80];
                    std::memset(buf, 0xCC, sizeof(buf));
                    ASSERT_EQ(form.fn(buf + offset, 64, value, n), 0);
                    for (size_t i = 0; i < sizeof(buf); ++i) {
                        const bool inside = i >= static_cast<size_t>(offset) && i < offset + n;
                        ASSERT_EQ(buf[i], inside ? (value & 0xFF) : 0xCC)
                            << form.name << " value " << value << " offset " << offset
                            << " n " << n << " byte " << i;
                    }
                }
            }
        }
    }
}

}  // namespace
