// The fetch loop: the tables it dispatches through.
#include <gtest/gtest.h>

#include <array>

#include "kernel/opcodes.h"
#include "kernel/vm.h"
#include "tests/support/game.h"
#include "tests/support/variant_copy.h"

namespace orvane::test {
namespace {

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
