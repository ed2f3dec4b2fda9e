#include "engine/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace orvane {
namespace {

std::uint32_t floor_sqrt(std::uint32_t x) {
    auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(x)));
    while (r * r > x) --r;
    while ((r + 1) * (r + 1) <= x) ++r;
    return static_cast<std::uint32_t>(r);
}

TEST(Isqrt, ThreeNewtonRoundsFromTheBitLengthGuess) {
    struct Case {
        std::uint32_t x, root;
    } cases[] = {
        {0, 0},          {1, 1},          {2, 1},          {3, 2},
        {4, 2},          {8, 3},          {15, 4},         {16, 4},
        {99, 10},        {100, 10},       {65535, 256},    {65536, 256},
        {(1u << 30) - 1, 32777},          {1u << 30, 32768},
        {1u << 31, 46341},                {65535u * 65535u, 65554},  // even a square comes out high
        {0xFFFFFFFF, 65555},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(mtx_isqrt(c.x), c.root);
    }
}

// Never below the true root anywhere, and at most one above it over the
// small range that distances in whole units mostly use.
TEST(Isqrt, StaysAtOrJustAboveTheTrueRoot) {
    for (std::uint32_t x = 0; x < (1u << 22); ++x) {
        const std::uint32_t f = floor_sqrt(x), r = mtx_isqrt(x);
        ASSERT_TRUE(r == f || r == f + 1) << x;
    }
    for (std::uint64_t x = 1u << 22; x <= 0xFFFFFFFF; x += 65521) {
        const auto v = static_cast<std::uint32_t>(x);
        ASSERT_GE(mtx_isqrt(v), floor_sqrt(v)) << v;
    }
}

}  // namespace
}  // namespace orvane
