// The software build's screen opcodes through real byte code: what they
// leave unsaid to a renderer that records every call, opcode 3a that keeps
// the flip byte, and escape 2a's copy of colour-table columns, bounded by
// the block.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/arena.h"
#include "kernel/kernel.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "softbuild/soft.h"
#include "tests/support/game.h"
#include "tests/support/variant_copy.h"

namespace orvane {
namespace {

using namespace test;

constexpr std::uint16_t S1 = 0x1000;  // a screen in main's variables
constexpr std::uint32_t kMainVars = 0x2000;

Operand n(std::int32_t v) { return ex::num(v); }

std::vector<Operand> tables(std::int32_t flags) {
    return {n(flags), n(-1), n(0), n(5), n(300), n(20), n(30), n(1000), n(228), n(7), n(1), n(2)};
}

std::vector<std::string>* g_calls = nullptr;

// main sets its screen up in its second turn and runs the opcode under
// test in its third; the renderer's calls are recorded from the third on.
struct TwinGame {
    enum class Build { Soft, Accelerated };

    TwinGame(Build build, const std::function<void(Asm&)>& setup, const std::function<void(Asm&)>& code) {
        EXPECT_EQ(g.run_main(
                      [&](Asm& a) {
                          setup(a);
                          a.yield();
                          code(a);
                          a.yield();
                      },
                      kMainVars),
                  0);
        twins = *g.k().variant;
        if (build == Build::Accelerated) twins.with_kernel_routines();
        twins.screen.viewport = [](Kernel&, const ViewportArgs&) { g_calls->push_back("viewport"); };
        twins.screen.colour_scale = [](Kernel&, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                       std::uint32_t) { g_calls->push_back("colour scale"); };
        twins.screen.fog_palette = [](Kernel&, const FogPaletteArgs&) { g_calls->push_back("fog palette"); };
        twins.screen.clear_textures = [](Kernel&, std::int32_t) { g_calls->push_back("clear textures"); };
        g.k().variant = &twins.variant;
        g_calls = &calls;
        EXPECT_TRUE(g.step());  // the set-up
        calls.clear();
        EXPECT_TRUE(g.step());  // the opcode
    }
    ~TwinGame() { g_calls = nullptr; }
    Addr screen() { return g.k().main_ctx + S1; }

    VariantCopy twins;
    Game g;
    std::vector<std::string> calls;
};

void view(Asm& a) { a.op("scr_op_init", {arg::w(S1)}).op("scr_op_set_type", {n(6)}); }

// A screen with tables, fog and a colour scale saved, for the load.
void saved_view(Asm& a) {
    view(a);
    a.op("scr_op_colour_tables", tables(0)).op("scr_op_colour_scale", {n(0), n(100), n(200), n(256)});
    a.op("file_op_open").z("s.sav").w(0x300).op("save_op_save", {n(0x3F)}).op("file_op_close");
}

TEST(SoftScreenOpcodes, TellARecordingRendererNothing) {
    const struct Case {
        const char* what;
        std::function<void(Asm&)> setup, code;
        std::vector<std::string> accelerated;  // what the accelerated build tells
    } cases[] = {
        {"4f hides a 3-D screen", view, [](Asm& a) { a.op("scr_op_hide", {arg::w(S1)}); }, {"clear textures"}},
        {"ef builds the colour tables", view, [](Asm& a) { a.op("scr_op_colour_tables", tables(0)); },
         {"fog palette"}},
        {"escape 0d sets the projection", view,
         [](Asm& a) { a.op("scr_op_projection", {n(256), n(0), n(256), n(10), n(4000)}); }, {"viewport"}},
        {"escape 27 loads the tables, the fog and the colour scale", saved_view,
         [](Asm& a) { a.op("file_op_open").z("s.sav").w(0).op("save_op_load", {n(0x28)}).op("file_op_close"); },
         {"fog palette", "colour scale", "colour scale"}},  // the screen's scale, then the palette's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            TwinGame soft(TwinGame::Build::Soft, c.setup, c.code);
            EXPECT_EQ(soft.calls, std::vector<std::string>{});
            EXPECT_TRUE(soft.g.t.host.errors_.empty());
        }
        TwinGame accelerated(TwinGame::Build::Accelerated, c.setup, c.code);
        EXPECT_EQ(accelerated.calls, c.accelerated);
    }
}

// What the twins keep of their originals: the screens remembered for a
// load, the fog values, the frame meter's reset.
TEST(SoftScreenOpcodes, RememberWhatTheirTwinsRemember) {
    TwinGame t(TwinGame::Build::Soft, view, [](Asm& a) {
        a.op("scr_op_colour_tables", tables(0)).op("scr_op_projection", {n(256), n(0), n(256), n(10), n(4000)});
    });
    const ScreenState& s = *t.g.k().scr;
    EXPECT_EQ(s.fog_screen, t.screen());
    EXPECT_EQ(s.projection_screen, t.screen());
    Memory& m = t.g.m();
    EXPECT_EQ(m.get(t.screen(), Screen::fog_start), 1000);
    EXPECT_NE(m.get(t.screen(), Screen::tables), 0u);
}

TEST(SoftScreenOpcodes, ThreeAKeepsTheFlipByteThatTheAcceleratedBuildClears) {
    const struct {
        TwinGame::Build build;
        std::uint8_t flip;
    } cases[] = {{TwinGame::Build::Soft, 1}, {TwinGame::Build::Accelerated, 0}};
    for (const auto& c : cases) {
        TwinGame t(
            c.build, [](Asm& a) { view(a); a.op("scr_op_3d_display_on"); },
            [](Asm& a) { a.op("scr_op_3d_display_off"); });
        EXPECT_EQ(t.g.k().page_flip, c.flip) << (c.build == TwinGame::Build::Soft ? "_start" : "_hwg");
    }
}

// Escape 2a on a block of two tables of four rows (flag 0x800: the
// renderer's size is half the block), laid out by hand once the screen
// exists; the copy runs in the turn after.
struct ColumnGame {
    static constexpr std::int32_t kRendererSize = 4 * 256, kBlockSize = 2 * kRendererSize;

