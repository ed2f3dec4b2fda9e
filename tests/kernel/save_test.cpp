// Saved games: a round trip brings the entities back whole with their
// handles, and a damaged file changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/file.h"
#include "kernel/palette_state.h"
#include "kernel/save.h"
#include "tests/support/game.h"

namespace orvane {
namespace {

using test::Asm;
using test::Bytes;
using test::ProgramImage;
namespace ex = test::ex;
namespace dst = test::dst;
using E = KernelError;

constexpr std::uint16_t H = 0x100;     // main: the kid's handle
constexpr std::uint16_t G = 0x104;     // main: a long
constexpr std::uint16_t KV = 0x100;    // kid: a long
constexpr std::uint16_t KMSG = 0x104;  // kid: the message its handler got
constexpr std::uint16_t KRUNS = 0x108;  // kid: frames it has run

// main starts "kid" and yields for ever; the kid counts its frames and
// keeps the last message its handler received.
struct SaveGame : test::Game {
    SaveGame() {
        Asm kid;
        kid.label("t").op("vm_op_add").e(ex::num(1)).v(dst::local_long(KRUNS)).yield().op("vm_op_jump_rel8").rel8("t");
        Asm msg;
        msg.let(dst::local_long(KMSG), ex::code(0x72)).op("vm_op_return");
        add(ProgramImage("kid").with_code(kid.bytes()).with_message(msg.bytes()).with_vars(0x200));
        EXPECT_EQ(run_main(
                      [](Asm& a) {
                          a.op("res_op_load").e(ex::str("kid")).op("ent_op_live").e(ex::str("kid")).v(
                              dst::global_long(H));
                      },
                      0x300),
                  0);
        EXPECT_TRUE(step(2));
        code = m().map(64, "test statement");
    }
    // Runs a save or load opcode with its flags as the main entity would.
    void op(void (*fn)(Kernel&), std::int32_t flags, const char* file, std::uint32_t mode) {
        Kernel& kk = k();
        const Bytes e = ex::num(flags).code;
        m().write(code, e);
        ASSERT_GE(file_open(kk, file, mode), 0);
        kk.pc = code;
        kk.cur_entity = ent_handle_record(kk, kk.main_handle);
        fn(kk);
        kk.cur_entity = 0;
        file_close_current(kk);
    }
    void save(std::int32_t flags) { op(save_op_save, flags, "s.sav", 0x300); }
    void load(std::int32_t flags, const char* file = "s.sav") { op(save_op_load, flags, file, 0); }
    Addr kid() {
        const Addr rec = ent_handle_record(k(), static_cast<std::uint32_t>(glong(H)));
        return rec ? mem_object(k(), rec) : 0;
    }
    std::int32_t kid_long(std::uint16_t off) { return m().s32(kid() + off); }
    Addr code = 0;
};

TEST(SaveLoad, ARoundTripBringsTheEntitiesBackWithTheirHandles) {
    struct Case {
        const char* what;
        std::int32_t flags;
        bool main_restored;
    } cases[] = {
        {"everything", 0x7F, true},
        {"everything but the main entity", 0x6F, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaveGame g;
        Memory& m = g.m();
        const std::uint32_t handle = static_cast<std::uint32_t>(g.glong(H));
        ASSERT_NE(g.kid(), 0u);
        m.put32(g.k().main_ctx + G, 111);
        m.put32(g.kid() + KV, 5);
        g.k().pal->block.saved1[7] = 33;
        const std::int32_t runs = g.kid_long(KRUNS);
        const Addr pc = m.get(g.kid(), Entity::pc);
        g.save(c.flags);
        ASSERT_TRUE(g.t.host.errors_.empty());

        // The world changes: main's long, the palette, and the kid dies.
        m.put32(g.k().main_ctx + G, 222);
        g.k().pal->block.saved1[7] = 0;
        ent_kill(g.k(), handle, 0);
        ASSERT_EQ(g.kid(), 0u);

        g.load(c.flags);
        EXPECT_TRUE(g.t.host.errors_.empty());
        ASSERT_NE(g.kid(), 0u) << "the kid is back at its old handle";
        EXPECT_EQ(g.kid_long(KV), 5);
        EXPECT_EQ(g.kid_long(KRUNS), runs);
        EXPECT_EQ(m.get(g.kid(), Entity::pc), pc);
        EXPECT_EQ(g.kid_long(KMSG), static_cast<std::int32_t>(0xFF800007u << 6)) << "message 7, handled at once";
        EXPECT_EQ(m.s32(g.k().main_ctx + G), c.main_restored ? 111 : 222);
        EXPECT_EQ(g.k().pal->block.saved1[7], 33);
        // And the game plays on.
        ASSERT_TRUE(g.step(3));
        EXPECT_EQ(g.kid_long(KRUNS), runs + 3 * 64);
    }
}

// The arena, its handle table and the kernel's lists, as bytes.
Bytes snapshot(Kernel& k) {
    Bytes b(k.core.arena_end - k.core.arena_start);
    k.mem.read(k.core.arena_start, b);
    const ArenaState& a = k.arena;
    for (const std::uint32_t v : {a.bottom, a.top, a.free_head, a.free_end, k.scene_chain,
                                  std::uint32_t{k.display_list}})
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

TEST(SaveLoad, ADamagedFileIsRefusedAndChangesNothing) {
    SaveGame g;
    g.save(0x7F);
    const Bytes good = g.dir.read("s.sav");
    ASSERT_GT(good.size(), 16u);
    const auto at32 = [&](std::size_t off, std::uint32_t v) {
        Bytes b = good;
        std::memcpy(b.data() + off, &v, 4);
        return b;
    };
    // Where each block starts: SYST right after the header, then PROG.
    const std::size_t syst = 16, prog = syst + 8 + 672;
    struct Case {
        std::string what;
        Bytes file;
    };
    std::vector<Case> cases = {
        {"another magic", at32(0, 0x41584557)},
        {"a header of another size", at32(4, 12)},
        {"another version", at32(12, 0x2B5B)},
        {"a SYST of another size", at32(syst + 4, 671)},
        {"an unknown tag", at32(prog, 0x474F5258)},
        {"a PROG with a size", at32(prog + 4, 4)},
    };
    // Cut everywhere in the first bytes and at every record edge after them.
    for (std::size_t n = 0; n < good.size(); n += (n < 64 ? 1 : 61))
        cases.push_back({"cut at " + std::to_string(n), Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g.dir.write("bad.sav", c.file);
        const Bytes before = snapshot(g.k());
        g.t.host.errors_.clear();
        g.load(0x7F, "bad.sav");
        EXPECT_EQ(g.t.host.errors_, std::vector<E>{E::Read});
        EXPECT_TRUE(snapshot(g.k()) == before) << "the game is as it was";
        // One line says why, then the report.
        const auto& log = g.t.host.log_;
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2].rfind("saved game refused: ", 0), 0u) << log[log.size() - 2];
    }
    // The good file still loads after all that.
    g.t.host.errors_.clear();
    g.load(0x7F);
    EXPECT_TRUE(g.t.host.errors_.empty());
    EXPECT_NE(g.kid(), 0u);
}

}  // namespace
}  // namespace orvane
