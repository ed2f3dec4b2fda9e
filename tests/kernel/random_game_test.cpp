#include <gtest/gtest.h>

#include <array>

#include "tests/support/arena_check.h"
#include "tests/support/random_game.h"
#include "tests/support/test_host.h"

namespace orvane::test {
namespace {

Bytes image_bytes(const RandomGame& g) {
    Bytes all;
    for (const ProgramImage& p : g.programs) {
        const Bytes b = p.build();
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

TEST(RandomGames, ASeedIsTheSameGameOnEveryHost) {
    // The seeded stream is splitmix64's low bytes, as any other
    // implementation of it gives them.
    Choices c(1);
    const std::array<std::uint8_t, 8> expect = {0xC1, 0x67, 0x5E, 0x0B, 0xB9, 0x80, 0xA5, 0x75};
    for (const std::uint8_t b : expect) EXPECT_EQ(c.byte(), b);

    Choices a(77), b(77), other(78);
    const Bytes first = image_bytes(random_game(a));
    EXPECT_EQ(first, image_bytes(random_game(b)));
    EXPECT_NE(first, image_bytes(random_game(other)));
}

TEST(RandomGames, ChoicesFromBytesTakeTheirFirstOptionOnceUsedUp) {
    const std::uint8_t bytes[] = {7, 0x34, 0x12};
    Choices c{std::span<const std::uint8_t>(bytes)};
    EXPECT_EQ(c.below(5), 2u);
    EXPECT_EQ(c.below(1000), 0x1234u % 1000);
    EXPECT_TRUE(c.spent());
    EXPECT_EQ(c.below(200), 0u);
    EXPECT_EQ(c.dword(), 0u);
    // A game still comes out of nothing: main and one statement at least.
    Choices none{std::span<const std::uint8_t>()};
    const RandomGame g = random_game(none);
    ASSERT_EQ(g.programs.size(), 1u);
    EXPECT_EQ(g.programs[0].name, "main");
    EXPECT_FALSE(g.programs[0].main_code.empty());
}

// Seeded games on the kernel, a few frames each under a budget: each ends,
// by its frames, its budget, main's death or a memory fault, and without a
// fault the arena is whole. Most are loaded and run opcodes.
TEST(RandomGames, SeededGamesEndAndLeaveTheArenaWhole) {
    int loaded = 0, faults = 0, over_budget = 0;
    constexpr int kGames = 150;
    for (std::uint64_t seed = 1; seed <= kGames; ++seed) {
        SCOPED_TRACE(seed);
        Choices c(seed);
        const RandomGame game = random_game(c);
        GameDir dir;
        game.write(dir);
        TestKernel t(TestKernel::kDefaultBlock, 1);
        t.host.files.set_game_dir(dir.path());
        t.host.auto_answer_limit_ = UINT32_MAX;
        t.k.on_frame_end = [](Kernel& k) { k.op_budget = 5000; };
        t.k.op_budget = 5000;
        EXPECT_EQ(t.run(4), 0);
        loaded += t.k.main_ctx != 0;
        faults += t.k.faulted;
        over_budget += t.k.op_budget_spent;
        if (!t.k.faulted) {
            EXPECT_EQ(check_arena(t.k), "");
        }
    }
    EXPECT_GT(loaded, kGames / 2);
    EXPECT_LT(faults + over_budget, kGames / 2);
}

}  // namespace
}  // namespace orvane::test
