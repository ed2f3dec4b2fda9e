// The frame loop and the entities' lifecycle, played through real byte code.
#include <gtest/gtest.h>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/obj.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/vm.h"
#include "tests/support/arena_check.h"
#include "tests/support/game.h"

namespace orvane {
namespace {

using namespace test;

constexpr std::uint16_t SEQ = 0x100;  // a global counter every entity bumps
constexpr std::uint16_t H = 0x200;    // globals where main keeps handles

// Stores the global counter into global `slot`, then bumps the counter.
Asm& stamp(Asm& a, std::uint16_t slot) {
    return a.let(dst::global_int(slot), ex::global_int(SEQ)).let(dst::global_int(SEQ), ex::bin(ex::global_int(SEQ), ex::ADD, ex::num(1)));
}

Asm live(std::initializer_list<std::pair<const char*, std::uint16_t>> kids, Asm a = Asm()) {
    for (auto [name, slot] : kids) a.op("ent_op_live").e(ex::str(name)).v(dst::global_long(slot));
    return a;
}

// An entity that stamps its slot every turn, forever.
Asm stamper(std::uint16_t slot) {
    Asm a;
    a.label("top");
    stamp(a, slot).yield().op("vm_op_jump_rel8").rel8("top");
    return a;
}

// Handles are raw values, so scripts keep them in long variables.
Addr ctx_of(Game& g, std::uint16_t handle_slot) {
    const Addr rec = ent_handle_record(g.k(), static_cast<std::uint32_t>(g.glong(handle_slot)));
    return rec ? mem_object(g.k(), rec) : 0;
}

TEST(FrameLoop, WalkRunsEntitiesInCreationOrderAndNewOnesInTheSameFrame) {
    Game g;
    for (int i = 0; i < 3; ++i) g.add(std::string("kid") + char('a' + i), stamper(0x110 + 2 * i));
    // main loads the three programs, starts them, then stamps 0x120 forever.
    Asm main;
    for (const char* n : {"kida", "kidb", "kidc"}) main.op("res_op_load").e(ex::str(n));
    main = live({{"kida", H}, {"kidb", H + 4}, {"kidc", H + 8}}, main);
    main.label("top");
    stamp(main, 0x120).yield().op("vm_op_jump_rel8").rel8("top");
    g.add("main", main);

    EXPECT_EQ(g.run(1), 0);
    // Frame 1: main ran first, then its new entities in creation order.
    EXPECT_EQ(g.gint(0x120), 0);
    EXPECT_EQ(g.gint(0x110), 1);
    EXPECT_EQ(g.gint(0x112), 2);
    EXPECT_EQ(g.gint(0x114), 3);
    EXPECT_EQ(g.gint(SEQ), 4);

    // Frozen and halted entities are skipped.
    const Addr b = ctx_of(g, H + 4), c = ctx_of(g, H + 8);
    g.m().set(b, Entity::state, Entity::FREEZE);
    g.m().set(c, Entity::state, Entity::HALT);
    ASSERT_TRUE(g.step());
    EXPECT_EQ(g.gint(0x120), 4);
    EXPECT_EQ(g.gint(0x110), 5);
    EXPECT_EQ(g.gint(0x112), 2);
    EXPECT_EQ(g.gint(0x114), 3);
    EXPECT_EQ(g.k().frame_count, 2u);
}

TEST(FrameLoop, NewEntitiesInheritPlacementButNotFlagsOrHandlers) {
    Game g;
    g.add("kid", Asm().yield());
    Asm main;
    main.op("res_op_load").e(ex::str("kid"));
    main = live({{"kid", H}}, main);
    main.yield();
    g.add(ProgramImage("main").with_code(main.bytes()).with_vars(0x300).with_before({0x42}));
    // Place the main entity before its first turn through a load hook.
    g.k().load_main = nullptr;
    ASSERT_EQ(g.run(0), 0);  // start-up and "main" only
    Memory& m = g.m();
    const Addr mc = g.k().main_ctx;
    m.set(mc + Entity::kOwnObj, Obj::x, 640);
    m.set(mc + Entity::kOwnObj, Obj::z, -64);
    m.set(mc + Entity::kOwnObj, Obj::ay, std::int16_t{0x4000});
    m.put16(mc + Entity::kSpeed, 7);
    m.set(mc + Entity::kOwnObj, Obj::draw_flags, std::uint8_t{0x21});
    m.set(mc, Entity::screen, std::uint16_t{0x400});
    m.set(mc, Entity::scene, std::uint16_t{0x500});
    m.set(mc, Entity::font, std::uint8_t{3});
    m.set(mc, Entity::flags, static_cast<std::uint8_t>(Entity::F_ACCEPTS | Entity::F_BEFORE | Entity::F_MESSAGE));
    m.set(mc, Entity::period, std::uint16_t{9});
    ASSERT_TRUE(g.step());
    const Addr kc = ctx_of(g, H);
    ASSERT_NE(kc, 0u);
    EXPECT_EQ(m.get(kc + Entity::kOwnObj, Obj::x), 640);
    EXPECT_EQ(m.get(kc + Entity::kOwnObj, Obj::z), -64);
    EXPECT_EQ(m.get(kc + Entity::kOwnObj, Obj::ay), 0x4000);
    EXPECT_EQ(m.s16(kc + Entity::kSpeed), 7);
    EXPECT_EQ(m.get(kc + Entity::kOwnObj, Obj::draw_flags), 0x21);
    EXPECT_EQ(m.get(kc, Entity::screen), 0x400);
    EXPECT_EQ(m.get(kc, Entity::scene), 0x500);
    EXPECT_EQ(m.get(kc, Entity::font), 3);
    EXPECT_EQ(m.get(kc, Entity::creator), g.k().main_handle);
    EXPECT_EQ(m.get(kc, Entity::flags), Entity::F_ACCEPTS);
    EXPECT_EQ(m.get(kc, Entity::period), 0);
    EXPECT_EQ(m.get(kc, Entity::next_run), g.k().tick_clock.load());  // period 0: due every frame
    // The kid's own name and handle.
    EXPECT_EQ(m.u32(kc + Entity::kOwnName), 0x0064696Bu);  // "kid"
    EXPECT_EQ(m.get(kc + Entity::kOwnObj, Obj::owner), g.glong(H));
    EXPECT_EQ(m.get(kc, Entity::group), g.glong(H));
}

TEST(FrameLoop, LiveWithoutLoadReportsAndStoresZero) {
    Game g;
    Asm main;
    main.let(dst::global_long(H), ex::num(77));
    main = live({{"ghost", H}}, main);
    main.yield();
    g.add("main", main);
    g.run(1);
    EXPECT_EQ(g.glong(H), 0);
    ASSERT_FALSE(g.t.host.errors_.empty());
    EXPECT_EQ(g.t.host.errors_.back(), KernelError::LiveWithoutLoad);
    EXPECT_EQ(g.t.host.log_.back(), "Error 21:Live without load : ghost");
}

// The part of a turn in which an entity freezes itself (through the handle
// that main keeps in H): none, the message, before or after handler, or the
// main code.
enum class Freeze { None, Message, Before, After, Main };

// An entity whose message, before and after handlers and main code each
// stamp a slot of their own.
ProgramImage handlers(const std::string& name, std::uint16_t base, Freeze freeze = Freeze::None) {
    Asm msg, before, after, code;
    const auto freezes = [&](Asm& a, Freeze in) -> Asm& {
        return freeze == in ? a.op("ent_op_freeze").e(ex::global_long(H)) : a;
    };
    stamp(freezes(msg, Freeze::Message), base).yield();
    stamp(freezes(before, Freeze::Before), base + 2).yield();
    stamp(freezes(after, Freeze::After), base + 4).yield();
    code.label("top");
    stamp(freezes(code, Freeze::Main), base + 6).yield().op("vm_op_jump_rel8").rel8("top");
    return ProgramImage(name).with_code(code.bytes()).with_message(msg.bytes()).with_before(before.bytes()).with_after(after.bytes());
}

struct HandlerGame : Game {
    // main starts "ent" and "late" (a stamper after it), then yields forever.
    explicit HandlerGame(Freeze freeze = Freeze::None) {
        add(handlers("ent", 0x140, freeze));
        add("late", stamper(0x150));
        Asm main;
        main.op("res_op_load").e(ex::str("ent")).op("res_op_load").e(ex::str("late"));
        main = live({{"ent", H}, {"late", H + 4}}, main);
        main.label("top").yield().op("vm_op_jump_rel8").rel8("top");
        add("main", main);
        run(1);
        ent = ctx_of(*this, H);
        // All handlers on, a message pending: nothing in the kernel clears it
        // but the queue, so the message handler runs every turn.
        m().set(ent, Entity::flags,
                static_cast<std::uint8_t>(Entity::F_ACCEPTS | Entity::F_MESSAGE | Entity::F_BEFORE | Entity::F_AFTER));
        m().set(ent, Entity::state, Entity::MSG_PENDING);
        m().put16(k().main_ctx + SEQ, 1000);
    }
    std::int16_t msg() { return gint(0x140); }
    std::int16_t before() { return gint(0x142); }
    std::int16_t after() { return gint(0x144); }
    std::int16_t code() { return gint(0x146); }
    std::int16_t late() { return gint(0x150); }
    Addr ent = 0;
};

TEST(FrameLoop, MessagePassModes) {
    struct Case {
        std::uint8_t mode;
        bool runs, before_late;
    } cases[] = {{0, true, true}, {1, true, false}, {0xFF, true, false}, {2, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        HandlerGame g;
        g.m().put16(g.k().main_ctx + 0x140, 0x7777);
        g.k().msg_pass_mode = c.mode;
        ASSERT_TRUE(g.step());
        if (!c.runs) {
            EXPECT_EQ(g.msg(), 0x7777);
            continue;
        }
        EXPECT_EQ(g.msg() < g.late(), c.before_late);
        if (c.before_late) {
            // In the turn: message, before, main, after, in that order.
            EXPECT_LT(g.msg(), g.before());
            EXPECT_LT(g.before(), g.code());
            EXPECT_LT(g.code(), g.after());
        }
    }
}

TEST(FrameLoop, AnEntityThatFreezesItselfFinishesItsTurn) {
    struct Case {
        const char* what;
        Freeze in;
    } cases[] = {{"in the message handler", Freeze::Message},
                 {"in the before handler", Freeze::Before},
                 {"in the main code", Freeze::Main}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandlerGame g(c.in);
        const std::int16_t msg = g.msg(), before = g.before(), code = g.code(), after = g.after();
        ASSERT_TRUE(g.step());
        EXPECT_TRUE(g.m().get(g.ent, Entity::state) & Entity::FREEZE);
        EXPECT_NE(g.msg(), msg);
        EXPECT_NE(g.before(), before);
        EXPECT_NE(g.code(), code);
        EXPECT_NE(g.after(), after);
        // From the next frame on the scheduler passes it by.
        const std::int16_t seq = g.gint(SEQ), late = g.late();
        ASSERT_TRUE(g.step());
        EXPECT_EQ(g.gint(SEQ), seq + 1);  // only "late" stamped
        EXPECT_NE(g.late(), late);
    }
}

TEST(FrameLoop, PeriodsFollowTheClockAndTheAfterHandlerFollowsTheMainCode) {
    HandlerGame g;
    g.m().set(g.ent, Entity::state, std::uint8_t{0});
    g.m().set(g.ent, Entity::period, std::uint16_t{3});
    g.m().set(g.ent, Entity::next_run, std::int32_t{0});
    int mains = 0, afters = 0, befores = 0;
    std::int16_t last_code = g.code(), last_after = g.after(), last_before = g.before();
    std::vector<int> ran;
    for (int frame = 0; frame < 9; ++frame) {
        ASSERT_TRUE(g.step());
        vm_timer_tick(g.k());  // one tick per frame
        if (g.code() != last_code) {
            ++mains;
            ran.push_back(frame);
        }
        if (g.after() != last_after) ++afters;
        if (g.before() != last_before) ++befores;
        last_code = g.code();
        last_after = g.after();
        last_before = g.before();
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 3, 6}));
    EXPECT_EQ(afters, mains);
    EXPECT_EQ(befores, 9);  // the before handler runs every turn
    // A next-run tick far ahead keeps the main code from running.
    g.m().set(g.ent, Entity::next_run, g.k().tick_clock.load() + 1000);
    last_code = g.code();
    ASSERT_TRUE(g.step(3));
    EXPECT_EQ(g.code(), last_code);
}

TEST(FrameLoop, SleepLeavesOnlyTheMessageHandlerAndNoMarking) {
    HandlerGame g;
    Memory& m = g.m();
    m.set(g.ent, Entity::state, static_cast<std::uint8_t>(Entity::MSG_PENDING | Entity::SLEEP));
    // One object array of one record on the entity's list, inside its variables.
    const Addr arr = g.ent + 0x80;
    const Addr head = g.ent + Entity::kArrHead, tail = g.ent + Entity::kArrTail;
    m.set(arr, Obj::count, std::uint8_t{1});
    m.set(arr, Obj::list_prev, head);
    m.set(arr, Obj::list_next, tail);
    m.set(head, Obj::list_next, arr);
    m.set(tail, Obj::list_prev, arr);
    m.set(g.ent + Entity::kOwnObj, Entity::mark_all, std::uint8_t{1});
    m.set(g.ent + Entity::kOwnObj, Obj::transform_slot, std::uint16_t{0x0107});
    const std::int16_t code = g.code(), before = g.before();
    ASSERT_TRUE(g.step());
    EXPECT_GT(g.msg(), 0);
    EXPECT_EQ(g.code(), code);
    EXPECT_EQ(g.before(), before);
    EXPECT_EQ(m.get(arr, Obj::state), 0);
    EXPECT_EQ(m.get(g.ent + Entity::kOwnObj, Entity::mark_all), 1);
    // Awake, the turn ends with the marking.
    m.set(g.ent, Entity::state, std::uint8_t{0});
    ASSERT_TRUE(g.step());
    EXPECT_EQ(m.get(arr, Obj::state), 1);
    EXPECT_EQ(m.get(g.ent + Entity::kOwnObj, Entity::mark_all), 0);
    EXPECT_EQ(m.get(g.ent + Entity::kOwnObj, Obj::transform_slot), 0x0104);
}

TEST(FrameLoop, DeathInTheMessageHandlerEndsTheTurn) {
    Game g;
    g.add(ProgramImage("ent")
              .with_code(stamper(0x146).bytes())
              .with_message(Asm().op("ent_op_die").bytes())
              .with_before(stamp(*std::make_unique<Asm>(), 0x142).yield().bytes()));
    g.add("late", stamper(0x150));
    Asm main;
    main.op("res_op_load").e(ex::str("ent")).op("res_op_load").e(ex::str("late"));
    main = live({{"ent", H}, {"late", H + 4}}, main);
    main.label("top").yield().op("vm_op_jump_rel8").rel8("top");
    g.add("main", main);
    g.run(1);
    const Addr ent = ctx_of(g, H);
    const auto h = static_cast<std::uint32_t>(g.glong(H));
    g.m().set(ent, Entity::flags, static_cast<std::uint8_t>(Entity::F_MESSAGE | Entity::F_BEFORE));
    g.m().set(ent, Entity::state, Entity::MSG_PENDING);
    const std::int16_t before = g.gint(0x142), code = g.gint(0x146), late = g.gint(0x150);
    ASSERT_TRUE(g.step());
    EXPECT_EQ(ent_handle_record(g.k(), h), 0u);
    EXPECT_EQ(g.gint(0x142), before);
    EXPECT_EQ(g.gint(0x146), code);
    EXPECT_NE(g.gint(0x150), late);  // the walk went on with the next entity
    EXPECT_EQ(check_arena(g.k()), "");
}

TEST(FrameLoop, MainEntityDeathLeavesTheKernel) {
    struct Case {
        const char* what;
        Asm code;
    } cases[] = {
        {"its own death", Asm().op("ent_op_die")},
        {"unloading main", Asm().op("res_op_unload").e(ex::str("main")).e(ex::num(0)).yield()},
        {"unloading main for a reload", Asm().op("res_op_unload").e(ex::str("main")).e(ex::num(2)).yield()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game g;
        g.add("main", c.code);
        EXPECT_EQ(g.run(50), 0);
        EXPECT_EQ(g.k().frame_count, 0u);
        EXPECT_FALSE(g.k().faulted);
    }
}

TEST(FrameLoop, LoadingMainFromAScriptRestartsTheGame) {
    // main counts its starts in G, starts a kid, and in its second turn
    // loads "MAIN" (the file main.io, whose header names "main"): the kernel
    // is reset there, the turn ends, and the new main starts afresh.
    constexpr std::uint16_t G = 0x180;
    Game g;
    g.add("kid", stamper(0x170));
    Asm main;
    main.op("vm_op_add").e(ex::num(1)).v(dst::global_int(G)).op("res_op_load").e(ex::str("kid"));
    main = live({{"kid", H}}, main);
    main.yield().op("res_op_load").e(ex::str("MAIN")).let(dst::global_int(G + 2), ex::num(5));
    main.label("top").yield().op("vm_op_jump_rel8").rel8("top");
    g.add("main", main);
    g.run(1);
    EXPECT_EQ(g.gint(G), 1);
    ASSERT_NE(ctx_of(g, H), 0u);
    ASSERT_TRUE(g.step());
    EXPECT_FALSE(g.k().faulted);
    ASSERT_NE(g.k().main_ctx, 0u);
    EXPECT_EQ(g.gint(G), 0);      // fresh globals
    EXPECT_EQ(g.gint(G + 2), 0);  // nothing after the load ran
    EXPECT_EQ(res_find(g.k(), "kid").record, 0u);
    EXPECT_EQ(g.t.host.errors_, std::vector<KernelError>{KernelError::BadLoadName});  // "MAIN" is not "main"
    EXPECT_EQ(check_arena(g.k()), "");
    ASSERT_TRUE(g.step());
    EXPECT_EQ(g.gint(G), 1);  // the new main's first turn
    EXPECT_NE(ctx_of(g, H), 0u);
    EXPECT_FALSE(g.k().faulted);
}

TEST(FrameLoop, KillingTheMainEntityByHandleLeavesTheKernel) {
    Game g;
    Asm main;
    main.label("top").yield().op("ent_op_kill_no_erase").e(ex::global_long(H)).op("vm_op_jump_rel8").rel8("top");
    g.add("main", main);
    g.run(0);
    g.m().put32(g.k().main_ctx + H, g.k().main_handle);  // main's own handle, raw
    EXPECT_FALSE(g.step(50));
    EXPECT_EQ(g.k().frame_count, 1u);
}

TEST(FrameLoop, KillsDuringTheWalkKeepItCorrect) {
    // a, b, c, d stamp every turn. In frame 2, b kills d (later, not yet run)
    // and a (earlier, moved under it): the walk goes on with c, which has
    // moved down.
    Game g;
    g.add("a", stamper(0x160));
    Asm b;
    stamp(b, 0x162).yield();
    b.op("ent_op_kill").e(ex::global_long(H + 12)).op("ent_op_kill").e(ex::global_long(H));
    b.label("top");
    stamp(b, 0x162).yield().op("vm_op_jump_rel8").rel8("top");
    g.add("b", b);
    g.add("c", stamper(0x164));
    g.add("d", stamper(0x166));
    Asm main;
    for (const char* n : {"a", "b", "c", "d"}) main.op("res_op_load").e(ex::str(n));
    main = live({{"a", H}, {"b", H + 4}, {"c", H + 8}, {"d", H + 12}}, main);
    main.label("top").yield().op("vm_op_jump_rel8").rel8("top");
    g.add("main", main);
    g.run(1);
    const std::int16_t c_before = g.gint(0x164), d_before = g.gint(0x166);
    ASSERT_TRUE(g.step());
    EXPECT_EQ(ctx_of(g, H), 0u);
    EXPECT_EQ(ctx_of(g, H + 12), 0u);
    EXPECT_GT(g.gint(0x164), c_before);
    EXPECT_EQ(g.gint(0x166), d_before);
    EXPECT_EQ(check_arena(g.k()), "");
    ASSERT_TRUE(g.step());  // and the frames go on
}

TEST(FrameLoop, BadHandlesKillNothing) {
    Game g;
    g.add("kid", stamper(0x170));
    constexpr std::uint16_t BAD = 0x240;
    const std::int32_t bad[] = {0, -32, 5, 100, 160, 4 * 32, 9999 * 32, 0x10000 + 8 * 32};
    Asm main;
    main.op("res_op_load").e(ex::str("kid"));
    main = live({{"kid", H}}, main);
    main.label("top");
    for (std::size_t i = 0; i < std::size(bad); ++i)
        main.op("ent_op_kill").e(ex::global_long(static_cast<std::uint16_t>(BAD + 4 * i)))
            .op("ent_op_kill_no_erase").e(ex::global_long(static_cast<std::uint16_t>(BAD + 4 * i)));
    main.yield().op("vm_op_jump_rel8").rel8("top");
    g.add("main", main);
    g.run(1);
    // Raw handles that name no entity: none, negative, not on a record, a
    // sentinel, past the table, a program's record (8 is "kid"'s program).
    for (std::size_t i = 0; i < std::size(bad); ++i) g.m().put32(g.k().main_ctx + BAD + 4 * i, static_cast<std::uint32_t>(bad[i]));
    g.m().put32(g.k().main_ctx + BAD + 4 * 5, 8 * 32);
    ASSERT_TRUE(g.step(2));
    EXPECT_NE(ctx_of(g, H), 0u);
    EXPECT_EQ(g.gint(0x170), 2);
    EXPECT_EQ(check_arena(g.k()), "");
}

}  // namespace
}  // namespace orvane
