// AlignEven and ExpandFaceRect: the worked rectangles, the aspect threshold, and
// coordinates that wrap at the int32 limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "interface/face_geometry.h"
#include "support/rect_compare.h"

namespace {

constexpr float kFactor = 0.6f;
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

Rect Expand(Rect face, int32_t w, int32_t h, float factor = kFactor) {
    Rect out{-7, -7, -7, -7};
    zu::ExpandFaceRect(face, &out, w, h, factor);
    return out;
}

TEST(AlignEven, MagnitudeRoundedUpToEvenSignKept) {
    const struct {
        int32_t v, want;
    } cases[] = {
        {4, 4},    {5, 6},     {0, 0},     {-1, -2},         {-4, -4},
        {-5, -6},  {1, 2},     {7, 8},     {-3, -4},         {kMin, kMin},
        {kMax - 1, kMax - 1},  {kMax, kMin},  // 2^31 wraps
        {kMin + 1, kMin},
    };
    for (const auto& c : cases) EXPECT_EQ(zu::AlignEven(c.v), c.want) << "v = " << c.v;
    // The right and bottom edge form AlignEven(v) + 1.
    EXPECT_EQ(zu::AlignEven(0) + 1, 1);
    EXPECT_EQ(zu::AlignEven(7) + 1, 9);
    EXPECT_EQ(zu::AlignEven(-3) + 1, -3);
}

TEST(ExpandFaceRect, WorkedRectangles) {
    const struct {
        int32_t w, h;
        Rect face, want;
        const char* what;
    } cases[] = {
        {640, 480, {100, 100, 199, 199}, {72, 72, 231, 231}, "inside, aligned twice"},
        {640, 480, {0, 0, 50, 300}, {-266, -92, 69, 393}, "tall, crossing left and top"},
        {640, 480, {600, 10, 639, 60}, {590, -8, 653, 79}, "crossing right and top"},
        {640, 480, {0, 0, 639, 479}, {-192, -144, 833, 625}, "crossing both sides: no move"},
        {100, 100, {-5, -5, 20, 20}, {-14, -14, 31, 31}, "r - tw one beyond, aligned out"},
        {640, 480, {10, 400, 30, 479}, {4, 378, 39, 505}, "only the bottom edge moved"},
        {640, 480, {0, 0, 155, 100}, {-48, -32, 205, 133}, "ratio 1.55: not elongated"},
        {640, 480, {0, 0, 156, 100}, {-48, -42, 205, 133}, "ratio 1.56: height 172"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Expand(c.face, c.w, c.h), c.want) << c.what;
    }
}

// dx / dy of 591029 / 381309 is, in float, exactly the threshold 1.5500001f: not
// elongated. One more column is above it. Both faces cross left and top only (huge frame),
// so the target height decides the top edge.
TEST(ExpandFaceRect, AspectThresholdIsStrict) {
    ASSERT_EQ(591029.0f / 381309.0f, 1.5500001f);
    ASSERT_GT(591030.0f / 381309.0f, 1.5500001f);

    const Rect atThreshold = Expand({0, 0, 591029, 381309}, kMax, kMax);
    // Not elongated: the top edge is set from the enlarged height, b - nh = t - 1.
    const int32_t my = static_cast<int32_t>(381309.0f * kFactor * 0.5f);
    const int32_t t = zu::AlignEven(-my);
    EXPECT_EQ(atThreshold.top, t - 2);
    EXPECT_EQ(atThreshold.bottom, zu::AlignEven(zu::AlignEven(381309 + my) + 1) + 1);

    const Rect above = Expand({0, 0, 591030, 381309}, kMax, kMax);
    // Elongated: the height becomes the enlarged width / 1.45, larger than the face's own.
    const int32_t l = zu::AlignEven(-static_cast<int32_t>(591030.0f * kFactor * 0.5f));
    const int32_t r = zu::AlignEven(591030 + static_cast<int32_t>(591030.0f * kFactor * 0.5f)) + 1;
    const int32_t b = zu::AlignEven(381309 + my) + 1;
    const int32_t th = static_cast<int32_t>(static_cast<float>(r - l + 1) / 1.45f);
    EXPECT_EQ(above.top, zu::AlignEven(b - th));
    EXPECT_LT(above.top, atThreshold.top);
}

// Coordinates are two's complement: a face at the right end of the int32 range gives a
// right edge that wrapped, and the moved top edge still follows the rules. UBSan checks that
// nothing overflows on the way.
TEST(ExpandFaceRect, CoordinatesWrapAtTheInt32Limits) {
    // Margins 29; right: AlignEven(2147483646 + 29 wraps to -2147483621) = -2147483622,
    // +1 -> r = -2147483621, so nw = r - l + 1 wraps to 158. Only the top crosses.
    EXPECT_EQ(Expand({kMax - 100, 0, kMax - 1, 99}, 640, 480),
              (Rect{2147483518, -32, -2147483621, 131}));
    // The mirror image at the low end: left wraps to a large positive value.
    const Rect low = Expand({kMin + 1, 0, kMin + 100, 99}, 640, 480);
    EXPECT_EQ(low.left, zu::AlignEven(static_cast<int32_t>(
                            static_cast<uint32_t>(kMin + 1) - 29u)));
    EXPECT_GT(low.left, 0);
    // Extents that themselves wrap (right < left as signed numbers) stay defined.
    (void)Expand({kMax, kMax, kMin, kMin}, 640, 480);
    (void)Expand({kMin, kMin, kMax, kMax}, kMin, kMin);
}

// Float-to-integer truncations saturate like the Arm instruction: a NaN factor gives
// margins of 0, an infinite one margins of INT32_MAX (INT32_MIN for minus infinity).
TEST(ExpandFaceRect, NonFiniteFactorHasDefinedMargins) {
    // Margins 0: l = 100, R2 = AlignEven(199) = 200, r = 201, right = AlignEven(201) + 1.
    EXPECT_EQ(Expand({100, 100, 199, 199}, 640, 480, std::nanf("")),
              (Rect{100, 100, 203, 203}));
    // Margins INT32_MAX: l = AlignEven(100 - INT32_MAX) = -2147483548, and 199 + INT32_MAX
    // wraps, R2 = AlignEven(-2147483450) = -2147483450, r = -2147483449. So only left and
    // top cross; the enlarged size r - l + 1 = 100 is square, and the left edge is put
    // 100 before r: AlignEven(-2147483549). Same for the rows. Margins INT32_MIN give the
    // same edges: 100 - INT32_MIN and 199 + INT32_MIN wrap to one less and one more.
    const Rect wrapped{-2147483550, -2147483550, -2147483449, -2147483449};
    EXPECT_EQ(Expand({100, 100, 199, 199}, 640, 480, std::numeric_limits<float>::infinity()),
              wrapped);
    EXPECT_EQ(Expand({100, 100, 199, 199}, 640, 480, -std::numeric_limits<float>::infinity()),
              wrapped);
}

}  // namespace
