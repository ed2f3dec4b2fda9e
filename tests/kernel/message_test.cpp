// Messages and script control: the queue ring, the handler and state
// switches, periods and settings, the two switches, the array header, proc
// binding, inline bytes and the opcodes that only consume their operands.
#include <gtest/gtest.h>

#include "kernel/arena.h"
#include "kernel/console_state.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/message.h"
#include "kernel/palette_state.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "tests/support/game.h"

namespace orvane {
namespace {

// A branch's label; built by appending, which g++ 12 does not misread as an
// overlapping copy the way it does "b" + std::string.
std::string branch_label(int i) {
    std::string s = "b";
    s += std::to_string(i);
    return s;
}

using namespace test;

constexpr std::uint16_t G = 0x100;  // main's variables used as results
constexpr std::uint16_t H = 0x1F0;  // main keeps the kid's handle here (a long)

Asm forever(Asm a = Asm()) {
    a.label("t").yield().op("vm_op_jump_rel8").rel8("t");
    return a;
}

// A kid whose message handler records what it receives, in order, as the
// digits of a number: SUM := SUM * 100 + message; RUNS counts its runs.
constexpr std::uint16_t SUM = 0x110, RUNS = 0x114;
Bytes recorder() {
    Asm a;
    a.op("vm_op_add").e(ex::num(1)).v(dst::global_int(RUNS));
    a.let(dst::global_long(SUM), ex::bin(ex::bin(ex::global_long(SUM), ex::MUL, ex::num(100)), ex::ADD, ex::code(0x72)));
    a.yield();
    return a.bytes();
}

// main loads and starts "kid" (its handle in H), runs `body` in later
// frames, then yields forever.
struct KidGame : Game {
    explicit KidGame(ProgramImage kid, const Asm& body = Asm()) {
        kid.name = "kid";
        add(kid);
        Asm main;
        main.op("res_op_load").e(ex::str("kid")).op("ent_op_live").e(ex::str("kid")).v(dst::global_long(H)).yield();
        for (std::uint8_t b : body.bytes()) main.raw({b});
        add("main", forever(main));
    }
    Addr kid() {
        const Addr rec = ent_handle_record(k(), handle());
        return rec ? mem_object(k(), rec) : 0;
    }
    std::uint32_t handle() { return static_cast<std::uint32_t>(glong(H)); }
    std::uint8_t state() { return m().get(kid(), Entity::state); }
    std::uint8_t flags() { return m().get(kid(), Entity::flags); }
    bool pending() { return state() & Entity::MSG_PENDING; }
};

ProgramImage kid_with_queue(std::uint16_t q) { return ProgramImage("kid").with_code(forever().bytes()).with_stack(64, q); }

TEST(MessageQueue, HoldsOneValueLessThanItsSlotsInOrderAcrossTheWrap) {
    KidGame g(kid_with_queue(16));
    g.run(1);
    Kernel& k = g.k();
    const Addr kc = g.kid();
    ASSERT_NE(kc, 0u);
    EXPECT_TRUE(ent_post_message(k, g.handle(), 1));
    EXPECT_TRUE(ent_post_message(k, g.handle(), 2));
    EXPECT_TRUE(ent_post_message(k, g.handle(), 3));
    g.m().set(kc, Entity::state, std::uint8_t{0});
    // A fourth is dropped but the pending bit is set all the same.
    EXPECT_FALSE(ent_post_message(k, g.handle(), 4));
    EXPECT_TRUE(g.pending());
    EXPECT_EQ(ent_queued_messages(k, kc), 3u);
    EXPECT_EQ(ent_receive_message(k, kc), 1);
    EXPECT_EQ(ent_receive_message(k, kc), 2);
    EXPECT_TRUE(g.pending());
    EXPECT_EQ(ent_receive_message(k, kc), 3);
    EXPECT_FALSE(g.pending());
    EXPECT_EQ(ent_receive_message(k, kc), 0);
    // Round and round: the positions stay inside the ring.
    for (std::int32_t i = 10; i < 40; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(ent_post_message(k, g.handle(), i));
        ASSERT_TRUE(ent_post_message(k, g.handle(), -i));
        EXPECT_EQ(ent_receive_message(k, kc), i);
        EXPECT_EQ(ent_receive_message(k, kc), -i);
        for (auto f : {Entity::queue_read, Entity::queue_write}) {
            EXPECT_GE(g.m().get(kc, f), -80);
            EXPECT_LT(g.m().get(kc, f), -64);
        }
    }
    EXPECT_FALSE(g.pending());
}

TEST(MessageQueue, QueuesTooSmallForOneValueHoldNothing) {
    for (std::uint16_t q : {0, 4}) {
        SCOPED_TRACE(q);
        KidGame g(kid_with_queue(q));
        g.run(1);
        Kernel& k = g.k();
        const Addr kc = g.kid();
        ASSERT_NE(kc, 0u);
        Memory& m = g.m();
        const std::vector<std::uint8_t> before(m.bytes(kc - 72, 72).begin(), m.bytes(kc - 72, 72).end());
        EXPECT_FALSE(ent_post_message(k, g.handle(), 0x11111111));
        EXPECT_FALSE(ent_post_message_front(k, g.handle(), 0x22222222));
        EXPECT_EQ(ent_queued_messages(k, kc), 0u);
        EXPECT_EQ(ent_receive_message(k, kc), 0);
        // The header and the stack below the ring are as they were, but for
        // the pending bit that a full ring sets.
        std::vector<std::uint8_t> after(m.bytes(kc - 72, 72).begin(), m.bytes(kc - 72, 72).end());
        EXPECT_EQ(after[71] & Entity::MSG_PENDING, Entity::MSG_PENDING);
        after[71] &= static_cast<std::uint8_t>(~Entity::MSG_PENDING);
        EXPECT_EQ(before, after);
    }
}

TEST(MessageQueue, FrontPostsGoFirstAndIgnoreOnlyTheAcceptFlag) {
    KidGame g(kid_with_queue(16));
    g.run(1);
    Kernel& k = g.k();
    const Addr kc = g.kid();
    Memory& m = g.m();
    ASSERT_TRUE(ent_post_message(k, g.handle(), 1));
    ASSERT_TRUE(ent_post_message(k, g.handle(), 2));
    // A refusing entity still takes the state loader's message.
    m.set(kc, Entity::flags, std::uint8_t{0});
    EXPECT_FALSE(ent_post_message(k, g.handle(), 5));
    EXPECT_TRUE(ent_post_message_front(k, g.handle(), 9));
    // Full: nothing happens, not even the pending bit.
    m.set(kc, Entity::state, std::uint8_t{0});
    EXPECT_FALSE(ent_post_message_front(k, g.handle(), 8));
    EXPECT_FALSE(g.pending());
    EXPECT_EQ(ent_receive_message(k, kc), 9);
    EXPECT_EQ(ent_receive_message(k, kc), 1);
    EXPECT_EQ(ent_receive_message(k, kc), 2);
    // Front posts into an empty ring wrap below its start.
    for (std::int32_t v : {3, 2, 1}) EXPECT_TRUE(ent_post_message_front(k, g.handle(), v));
    EXPECT_EQ(ent_queued_messages(k, kc), 3u);
    for (std::int32_t v : {1, 2, 3}) EXPECT_EQ(ent_receive_message(k, kc), v);
    // A halted entity takes nothing.
    m.set(kc, Entity::flags, Entity::F_ACCEPTS);
    m.set(kc, Entity::state, Entity::HALT);
    EXPECT_FALSE(ent_post_message(k, g.handle(), 1));
    EXPECT_FALSE(ent_post_message_front(k, g.handle(), 1));
    EXPECT_EQ(m.get(kc, Entity::state), Entity::HALT);
}

TEST(MessageQueue, PostsToWhatIsNoEntityAreLost) {
    KidGame g(kid_with_queue(16));
    g.run(1);
    Kernel& k = g.k();
    const std::uint32_t main = k.main_handle;
    // The low 16 bits name the entity.
    EXPECT_TRUE(ent_post_message(k, g.handle() | 0xABCD0000u, 7));
    EXPECT_EQ(ent_receive_message(k, g.kid()), 7);
    for (std::uint32_t h : {0u, 32u, 160u, main + 1, main + 16, 32u * 60000}) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(ent_post_message(k, h, 1));
        EXPECT_FALSE(ent_post_message_front(k, h, 1));
    }
    EXPECT_EQ(ent_queued_messages(k, k.main_ctx), 0u);
    ent_kill(k, g.handle(), 0);
    EXPECT_FALSE(ent_post_message(k, g.handle(), 1));
}

TEST(Messages, SentValuesReachTheHandlerOnePerTurn) {
    // The kid switches its handler on in its first turn; main sends in frame 2.
    Asm kid;
    kid.op("ent_op_message_handler_on");
    Asm body;
    body.op("ent_op_send_messages").raw({1}).e(ex::global_long(H)).e(ex::num(7)).e(ex::num(9));
    KidGame g(ProgramImage("kid").with_code(forever(kid).bytes()).with_message(recorder()), body);
    g.run(1);
    EXPECT_TRUE(g.flags() & Entity::F_MESSAGE);
    ASSERT_TRUE(g.step());
    EXPECT_EQ(g.gint(RUNS), 1);
    EXPECT_TRUE(g.pending());
    ASSERT_TRUE(g.step());
    EXPECT_EQ(g.gint(RUNS), 2);
    EXPECT_EQ(g.glong(SUM), 709 * 64);
    // The last value cleared the pending bit: no more runs.
    EXPECT_FALSE(g.pending());
    ASSERT_TRUE(g.step());
    EXPECT_EQ(g.gint(RUNS), 2);
}

TEST(Messages, RefuseFlushesAndAcceptTakesAgain) {
    struct Case {
        const char* what;
        Asm kid;
        bool accepts;
    } cases[] = {
        {"flush", Asm().op("ent_op_flush_messages"), true},
        {"refuse", Asm().op("ent_op_refuse_messages"), false},
        {"refuse, accept", Asm().op("ent_op_refuse_messages").op("ent_op_accept_messages"), true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The kid waits a frame, then runs its case; main posts in frame 1.
        Asm kid;
        kid.yield();
        for (std::uint8_t b : c.kid.bytes()) kid.raw({b});
        Asm body;
        body.op("ent_op_send_messages").raw({0}).e(ex::global_long(H)).e(ex::num(5));
        KidGame g(ProgramImage("kid").with_code(forever(kid).bytes()), body);
        g.run(2);
        EXPECT_EQ(ent_queued_messages(g.k(), g.kid()), 0u);
        EXPECT_FALSE(g.pending());
        EXPECT_EQ(bool(g.flags() & Entity::F_ACCEPTS), c.accepts);
        EXPECT_EQ(ent_post_message(g.k(), g.handle(), 1), c.accepts);
    }
}

TEST(Messages, ReceivingFromAnEmptyQueueGivesZero) {
    Asm a;
    a.let(dst::global_long(G), ex::num(5)).let(dst::global_long(G), ex::code(0x72)).yield();
    Game g;
    g.add("main", a);
    g.run(1);
    EXPECT_EQ(g.glong(G), 0);
}

TEST(ScriptControl, HandlerSwitchesNeedTheHandler) {
    struct Case {
        const char* on;
        const char* off;
        std::uint8_t bit;
    } cases[] = {
        {"ent_op_message_handler_on", "ent_op_message_handler_off", Entity::F_MESSAGE},
        {"ent_op_before_handler_on", "ent_op_before_handler_off", Entity::F_BEFORE},
        {"ent_op_after_handler_on", "ent_op_after_handler_off", Entity::F_AFTER},
        {"ent_op_sensitive_on", "ent_op_sensitive_off", Entity::F_SENSITIVE},
    };
    for (const Case& c : cases) {
        for (bool handlers : {true, false}) {
            SCOPED_TRACE(std::string(c.on) + (handlers ? " with handlers" : " without"));
            ProgramImage kid("kid");
            kid.with_code(forever(Asm().op(c.on)).bytes());
            if (handlers) kid.with_message({0x42}).with_before({0x42}).with_after({0x42});
            KidGame g(kid);
            g.run(1);
            const bool sets = handlers || c.bit == Entity::F_SENSITIVE;
            EXPECT_EQ(g.flags(), static_cast<std::uint8_t>(Entity::F_ACCEPTS | (sets ? c.bit : 0)));
        }
    }
    // Off switches clear their bit and nothing else.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.off);
        KidGame g(ProgramImage("kid").with_code(forever(Asm().op(c.on).op(c.off)).bytes()).with_message({0x42}).with_before({0x42}).with_after({0x42}));
        g.run(1);
        EXPECT_EQ(g.flags(), Entity::F_ACCEPTS);
    }
}

TEST(ScriptControl, SleepWakeFreezeAndUnfreezeByHandle) {
    struct Case {
        const char* op;
        std::uint8_t before, after;
    } cases[] = {
        {"ent_op_sleep", 0, Entity::SLEEP},
        {"ent_op_wake", Entity::SLEEP | Entity::MSG_PENDING, Entity::MSG_PENDING},
        {"ent_op_freeze", Entity::SLEEP, Entity::SLEEP | Entity::FREEZE},
        {"ent_op_unfreeze", Entity::FREEZE | Entity::HALT, Entity::HALT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        // Frame 2: the op on the kid, then on handles that name no entity.
        Asm body;
        body.op(c.op).e(ex::global_long(H));
        for (std::int32_t bad : {0, 100, 64, 0x7FFF, 32000}) body.op(c.op).e(ex::num(bad));
        KidGame g(kid_with_queue(16), body);
        g.run(1);
        g.m().set(g.kid(), Entity::state, c.before);
        const std::uint8_t main_state = g.m().get(g.k().main_ctx, Entity::state);
        ASSERT_TRUE(g.step());
        EXPECT_EQ(g.state(), c.after);
        EXPECT_EQ(g.m().get(g.k().main_ctx, Entity::state), main_state);
    }
}

TEST(ScriptControl, SleepSelfYieldsInMainCodeAndNotInAHandler) {
    // In main code: the statement after it waits for the wake.
    {
        Game g;
        g.add("main", forever(Asm().op("ent_op_sleep_self").let(dst::global_int(G), ex::num(1))));
        g.run(1);
        EXPECT_EQ(g.gint(G), 0);
        EXPECT_TRUE(g.m().get(g.k().main_ctx, Entity::state) & Entity::SLEEP);
        g.m().set(g.k().main_ctx, Entity::state, std::uint8_t{0});
        ASSERT_TRUE(g.step());
        EXPECT_EQ(g.gint(G), 1);
    }
    // In the message handler: it goes on, and the main code does not run.
    Asm msg;
    msg.op("ent_op_sleep_self").let(dst::global_int(G), ex::num(2)).op("ent_op_flush_messages").yield();
    Asm code;
    code.op("ent_op_message_handler_on").yield().let(dst::global_int(G + 2), ex::num(3));
    KidGame g(ProgramImage("kid").with_code(forever(code).bytes()).with_message(msg.bytes()),
              Asm().op("ent_op_send_messages").raw({0}).e(ex::global_long(H)).e(ex::num(1)));
    g.run(2);
    EXPECT_EQ(g.gint(G), 2);
    EXPECT_EQ(g.gint(G + 2), 0);
    EXPECT_TRUE(g.state() & Entity::SLEEP);
}

TEST(ScriptControl, PeriodsAndSettings) {
    Asm a;
    a.op("ent_op_set_period").e(ex::num(5));
    a.op("vm_op_set_frame_period").e(ex::num(0x103));
    a.op("vm_op_message_pass_mode").e(ex::num(-1));
    a.op("pal_op_set_base").e(ex::num(-4));
    a.op("con_op_set_ink").e(ex::num(0x1F2));
    a.op("con_op_set_paper").e(ex::num(7));
    a.yield();
    Game g;
    g.add("main", a);
    g.run(0);
    g.k().tick_clock = 40;
    ASSERT_TRUE(g.step());
    Kernel& k = g.k();
    EXPECT_EQ(g.m().get(k.main_ctx, Entity::period), 5);
    EXPECT_EQ(g.m().get(k.main_ctx, Entity::next_run), 45);
    EXPECT_EQ(k.frame_period, 3);
    EXPECT_EQ(k.msg_pass_mode, 0xFF);
    EXPECT_EQ(k.pal->base, -4);
    EXPECT_EQ(k.con->ink, 0xF2);
    EXPECT_EQ(k.con->paper, 7);
}

// A switch at an odd or even address: each branch stores its number in G.
Asm keyed_switch(std::int32_t value, std::initializer_list<std::int32_t> keys, bool odd) {
    Asm a;
    if (odd) a.raw({0x00});
    a.op("vm_op_switch_keys").e(ex::num(value)).raw({static_cast<std::uint8_t>(keys.size() - 1)});
    if (a.size() % 2) a.raw({0xCC});
    int i = 0;
    for (std::int32_t key : keys) a.d(static_cast<std::uint32_t>(key)).rel16(branch_label(i++));
    a.let(dst::global_int(G), ex::num(99)).yield();
    for (int j = 0; j < i; ++j) a.label(branch_label(j)).let(dst::global_int(G), ex::num(j + 1)).yield();
    return a;
}

Asm table_switch(std::int32_t value, std::uint8_t max, std::uint32_t bias, bool odd) {
    Asm a;
    if (odd) a.raw({0x00});
    a.op("vm_op_switch_table").e(ex::num(value)).raw({max});
    if (a.size() % 2) a.raw({0xCC});
    a.d(bias);
    for (int i = 0; i <= max; ++i) a.rel16(branch_label(i));
    a.let(dst::global_int(G), ex::num(99)).yield();
    for (int j = 0; j <= max; ++j) a.label(branch_label(j)).let(dst::global_int(G), ex::num(j + 1)).yield();
    return a;
}

TEST(ScriptControl, KeyedSwitchScansAscendingKeys) {
    struct Case {
        std::int32_t value, branch;  // 99: after the table
    } cases[] = {{3, 99}, {9, 3}, {1, 1}, {5, 2}, {10, 99}, {0, 99}, {-70000, 99}};
    for (const Case& c : cases) {
        for (bool odd : {false, true}) {
            SCOPED_TRACE(std::to_string(c.value) + (odd ? " odd" : " even"));
            Game g;
            g.add("main", keyed_switch(c.value, {1, 5, 9}, odd));
            g.run(1);
            EXPECT_EQ(g.gint(G), c.branch);
        }
    }
    // Negative keys compare signed; a greater key ends the scan even when a
    // later one would match.
    struct Odd {
        std::int32_t value;
        std::initializer_list<std::int32_t> keys;
        std::int32_t branch;
    } odd_cases[] = {{-3, {-100000, -3, 2}, 2}, {1, {5, 1}, 99}};
    for (const Odd& c : odd_cases) {
        SCOPED_TRACE(c.value);
        Game g;
        g.add("main", keyed_switch(c.value, c.keys, false));
        g.run(1);
        EXPECT_EQ(g.gint(G), c.branch);
    }
}

TEST(ScriptControl, TableSwitchBiasesItsIndex) {
    struct Case {
        std::int32_t value, branch;
    } cases[] = {{-2, 1}, {-3, 99}, {2, 99}, {1, 4}, {0, 3}};
    for (const Case& c : cases) {
        for (bool odd : {false, true}) {
            SCOPED_TRACE(std::to_string(c.value) + (odd ? " odd" : " even"));
            Game g;
            g.add("main", table_switch(c.value, 3, 2, odd));
            g.run(1);
            EXPECT_EQ(g.gint(G), c.branch);
        }
    }
    // Only the low 16 bits of the biased index count: 0x10001 is entry 1.
    Game g;
    g.add("main", table_switch(1, 3, 0x10000, false));
    g.run(1);
    EXPECT_EQ(g.gint(G), 2);
}

TEST(ScriptControl, ASwitchTablePastTheProgramIsNotRead) {
    for (const char* op : {"vm_op_switch_keys", "vm_op_switch_table"}) {
        SCOPED_TRACE(op);
        Asm a;
        a.let(dst::global_int(G), ex::num(1)).op(op).e(ex::num(0)).raw({0xFF});
        Game g;
        g.add("main", a);
        g.run(1);
        EXPECT_EQ(g.gint(G), 1);
        ASSERT_FALSE(g.t.host.log_.empty());
        EXPECT_NE(g.t.host.log_.back().find("outside its program"), std::string::npos);
    }
}

TEST(ScriptControl, ArrayHeaderWritesTheDescriptorBelowTheVariable) {
    constexpr std::uint16_t A = 0x140;
    Asm a;
    a.op("var_op_array_header").w(A).raw({2, 0x83}).w(0x0102).d(10).d(30).d(90);
    // Below the variables, and past them: refused, operands consumed.
    a.op("var_op_array_header").w(0x0A).raw({1, 0x80}).w(0).d(1).d(2);
    a.op("var_op_array_header").w(0x300).raw({0, 0x80}).w(0).d(1);
    a.let(dst::global_int(G), ex::num(1)).yield();
    Game g;
    g.add("main", a);
    g.run(1);
    Memory& m = g.m();
    const Addr v = g.k().main_ctx + A;
    EXPECT_EQ(m.u8(v - 1), 2);
    EXPECT_EQ(m.u8(v - 2), 0x83);
    EXPECT_EQ(m.u16(v - 4), 0x0102);
    EXPECT_EQ(m.u32(v - 8), 10u);
    EXPECT_EQ(m.u32(v - 12), 30u);
    EXPECT_EQ(m.u32(v - 16), 90u);
    EXPECT_EQ(g.gint(G), 1);
    const Addr c = g.k().main_ctx;
    EXPECT_EQ(m.get(c, Entity::flags), Entity::F_ACCEPTS);
    EXPECT_EQ(m.u8(c + 0x0A - 1), 0);
    EXPECT_EQ(m.u8(c + 0x300 - 1), 0);
}

TEST(ScriptControl, BindMakesACodeReferenceForCallFar) {
    constexpr std::uint16_t R = 0x140;  // the 16-byte code reference
    // "lib": a yield, then at offset 1 a routine that sets G and returns.
    Asm lib;
    lib.yield().let(dst::global_int(G), ex::num(5)).op("vm_op_return");
    Asm a;
    a.op("res_op_load").e(ex::str("lib"));
    // Bytes after the terminator are not part of the name.
    a.op("vm_op_bind_proc").w(R).d(1).raw({'l', 'i', 'b', 0, 'x', 'y', 'z', 'w'});
    a.op("vm_op_call_far").w(R).let(dst::global_int(G + 2), ex::num(6));
    a.let(dst::global_long(R + 0x20 + 8), ex::num(0x1234));
    a.op("vm_op_bind_proc").w(R + 0x20).d(1).raw({'n', 'o', 'l', 'i', 'b', 0, 0, 0});
    a.yield();
    Game g;
    g.add(ProgramImage("lib").with_code(lib.bytes()));
    g.add("main", a);
    g.run(1);
    Memory& m = g.m();
    const Addr v = g.k().main_ctx + R;
    const ResFound f = res_find_program(g.k(), "lib");
    ASSERT_NE(f.record, 0u);
    EXPECT_EQ(m.u32(v), 0x0062696Cu);
    EXPECT_EQ(m.u32(v + 4), 0u);  // padded with zeros
    EXPECT_EQ(m.u32(v + 8), f.record);
    EXPECT_EQ(m.u32(v + 12), 1 + ProgramImage("lib").code_offset());
    EXPECT_EQ(g.gint(G), 5);
    EXPECT_EQ(g.gint(G + 2), 6);
    // Not found: reported with the name; the handle field is kept.
    EXPECT_EQ(g.t.host.errors_, (std::vector<KernelError>{KernelError::ProcNotLoaded}));
    EXPECT_EQ(g.t.host.log_.back(), "Error 51:entity for proc not loaded:nolib");
    EXPECT_EQ(m.u32(v + 0x20), 0x696C6F6Eu);  // "noli"
    EXPECT_EQ(m.s32(v + 0x20 + 8), 0x1234 * 64);
}

TEST(ScriptControl, CopyBytesStaysInsideTheVariables) {
    Asm a;
    a.op("var_op_copy_bytes").w(0x80).w(5).raw({'A', 'B', 'C', 'D'});
    a.op("var_op_copy_bytes").w(0x88).w(0);   // a negative count
    a.op("var_op_copy_bytes").w(0x88).w(1);   // nothing
    a.op("var_op_copy_bytes").w(0xFE).w(5).raw({'W', 'X', 'Y', 'Z'});
    a.op("var_op_copy_bytes").w(0x1000).w(3).raw({'Q', 'Q'});
    a.let(dst::global_int(0x90), ex::num(1)).yield();
    Game g;
    g.add(ProgramImage("main").with_code(a.bytes()).with_vars(0x100).with_handles(48));
    g.run(1);
    Memory& m = g.m();
    const Addr c = g.k().main_ctx;
    EXPECT_EQ(m.u32(c + 0x80), 0x44434241u);
    EXPECT_EQ(m.u8(c + 0x88), 0);
    EXPECT_EQ(m.u16(c + 0xFE), 0x5857u);
    EXPECT_EQ(m.u16(c + 0x100), 0u);
    EXPECT_EQ(m.u16(c + 0x1000), 0u);
    EXPECT_EQ(g.gint(0x90), 1);
}

TEST(ScriptControl, OperandConsumersTakeExactlyTheirOperands) {
    struct Case {
        const char* op;
        int ints;
    } cases[] = {
        {"vm_op_skip_int_34", 1},    {"vm_op_skip_int_d9", 1},    {"vm_op_store_unread_80", 1},
        {"vm_op_skip_2_ints_79", 2}, {"vm_op_skip_2_ints_7a", 2}, {"vm_op_skip_2_ints_7b", 2},
        {"vm_op_skip_2_ints_7c", 2}, {"vm_op_skip_2_ints_7e", 2}, {"vm_op_skip_2_ints_7f", 2},
        {"vm_op_skip_2_ints_82", 2}, {"vm_op_skip_2_ints_d8", 2}, {"vm_op_skip_4_ints_6c", 4},
        {"vm_op_skip_4_ints_6d", 4}, {"vm_op_skip_5_ints_6b", 5}, {"scr_op_set_params6", 6},
        {"scr_op_set_params8", 8},   {"vm_op_skip_string_da", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        Asm a;
        a.op(c.op);
        if (c.ints < 0) a.e(ex::str("ignored"));
        // Operands of every length: compounds, words, longs.
        for (int i = 0; i < c.ints; ++i) a.e(i % 2 ? ex::bin(ex::num(i), ex::ADD, ex::num(300)) : ex::num(70000 + i));
        a.let(dst::global_int(G), ex::num(1)).yield();
        Game g;
        g.add("main", a);
        g.run(1);
        EXPECT_EQ(g.gint(G), 1);
        for (const std::string& line : g.t.host.log_) EXPECT_EQ(line.find("has no effect"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace orvane
