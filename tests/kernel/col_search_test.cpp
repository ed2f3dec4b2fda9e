// The result list and the entity searches, through byte code: main starts
// its kids in its first frame, the test lays out their names, classes,
// Scenes and positions, and main's second frame searches.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "kernel/arena.h"
#include "kernel/col_state.h"
#include "kernel/collision.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/message.h"
#include "kernel/obj.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "tests/support/game.h"

namespace orvane {
namespace {

using namespace test;

constexpr std::uint16_t H = 0x100;  // main's globals: the kids' handles, longs
// The gap from H to R holds 192 longs, so the 130 kids of the longest list here, whose handles end
// at 0x307, stay clear of the results. All of it has to lie below kVars.
constexpr std::uint16_t R = 0x400;  // main's globals: the results, longs
constexpr std::uint16_t L = 0x100;  // a kid's local result
constexpr std::uint32_t kVars = 0x800;

// The label comes after whatever code is passed in, so that prefix runs once and the entity then
// only yields and jumps. A kid's searches placed there are therefore made a single time.
Asm forever(Asm a = Asm()) {
    a.label("t").yield().op("vm_op_jump_rel8").rel8("t");
    return a;
}

// main loads the kids' programs and starts `kids` entities (their handles in
// H + 4i), yields, runs `body` in its second frame, then idles. The kids run
// `kid_code` every frame.
struct SearchGame : Game {
    // Builds the program images, then runs one frame, so that when the constructor returns the
    // handles are stored and `body` has not yet run. A test sets names, classes, Scenes and
    // positions in that gap; its next step() runs `body` against them.
    SearchGame(std::vector<std::string> kid_names, const std::function<void(Asm&)>& body,
               const Asm& kid_code = forever()) {
        // The distinct names in order of first use. Kids with the same name share one program
        // image and one load: {"a", "b", "a", "b"} gives two programs and four entities.
        std::vector<std::string> programs;
        for (const std::string& n : kid_names)
            if (std::find(programs.begin(), programs.end(), n) == programs.end()) programs.push_back(n);
        for (const std::string& n : programs)
            add(ProgramImage(n).with_code(kid_code.bytes()).with_vars(0x200).with_stack(64, 64));
        Asm a;
        // The loads come first, before any kid is started from its program.
        for (const std::string& n : programs) a.op("res_op_load").e(ex::str(n));
        // Kid i's handle goes to H + 4i, so index i in a test means the same entity in handle(),
        // ctx() and the expected lists.
        for (std::size_t i = 0; i < kid_names.size(); ++i)
            a.op("ent_op_live").e(ex::str(kid_names[i])).v(dst::global_long(static_cast<std::uint16_t>(H + 4 * i)));
        a.yield();
        body(a);
        // A body without a yield at its end falls through to here, so its code runs once and later
        // frames leave the results as they are.
        a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
        add(ProgramImage("main").with_code(a.bytes()).with_vars(kVars).with_handles(200));
        run(1);
    }
    std::uint32_t handle(int i) { return static_cast<std::uint32_t>(glong(static_cast<std::uint16_t>(H + 4 * i))); }
    // Goes from the handle to its record and from there to the entity's context, where the fields
    // and the locals lie. It needs the handle that main stored in the first frame.
    Addr ctx(int i) { return mem_object(k(), ent_handle_record(k(), handle(i))); }
    std::uint32_t result(int i) { return static_cast<std::uint32_t>(glong(static_cast<std::uint16_t>(R + 4 * i))); }
    // Writes raw units, 64 to the whole unit, straight into the entity's own object. It takes a
    // context rather than an index so that main can be placed too.
    void place(Addr c, std::int32_t x, std::int32_t y = 0, std::int32_t z = 0) {
        m().set(c + Entity::kOwnObj, Obj::x, x);
        m().set(c + Entity::kOwnObj, Obj::y, y);
        m().set(c + Entity::kOwnObj, Obj::z, z);
    }
    void set_class(int i, std::uint16_t c) { m().set(ctx(i), Entity::klass, c); }
    void set_scene(int i, std::uint16_t s) { m().set(ctx(i), Entity::scene, s); }
};

// The destination operand that matches SearchGame::result(i): both use R + 4i.
Dest res(int i) { return dst::global_long(static_cast<std::uint16_t>(R + 4 * i)); }

// The cursor stands between entries. The search returns h1 and leaves it after h1; next returns h2
// and passes it, so the first prev returns h2 again, the second h1, and the third 0 at the start.
// After a rewind to the first entry, next gives h2, h3 and then 0 however often it is asked.
TEST(ColResults, TheCursorWalksTheListBothWaysAndStopsAtItsEnds) {
    SearchGame g({"kid", "kid", "kid"}, [](Asm& a) {
        a.op("col_op_collect_all").op("col_op_find_name").e(ex::str("kid")).v(res(0));
        a.op("col_op_next_result").v(res(1));
        a.op("col_op_prev_result").v(res(2));
        a.op("col_op_prev_result").v(res(3));
        a.op("col_op_prev_result").v(res(4));
        a.op("col_op_first_result").v(res(5));
        for (int i = 6; i < 10; ++i) a.op("col_op_next_result").v(res(i));
    });
    g.step();
    const std::uint32_t h1 = g.handle(0), h2 = g.handle(1), h3 = g.handle(2);
    const std::uint32_t want[] = {h1, h2, h2, h1, 0, h1, h2, h3, 0, 0};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(g.result(i), want[i]) << i;
}

// Each info long holds two signed 16-bit words, returned as whole units and so times 64:
// 0xFFFE0003 gives 3 * 64 for the low word and -2 * 64 for the high one. The handles themselves
// come back unscaled.
TEST(ColResults, TheInfoWordsAreThoseOfTheEntryBeforeTheCursor) {
    SearchGame g({}, [](Asm& a) {
        a.op("col_op_result_info_low").v(res(0));  // the cursor at the start: the first entry's
        a.op("col_op_first_result").v(res(1));
        a.op("col_op_result_info_low").v(res(2));
        a.op("col_op_result_info_high").v(res(3));
        a.op("col_op_next_result").v(res(4));
        a.op("col_op_result_info_low").v(res(5));
        a.op("col_op_result_info_high").v(res(6));
    });
    Kernel& k = g.k();
    // The list is filled by hand between main's two frames, which gives info words with known
    // signs. The body makes no search of its own, as that would replace these entries.
    col_results_clear(k);
    col_results_add(k, 0x00400100, 0xFFFE0003);
    col_results_add(k, 0x00400120, 0x7FFF8000);
    col_results_end(k);
    g.step();
    const std::int32_t want[] = {3 * 64, 0x00400100, 3 * 64, -2 * 64, 0x00400120, -32768 * 64, 32767 * 64};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(static_cast<std::int32_t>(g.result(i)), want[i]) << i;
}

// Each case runs its search and then a find_all in the same frame. The first search's answer is
// kept in res(0), while the list seen afterwards belongs to find_all.
TEST(ColSearch, FindsByNameClassAndSceneOneOrAllInListOrder) {
    struct Case {
        const char* what;
        std::function<void(Asm&)> search;
        bool all;
        std::vector<int> want;  // kid indices
    } cases[] = {
        {"name", [](Asm& a) { a.op("col_op_find_name").e(ex::str("b")).v(res(0)); }, false, {1}},
        {"name, all", [](Asm& a) { a.op("col_op_find_name").e(ex::str("b")).v(res(0)); }, true, {1, 3}},
        {"name of none", [](Asm& a) { a.op("col_op_find_name").e(ex::str("bb")).v(res(0)); }, true, {}},
        {"main's own name", [](Asm& a) { a.op("col_op_find_name").e(ex::str("main")).v(res(0)); }, true, {}},
        {"class", [](Asm& a) { a.op("col_op_find_kind").e(ex::num(5)).v(res(0)); }, false, {0}},
        {"class, all", [](Asm& a) { a.op("col_op_find_kind").e(ex::num(5)).v(res(0)); }, true, {0, 2, 3}},
        {"scene", [](Asm& a) { a.op("col_op_find_in_scene").w(7).v(res(0)); }, false, {2}},
        {"scene, all", [](Asm& a) { a.op("col_op_find_in_scene").w(7).v(res(0)); }, true, {2, 3}},
        {"all, without 67", [](Asm& a) { a.op("col_op_find_all").v(res(0)); }, false, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without collect_all a search stops at its first match; with it the answer in res(0) is
        // still the first match. "bb" finds nothing although "b" exists, and main does not find
        // itself by name.
        SearchGame g({"a", "b", "a", "b"}, [&](Asm& a) {
            if (c.all) a.op("col_op_collect_all");
            c.search(a);
            a.op("col_op_find_all").v(res(1));  // the switch was cleared: still every entity
        });
        g.set_class(0, 5);
        g.set_class(2, 5);
        g.set_class(3, 5);
        g.set_scene(2, 7);
        g.set_scene(3, 7);
        g.step();
        const ColResults& r = g.k().col->results;
        // An empty search answers 0, which is also what the list's end gives.
        EXPECT_EQ(g.result(0), c.want.empty() ? 0u : g.handle(c.want[0]));
        ASSERT_EQ(r.count, 4u);  // the list of the last search, 9c
        // One search uses up the switch, so a script has to set it again before each search that
        // should list every match.
        EXPECT_EQ(g.k().collect_all, 0);
    }
}

// Two kids of one name tell the cases apart: by name each finds only the other, while find_all
// gives kid 1 first kid 0 and then itself.
TEST(ColSearch, TheRunningEntityIsSkippedByNameAnd9cTakesIt) {
    // Each kid searches for its own name with 67, then takes 9c's list; its
    // locals keep the first entries.
    Asm kid;
    kid.op("col_op_collect_all").op("col_op_find_name").e(ex::str("kid")).v(dst::local_long(L));
    kid.op("col_op_find_all").v(dst::local_long(L + 4));
    kid.op("col_op_next_result").v(dst::local_long(L + 8));
    SearchGame g({"kid", "kid"}, [](Asm&) {}, forever(kid));
    g.step();
    Memory& m = g.m();
    // An entity's locals are addressed from its context, so the test reads them at ctx + L without
    // going through main's globals.
    const Addr k0 = g.ctx(0), k1 = g.ctx(1);
    EXPECT_EQ(m.u32(k0 + L), g.handle(1));
    EXPECT_EQ(m.u32(k1 + L), g.handle(0));
    EXPECT_EQ(m.u32(k1 + L + 4), g.handle(0));
    EXPECT_EQ(m.u32(k1 + L + 8), g.handle(1));  // itself
}

// The radius is raw and its bound counts as inside: radius 0 finds the kid at main's place, and
// radius 64 the one 64 raw units away. A handle operand of 0 or -1 stands for any entity.
TEST(ColSearch, ProximitySearchesFindTheSceneWithinTheRawRadius) {
    struct Case {
        const char* what;
        std::function<void(Asm&)> search;
        std::vector<int> want;
    } cases[] = {
        {"radius 0", [](Asm& a) { a.op("col_op_near_kind").e(ex::num(0)).e(ex::num(5)).v(res(0)); }, {0}},
        {"radius 64 by class",
         [](Asm& a) { a.op("col_op_near_kind").e(ex::num(64)).e(ex::num(5)).v(res(0)); },
         {0, 1}},
        {"radius 64 by name", [](Asm& a) { a.op("col_op_near_name").e(ex::num(64)).e(ex::str("b")).v(res(0)); }, {1}},
        {"any within 65,536 raw",
         [](Asm& a) { a.op("col_op_near_handle").e(ex::num(65536)).e(ex::num(0)).v(res(0)); },
         {0, 1, 2}},
        {"any, past 32 bits", [](Asm& a) { a.op("col_op_near_handle").e(ex::num(100000)).e(ex::num(-1)).v(res(0)); },
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchGame g({"a", "b", "a", "a", "a"}, [&](Asm& a) {
            a.op("col_op_collect_all");
            c.search(a);
        });
        // All five share the class, so in the searches by class only distance and Scene can leave
        // a kid out.
        for (int i = 0; i < 5; ++i) g.set_class(i, 5);
        g.place(g.k().main_ctx, 1000, 2000, 3000);
        g.place(g.ctx(0), 1000, 2000, 3000);    // at main's place
        g.place(g.ctx(1), 1000, 2064, 3000);    // 64 raw away
        g.place(g.ctx(2), 61000, 2000, 3000);   // 60,000 away
        g.place(g.ctx(3), 1000, 2000, 3000);    // at main's place, another Scene
        g.set_scene(3, 9);
        // The distance is 67,000 and its square 4,489,000,000, above the 4,294,967,295 that 32
        // bits hold. Such an entity counts as out of reach even for radius 100,000; a wrapped
        // square, 194,032,704, would have let it in.
        g.place(g.ctx(4), 1000, 2000, 70000);   // its square passes 32 bits
        g.step();
        const ColResults& r = g.k().col->results;
        ASSERT_EQ(r.count, c.want.size());
        // Entries are compared by position, so the order of the list is tested along with its
        // members.
        for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(r.entries[i], g.handle(c.want[i]));
    }
}

// Nobody is placed here, so both kids are at main's position and distance cannot decide a case;
// what remains is whether the value names a usable entity in main's Scene.
TEST(ColSearch, AHandleNamesOneCandidateOnlyWhenItIsALiveEntityOfTheScene) {
    struct Case {
        const char* what;
        int kid;                 // -1: the raw value below
        std::int32_t value;
        bool found;
    } cases[] = {
        {"a kid of the Scene", 0, 0, true},
        {"another Scene's kid", 1, 0, false},
        {"a sentinel record", -1, 64, false},
        {"not a record's start", -1, 200, false},
        {"past the table", -1, 32 * 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The handle goes through E(int): main hands it over in whole units.
        constexpr std::uint16_t HI = 0x300;
        SearchGame g({"a", "a"}, [&](Asm& a) {
            a.op("col_op_near_handle")
                .e(ex::num(1000))
                .e(c.kid >= 0 ? ex::global_long(static_cast<std::uint16_t>(HI + 4 * c.kid)) : ex::num(c.value))
                .v(res(0));
        });
        g.set_scene(1, 3);
        // A long holds 64ths, so the shift by 6 makes the handle a whole number that the integer
        // operand gives back unchanged. The handles exist only after the first frame, which is why
        // they are copied here and not in the byte code.
        for (int i = 0; i < 2; ++i) g.m().put32(g.k().main_ctx + HI + 4 * i, g.handle(i) << 6);
        g.step();
        EXPECT_EQ(g.result(0), c.found ? g.handle(c.kid) : 0u);
        EXPECT_EQ(g.k().col->results.count, c.found ? 1u : 0u);
    }
}

// With 130 matches the list keeps the first 127, kids 0 to 126, and the last of its 128 places
// holds the 0 that ends a walk. The three further matches are dropped.
TEST(ColSearch, TheListStopsAt127EntriesAndItsTerminator) {
    std::vector<std::string> names(130, "kid");
    SearchGame g(names, [](Asm& a) { a.op("col_op_collect_all").op("col_op_find_name").e(ex::str("kid")).v(res(0)); });
    g.step();
    const ColResults& r = g.k().col->results;
    EXPECT_EQ(r.count, 127u);
    EXPECT_EQ(r.entries[126], g.handle(126));
    EXPECT_EQ(r.entries[127], 0u);
}

// --- activation and streaming by distance ---

TEST(EntDistance, FarSensitiveEntitiesFreezeAndWakeOnceWithAMessage) {
    SearchGame g({"a", "a", "a"}, [](Asm& a) {
        a.op("ent_op_activate_by_distance").e(ex::num(10));
        a.yield();
        a.op("ent_op_activate_by_distance").e(ex::num(10));
    });
    Memory& m = g.m();
    for (int i = 0; i < 3; ++i) {
        ent_set_flags(m, g.ctx(i), Entity::F_ACCEPTS | (i < 2 ? Entity::F_SENSITIVE : 0));
        // Clears FREEZE on every kid, so that a frozen kid 1 later can only come from the call
        // under test.
        ent_set_state(m, g.ctx(i), 0, Entity::FREEZE);
    }
    ent_set_state(m, g.ctx(0), Entity::FREEZE);  // near and frozen: woken
    g.place(g.ctx(0), 9 * 64 + 63);              // 9 whole units
    g.place(g.ctx(1), 10 * 64);                  // at the radius: far
    g.place(g.ctx(2), 100 * 64);                 // far but not sensitive
    g.step();
    Kernel& k = g.k();
    EXPECT_FALSE(m.get(g.ctx(0), Entity::state) & Entity::FREEZE);
    EXPECT_TRUE(m.get(g.ctx(1), Entity::state) & Entity::FREEZE);
    EXPECT_FALSE(m.get(g.ctx(2), Entity::state) & Entity::FREEZE);
    ASSERT_EQ(ent_queued_messages(k, g.ctx(0)), 2u);
    // Kid 0 is awake by now, so the second call finds nothing to change; a message on every call
    // would fill the queue of each near entity.
    g.step();  // the second call: nothing more
    EXPECT_EQ(ent_queued_messages(k, g.ctx(0)), 2u);
    // A wake-up queues two longs, read in this order: the message number shifted by 6, then a
    // handle, here main's.
    EXPECT_EQ(static_cast<std::uint32_t>(ent_receive_message(k, g.ctx(0))), 0xFF800001u << 6);
    EXPECT_EQ(static_cast<std::uint32_t>(ent_receive_message(k, g.ctx(0))), k.main_handle);
    // Kid 1 accepts messages too, but being frozen sends it none.
    EXPECT_EQ(ent_queued_messages(k, g.ctx(1)), 0u);
}

// The loop replaces main's idling, so each step() after construction streams once. Positions and
// flags are set in the constructor, before the first of these passes.
struct StreamGame : SearchGame {
    // Kids "far" and "near" and a bystander "mid", all sensitive, then main
    // streams with radii 1,000 and 2,000 raw in each frame.
    StreamGame()
        : SearchGame({"far", "mid", "near"}, [](Asm& a) {
              a.label("again").op("res_op_stream_by_distance").e(ex::num(1000)).e(ex::num(2000)).yield();
              a.op("vm_op_jump_rel8").rel8("again");
          }) {
        for (int i = 0; i < 3; ++i) ent_set_flags(m(), ctx(i), Entity::F_SENSITIVE | Entity::F_ACCEPTS);
        // Exactly at the outer radius, which already counts as far; 999 below is just inside the
        // inner one.
        place(ctx(0), 2000);
        place(ctx(1), 1500);
        place(ctx(2), 999);
    }
    bool halted(int i) { return m().get(ctx(i), Entity::state) & Entity::HALT; }
    bool loaded(const char* name) { return res_find_program(k(), name).record != 0; }
};

TEST(ResStream, FarEntitiesHaltAndUnloadNearOnesReloadAndBetweenNothingHappens) {
    StreamGame g;
    g.step();
    EXPECT_TRUE(g.halted(0));
    EXPECT_FALSE(g.loaded("far"));
    EXPECT_FALSE(g.halted(1));  // between the radii
    EXPECT_TRUE(g.loaded("mid"));
    EXPECT_FALSE(g.halted(2));
    EXPECT_TRUE(g.loaded("near"));
    EXPECT_EQ(ent_queued_messages(g.k(), g.ctx(2)), 0u);  // near but never halted
    // The far one comes near: reloaded, resumed, and told so.
    g.place(g.ctx(0), 0, 999);
    g.step();
    EXPECT_FALSE(g.halted(0));
    EXPECT_TRUE(g.loaded("far"));
    ASSERT_EQ(ent_queued_messages(g.k(), g.ctx(0)), 2u);
    EXPECT_EQ(static_cast<std::uint32_t>(ent_receive_message(g.k(), g.ctx(0))), 0xFF800006u << 6);
    // The second long is the resumed entity's own handle, where the wake-up by distance carries
    // main's.
    EXPECT_EQ(static_cast<std::uint32_t>(ent_receive_message(g.k(), g.ctx(0))), g.handle(0));
    // Its program survives as long as it is near; the kid runs on.
    g.step(3);
    EXPECT_FALSE(g.halted(0));
}

TEST(ResStream, AMissingProgramFileLeavesTheEntityHaltedAndSilent) {
    StreamGame g;
    g.step();
    // Has to hold before the file goes, or the later check for HALT would not show that a reload
    // failed.
    ASSERT_TRUE(g.halted(0));
    std::filesystem::remove(g.dir.path() / "far.io");
    g.place(g.ctx(0), 0);
    g.step();
    EXPECT_TRUE(g.halted(0));
    EXPECT_EQ(ent_queued_messages(g.k(), g.ctx(0)), 0u);
}

TEST(ResStream, TheProgramTheRunningEntityRunsStaysLoaded) {
    // A kid streams its own kind: the far one of its program halts, but the
    // program stays, and its mark is cleared.
    Asm kid;
    kid.label("again").op("res_op_stream_by_distance").e(ex::num(1000)).e(ex::num(2000)).yield();
    kid.op("vm_op_jump_rel8").rel8("again");
    // The kid code has its own loop and is passed without forever(). Main's body is empty, so all
    // streaming comes from the kids.
    SearchGame g({"kid", "kid"}, [](Asm&) {}, kid);
    Memory& m = g.m();
    // Only kid 1 can be halted. Kid 0 is just as far from kid 1 as kid 1 is from it, and without
    // the flag it is left alone.
    ent_set_flags(m, g.ctx(1), Entity::F_SENSITIVE);
    g.place(g.ctx(1), 5000);
    g.step();
    EXPECT_TRUE(m.get(g.ctx(1), Entity::state) & Entity::HALT);
    // Halting kid 1 makes the shared program a candidate for unloading, but kid 0 is executing it,
    // so it has to be found still in memory.
    const ResFound f = res_find_program(g.k(), "kid");
    ASSERT_NE(f.record, 0u);
    EXPECT_FALSE(m.get(f.block, Program::flags) & Program::FLAG_STREAM_UNLOAD);
    g.step(2);  // the first kid runs on from its program
    EXPECT_FALSE(m.get(g.ctx(0), Entity::state) & Entity::HALT);
}

}  // namespace
}  // namespace orvane
