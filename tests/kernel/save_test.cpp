// Saved games: a round trip brings the entities back whole with their
// handles, and a damaged file changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/faces_state.h"
#include "engine/fli.h"
#include "engine/frame_state.h"
#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/file.h"
#include "kernel/film.h"
#include "kernel/item.h"
#include "kernel/obj.h"
#include "kernel/palette_state.h"
#include "kernel/resource.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "kernel/variant.h"
#include "kernel/save.h"
#include "sound/sound_obj.h"
#include "tests/support/arena_check.h"
#include "tests/support/fli_writer.h"
#include "tests/support/game.h"
#include "tests/support/save_ops.h"
#include "tests/support/variant_copy.h"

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
    struct Options {
        // A main with a larger stack and more code puts its context, and
        // every block after it, elsewhere.
        std::uint16_t main_stack = 64;
        std::size_t main_padding = 0;
        // What main does after starting the kid, in the same turn.
        std::function<void(Asm&)> setup = {};
        std::uint32_t main_vars = 0x300;
        // What the test lays out before the first frame: records, files.
        std::function<void(SaveGame&)> before = {};
    };
    SaveGame() : SaveGame(Options{}) {}
    explicit SaveGame(const Options& o) {
        if (o.before) o.before(*this);
        Asm kid;
        kid.label("t").op("vm_op_add").e(ex::num(1)).v(dst::local_long(KRUNS)).yield().op("vm_op_jump_rel8").rel8("t");
        Asm msg;
        msg.let(dst::local_long(KMSG), ex::code(0x72)).op("vm_op_return");
        add(ProgramImage("kid").with_code(kid.bytes()).with_message(msg.bytes()).with_vars(0x300));
        Asm a;
        a.yield();
        a.op("res_op_load").e(ex::str("kid")).op("ent_op_live").e(ex::str("kid")).v(dst::global_long(H));
        if (o.setup) o.setup(a);
        a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
        for (std::size_t i = 0; i < o.main_padding; ++i) a.op("vm_op_nop");
        add(ProgramImage("main").with_code(a.bytes()).with_vars(o.main_vars).with_handles(48).with_stack(o.main_stack, 16));
        EXPECT_EQ(run(1), 0);
        EXPECT_TRUE(step(2));
        code = m().map(64, "test statement");
    }
    // Runs a save or load opcode with its flags as the main entity would.
    void op(void (*fn)(Kernel&), std::int32_t flags, const char* file, std::uint32_t mode) {
        ASSERT_TRUE(test::run_save_op(k(), code, fn, flags, file, mode));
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

// An allocated array comes back at its old handle, its data as far into
// its block as before (arrays are 2,048-aligned inside theirs).
TEST(SaveLoad, AnAllocatedArrayComesBackAtItsHandleAndAlignment) {
    SaveGame g;
    Kernel& k = g.k();
    Memory& m = g.m();
    const Alloc a = mem_alloc(k, 64 + 2048, Handle::T_DATA | Handle::ZERO_FILL);
    ASSERT_NE(a.record, 0u);
    const Addr data = (a.block + 2047) & ~Addr{2047};
    m.set(a.record, Handle::obj, static_cast<std::int32_t>(data - a.record));
    for (std::uint32_t i = 0; i < 64; ++i) m.put8(data + i, static_cast<std::uint8_t>(i * 7));
    const std::uint32_t handle = a.record - k.arena.table, into = data - a.block;
    const std::uint32_t size = m.get(a.record, Handle::size);
    g.save(0x6F);
    // The array goes and other blocks take its place and records.
    mem_free(k, a.record);
    for (int i = 0; i < 3; ++i) mem_alloc(k, 100 + 16 * static_cast<std::uint32_t>(i), Handle::T_DATA);
    g.load(0x6F);
    EXPECT_TRUE(g.t.host.errors_.empty());
    const Addr rec = k.arena.table + handle;
    ASSERT_EQ(m.get(rec, Handle::type), Handle::T_DATA);
    EXPECT_NE(m.get(rec, Handle::pool), Handle::POOL_FREE);
    const Addr back = mem_object(k, rec);
    EXPECT_EQ(back - mem_block(k, rec), into);
    for (std::uint32_t i = 0; i < 64; ++i) ASSERT_EQ(m.u8(back + i), static_cast<std::uint8_t>(i * 7)) << i;
    EXPECT_EQ(m.get(rec, Handle::size), size) << "the block keeps its size";
    EXPECT_TRUE(test::check_arena(k).empty());
    // Round trips take no more room than the first.
    const std::uint32_t room = mem_free_space(k);
    for (int i = 0; i < 3; ++i) {
        g.save(0x6F);
        g.load(0x6F);
    }
    EXPECT_EQ(mem_free_space(k), room);
    EXPECT_EQ(m.get(rec, Handle::size), size);
    ASSERT_TRUE(g.step(2));
}

// An array of `count` objects at `off` in the entity's variables, alone on
// its object-array list.
Addr object_array(Memory& m, Addr ctx, std::uint16_t off, std::uint8_t count) {
    const Addr arr = ctx + off;
    const Addr head = ctx + Entity::kArrHead, tail = ctx + Entity::kArrTail;
    m.set(head, Obj::list_next, arr);
    m.set(arr, Obj::list_prev, head);
    m.set(arr, Obj::list_next, tail);
    m.set(tail, Obj::list_prev, arr);
    m.set(arr, Obj::count, count);
    return arr;
}

// Saves `a` and loads the file into a game whose main has a larger stack
// and more code, so that every block lies elsewhere.
std::unique_ptr<SaveGame> load_elsewhere(SaveGame& a) {
    a.save(0x6F);
    EXPECT_TRUE(a.t.host.errors_.empty());
    auto b = std::make_unique<SaveGame>(SaveGame::Options{.main_stack = 256, .main_padding = 100});
    b->dir.write("s.sav", a.dir.read("s.sav"));
    b->load(0x6F);
    EXPECT_TRUE(b->t.host.errors_.empty());
    return b;
}

// Saved in one game and loaded in another whose main lies elsewhere: each
// pointer moves by the distance of what it points into.
TEST(SaveLoad, PointersMoveWithWhatTheyPointInto) {
    constexpr std::uint16_t kArray = 0x200, kPixels = 0x2D0;  // past the kid's longs
    SaveGame a;
    Memory& m = a.m();
    const Addr ctx = a.kid(), prog = m.get(ctx, Entity::program);
    // Two objects in one array on the kid's list: a bitmap object showing
    // the kid's own variable, and a shape whose item lies in the kid's
    // program, parented to the first.
    const Addr arr = object_array(m, ctx, kArray, 2), second = arr + Obj::kSize;
    m.set(arr, Obj::kind, Obj::K_IMAGE_PTR);
    m.set(arr, Obj::item, ctx + kPixels);
    m.set(second, Obj::kind, Obj::K_SHAPE);
    m.set(second, Obj::item, prog + 0x40);
    m.set(second, Obj::parent, arr);
    // A return address into the kid's program on its stack.
    const std::int16_t sp = static_cast<std::int16_t>(m.get(ctx, Entity::stack_pos) - 4);
    m.set(ctx, Entity::stack_pos, sp);
    m.put32(ctx + static_cast<Addr>(sp), prog + 0x48);
    const std::unique_ptr<SaveGame> moved = load_elsewhere(a);
    SaveGame& b = *moved;
    Memory& n = b.m();
    const Addr ctx2 = b.kid();
    ASSERT_NE(ctx2, 0u);
    const Addr prog2 = n.get(ctx2, Entity::program);
    ASSERT_NE(ctx2, ctx) << "the kid lies elsewhere";
    ASSERT_NE(prog2, prog) << "and its program too";
    const Addr arr2 = ctx2 + kArray, second2 = arr2 + Obj::kSize;
    EXPECT_EQ(n.get(ctx2 + Entity::kArrHead, Obj::list_next), arr2);
    EXPECT_EQ(n.get(ctx2 + Entity::kArrHead, Obj::list_prev), ctx2 + Entity::kArrHead);
    EXPECT_EQ(n.get(arr2, Obj::list_next), ctx2 + Entity::kArrTail);
    EXPECT_EQ(n.get(arr2, Obj::item), ctx2 + kPixels) << "a bitmap follows its entity";
    EXPECT_EQ(n.get(second2, Obj::item), prog2 + 0x40) << "an item follows its program";
    EXPECT_EQ(n.get(second2, Obj::parent), arr2);
    EXPECT_EQ(n.u32(ctx2 + static_cast<Addr>(n.get(ctx2, Entity::stack_pos))), prog2 + 0x48);
    EXPECT_EQ(n.get(ctx2, Entity::pc) - prog2, m.get(ctx, Entity::pc) - prog);
    ASSERT_TRUE(b.step(2));
}

// A pivot without an item keeps the kernel's zero key as its current key:
// that key does not move with the program, while a key inside the program
// does.
TEST(SaveLoad, ACurrentKeyInTheProgramMovesAndTheZeroKeyStays) {
    constexpr std::uint16_t kArray = 0x200;
    SaveGame a;
    Memory& m = a.m();
    const Addr ctx = a.kid(), prog = m.get(ctx, Entity::program);
    const Addr zero = a.k().statics.zero_key + FormItem::kPose;
    const Addr arr = object_array(m, ctx, kArray, 2), second = arr + Obj::kSize;
    m.set(arr, Obj::kind, Obj::K_EMPTY);
    m.set(arr, Obj::key_pose, zero);
    m.set(second, Obj::kind, Obj::K_SHAPE);
    m.set(second, Obj::key_pose, prog + 0x44);
    const std::unique_ptr<SaveGame> moved = load_elsewhere(a);
    SaveGame& b = *moved;
    Memory& n = b.m();
    const Addr ctx2 = b.kid();
    ASSERT_NE(ctx2, 0u);
    const Addr prog2 = n.get(ctx2, Entity::program);
    ASSERT_NE(prog2, prog) << "the program lies elsewhere";
    ASSERT_EQ(b.k().statics.zero_key + FormItem::kPose, zero) << "the zero key does not";
    EXPECT_EQ(n.get(ctx2 + kArray, Obj::key_pose), zero);
    EXPECT_EQ(n.get(ctx2 + kArray + Obj::kSize, Obj::key_pose), prog2 + 0x44);
}

std::uint32_t get32(const Bytes& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A load run by an entity other than main frees that entity: its turn
// ends there, and what it would do next never runs.
TEST(SaveLoad, AnEntityThatLoadsEndsItsTurnThere) {
    SaveGame g;
    g.save(0x6F);
    Asm loader;
    loader.op("file_op_open").z("s.sav").w(0);
    loader.op("save_op_load", {ex::num(0x6F)});
    loader.let(dst::global_long(G), ex::num(9));
    loader.label("t").yield().op("vm_op_jump_rel8").rel8("t");
    g.add("loader", loader);
    g.k().load_mode = 0;
    const Addr prog = res_get(g.k(), "loader");
    ASSERT_NE(prog, 0u);
    ASSERT_NE(ent_create(g.k(), prog, g.k().main_ctx), 0u);
    ASSERT_TRUE(g.step(1));
    EXPECT_TRUE(g.t.host.errors_.empty());
    EXPECT_EQ(g.glong(G), 0) << "the loader's turn ended at the load";
    EXPECT_NE(g.kid(), 0u);
    EXPECT_FALSE(res_find_program(g.k(), "loader").block) << "nothing of the loader is left";
    ASSERT_TRUE(g.step(3));
}

// The arena, its handle table and the kernel's lists, as bytes. The free
// gap between the pools holds nothing (the load reads the file through it).
Bytes snapshot(Kernel& k) {
    const ArenaState& a = k.arena;
    Bytes b(a.bottom - k.core.arena_start), top(k.core.arena_end - a.top);
    k.mem.read(k.core.arena_start, b);
    k.mem.read(a.top, top);
    b.insert(b.end(), top.begin(), top.end());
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
    // The kid's record in ENTI, after main's: its fields made wrong one by one.
    const auto find = [&](const char* tag) {
        const auto it = std::search(good.begin(), good.end(), tag, tag + 4);
        return static_cast<std::size_t>(it - good.begin());
    };
    const std::size_t enti = find("ENTI"), main_rec = enti + 8;
    const std::size_t kid_rec = main_rec + 16 + get32(good, main_rec + 8);
    const std::size_t kid = kid_rec + 16 + 64 + 16 + 64;  // its context: past stack, queue and header
    const auto at16 = [&](std::size_t off, std::uint16_t v) {
        Bytes b = good;
        std::memcpy(b.data() + off, &v, 2);
        return b;
    };
    const std::uint32_t kid_pc = get32(good, kid - 8);
    const std::uint16_t main_handle = g.k().main_handle;
    const std::vector<Case> fields = {
        {"a kid of another size", at32(kid_rec + 8, get32(good, kid_rec + 8) + 4)},
        {"main of another size", at32(main_rec + 8, get32(good, main_rec + 8) - 4)},
        {"an object size other than 0x60", at16(kid - 4, 0x50)},
        {"a stack position past the base", at16(kid - 60, static_cast<std::uint16_t>(-60))},
        {"a stack position between entries", at16(kid - 60, static_cast<std::uint16_t>(-82))},
        {"a stack of another size", at16(kid - 56, static_cast<std::uint16_t>(-200))},
        {"a queue position in the header", at16(kid - 62, static_cast<std::uint16_t>(-40))},
        {"a program counter before its program", at32(kid - 8, kid_pc - 0x1000)},
        {"a program counter past it", at32(kid - 8, kid_pc + 0x10000)},
        {"a checkpoint outside it", at32(kid - 48, 4)},
        {"main's handle for the kid", at16(kid + 40, main_handle)},
        {"a handle that is no record", at16(kid + 40, static_cast<std::uint16_t>(main_handle + 7))},
        {"a handle past the table", at16(kid + 40, 0xFFE0)},
        {"a sentinel's handle", at16(kid + 40, 32)},
        {"a display list past main's variables", at16(syst + 8 + 16, 0xFFF0)},
        {"a scene chain below main", at32(syst + 8 + 12, g.k().main_ctx - 0x100)},
        {"a font's glyphs in the old game", at32(syst + 8 + 32 + 12, 0x1234)},
        {"a screen past main's variables", at32(find("VIDE") + 8 + 8, 0xFFF0)},
        {"an end record cut off", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(find("PALE")) - 4)},
    };
    cases.insert(cases.end(), fields.begin(), fields.end());
    // Cut everywhere in the first bytes and at every record edge after them.
    for (std::size_t n = 0; n < good.size(); n += (n < 40 ? 1 : 97))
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

// What the program's screen record was handed, in order.
struct Handed {
    std::vector<ViewportArgs> viewport;
    std::vector<std::array<std::int32_t, 5>> colour_scale;  // ignored, r, g, b, screen
    std::vector<FogPaletteArgs> fog;
};
Handed* g_handed = nullptr;

// The screens' settings reach the renderer again through the program's
// screen record: the fog palette of the colour tables, the projection's
// viewport, the screen's colour scale, and last the palette's own.
TEST(SaveLoad, TheLoadHandsTheScreensSettingsToTheProgramsRecord) {
    SaveGame g(SaveGame::Options{.setup = test::save_screen_setup, .main_vars = test::kSaveScreenVars});
    Kernel& k = g.k();
    const Addr s1 = k.main_ctx + test::kSaveScreen;
    ASSERT_NE(scr_tables_record(k, s1), 0u) << "the screen has its colour tables";
    g.save(0x7F);
    ASSERT_TRUE(g.t.host.errors_.empty());

    Handed handed;
    g_handed = &handed;
    test::VariantCopy rec(*k.variant);
    rec.screen.viewport = [](Kernel&, const ViewportArgs& a) { g_handed->viewport.push_back(a); };
    rec.screen.colour_scale = [](Kernel&, std::int32_t a, std::int32_t r, std::int32_t gr, std::int32_t b, Addr sc) {
        g_handed->colour_scale.push_back({a, r, gr, b, static_cast<std::int32_t>(sc)});
    };
    rec.screen.fog_palette = [](Kernel&, const FogPaletteArgs& a) { g_handed->fog.push_back(a); };
    k.variant = &rec.variant;
    // What the load must put back.
    k.scr->projection_screen = k.scr->fog_screen = k.scr->colour_scale_screen = 0;
    g.m().set(s1, Screen::palette_slot, Addr{0});
    k.pal->colour_scale = {0, 0, 0};

    g.load(0x7F);
    g_handed = nullptr;
    EXPECT_TRUE(g.t.host.errors_.empty());
    ASSERT_EQ(handed.fog.size(), 1u);
    const FogPaletteArgs& f = handed.fog[0];
    EXPECT_EQ((std::array<std::int32_t, 4>{f.shade, f.red, f.green, f.blue}), (std::array<std::int32_t, 4>{5, 300, 20, 30}));
    EXPECT_EQ(f.rgb, k.statics.view_palette + 12);
    ASSERT_EQ(handed.viewport.size(), 1u);
    const ViewportArgs& v = handed.viewport[0];
    EXPECT_EQ((std::array<std::int32_t, 10>{v.proj_x, v.proj_y, v.near, v.far, v.x, v.y, v.width, v.height,
                                            v.centre_x, v.centre_y}),
              (std::array<std::int32_t, 10>{256, 240, 10, 4000, 16, 8, 320, 200, 300, 200}));
    EXPECT_EQ(handed.colour_scale, (std::vector<std::array<std::int32_t, 5>>{
                                       {0, 2, 3, 4, static_cast<std::int32_t>(s1)}, {0, 40, 50, 60, 0}}));
    EXPECT_EQ(k.scr->projection_screen, s1);
    EXPECT_EQ(k.scr->fog_screen, s1);
    EXPECT_EQ(k.scr->colour_scale_screen, s1);
    EXPECT_EQ(g.m().get(s1, Screen::palette_slot), k.statics.view_palette_slot);
    EXPECT_EQ(k.pal->colour_scale, (std::array<std::uint16_t, 3>{40, 50, 60}));
    k.variant = &test::test_variant();
    ASSERT_TRUE(g.step(2));
}

// What names the old game's memory or voices is forgotten: the room walks'
// hints, the probe's links, the polygons waiting in the depth buckets, and
// a sound object's voice (a voice proves its owner by a serial the load
// does not bring back).
TEST(SaveLoad, TheLoadForgetsWhatNamesTheOldGame) {
    SaveGame g;
    Kernel& k = g.k();
    Memory& m = g.m();
    const Addr sound = object_array(m, g.kid(), 0x200, 1);
    m.set(sound, Obj::kind, Obj::K_SOUND);
    m.set(sound, SoundObj::voice, std::uint8_t{5});
    g.save(0x7F);
    FrameState& f = *k.frame3d;
    f.room_models = 3;
    f.rooms.visited_count = 7;
    f.rooms.closed_count = 2;
    f.rooms.camera_room = 0x05000040;
    m.set(k.statics.probe, Obj::parent, g.kid() + Entity::kOwnObj);
    m.set(k.statics.probe, Obj::room_state, 0x05000040u);
    FaceState& st = *k.g3;
    st.groups[0] = 1;
    st.buckets[3] = g.kid();
    st.pool = g.kid();
    g.load(0x7F);
    EXPECT_TRUE(g.t.host.errors_.empty());
    EXPECT_EQ((std::array<std::uint32_t, 4>{f.room_models, f.rooms.visited_count, f.rooms.closed_count, f.rooms.camera_room}),
              (std::array<std::uint32_t, 4>{}));
    EXPECT_EQ(m.get(k.statics.probe, Obj::parent), 0u);
    EXPECT_EQ(m.get(k.statics.probe, Obj::room_state), 0u);
    EXPECT_EQ(st.groups[0], 0u);
    EXPECT_EQ(st.buckets[3], 0u);
    EXPECT_EQ(st.pool, 0u);
    ASSERT_NE(g.kid(), 0u);
    EXPECT_EQ(m.get(g.kid() + 0x200, Obj::kind), Obj::K_SOUND);
    EXPECT_EQ(m.get(g.kid() + 0x200, SoundObj::voice), 0u);
    ASSERT_TRUE(g.step(2));
}

std::int32_t no_smacker(Kernel&) { return -1; }

// A movie streaming from its file when the game loads is closed first: its
// ring's block goes with the cut, its file is closed, and nothing of it is
// in the save.
TEST(SaveLoad, AMovieRunningAtTheLoadIsClosedAndItsRingGoes) {
    constexpr std::uint16_t kFrame = 0x10C;
    test::FliWriter w(16, 8);
    for (int i = 0; i < 6; ++i) w.frame({test::fli_copy(test::FliImage(16, 8, static_cast<std::uint8_t>(i)))});
    test::VariantCopy movies(test::test_variant());
    movies.movie = fli_twins_16(no_smacker);
    SaveGame g(SaveGame::Options{
        .setup = [](Asm& a) {
            a.op("fli_op_start_file", {ex::num(0), ex::str("m.flc"), ex::num(70), ex::num(1), dst::global_int(kFrame)});
        },
        .before = [&](SaveGame& s) {
            s.dir.write("m.flc", w.bytes());
            s.k().variant = &movies.variant;
            s.t.host.display_pixels_ = s.m().map(1920 * 480, "display");
        }});
    Kernel& k = g.k();
    const auto film = [&](auto f) { return g.m().get(k.statics.film, f); };
    ASSERT_NE(film(Film::block), 0u) << "the movie runs";
    ASSERT_NE(film(Film::flhandle), 0);
    g.save(0x7F);
    const Bytes file = g.dir.read("s.sav");
    EXPECT_EQ(std::search(file.begin(), file.end(), "FILM", "FILM" + 4), file.end());
    const std::int16_t movie_file = film(Film::flhandle);
    g.load(0x7F);
    EXPECT_TRUE(g.t.host.errors_.empty());
    EXPECT_EQ(film(Film::block), 0u);
    EXPECT_EQ(film(Film::flhandle), 0);
    EXPECT_EQ(file_read(k, movie_file, g.code, 1), -1) << "the movie's file is closed";
    g.t.host.errors_.clear();
    bool ring = false;
    mem_for_each(k, Handle::RES_HEAD, [&](Addr r) { ring |= g.m().get(r, Handle::type) == Handle::T_WORK; });
    EXPECT_FALSE(ring) << "no block of the movie is left";
    EXPECT_TRUE(test::check_arena(k).empty());
    ASSERT_TRUE(g.step(3));
}

}  // namespace
}  // namespace orvane
