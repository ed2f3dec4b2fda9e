// The fetch loop: the tables it dispatches through, the no-op and unbuilt
// slots, what ends a turn (an escape past its table, a counter past its
// image, a statement that cannot be read) and the host's opcode budget.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <vector>

#include "kernel/entity.h"
#include "kernel/opcodes.h"
#include "kernel/program.h"
#include "kernel/vm.h"
#include "tests/support/game.h"
#include "tests/support/variant_copy.h"

namespace orvane::test {
namespace {

constexpr std::uint16_t G = 0x100;  // globals used as results

TEST(FetchLoop, NoOpSlotsReadNoOperand) {
    Asm a;
    a.raw({0x00, 0x02, 0x03, 0x04, 0x0B, 0x0C, 0x0E, 0x10, 0x22, 0x23, 0x2A, 0x50, 0x8B, 0x9F, 0xA0, 0xD3, 0xD4, 0xEB,
           0xEC, 0xF8, 0xFD});
    a.raw({0x01, 0x00, 0x01, 0x0F, 0x01, 0x14, 0x01, 0x1C, 0x01, 0x1D});
    a.let(dst::global_int(G), ex::num(1)).yield();
    auto g = run_once(a);
    EXPECT_EQ(g->gint(G), 1);
    EXPECT_TRUE(g->t.host.log_.empty());
    const Addr prog = g->m().get(g->k().main_ctx, Entity::program);
    EXPECT_EQ(g->m().get(g->k().main_ctx, Entity::pc), prog + ProgramImage::kHeader + a.size());
}

TEST(FetchLoop, UnbuiltCodesAreReportedOnceAndConsumeNothing) {
    // The last code of the main table that has no routine in this version,
    // or of the escape table once every main code has one.
    std::uint8_t code = 0;
    for (std::size_t i = 0; i < kMainOps.size(); ++i)
        if (kMainOps[i].fn == vm_op_not_built) code = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> op;
    const char* table = "opcode";
    if (code != 0) {
        op = {code};
    } else {
        table = "escape opcode";
        for (std::size_t i = 0; i < kEscapeOps.size(); ++i)
            if (kEscapeOps[i].fn == vm_op_not_built) code = static_cast<std::uint8_t>(i);
        op = {0x01, code};
    }
    // Once every code has its routine, a twin stands for one that has none.
    static constexpr std::array<OpcodeTwin, 1> kUnbuilt = {{{true, esc::connect, {vm_op_not_built, "vm_op_not_built"}}}};
    static const OpcodeTwins unbuilt = vm_opcode_twins(kUnbuilt);
    auto g = std::make_unique<Game>();
    VariantCopy v(*g->k().variant);
    if (code == 0) {
        code = esc::connect;
        op = {0x01, code};
        v.kernel.opcode_twins = &unbuilt;
        g->k().variant = &v.variant;
    }
    ASSERT_NE(code, 0);
    Asm a;
    for (int i = 0; i < 2; ++i)
        for (const std::uint8_t b : op) a.raw({b});
    a.let(dst::global_int(G), ex::num(1)).yield();
    g->add("main", a);
    g->run(2);
    EXPECT_EQ(g->gint(G), 1);
    ASSERT_EQ(g->t.host.log_.size(), 2u);  // once, then the main code ran off its end
    char want[64];
    std::snprintf(want, sizeof want, "%s %02X has no effect in this version", table, code);
    EXPECT_EQ(g->t.host.log_[0], want);
}

TEST(FetchLoop, EscapesPastTheTableAndCountersPastTheImageEndTheTurn) {
    Asm a;
    a.op("vm_op_add").e(ex::num(1)).v(dst::global_int(G)).raw({0x01, 0x48}).let(dst::global_int(G + 2), ex::num(1)).yield();
    auto g = run_once(a, 3);
    EXPECT_EQ(g->gint(G), 1);
    EXPECT_EQ(g->gint(G + 2), 1);  // the next turn went on after the bad escape
    EXPECT_EQ(g->t.host.log_[0], "escape opcode 48 has no effect in this version");
    // Then the main code ran off the end of its image.
    EXPECT_NE(g->t.host.log_.back().find("outside its program"), std::string::npos);
}

TEST(FetchLoop, TheRunningCodeMovesWhenAFreeMovesItsProgram) {
    // A picture loaded before main's code runs lies above "kid"'s program;
    // kid unloads it mid-turn and its program moves up under it.
    Game g;
    g.dir.write("pic.pcx", make_pcx(64, 64, Bytes(64 * 64, 3), {}));
    Asm kid;
    kid.op("res_op_unload").e(ex::str("pic")).e(ex::num(0));
    kid.let(dst::global_int(G), ex::num(5)).yield();
    g.add("kid", kid);
    Asm a;
    a.op("res_op_load_picture").e(ex::str("pic.pcx")).e(ex::num(0));
    a.op("res_op_load").e(ex::str("kid")).op("ent_op_live").e(ex::str("kid")).v(dst::global_long(G + 4));
    a.label("top").yield().op("vm_op_jump_rel8").rel8("top");
    g.add("main", a);
    g.run(1);
    EXPECT_EQ(g.gint(G), 5);
    EXPECT_TRUE(g.t.host.errors_.empty());
    EXPECT_TRUE(g.t.host.log_.empty());
}

TEST(FetchLoop, AnUnknownDestinationFreezesTheEntity) {
    Asm a;
    a.op("vm_op_let").e(ex::num(1)).raw({0x07, 0x00, 0x00});  // 07 is no destination
    a.let(dst::global_int(G), ex::num(5)).yield();
    auto g = run_once(a, 3);
    EXPECT_EQ(g->gint(G), 0);
    EXPECT_TRUE(g->m().get(g->k().main_ctx, Entity::state) & Entity::FREEZE);
    ASSERT_FALSE(g->t.host.log_.empty());
    EXPECT_EQ(g->t.host.log_[0], "destination code 07 unknown: entity frozen");
    EXPECT_EQ(g->t.host.log_.size(), 1u);  // frozen: it never runs again
}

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

// Twins that count their runs in the global ints at 0x100 and 0x102.
void count(Kernel& k, Addr at) { k.mem.put16(k.main_ctx + at, static_cast<std::uint16_t>(k.mem.s16(k.main_ctx + at) + 1)); }
void count_main(Kernel& k) { count(k, 0x100); }
void count_escape(Kernel& k) { count(k, 0x102); }

bool same(const OpEntry& a, const OpEntry& b) { return a.fn == b.fn && a.name == b.name; }

// A program's twins replace their codes' routines and nothing else, in the
// general and in the fast fetch loop alike.
TEST(OpcodeTwins, AVariantsTwinsRunInPlaceOfTheirCodesRoutines) {
    static constexpr std::array<OpcodeTwin, 2> kList = {{
        {false, op::scr_3d_display_on, {count_main, "count_main"}},
        {true, esc::sounds_on, {count_escape, "count_escape"}},
    }};
    const OpcodeTwins twins = vm_opcode_twins(kList);
    for (unsigned c = 0; c < 256; ++c)
        EXPECT_EQ(same(twins.main[c], kMainOps[c]), c != op::scr_3d_display_on) << c;
    for (unsigned c = 0; c < 72; ++c)
        EXPECT_EQ(same(twins.escape[c], kEscapeOps[c]), c != esc::sounds_on) << c;
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast);
        Game g;
        VariantCopy v(*g.k().variant);
        v.kernel.opcode_twins = &twins;
        g.k().variant = &v.variant;
        g.k().fast_paths = fast;
        g.run_main(
            [](Asm& a) {
                a.op("scr_op_3d_display_on").op("snd_op_sounds_on").op("scr_op_3d_display_on");
                a.op("vm_op_add").e(ex::num(1)).v(dst::global_int(0x104));
            },
            0x200);
        g.step();
        EXPECT_EQ(g.gint(0x100), 2);
        EXPECT_EQ(g.gint(0x102), 1);
        EXPECT_EQ(g.gint(0x104), 1);
        EXPECT_EQ(g.k().page_flip, 0);  // the main routine did not run
    }
}

// The software build's list is its column of the map: what it lists is in
// its tables, and every other code runs the main tables' routine.
TEST(OpcodeTwins, TheSoftwareBuildsTablesAreTheMainOnesWithItsList) {
    const OpcodeTwins* twins = test_variant().kernel->opcode_twins;
    ASSERT_NE(twins, nullptr);
    std::array<bool, 256> main{};
    std::array<bool, 72> escape{};
    for (const OpcodeTwin& t : twins->list) {
        (t.escape ? escape[t.code] : main[t.code]) = true;
        EXPECT_TRUE(same(t.escape ? twins->escape[t.code] : twins->main[t.code], t.entry));
    }
    for (unsigned c = 0; c < 256; ++c)
        EXPECT_TRUE(main[c] || same(twins->main[c], kMainOps[c])) << c;
    for (unsigned c = 0; c < 72; ++c)
        EXPECT_TRUE(escape[c] || same(twins->escape[c], kEscapeOps[c])) << c;
}

}  // namespace
}  // namespace orvane::test
