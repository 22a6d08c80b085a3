// BuildRGBTable and BuildChannelTable: the identity under the driver's normalisation, the
// gamma values, a shifted mean, the floating-point edges (zero divisors, negative gamma),
// the error lines, and both against a plain loop on random parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernels/rgb_table.h"
#include "support/host_capture.h"
#include "support/log_lines.h"

namespace {

// Checks the 256-entry byte tables that turn a channel value into its gamma-corrected, normalised
// and quantised result. Expected values come from three places: entries worked by hand, the
// single-channel builder set against the three-channel one, and a reference function that computes
// one entry at a time. Comparisons are exact, so a rounding difference that moves an entry across
// an integer fails. The failure cases also require that a rejected call leaves the output tables
// as they were.
struct Norm {
    float normMin, normSpan, quantMax;
};
// With the std of 128 below, 128 x 1.9921875 = 255, which cancels quantMax. At gamma 1 the steps
// then reduce to t = v - mean + 128.
constexpr Norm kDriver = {-1.0f, 1.9921875f, 255.0f};
const float kMean[3] = {127.5f, 127.5f, 127.5f};
const float kStd[3] = {128.0f, 128.0f, 128.0f};

using Table = std::vector<uint8_t>;

// The entry rule as plainly as it reads: the float of v through double, pow, the product
// rounded to float, then the five single-precision steps, the clamp and the truncation.
uint8_t ReferenceEntry(int v, float gamma, float m, float s, const Norm& n) {
    const double x = static_cast<double>(static_cast<float>(v)) / 255.0;
    const float q = static_cast<float>(std::pow(x, static_cast<double>(gamma)) * 255.0);
    // Each step is stored back into a float, in this order. Folding the divisions into one factor
    // could round differently and move a truncated entry by one.
    float t = q - m;
    t = t / s;
    t = t - n.normMin;
    t = t / n.normSpan;
    t = t * n.quantMax;
    // NaN compares false with both bounds, so without its own check it would reach the cast, where
    // converting it to an integer is undefined.
    if (std::isnan(t) || t < 0.0f) return 0;
    if (t > 255.0f) return 255;
    return static_cast<uint8_t>(std::trunc(t));
}

Table ChannelTable(float gamma, float mean, float std, const Norm& n) {
    Table t(256, 0xA5);
    zu::BuildChannelTable(t.data(), gamma, mean, std, n.normMin, n.normSpan, n.quantMax);
    return t;
}

// Mean 127.5 gives t = v + 0.5, so truncation returns v with half a unit of margin on either side
// for rounding error.
TEST(RgbTable, DriverNormalisationWithGammaOneIsTheIdentity) {
    Table r(256, 1), g(256, 2), b(256, 3);
    ASSERT_EQ(zu::BuildRGBTable(r.data(), g.data(), b.data(), kMean, kStd, 1.0f,
                                kDriver.normMin, kDriver.normSpan, kDriver.quantMax),
              0);
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(r[v], v) << "R entry " << v;
        ASSERT_EQ(g[v], v) << "G entry " << v;
        ASSERT_EQ(b[v], v) << "B entry " << v;
    }
}

// At mean 127.5 the steps add 0.5 to the gamma value before truncating: 127.75 becomes 128.25 and
// gives 128, while 56.07 becomes 56.57 and gives 56.
TEST(RgbTable, WorkedEntries) {
    struct {
        float gamma, mean;
        int entry, want;
    } const cases[] = {
        {0.5f, 127.5f, 64, 128},  // sqrt(64 / 255) x 255 = 127.75..
        {2.2f, 127.5f, 128, 56},  // (128 / 255)^2.2 x 255 = 56.07..
        {1.0f, 200.0f, 72, 0},    // mean 200: t = v - 72
        {1.0f, 200.0f, 73, 1},
        {-1.0f, 127.5f, 0, 255},  // 0^-1 is infinite: held to 255
        {0.0f, 127.5f, 0, 255},   // 0^0 = 1 for every entry
    };
    for (const auto& c : cases) {
        const Table t = ChannelTable(c.gamma, c.mean, 128.0f, kDriver);
        EXPECT_EQ(t[c.entry], c.want) << "gamma " << c.gamma << " mean " << c.mean << " entry "
                                      << c.entry;
    }
    // The same t = v - 72 across the range: entries below 72 go negative and are held at 0, 74
    // gives 2 and 255 gives 183.
    const Table shifted = ChannelTable(1.0f, 200.0f, 128.0f, kDriver);
    for (int v = 0; v <= 72; ++v) ASSERT_EQ(shifted[v], 0) << "mean 200, entry " << v;
    EXPECT_EQ(shifted[74], 2);
    EXPECT_EQ(shifted[255], 183);
}

// A zero std makes every entry +-infinity (255 or 0) or, where q equals the mean, NaN (0);
// a zero normSpan likewise.
TEST(RgbTable, ZeroDivisorsFollowTheFloatRules) {
    // The mean is 128 and not 127.5 so that one integer entry equals it exactly and produces 0 /
    // 0.
    const Table zeroStd = ChannelTable(1.0f, 128.0f, 0.0f, kDriver);
    EXPECT_EQ(zeroStd[0], 0);      // -inf
    EXPECT_EQ(zeroStd[128], 0);    // 0 / 0: NaN
    EXPECT_EQ(zeroStd[129], 255);  // +inf
    // Even entry 0 has a positive numerator, -127.5 / 128 + 1 = 0.00390625, so no entry becomes 0
    // / 0 or negative infinity.
    const Table zeroSpan = ChannelTable(1.0f, 127.5f, 128.0f, {-1.0f, 0.0f, 255.0f});
    for (int v = 0; v < 256; ++v) ASSERT_EQ(zeroSpan[v], 255) << v;  // positive / 0
}

