// What the evaluator's tests share: hand assembly of expression bytes, and
// a started kernel with "main" as the running entity in which they run.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "kernel/arena.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/resource.h"
#include "tests/support/program_builder.h"
#include "tests/support/test_host.h"

namespace orvane::test {

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes n8(std::int8_t v) { return {0x00, static_cast<std::uint8_t>(v)}; }
inline Bytes n16(std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    return {0x02, static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
}
inline Bytes n32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {0x3C, static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 24)};
}
inline Bytes w(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
inline Bytes op(std::uint8_t code, Bytes operands = {}) { return cat({{code}, operands}); }
// Built byte by byte: g++ 12 misreads an insert after a one-element
// initializer as an overflow.
inline Bytes lit(const std::string& s) {
    Bytes b;
    b.reserve(s.size() + 2);
    b.push_back(0x04);
    for (char c : s) b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
    return b;
}
// A compound: 38 ... 3A.
inline Bytes cmp(std::initializer_list<Bytes> parts) { return cat({{0x38}, cat(parts), {0x3A}}); }

class ExprFixture : public ::testing::Test {
protected:
    // other_vars: the variable size of "other", the program of spawn().
    explicit ExprFixture(std::uint32_t other_vars, bool stack_must_empty)
        : other_vars_(other_vars), stack_must_empty_(stack_must_empty) {}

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
        k().load_mode = 0;
        const Addr prog = res_get(k(), "other");
        EXPECT_NE(prog, 0u);
        const Addr ctx = ent_create(k(), prog, k().main_ctx);
        EXPECT_NE(ctx, 0u);
        return ctx;
    }
    std::uint16_t handle_of(Addr ctx) {
        const Addr head = mem_record(k(), Handle::ENT_HEAD);
        for (Addr r = m().get(head, Handle::next); m().get(r, Handle::next) != r; r = m().get(r, Handle::next))
            if (mem_object(k(), r) == ctx) return ent_script_handle(k(), r);
        ADD_FAILURE() << "no entity there";
        return 0;
    }

    void put(const Bytes& b) {
        m().write(code, b);
        k().pc = code;
    }
    // One numeric expression; every operand byte must be consumed.
    std::int32_t raw(const Bytes& b) {
        put(b);
        const std::int32_t v = expr_eval_raw(k());
        EXPECT_EQ(k().pc, code + b.size()) << "operands not consumed as encoded";
        if (stack_must_empty_) {
            EXPECT_EQ(k().vsp, 0u) << "arguments left on the value stack";
        }
        return v;
    }
    std::string str(const Bytes& b) {
        put(b);
        expr_eval_string_reset(k());
        EXPECT_EQ(k().pc, code + b.size()) << "operands not consumed as encoded";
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
