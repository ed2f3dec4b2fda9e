// What the evaluator's tests share: a started kernel with "main" as the
// running entity, in which expressions from the test assembler run.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kernel/arena.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/resource.h"
#include "tests/support/assembler.h"
#include "tests/support/program_builder.h"
#include "tests/support/test_host.h"

namespace orvane::test {

// raw() and str() share one path: put() copies the expression to code and points k().pc at it, the
// evaluator runs, and the checks compare pc with the end of the bytes. main_rec and code are set
// in SetUp(), so a derived constructor cannot use them yet. With stack_must_empty, an expression
// that leaves arguments on the value stack fails the test.
class ExprFixture : public ::testing::Test {
protected:
    // other_vars: the variable size of "other", the program of spawn().
    explicit ExprFixture(std::uint32_t other_vars, bool stack_must_empty)
        : other_vars_(other_vars), stack_must_empty_(stack_must_empty) {}

    // The program files have to be in the game directory before res_load_main() looks for "main".
    // A missing main record ends SetUp() at the ASSERT, before cur_entity and code are set.
    void SetUp() override {
        t.host.files.set_game_dir(dir.path());
        dir.write_program(ProgramImage("main").with_vars(0x400).with_handles(16));
        dir.write_program(ProgramImage("other").with_vars(other_vars_));
        t.start();
        res_load_main(k());
        main_rec = ent_handle_record(k(), k().main_handle);
        ASSERT_NE(main_rec, 0u);
        k().cur_entity = main_rec;
        code = m().map(0x10000, "expression code");
    }

    Kernel& k() { return t.k; }
    Memory& m() { return t.k.mem; }
    std::vector<KernelError>& errors() { return t.host.errors_; }

    // A second entity of "other"; returns its context.
    Addr spawn() {
        // Programs load in mode 0; a test that loaded something else may have left another mode
        // behind.
        k().load_mode = 0;
        const Addr prog = res_get(k(), "other");
        EXPECT_NE(prog, 0u);
        const Addr ctx = ent_create(k(), prog, k().main_ctx);
        EXPECT_NE(ctx, 0u);
        return ctx;
    }
    std::uint16_t handle_of(Addr ctx) {
        const Addr head = mem_record(k(), Handle::ENT_HEAD);
        // The last record points to itself, so the walk starts after the head and stops before
        // that end record; neither is compared with ctx.
        for (Addr r = m().get(head, Handle::next); m().get(r, Handle::next) != r; r = m().get(r, Handle::next))
            if (mem_object(k(), r) == ctx) return ent_script_handle(k(), r);
        ADD_FAILURE() << "no entity there";
        return 0;
    }

    void put(const Bytes& b) {
        // Bytes of a longer earlier expression stay behind b, so an evaluator that reads too far
        // runs into stale code and the pc checks fail.
        m().write(code, b);
        k().pc = code;
    }
    void put(const Expr& x) { put(x.code); }
    // One numeric expression; every operand byte must be consumed.
    std::int32_t raw(const Expr& x) {
        put(x);
        const std::int32_t v = expr_eval_raw(k());
        EXPECT_EQ(k().pc, code + x.code.size()) << "operands not consumed as encoded";
        if (stack_must_empty_) {
            EXPECT_EQ(k().vsp, 0u) << "arguments left on the value stack";
        }
        return v;
    }
    std::string str(const Expr& x) {
        put(x);
        expr_eval_string_reset(k());
        EXPECT_EQ(k().pc, code + x.code.size()) << "operands not consumed as encoded";
        if (stack_must_empty_) {
            EXPECT_EQ(k().vsp, 0u) << "arguments left on the value stack";
        }
        return expr_string(k(), k().str_a);
    }

    GameDir dir;
    TestKernel t;
    Addr main_rec = 0;
    Addr code = 0;

private:
    std::uint32_t other_vars_;
    bool stack_must_empty_;
};

}  // namespace orvane::test
