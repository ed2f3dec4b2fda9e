// The evaluator's fast form against its general routines: a compound kept
// decoded is read as its bytes now read.
#include <gtest/gtest.h>

#include "kernel/expr.h"
#include "kernel/vm.h"
#include "tests/support/assembler.h"
#include "tests/support/main_kernel.h"

namespace orvane::test {
namespace {

// A compound evaluated where a decoded copy of it may be kept: the main
// entity running, a few variables set, the code in a region of its own.
struct Evaluator : MainKernel {
    Addr code = 0;

    Evaluator() {
        Kernel& k = t.k;
        const Addr ctx = vm_ctx(k);
        k.mem.put32(ctx + 0x80, 7 * 64);
        k.mem.put16(ctx + 0x84, 3);
        k.mem.put16(ctx + 0x88, -40);
        k.mem.put16(k.main_ctx + 0x88, 40);
        code = k.mem.map(0x100, "expression");
    }
    struct Result {
        std::int32_t acc, left;
        Addr pc;
        bool faulted;
        bool operator==(const Result&) const = default;
    };
    Result eval(bool fast) {
        Kernel& k = t.k;
        k.fast_paths = fast;
        k.pc = code;
        k.acc = 5 * 64;
        k.left = 0;
        bool faulted = false;
        try {
            expr_eval_raw(k);
        } catch (const MemFault&) {
            faulted = true;
        }
        return {k.acc, k.left, k.pc, faulted};
    }
};

// Code rewritten in place (an operator, a constant, a variable's scope or
// offset, a code the fast forms do not take) is evaluated as it now reads,
// not as it read when it was first taken.
TEST(FastPaths, ACompoundRewrittenInPlaceIsReadAsItNowReads) {
    using namespace ex;
    const struct {
        const char* what;
        Expr before, after;
    } cases[] = {
        {"operator", bin(local_long(0x80), MUL, local_int(0x84)), bin(local_long(0x80), SUB, local_int(0x84))},
        {"constant", bin(local_int(0x84), ADD, num8(5)), bin(local_int(0x84), ADD, num8(-7))},
        {"scope", bin(local_int(0x84), ADD, global_int(0x88)), bin(local_int(0x84), ADD, local_int(0x88))},
        {"offset", bin(local_int(0x84), ADD, local_int(0x88)), bin(local_int(0x84), ADD, local_int(0xFFF0))},
        {"untaken code", bin(local_int(0x84), ADD, local_int(0x88)), bin(local_int(0x84), MOD, local_int(0x88))},
        {"nesting", bin(bin(local_int(0x84), ADD, num8(1)), GT, num8(2)),
         bin(bin(local_int(0x84), GT, num8(1)), ADD, num8(2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.before.code.size(), c.after.code.size());
        Evaluator e;
        e.t.k.mem.write(e.code, c.before.code);
        const auto reference = e.eval(false);
        EXPECT_EQ(e.eval(true), reference);
        EXPECT_EQ(e.eval(true), reference);
        e.t.k.mem.write(e.code, c.after.code);
        const auto rewritten = e.eval(false);
        EXPECT_EQ(e.eval(true), rewritten);
        EXPECT_EQ(e.eval(true), rewritten);
    }
}

}  // namespace
}  // namespace orvane::test
