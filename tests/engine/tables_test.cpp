/*
 * Compares the fixed-point cosine and arctangent tables with values recomputed in long double,
 * then checks the helpers that turn an angle into an index or a value. Cosines are scaled by 2^24
 * with 4096 entries to the turn, and arctangents are counted in the same 4096ths. The helpers take
 * a 16-bit angle, so one table step is 16 angle units.
 */
#include "engine/tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace orvane {
namespace {

constexpr long double kPi = std::numbers::pi_v<long double>;

TEST(Tables, SpotValues) {
    EXPECT_EQ(mtx_cos_table[0], 16'777'216);
    EXPECT_EQ(mtx_cos_table[1024], 0);
    EXPECT_EQ(mtx_cos_table[2048], -16'777'216);
    EXPECT_EQ(mtx_cos_table[3072], 0);
    EXPECT_EQ(mtx_atan_table[0], 0);
    EXPECT_EQ(mtx_atan_table[1024], 512);
}

// Each entry is the truncated cosine; one unit either way is allowed only
// where the exact value lies within 0.01 of an integer.
TEST(Tables, CosineEntriesAreTruncatedCosines) {
    for (int i = 0; i < 4096; ++i) {
        const long double v = std::cos(2 * kPi * i / 4096) * 16777216.0L;
        const long double near = std::round(v);
        // A product a hair below a whole number would truncate to one less, so values this close
        // to an integer are rounded instead.
        const bool exact = std::fabs(v - near) < 1e-9L;
        const auto want = static_cast<std::int64_t>(exact ? near : std::trunc(v));
        const std::int64_t diff = mtx_cos_table[i] - want;
        if (diff != 0) {
            EXPECT_EQ(std::llabs(diff), 1) << "entry " << i;
            EXPECT_LT(std::fabs(v - near), 0.01L) << "entry " << i;
        }
    }
}

TEST(Tables, ArctangentEntriesAreFlooredAngles) {
    for (int q = 0; q <= 1024; ++q) {
        const long double v = std::atan(q / 1024.0L) * 4096 / (2 * kPi);
        const long double near = std::round(v);
        // At q = 1024 the angle is 512 steps; a rounding error just under it would floor to 511
        // without the snap.
        const auto want = static_cast<std::uint16_t>(std::fabs(v - near) < 1e-9L ? near : std::floor(v));
        EXPECT_EQ(mtx_atan_table[q], want) << "entry " << q;
    }
}

TEST(Tables, AngleIndexDropsLowBitsAndWrapsAtTheTurn) {
    struct Case {
        std::uint16_t angle;
        std::uint32_t index;
    } cases[] = {
        {0, 0},        {15, 0},          {16, 1},
        {0x4000, 1024}, {0x8000, 2048},  {0xFFFF, 4095},
        {static_cast<std::uint16_t>(-16), 4095},           // signed angles are the same modulo the turn
        {static_cast<std::uint16_t>(65536 + 0x4000), 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(mtx_angle_index(c.angle), c.index);
    }
    // The sine is read from the cosine table three quarters of a turn on, as sin(a) = cos(a + 270
    // degrees).
    EXPECT_EQ(mtx_sine_index(0), 3072u);
    EXPECT_EQ(mtx_sine_index(1024), 0u);  // wraps past the end of the table
}

TEST(Tables, SineAndCosineAtTheQuarterTurns) {
    struct Case {
        std::uint16_t angle;
        std::int32_t cos, sin;
    } cases[] = {
        {0, 1 << 24, 0},        {15, 1 << 24, 0},        // below one step: no turn at all
        {0x4000, 0, 1 << 24},   {0x8000, -(1 << 24), 0},
        {0xC000, 0, -(1 << 24)}, {0x2000, 11'863'283, 11'863'283},
    };
    // 0x2000 is an eighth of a turn: 2^24 x 0.70710678 is about 11,863,283.2, which truncates to
    // the value in the table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(mtx_cos(c.angle), c.cos);
        EXPECT_EQ(mtx_sin(c.angle), c.sin);
    }
}

}  // namespace
}  // namespace orvane