    explicit ColumnGame(std::vector<Operand> ops, bool with_tables = true) {
        EXPECT_EQ(g.run_main(
                      [&](Asm& a) {
                          view(a);
                          a.yield();
                          a.op("obj_op_bitmap_copy_rect", ops);
                          // The operands are all taken: the next opcode runs.
                          a.let(dst::global_int(0x100), ex::num(77));
                          a.yield();
                      },
                      kMainVars),
                  0);
        EXPECT_TRUE(g.step());
        Kernel& k = g.k();
        const Addr sc = k.main_ctx + S1;
        if (with_tables) {
            const Alloc blk = mem_alloc(k, kBlockSize, Handle::T_WORK);
            EXPECT_NE(blk.record, 0u);
            g.m().set(sc, Screen::tables, blk.record);
            g.m().set(sc, Screen::table_size, kBlockSize);
            g.m().set(sc, Screen::renderer_table_size, kRendererSize);
            block = blk.block;
            for (std::int32_t i = 0; i < kBlockSize; ++i) g.m().put8(block + static_cast<Addr>(i), pattern(i));
        }
        EXPECT_TRUE(g.step());
        EXPECT_EQ(g.gint(0x100), 77);
    }
    static std::uint8_t pattern(std::int32_t i) { return static_cast<std::uint8_t>(i * 7 + i / 256); }
    std::uint8_t at(std::int32_t i) { return g.m().u8(block + static_cast<Addr>(i)); }
    // The offsets whose byte is no longer the pattern's.
    std::vector<std::int32_t> changed() {
        std::vector<std::int32_t> out;
        for (std::int32_t i = 0; i < kBlockSize; ++i)
            if (at(i) != pattern(i)) out.push_back(i);
        return out;
    }

    Game g;
    Addr block = 0;
};

TEST(SoftColumnCopy, CopiesColumnsOfEveryRowIntoTheTableAndColumnAskedFor) {
    // Columns 10 to 12 of the four rows of table 0 into table 1, 5 bytes on.
    ColumnGame t({n(0), n(1), n(10), n(12), n(5)});
    std::vector<std::int32_t> want;
    for (std::int32_t row = 0; row < 4; ++row)
        for (std::int32_t col = 10; col <= 12; ++col) {
            const std::int32_t from = row * 256 + col, to = from + ColumnGame::kRendererSize + 5;
            EXPECT_EQ(t.at(to), ColumnGame::pattern(from)) << from;
            want.push_back(to);
        }
    EXPECT_EQ(t.changed(), want);
}

TEST(SoftColumnCopy, CopiesNothingUnlessEveryByteLiesInTheBlock) {
    const struct {
        const char* what;
        std::int32_t a, b, c, d;
    } cases[] = {
        {"c below b", 0, 12, 10, 300},
        {"the destination past the block's end", 1, 250, 255, 10},
        {"a third table", 2, 0, 3, 0},
        {"before the block", -1, 0, 3, 0},
        {"a source column below 0", 1, -1, 3, 0},
        {"a shift before the block", 0, 0, 3, -1},
        {"the last row's columns past the block", 1, 0, 300, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ColumnGame t({n(0), n(c.a), n(c.b), n(c.c), n(c.d)});
        EXPECT_EQ(t.changed(), std::vector<std::int32_t>{});
    }
    // The last byte of the block is within reach.
    ColumnGame edge({n(0), n(1), n(255), n(255), n(0)});
    EXPECT_EQ(edge.changed().back(), ColumnGame::kBlockSize - 1);
}

TEST(SoftColumnCopy, AScreenWithoutTablesTakesTheOperandsAndChangesNothing) {
    ColumnGame t({n(0), n(0), n(0), n(255), n(256)}, false);
    EXPECT_EQ(t.g.m().get(t.g.k().main_ctx + S1, Screen::tables), 0u);
}

}  // namespace
}  // namespace orvane