TEST(RgbTable, PerChannelParametersGoToTheirOwnTable) {
    const float mean[3] = {0.0f, 127.5f, 255.0f};
    const float std[3] = {64.0f, 128.0f, 256.0f};
    Table r(256), g(256), b(256);
    ASSERT_EQ(zu::BuildRGBTable(r.data(), g.data(), b.data(), mean, std, 0.8f, kDriver.normMin,
                                kDriver.normSpan, kDriver.quantMax),
              0);
    EXPECT_EQ(r, ChannelTable(0.8f, mean[0], std[0], kDriver));
    EXPECT_EQ(g, ChannelTable(0.8f, mean[1], std[1], kDriver));
    EXPECT_EQ(b, ChannelTable(0.8f, mean[2], std[2], kDriver));
    // If neighbouring tables were equal, the checks above could not notice swapped channels.
    EXPECT_NE(r, g);
    EXPECT_NE(g, b);
}

TEST(RgbTable, MissingPointersWriteTheirLineAndNoTable) {
    // These tables are shared by all the cases and never refilled, so a stray write would still
    // show in later cases.
    Table r(256, 7), g(256, 7), b(256, 7);
    const Table untouched(256, 7);
    struct {
        uint8_t* r;
        uint8_t* g;
        uint8_t* b;
        const float* mean;
        const float* std;
        // Selects which of the two messages is expected. The second case has a null table and a
        // null mean, yet must log the table line alone.
        bool tableLine;
    } const cases[] = {
        {r.data(), nullptr, b.data(), kMean, kStd, true},
        {nullptr, g.data(), b.data(), nullptr, kStd, true},  // tables are checked first
        {r.data(), g.data(), nullptr, kMean, kStd, true},
        {r.data(), g.data(), b.data(), nullptr, kStd, false},
        {r.data(), g.data(), b.data(), kMean, nullptr, false},
    };
    for (const auto& c : cases) {
        zutest::LogCapture log;
        EXPECT_EQ(zu::BuildRGBTable(c.r, c.g, c.b, c.mean, c.std, 1.0f, kDriver.normMin,
                                    kDriver.normSpan, kDriver.quantMax),
                  -1);
        const std::vector<zutest::LogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        // Built from the case's own pointers, since addresses vary between runs and the printed
        // form of a null pointer depends on the C library.
        const std::string body =
            c.tableLine
                ? zutest::Format("invalid param: pRTable(%p), pGTable(%p), pBTable(%p)",
                                 static_cast<void*>(c.r), static_cast<void*>(c.g),
                                 static_cast<void*>(c.b))
                : zutest::Format("invalid param: mean(%p), std(%p)",
                                 static_cast<const void*>(c.mean),
                                 static_cast<const void*>(c.std));
        zutest::ExpectLogLine(lines[0], "E", "BuildRGBTable", body);
        EXPECT_EQ(r, untouched);
        EXPECT_EQ(g, untouched);
        EXPECT_EQ(b, untouched);
    }
    zu::BuildChannelTable(nullptr, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 255.0f);  // writes nothing
}

TEST(RgbTable, MatchesThePlainLoopOnRandomParameters) {
    std::mt19937 rng(5150);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 200; ++round) {
        // Every tenth round uses gamma exactly 1, a value the random range of about 0.1 to 3.1
        // would hardly ever hit.
        const float gamma = round % 10 == 0 ? 1.0f : 0.1f + 3.0f * unit(rng);
        float mean[3], std[3];
        for (int n = 0; n < 3; ++n) {
            mean[n] = 255.0f * unit(rng);
            // Rounds 3, 10, 17 and so on take a negative std, which makes the entries fall as v
            // rises. The magnitude starts at 0.5, so the divisor is never zero.
            std[n] = (round % 7 == 3 ? -1.0f : 1.0f) * (0.5f + 200.0f * unit(rng));
        }
        // quantMax reaches about 511, beyond a byte, so the upper clamp is exercised too. Braced
        // initialisers are evaluated left to right, which keeps the order of the random draws
        // fixed.
        const Norm norm = {-2.0f * unit(rng), 0.25f + 4.0f * unit(rng), 1.0f + 510.0f * unit(rng)};
        Table t[3] = {Table(256, 0x11), Table(256, 0x22), Table(256, 0x33)};
        ASSERT_EQ(zu::BuildRGBTable(t[0].data(), t[1].data(), t[2].data(), mean, std, gamma,
                                    norm.normMin, norm.normSpan, norm.quantMax),
                  0);
        for (int n = 0; n < 3; ++n) {
            for (int v = 0; v < 256; ++v) {
                // The casts to int make a failure print numbers instead of characters.
                ASSERT_EQ(int(t[n][v]), int(ReferenceEntry(v, gamma, mean[n], std[n], norm)))
                    << "round " << round << " channel " << n << " entry " << v << " gamma "
                    << gamma << " mean " << mean[n] << " std " << std[n];
            }
        }
    }
}

}  // namespace
