// Flow control through real byte code: calls, jumps, returns, the
// checkpoint, conditional jumps, counted loops, assignments, and the array
// storage and programs they run on.
#include <gtest/gtest.h>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/vm.h"
#include "tests/support/arena_check.h"
#include "tests/support/game.h"

namespace orvane {
namespace {

using namespace test;

constexpr std::uint16_t G = 0x100;  // globals used as results

TEST(Flow, RelativeCallsReturnAfterTheirOperand) {
    struct Case {
        const char* call;
        const char* jump;
    } cases[] = {{"vm_op_call_rel8", "vm_op_jump_rel8"},
                 {"vm_op_call_rel16", "vm_op_jump_rel16"},
                 {"vm_op_call_rel24", "vm_op_jump_rel24"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Asm a;
        a.op(c.call);
        if (std::string(c.call).ends_with("8")) a.rel8("sub");
        else if (std::string(c.call).ends_with("16")) a.rel16("sub");
        else a.rel24("sub");
        a.let(dst::global_int(G + 2), ex::global_int(G)).yield();
        a.label("sub").let(dst::global_int(G), ex::num(42)).op("vm_op_return");
        auto g = run_once(a);
        EXPECT_EQ(g->gint(G), 42);
        EXPECT_EQ(g->gint(G + 2), 42);
        // The stack is back where it started.
        const Addr c0 = g->k().main_ctx;
        EXPECT_EQ(g->m().get(c0, Entity::stack_pos), g->m().get(c0, Entity::stack_base));
    }
}

TEST(Flow, ConditionalJumpsLookAtTheLow16Bits) {
    struct Case {
        const char* op;
        Expr left, right;  // tested in order: left, then right
        bool jumps;
    } cases[] = {
        {"vm_op_jump_if_false_rel8", ex::num(0), ex::num(0), true},
        {"vm_op_jump_if_false_rel8", ex::num(0), ex::num(1024), true},  // raw 0x10000: false
        {"vm_op_jump_if_false_rel16", ex::num(0), ex::num(1), false},
        {"vm_op_jump_if_true_rel8", ex::num(0), ex::num(1024), false},
        {"vm_op_jump_if_true_rel24", ex::num(0), ex::num(-1), true},
        {"vm_op_jump_if_equal_rel8", ex::num(5), ex::num(5), true},
        {"vm_op_jump_if_equal_rel16", ex::num(5), ex::num(1029), true},  // same low 16 bits
        {"vm_op_jump_if_equal_rel24", ex::num(5), ex::num(6), false},
        {"vm_op_jump_if_different_rel8", ex::num(5), ex::num(6), true},
        {"vm_op_jump_if_different_rel16", ex::num(7), ex::num(7), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        Asm a;
        // A test of a, then a test of b: the jump compares b with a.
        a.op("vm_op_test").e(c.left).op("vm_op_test").e(c.right).op(c.op);
        const std::string op = c.op;
        if (op.ends_with("rel8")) a.rel8("yes");
        else if (op.ends_with("rel16")) a.rel16("yes");
        else a.rel24("yes");
        a.let(dst::global_int(G), ex::num(1)).yield();
        a.label("yes").let(dst::global_int(G), ex::num(2)).yield();
        auto g = run_once(a);
        EXPECT_EQ(g->gint(G), c.jumps ? 2 : 1);
    }
}

TEST(Flow, LetAddAndSubtractGoThroughTheStoreAndAddTables) {
    Asm a;
    a.let(dst::global_int(G), ex::num(10))
        .op("vm_op_add").e(ex::num(5)).v(dst::global_int(G))
        .op("vm_op_subtract").e(ex::num(20)).v(dst::global_int(G))
        .let(dst::global_long(G + 4), ex::bin(ex::num(3), ex::ADD, ex::num(4)))
        .let(dst::global_short(G + 8), ex::num(300))
        .yield();
    auto g = run_once(a);
    EXPECT_EQ(g->gint(G), -5);
    EXPECT_EQ(g->glong(G + 4), 7 * 64);
    EXPECT_EQ(g->m().s8(g->k().main_ctx + G + 8), 44);
}

TEST(Flow, CountedLoopsRunAtTheVariablesWidth) {
    struct Case {
        Dest var;
        Expr load;
        std::int32_t start;
        std::int32_t runs;
    } cases[] = {
        {dst::global_int(G), ex::global_int(G), 5, 5},
        {dst::global_short(G), ex::global_short(G), 0, 256},  // 0 wraps to -1 and runs to 0 again
        {dst::global_int(G), ex::global_int(G), 0, 65536},
        {dst::global_long(G), ex::global_long(G), 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runs);
        Asm a;
        a.let(c.var, ex::num(c.start)).let(dst::global_long(G + 8), ex::num(0));
        a.label("top").op("vm_op_add").e(ex::num(1)).v(dst::global_long(G + 8));
        a.op("vm_op_loop_rel8").rel8("top").v(c.var);
        a.yield();
        auto g = run_once(a);
        EXPECT_EQ(g->glong(G + 8), c.runs * 64);
    }
    // The wide forms jump the same way.
    Asm a;
    a.let(dst::global_int(G), ex::num(4)).let(dst::global_int(G + 2), ex::num(0));
    a.label("top").op("vm_op_add").e(ex::num(1)).v(dst::global_int(G + 2));
    a.op("vm_op_loop_rel16").rel16("top").v(dst::global_int(G));
    a.let(dst::global_int(G), ex::num(2));
    a.label("t2").op("vm_op_add").e(ex::num(1)).v(dst::global_int(G + 2));
    a.op("vm_op_loop_rel24").rel24("t2").v(dst::global_int(G));
    a.yield();
    EXPECT_EQ(run_once(a)->gint(G + 2), 6);
}

TEST(Flow, CheckpointCallsUnwindToTheCheckpoint) {
    // main: set a checkpoint, call sub1, which pushes a call and then makes
    // a checkpoint call to sub2: the pending call is dropped and sub2
    // returns to the checkpoint, clearing it.
    Asm a;
    a.op("vm_op_set_checkpoint");
    a.op("vm_op_add").e(ex::num(1)).v(dst::global_int(G));  // counts visits of the checkpoint
    a.op("vm_op_test").e(ex::global_int(G)).op("vm_op_test").e(ex::num(2)).op("vm_op_jump_if_equal_rel8").rel8("done");
    a.op("vm_op_call_rel8").rel8("sub1").yield();
    a.label("sub1").op("vm_op_call_rel8").rel8("sub3").op("vm_op_return");
    a.label("sub3").op("vm_op_checkpoint_call_rel8").rel8("sub2").op("vm_op_return");
    a.label("sub2").let(dst::global_int(G + 2), ex::num(9)).op("vm_op_return");
    a.label("done").yield();
    auto g = run_once(a);
    EXPECT_EQ(g->gint(G), 2);
    EXPECT_EQ(g->gint(G + 2), 9);
    const Addr c = g->k().main_ctx;
    // The checkpoint stays: no return popped the entry at its own level.
    EXPECT_EQ(g->m().get(c, Entity::checkpoint_sp), g->m().get(c, Entity::stack_base));
    EXPECT_EQ(g->m().get(c, Entity::stack_pos), g->m().get(c, Entity::stack_base));
}

TEST(Flow, AReturnAtTheCheckpointsLevelClearsIt) {
    Asm a;
    a.op("vm_op_call_rel8").rel8("sub").yield();
    a.label("sub").op("vm_op_set_checkpoint").op("vm_op_return");
    auto g = run_once(a);
    EXPECT_EQ(g->m().get(g->k().main_ctx, Entity::checkpoint_sp), 0);
    EXPECT_TRUE(g->t.host.errors_.empty());
}

TEST(Flow, ACheckpointCallWithoutACheckpointSetsOneAtItself) {
    Asm a;
    a.op("vm_op_checkpoint_call_rel8").rel8("sub");
    a.let(dst::global_int(G + 2), ex::num(7)).yield();
    a.label("sub").let(dst::global_int(G), ex::num(3)).op("vm_op_return");
    auto g = run_once(a);
    EXPECT_EQ(g->gint(G), 3);
    EXPECT_EQ(g->gint(G + 2), 7);
}

TEST(Flow, CheckpointCallFromAHandlerRedirectsTheMainCode) {
    // The before handler redirects the main code to "redirect" in the same
    // turn; the redirected code returns to where the main code stood. The
    // handler's own calls after (or around) the checkpoint call return into
    // the handler and leave the stored counter alone.
    struct Case {
        const char* what;
        void (*before)(Asm&);
    } cases[] = {
        {"checkpoint call, then a call",
         [](Asm& a) {
             a.op("vm_op_checkpoint_call_rel8").rel8("redirect").op("vm_op_call_rel8").rel8("sub");
             a.let(dst::global_int(G + 6), ex::num(77)).yield();
             a.label("sub").op("vm_op_return");
         }},
        {"checkpoint call inside a call",
         [](Asm& a) {
             a.op("vm_op_call_rel8").rel8("sub").let(dst::global_int(G + 6), ex::num(77)).yield();
             a.label("sub").op("vm_op_checkpoint_call_rel16").rel16("redirect").op("vm_op_return");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game g;
        Asm code;
        code.label("top").op("vm_op_add").e(ex::num(1)).v(dst::global_int(G)).yield().op("vm_op_jump_rel8").rel8("top");
        code.label("redirect").op("vm_op_add").e(ex::num(1)).v(dst::global_int(G + 2)).op("vm_op_return");
        Asm before;  // only measured: its labels are resolved inside `code`
        c.before(before);
        c.before(code);
        const Bytes bytes = code.bytes();
        ProgramImage p("main");
        p.with_code(bytes).with_handles(8);
        Bytes image = p.build();
        // Point the before handler into the code blob, at its last part.
        const std::uint32_t before_at = ProgramImage::kHeader + static_cast<std::uint32_t>(bytes.size() - before.size());
        const std::uint32_t rel = before_at - 0x1C;
        for (int i = 0; i < 4; ++i) image[0x1C + i] = static_cast<std::uint8_t>(rel >> (8 * i));
        g.dir.write("main.io", image);
        g.run(1);  // frame 1: main code ran once (the handler is off)
        EXPECT_EQ(g.gint(G), 1);
        const Addr ctx = g.k().main_ctx;
        g.m().set(ctx, Entity::flags, static_cast<std::uint8_t>(Entity::F_ACCEPTS | Entity::F_BEFORE));
        g.m().set(ctx, Entity::next_run, g.k().tick_clock.load() + 100);  // made due by the checkpoint call
        ASSERT_TRUE(g.step());
        EXPECT_EQ(g.gint(G + 6), 77);  // the handler went on after its call
        EXPECT_EQ(g.gint(G + 2), 1);   // the redirect ran in the same turn
        EXPECT_EQ(g.gint(G), 2);       // and returned into the main loop, which went on
        EXPECT_TRUE(g.t.host.errors_.empty());
        // Next turn: the handler redirects again; the stack does not grow.
        g.m().put16(ctx + G + 6, 0);
        ASSERT_TRUE(g.step());
        EXPECT_EQ(g.gint(G + 6), 77);
        EXPECT_EQ(g.gint(G + 2), 2);
        EXPECT_GE(g.m().get(ctx, Entity::stack_pos), g.m().get(ctx, Entity::stack_base) - 4);
        EXPECT_TRUE(g.t.host.errors_.empty());
    }
}

TEST(Flow, FarCallsAndJumpsThroughACodeReference) {
    Game g;
    Asm lib;
    lib.let(dst::global_int(G), ex::num(11)).op("vm_op_return");
    lib.label("jumped").let(dst::global_int(G + 2), ex::num(22)).yield();
    g.add("lib", lib);
    constexpr std::uint16_t REF = 0x180;  // a 16-byte code reference in main's variables
    Asm a;
    a.op("res_op_load").e(ex::str("lib")).yield();  // frame 1: load; the test binds the reference
    a.op("vm_op_call_far").w(REF).let(dst::global_int(G + 4), ex::num(33));
    a.op("vm_op_jump_far").w(REF + 16);
    g.add("main", a);
    g.run(1);
    Memory& m = g.m();
    const ResFound lib_res = res_find_program(g.k(), "lib");
    ASSERT_NE(lib_res.block, 0u);
    const Addr mc = g.k().main_ctx;
    const auto bind = [&](Addr var, std::uint32_t offset, const char* name) {
        for (int i = 0; i < 8; ++i) m.put8(var + i, 0);
        for (int i = 0; name[i]; ++i) m.put8(var + i, static_cast<std::uint8_t>(name[i]));
        m.put32(var + 8, lib_res.record);
        m.put32(var + 12, offset);
    };
    const std::uint32_t main_code = ProgramImage::kHeader;
    bind(mc + REF, main_code, "lib");
    // "jumped": after the let (1 + 3 + 3 bytes... as the assembler made it) and the return.
    bind(mc + REF + 16, main_code + static_cast<std::uint32_t>(Asm().let(dst::global_int(G), ex::num(11)).size()) + 1, "lib");
    ASSERT_TRUE(g.step());
    EXPECT_EQ(g.gint(G), 11);
    EXPECT_EQ(g.gint(G + 4), 33);
    EXPECT_EQ(g.gint(G + 2), 22);
    EXPECT_TRUE(g.t.host.errors_.empty());
}

TEST(Flow, FarCallsThroughABadReferenceReportAndGoOn) {
    Game g;
    g.add("lib", Asm().op("vm_op_return"));
    g.add("other", Asm().op("vm_op_return"));
    constexpr std::uint16_t REF = 0x180;
    Asm a;
    a.op("res_op_load").e(ex::str("lib")).op("res_op_load").e(ex::str("other")).yield();
    a.op("vm_op_call_far").w(REF).let(dst::global_int(G), ex::num(1)).yield();
    g.add("main", a);
    g.run(1);
    Memory& m = g.m();
    const Addr mc = g.k().main_ctx;
    struct Case {
        const char* what;
        Addr record;
        const char* name;
    } cases[] = {
        {"unbound", 0, "lib"},
        {"another program's record", res_find_program(g.k(), "other").record, "lib"},
        {"an entity's record", mem_record(g.k(), 7), "main"},
        {"not a record", mem_record(g.k(), 7) + 4, "lib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g.t.host.errors_.clear();
        m.fill(mc + REF, 0, 16);
        for (int i = 0; c.name[i]; ++i) m.put8(mc + REF + i, static_cast<std::uint8_t>(c.name[i]));
        m.put32(mc + REF + 8, c.record);
        m.put32(mc + REF + 12, ProgramImage::kHeader);
        m.put16(mc + G, 0);
        // Rewind main to the far call.
        const auto prefix = Asm().op("res_op_load").e(ex::str("lib")).op("res_op_load").e(ex::str("other")).yield().size();
        m.set(mc, Entity::pc, res_find_program(g.k(), "main").block + ProgramImage::kHeader + static_cast<Addr>(prefix));
        ASSERT_TRUE(g.step());
        ASSERT_EQ(g.t.host.errors_.size(), 1u);
        EXPECT_EQ(g.t.host.errors_[0], KernelError::InvalidProc);
        EXPECT_EQ(g.gint(G), 1);  // went on after the operand
    }
}

TEST(Flow, StackOverflowAndEmptyReturnsTouchNothingOutside) {
    // A stack of 8 bytes holds two return addresses: the third call is
    // reported and skipped; a return on the empty stack is reported and
    // goes on after itself.
    Game g;
    Asm a;
    a.op("vm_op_call_rel8").rel8("s1").let(dst::global_int(G + 6), ex::num(1)).op("vm_op_return").yield();
    a.label("s1").op("vm_op_call_rel8").rel8("s2").op("vm_op_return");
    a.label("s2").op("vm_op_call_rel8").rel8("s3").let(dst::global_int(G + 2), ex::num(2)).op("vm_op_return");
    a.label("s3").let(dst::global_int(G), ex::num(3)).op("vm_op_return");
    a.yield();
    g.add(ProgramImage("main").with_code(a.bytes()).with_stack(8, 16).with_handles(8));
    g.run(1);
    const auto& e = g.t.host.errors_;
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], KernelError::StackOverflow);
    EXPECT_EQ(e[1], KernelError::StackEmpty);
    EXPECT_EQ(g.gint(G), 0);      // s3 never ran
    EXPECT_EQ(g.gint(G + 2), 2);  // the skipped call went on after itself
    EXPECT_EQ(g.gint(G + 6), 1);
    const Addr c = g.k().main_ctx;
    EXPECT_EQ(g.m().get(c, Entity::stack_pos), g.m().get(c, Entity::stack_base));
    EXPECT_EQ(check_arena(g.k()), "");
}

TEST(Flow, AReturnAtAHandlersOwnLevelEndsTheHandler) {
    Game g;
    Asm before;
    before.op("vm_op_add").e(ex::num(1)).v(dst::global_int(G)).op("vm_op_return");
    before.let(dst::global_int(G + 2), ex::num(99)).yield();
    Asm code;
    code.label("top").op("vm_op_add").e(ex::num(1)).v(dst::global_int(G + 4)).yield().op("vm_op_jump_rel8").rel8("top");
    g.add(ProgramImage("main").with_code(code.bytes()).with_before(before.bytes()).with_handles(8));
    g.run(0);
    const Addr c = g.k().main_ctx;
    g.m().set(c, Entity::flags, static_cast<std::uint8_t>(Entity::F_ACCEPTS | Entity::F_BEFORE));
    ASSERT_TRUE(g.step(3));
    EXPECT_EQ(g.gint(G), 3);
    EXPECT_EQ(g.gint(G + 2), 0);
    EXPECT_EQ(g.gint(G + 4), 3);
    EXPECT_TRUE(g.t.host.errors_.empty());
    EXPECT_EQ(g.m().get(c, Entity::stack_pos), g.m().get(c, Entity::stack_base));
}

TEST(Flow, ArrayStorageIsAllocatedOnceAndFreedOnce) {
    Game g;
    constexpr std::uint16_t ARR = 0x180;  // descriptor below it: flags at -2, dims at -1, size at -8
    constexpr std::uint16_t OTHER = 0x1A0, PLAIN = 0x1E0;
    Asm a;
    a.yield();
    a.op("var_op_array_alloc").w(ARR).op("var_op_array_alloc").w(ARR).yield();
    a.op("var_op_array_free").w(ARR).op("var_op_array_free").w(ARR).yield();
    a.op("var_op_array_alias").w(ARR).w(0x1C0).op("var_op_array_alloc").w(OTHER).yield();
    a.op("var_op_array_free").w(ARR).op("var_op_array_free").w(PLAIN).yield();
    a.label("top").yield().op("vm_op_jump_rel8").rel8("top");
    g.add("main", a);
    g.run(1);
    Memory& m = g.m();
    const Addr var = g.k().main_ctx + ARR;
    for (const std::uint16_t at : {ARR, OTHER, PLAIN}) {
        const Addr v = g.k().main_ctx + at;
        m.put8(v - 1, 0);     // one dimension
        m.put8(v - 2, 0x82);  // allocated array of 16-bit elements
        m.put32(v - 8, 100);  // 100 bytes in all
    }
    m.put8(g.k().main_ctx + PLAIN - 2, 0x02);  // kept in the variables
    const std::uint32_t space = mem_free_space(g.k());
    ASSERT_TRUE(g.step());
    const std::uint32_t h = m.u32(var);
    ASSERT_NE(h, 0u);
    const Addr rec = g.k().arena.table + h;
    EXPECT_EQ(m.get(rec, Handle::type), Handle::T_DATA);
    EXPECT_EQ(mem_object(g.k(), rec) % 2048, 0u);
    EXPECT_GE(mem_object(g.k(), rec) + 100, mem_block(g.k(), rec));
    EXPECT_LE(mem_object(g.k(), rec) + 100, mem_block(g.k(), rec) + m.get(rec, Handle::size));
    EXPECT_EQ(mem_free_space(g.k()), space - mem_block_size(100 + 2048));  // one block only
    ASSERT_TRUE(g.step());
    EXPECT_EQ(m.u32(var), 0u);
    EXPECT_EQ(mem_free_space(g.k()), space);
    ASSERT_TRUE(g.step());
    EXPECT_EQ(m.u8(var - 2), 0x42);  // now an alias
    EXPECT_EQ(m.u32(var), 0x1C0u);
    // An alias and an array kept in the variables own no block, whatever
    // their first dword happens to name: freeing them frees nothing.
    const std::uint32_t other = m.u32(g.k().main_ctx + OTHER);
    ASSERT_NE(other, 0u);
    m.put32(var, other);
    m.put32(g.k().main_ctx + PLAIN, other);
    const std::uint32_t held = mem_free_space(g.k());
    ASSERT_TRUE(g.step());
    EXPECT_EQ(mem_free_space(g.k()), held);
    EXPECT_EQ(m.get(g.k().arena.table + other, Handle::type), Handle::T_DATA);
    EXPECT_EQ(m.u32(var), other);
    EXPECT_EQ(m.u32(g.k().main_ctx + PLAIN), other);
    EXPECT_EQ(check_arena(g.k()), "");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

using namespace test;

TEST(Flow, AnEntityThatUnloadsItsOwnProgramForReloadStopsAndResumes) {
    // "self" unloads itself with mode 2 mid-turn, then main reloads it: it
    // goes on right after its unload opcode, in the reloaded image.
    Game g;
    Asm self;
    self.op("vm_op_add").e(ex::num(1)).v(dst::global_int(G));
    self.op("res_op_unload").e(ex::str("self")).e(ex::num(2));
    self.op("vm_op_add").e(ex::num(10)).v(dst::global_int(G));
    self.label("top").yield().op("vm_op_jump_rel8").rel8("top");
    g.add("self", self);
    g.add("other", Asm().yield());
    Asm main;
    main.op("res_op_load").e(ex::str("self")).op("ent_op_live").e(ex::str("self")).v(dst::global_long(G + 4));
    main.op("res_op_load").e(ex::str("other")).yield();  // frame 1: self halts itself
    main.op("res_op_load").e(ex::str("self"));            // frame 2: and is reloaded
    main.label("top").yield().op("vm_op_jump_rel8").rel8("top");
    g.add("main", main);
    g.run(1);
    EXPECT_EQ(g.gint(G), 1);  // stopped right after the unload
    ASSERT_TRUE(g.step(2));
    EXPECT_EQ(g.gint(G), 11);  // resumed after it once reloaded
    EXPECT_TRUE(g.t.host.log_.empty());
    EXPECT_EQ(check_arena(g.k()), "");
}

TEST(Flow, ArrayOperandsOutsideTheVariablesNameNoArray) {
    Game g;
    Asm a;
    a.raw({0xE9}).w(static_cast<std::uint16_t>(-60));  // the stack position's word
    a.op("var_op_array_alias").w(static_cast<std::uint16_t>(-60)).w(0x1234);
    a.raw({0xE9}).w(0x7FF0);  // past the variable area
    a.let(dst::global_int(G), ex::num(1)).yield();
    g.add("main", a);
    g.run(1);
    const Addr c = g.k().main_ctx;
    EXPECT_EQ(g.gint(G), 1);
    EXPECT_EQ(g.m().get(c, Entity::stack_pos), g.m().get(c, Entity::stack_base));
    EXPECT_EQ(check_arena(g.k()), "");
}

TEST(Flow, AMainWhoseHeaderNamesSomethingElseStillLoads) {
    Game g;
    g.dir.write("main.io", ProgramImage("mainx").with_code(Asm().let(dst::global_int(G), ex::num(3)).yield().bytes()).build());
    g.run(1);
    ASSERT_FALSE(g.t.host.errors_.empty());
    EXPECT_EQ(g.t.host.errors_[0], KernelError::BadLoadName);
    EXPECT_FALSE(g.k().faulted);
    ASSERT_NE(g.k().main_ctx, 0u);
    EXPECT_EQ(g.gint(G), 3);
}

}  // namespace
}  // namespace orvane
