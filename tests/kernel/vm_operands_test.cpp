// A statement's operands read on one check of the largest region must end
// exactly as the same statement read byte by byte: cut at every byte at the
// end of that region (the next byte unmapped), or reaching a variable that
// runs out of it, each leaves the same fault, the same registers and the
// same variables as at the end of a small region, which the general
// routines read one byte at a time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kernel/opcodes.h"
#include "kernel/vm.h"
#include "tests/kernel/expr_fixture.h"

namespace orvane::test {
namespace {

// The fake context's variables: a long and an int well inside, and a long
// whose last two bytes lie past the end of the region.
constexpr std::uint16_t LONG = 0x80, INT = 0x84, SHORT = 0x86, EDGE = 0xFFFE;
// Counters that reach 0 at their next step: a long of 1 (raw 64), an int
// and a short of 1.
constexpr std::uint16_t LAST_LONG = 0x90, LAST_INT = 0x94, LAST_SHORT = 0x96;

class StatementOperands : public ExprFixture {
protected:
    StatementOperands() : ExprFixture(0x100, false) {}

    void SetUp() override {
        ExprFixture::SetUp();
        // Larger than the game memory block: the largest region, which the
        // statements read on one check.
        constexpr std::uint32_t kHot = 8u << 20;
        hot = m().map(kHot, "statement code");
        hot_end = hot + kHot;
        // The running and the main entity's variables both in it, 64 KiB
        // below its end, so that the last word offset reaches past it.
        ctx = hot_end - 0x10000;
        k().ctx_record = k().cur_entity;
        k().ctx_cache = ctx;
        k().main_ctx = ctx;
        k().fast_paths = false;
    }

    struct Result {
        std::optional<MemFault> fault;
        std::int64_t pc = 0;  // from the statement's start
        std::int32_t acc = 0, left = 0, var_result = 0;
        std::uint32_t vsp = 0;
        bool swapped = false;  // A and C exchanged
        std::vector<std::uint8_t> vars;
    };

    // The statement's first `cut` bytes, then `slack` bytes more, at the end
    // of the region that ends at `end`; its routine run from after the
    // opcode. var_past: its variable runs out of its region, else its
    // stream does.
    Result run(const Bytes& stmt, std::size_t cut, std::uint32_t slack, Addr end, bool var_past) {
        for (std::uint32_t i = 0; i < 0x100; ++i) m().put8(ctx + i, static_cast<std::uint8_t>(i * 7));
        m().put32(ctx + LAST_LONG, 64);
        m().put16(ctx + LAST_INT, 1);
        m().put8(ctx + LAST_SHORT, 1);
        k().acc = 0x1234;
        k().left = 0x55;
        k().var_result = 0x77;
        k().vsp = 8;
        k().expr_depth = 0;
        const Addr a0 = k().str_a;
        const Addr start = end - slack - static_cast<Addr>(cut);
        m().write(start, std::span<const std::uint8_t>(stmt.data(), cut));
        m().fill(start + static_cast<Addr>(cut), 0xEE, slack);
        k().pc = start + 1;
        Result r;
        try {
            kMainOps[stmt[0]].fn(k());
        } catch (const MemFault& f) {
            r.fault = f;
            // A byte of the stream from the statement's start, the variable
            // past the region where it is.
            if (!var_past) r.fault->addr -= start;
        }
        r.pc = static_cast<std::int64_t>(k().pc) - start;
        r.acc = k().acc;
        r.left = k().left;
        r.var_result = k().var_result;
        r.vsp = k().vsp;
        r.swapped = k().str_a != a0;
        if (r.swapped) expr_swap(k().str_a, k().str_c);
        const auto vars = m().bytes(ctx, 0x100);
        r.vars.assign(vars.begin(), vars.end());
        return r;
    }

