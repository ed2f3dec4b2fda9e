#include <gtest/gtest.h>

#include "tests/support/game.h"

namespace orvane::test {
namespace {

// main: add 1 to a global, jump back; two opcodes a turn, no yield.
Game& spinning(Game& g) {
    Asm a;
    a.label("top").op("vm_op_add").e(ex::num(1)).v(dst::global_long(0x80));
    a.op("vm_op_jump_rel8").rel8("top");
    g.add("main", a);
    return g;
}

TEST(OpBudget, ExactlyTheBudgetRunsThenTheKernelLeaves) {
    for (const std::uint64_t budget : {1ull, 2ull, 999ull, 1000ull}) {
        SCOPED_TRACE(budget);
        Game g;
        spinning(g).k().op_budget = budget;
        EXPECT_EQ(g.run(5), 0);
        EXPECT_TRUE(g.k().op_budget_spent);
        EXPECT_FALSE(g.k().faulted);
        EXPECT_EQ(g.k().frame_count, 0u);
        EXPECT_EQ(g.glong(0x80), static_cast<std::int32_t>((budget + 1) / 2 * 64)) << "one add in two opcodes";
        EXPECT_EQ(g.k().op_budget, 0u) << "spent stays spent";
    }
}

TEST(OpBudget, AHostThatRefillsEachFrameBoundsEachFrame) {
    // Each of three turns runs 103 opcodes; main dies in its fourth turn. A
    // budget of 103 a frame holds, 102 stops the first frame.
    for (const std::uint64_t budget : {103ull, 102ull}) {
        SCOPED_TRACE(budget);
        Game g;
        g.add("main", looping_frames(0x80, 3, 100));
        static std::uint64_t refill;
        refill = budget;
        g.k().on_frame_end = [](Kernel& k) { k.op_budget = refill; };
        g.k().op_budget = budget;
        EXPECT_EQ(g.run(10), 0);
        EXPECT_EQ(g.k().op_budget_spent, budget < 103);
        EXPECT_EQ(g.k().frame_count, budget < 103 ? 0u : 3u);
    }
}

}  // namespace
}  // namespace orvane::test
