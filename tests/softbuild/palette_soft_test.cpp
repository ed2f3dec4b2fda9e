// The software build's colour tint through byte code: opcode ee fills the
// palette tint table from its first to its last entry, entry 0 black, and
// the tint switch is on unless entries 1 to 255 are all 1.0.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/palette_state.h"
#include "tests/support/game.h"

namespace orvane {
namespace {

using namespace test;

constexpr std::uint16_t kOne = PaletteState::kTintOne;

struct Tint {
    std::int32_t red, green, blue, first, last;
};

// What the tints left.
struct Seen {
    PaletteBlock block;
    std::uint8_t tint_on = 0;
    std::array<std::uint16_t, 3> colour_scale{};
};

// main runs the tints in its second turn, one after the other.
Seen play(std::vector<Tint> tints, std::uint8_t tint_on) {
    Game g;
    EXPECT_EQ(g.run_main(
                  [&](Asm& a) {
                      for (const Tint& t : tints)
                          a.op("pal_op_colour_tint", {ex::num(t.red), ex::num(t.green), ex::num(t.blue),
                                                      ex::num(t.first), ex::num(t.last)});
                  },
                  0x100),
              0);
    g.k().pal->tint_on = tint_on;
    EXPECT_TRUE(g.step());
    const PaletteState& p = *g.k().pal;
    return {p.block, p.tint_on, p.colour_scale};
}

// The entries whose three factors are (r, g, b), in [first, last].
std::vector<int> entries_of(const Seen& p, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    std::vector<int> out;
    for (int e = 0; e < 256; ++e)
        if (p.block.tint[3 * e] == r && p.block.tint[3 * e + 1] == g && p.block.tint[3 * e + 2] == b) out.push_back(e);
    return out;
}
std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int e = first; e <= last; ++e) out.push_back(e);
    return out;
}

TEST(SoftColourTint, FillsTheTintTableFromFirstToLast) {
    const struct {
        const char* what;
        std::vector<Tint> tints;
        std::uint8_t tint_on_before;
        std::vector<int> tinted;  // entries that hold (300, 128, 64)
        bool entry0_black;
        std::uint8_t tint_on;
    } cases[] = {
        {"10 to 300 tints 10 to 255", {{300, 128, 64, 10, 300}}, 0, range(10, 255), true, 1},
        {"a single entry", {{300, 128, 64, 7, 7}}, 0, {7}, true, 1},
        {"first 300: nothing, the switch as it was", {{300, 128, 64, 300, 400}}, 1, {}, false, 1},
        {"last below first: the same", {{300, 128, 64, 9, 8}}, 0, {}, false, 0},
        {"first below 0 starts at 0, which is black", {{300, 128, 64, -50, 3}}, 0, range(1, 3), true, 1},
        {"all 1.0 over the whole range: off", {{300, 128, 64, 0, 255}, {256, 256, 256, 0, 255}}, 1, {}, true, 0},
        {"all 1.0 from 1: off too", {{256, 256, 256, 1, 255}}, 1, {}, true, 0},
        {"1.0 but for one entry: on", {{256, 256, 256, 0, 255}, {300, 128, 64, 255, 255}}, 0, {255}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Seen p = play(c.tints, c.tint_on_before);
        EXPECT_EQ(entries_of(p, 300, 128, 64), c.tinted);
        const std::array<std::uint16_t, 3> entry0{p.block.tint[0], p.block.tint[1], p.block.tint[2]};
        EXPECT_EQ(entry0, (c.entry0_black ? std::array<std::uint16_t, 3>{} : std::array{kOne, kOne, kOne}));
        EXPECT_EQ(p.tint_on, c.tint_on);
        // The colour scale is kept as in the other build.
        EXPECT_EQ(p.colour_scale[0], static_cast<std::uint16_t>(c.tints.back().red));
    }
}

}  // namespace
}  // namespace orvane