    Addr hot = 0, hot_end = 0, ctx = 0;
};

void expect_same(const auto& a, const auto& b) {
    ASSERT_EQ(a.fault.has_value(), b.fault.has_value());
    if (a.fault) {
        EXPECT_EQ(a.fault->addr, b.fault->addr);
        EXPECT_EQ(a.fault->size, b.fault->size);
        EXPECT_EQ(a.fault->write, b.fault->write);
    }
    EXPECT_EQ(a.pc, b.pc);
    EXPECT_EQ(a.acc, b.acc);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.var_result, b.var_result);
    EXPECT_EQ(a.vsp, b.vsp);
    EXPECT_EQ(a.swapped, b.swapped);
    EXPECT_EQ(a.vars, b.vars);
}

TEST_F(StatementOperands, ACutOrAVariablePastTheRegionEndsAsReadByteByByte) {
    const auto stmt = [](const char* op, const Expr& e, const Dest& d) { return Asm().op(op).e(e).v(d).bytes(); };
    const struct Case {
        const char* what;
        Bytes code;
        bool whole_faults;  // the variable itself runs out of the region
        bool jumps = false;  // a loop whose counter does not reach 0
    } cases[] = {
        {"add of a byte into a local long", stmt("vm_op_add", ex::num8(5), dst::local_long(LONG)), false},
        {"let of a long into a local int", stmt("vm_op_let", ex::num32(123456), dst::local_int(INT)), false},
        {"subtract of a local long from a global long", stmt("vm_op_subtract", ex::local_long(LONG), dst::global_long(INT)),
         false},
        {"add of a global short into a local short", stmt("vm_op_add", ex::global_short(SHORT), dst::local_short(SHORT)),
         false},
        {"let of a word onto the value stack", stmt("vm_op_let", ex::num16(-300), dst::push()), false},
        {"add of a byte into a long past the region", stmt("vm_op_add", ex::num8(1), dst::local_long(EDGE)), true},
        {"let of a long past the region", stmt("vm_op_let", ex::local_long(EDGE), dst::local_long(LONG)), true},
        {"test of a local int", Asm().op("vm_op_test").e(ex::local_int(INT)).bytes(), false},
        {"loop on a local long", Asm().op("vm_op_loop_rel8").raw({0xF0}).v(dst::local_long(LONG)).bytes(), false, true},
        {"loop on a local int", Asm().op("vm_op_loop_rel16").raw({0x00, 0x10}).v(dst::local_int(INT)).bytes(), false, true},
        {"loop on a global short", Asm().op("vm_op_loop_rel24").raw({0x10, 0x00, 0xFF}).v(dst::global_short(SHORT)).bytes(),
         false, true},
        {"last loop on a local long", Asm().op("vm_op_loop_rel8").raw({0xF0}).v(dst::local_long(LAST_LONG)).bytes(), false},
        {"last loop on a local int", Asm().op("vm_op_loop_rel16").raw({0x00, 0x10}).v(dst::local_int(LAST_INT)).bytes(),
         false},
        {"last loop on a global short",
         Asm().op("vm_op_loop_rel24").raw({0x10, 0x00, 0xFF}).v(dst::global_short(LAST_SHORT)).bytes(), false},
        {"loop on a long past the region", Asm().op("vm_op_loop_rel8").raw({0x04}).v(dst::local_long(EDGE)).bytes(), true},
    };
    // The small region of the fixture's code, which no statement reads on
    // one check: the general routines' reading.
    const Addr small_end = code + 0x10000;
    for (const Case& c : cases) {
        // Cut at every byte at the region's end; whole, with no byte to a
        // few more than a statement's operands behind it, and far from it.
        // A statement whose variable runs out of the region lies whole far
        // from its end.
        for (std::size_t cut = c.whole_faults ? c.code.size() : 1; cut <= c.code.size(); ++cut) {
            const bool whole = cut == c.code.size();
            for (const std::uint32_t slack : c.whole_faults ? std::vector<std::uint32_t>{64}
                                             : whole        ? std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 64}
                                                            : std::vector<std::uint32_t>{0}) {
                SCOPED_TRACE(std::string(c.what) + ", cut after " + std::to_string(cut) + ", " +
                             std::to_string(slack) + " bytes behind");
                const Result in_place = run(c.code, cut, slack, hot_end, c.whole_faults);
                const Result by_byte = run(c.code, cut, slack, small_end, c.whole_faults);
                expect_same(in_place, by_byte);
                // A cut statement faults at the first byte past the region,
                // a whole one only at a variable past it.
                EXPECT_EQ(in_place.fault.has_value(), !whole || c.whole_faults);
                if (whole && !c.whole_faults && !c.jumps) {
                    EXPECT_EQ(in_place.pc, static_cast<std::int64_t>(c.code.size()));
                }
            }
        }
    }
}

// A counted loop whose counter lies over its own offset: the offset is the
// one the statement held before the counter changed, as the byte-by-byte
// reading takes it, also where the statement is read on one check.
TEST_F(StatementOperands, ALoopsCounterOverItsOwnOffsetJumpsByTheOffsetItHeld) {
    const struct Case {
        const char* what;
        const char* op;
        std::initializer_list<std::uint8_t> offset;
        std::uint32_t over;  // the counter's first byte, from the opcode
        Dest (*counter)(std::uint16_t);
    } cases[] = {
        {"rel8, a local long from the offset", "vm_op_loop_rel8", {0x50}, 1, dst::local_long},
        {"rel16, a local long from its high byte", "vm_op_loop_rel16", {0x50, 0x00}, 2, dst::local_long},
        {"rel24, a local long from its low byte", "vm_op_loop_rel24", {0x50, 0x00, 0x00}, 1, dst::local_long},
        {"rel16, a global long from its high byte", "vm_op_loop_rel16", {0x50, 0x00}, 2, dst::global_long},
        {"rel8, a local int from the offset", "vm_op_loop_rel8", {0x50}, 1, dst::local_int},
    };
    // The statement 0x200 bytes into the variables of a context in the
    // largest region, then in the fixture's small one.
    const auto jump = [&](const Case& c, Addr region) {
        const Addr at = region + 0x100, s = at + 0x200;
        const Bytes code = Asm().op(c.op).raw(c.offset).v(c.counter(static_cast<std::uint16_t>(s + c.over - at))).bytes();
        m().write(s, code);
        k().ctx_record = k().cur_entity;
        k().ctx_cache = at;
        k().main_ctx = at;
        k().pc = s + 1;
        kMainOps[code[0]].fn(k());
        return static_cast<std::int64_t>(k().pc) - static_cast<std::int64_t>(s + 1 + c.offset.size());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t in_place = jump(c, hot);
        EXPECT_EQ(in_place, jump(c, code));
        EXPECT_EQ(in_place, 0x50);
    }
}

}  // namespace
}  // namespace orvane::test
