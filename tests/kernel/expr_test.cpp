// The expression evaluator: byte strings evaluated at a program counter in
// a started kernel, with "main" as the running entity unless a case says so.
#include "kernel/expr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/resource.h"
#include "tests/support/arena_check.h"
#include "tests/support/program_builder.h"
#include "tests/support/test_host.h"
#include "tests/kernel/expr_fixture.h"

namespace orvane {
namespace {

using namespace test;

// --- hand assembly (the rest in expr_fixture.h) -----------------------------

// L op R in a compound.
Bytes bin(const Bytes& l, std::uint8_t code, const Bytes& r) { return cmp({l, {code}, r}); }
// L op R with L through the value stack, for a right operand that is itself
// an operator or a compound and so overwrites the left-operand slot.
Bytes binp(const Bytes& l, std::uint8_t code, const Bytes& r) { return cmp({l, {0x40}, r, {code}, {0x36}}); }
// f(arg, a): the first argument pushed, the last in the accumulator.
Bytes fn2(const Bytes& first, const Bytes& last, std::uint8_t code) { return cmp({first, {0x40}, last, {code}}); }

constexpr std::int32_t V(std::int32_t i) { return i * 64; }

constexpr std::uint16_t ARR = 0x200;  // an array variable in main's or other's area
constexpr std::uint16_t STR = 0x100;  // a string variable

class ExprTest : public ExprFixture {
protected:
    ExprTest() : ExprFixture(0x400, false) {}

    void run_as(Addr ctx) { k().cur_entity = ent_handle_record(k(), handle_of(ctx)); }

    void put_string(Addr a, const std::string& s) {
        for (std::size_t i = 0; i < s.size(); ++i) m().put8(a + static_cast<Addr>(i), static_cast<std::uint8_t>(s[i]));
        m().put8(a + static_cast<Addr>(s.size()), 0);
    }
    // An array descriptor below var: dims - 1, flags, string length, then the
    // unit sizes from the innermost row outwards (the last is the whole).
    void descriptor(Addr var, std::uint8_t flags, std::initializer_list<std::uint32_t> sizes, std::uint16_t strlen = 0) {
        m().put8(var - 1, static_cast<std::uint32_t>(sizes.size() - 1));
        m().put8(var - 2, flags);
        m().put16(var - 4, strlen);
        std::uint32_t off = 8;
        for (std::uint32_t s : sizes) {
            m().put32(var - off, s);
            off += 4;
        }
    }
    bool logged(const std::string& part) {
        return std::any_of(t.host.log_.begin(), t.host.log_.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

};

// --- numbers -----------------------------------------------------------------

struct Case {
    const char* what;
    Bytes code;
    std::int32_t raw;
};

TEST_F(ExprTest, ArithmeticRoundsAndWrapsAsScriptNumbers) {
    const Bytes half = bin(n8(1), 0x5C, n8(2));       // raw 32
    const Bytes minus_half = bin(n8(-1), 0x5C, n8(2));  // raw -32
    const Case cases[] = {
        {"byte constant is signed", n8(-1), V(-1)},
        {"word constant", n16(0x1234), V(0x1234)},
        {"long constant is an integer", n32(100000), V(100000)},
        {"long constant into the sign", n32(0x02000000), INT32_MIN},
        {"long constant shifted out", n32(0x04000000), 0},
        {"7 / 2 keeps the fraction", bin(n8(7), 0x5C, n8(2)), 224},
        {"7 idiv 2", bin(n8(7), 0xC6, n8(2)), V(3)},
        {"-7 idiv 2 truncates", bin(n8(-7), 0xC6, n8(2)), V(-3)},
        {"-7 mod 2 takes the sign of L", bin(n8(-7), 0x5A, n8(2)), V(-1)},
        {"7 mod -2", bin(n8(7), 0x5A, n8(-2)), V(1)},
        {"division by 0 divides by 1", bin(n8(7), 0x5C, n8(0)), V(7)},
        {"division by 0.5 divides by 1", binp(n8(7), 0x5C, half), V(7)},
        {"a compound right operand takes the slot", bin(n8(7), 0x5C, half), 64},
        {"-0.5 / 2 truncates the raw value", bin(minus_half, 0x5C, n8(2)), -16},
        {"idiv by 0", bin(n8(7), 0xC6, n8(0)), V(7)},
        {"mod by 0", bin(n8(7), 0x5A, n8(0)), 0},
        {"-2^31 / -1 wraps", bin(n32(-0x2000000), 0x5C, n8(-1)), INT32_MIN},
        {"1.5 * 1.5", binp(bin(n8(3), 0x5C, n8(2)), 0x5E, bin(n8(3), 0x5C, n8(2))), 144},
        {"-0.5 * 0.5 rounds down", binp(minus_half, 0x5E, half), -16},
        {"product past 32 bits wraps", bin(n16(20000), 0x5E, n16(-20000)), 169803776},
        {"sum wraps", bin(n32(0x1FFFFFF), 0x56, n8(1)), INT32_MIN},
        {"difference", bin(n8(2), 0x58, n8(5)), V(-3)},
        {"(2 + 3) * 4 without precedence", cmp({n8(2), {0x56}, n8(3), {0x5E}, n8(4)}), V(20)},
        {"2, push, 3 * 4, + pop", cmp({n8(2), {0x40}, n8(3), {0x5E}, n8(4), {0x56}, {0x36}}), V(14)},
        {"pop on an empty stack gives 0", bin(n8(5), 0x58, {0x36}), V(-5)},
        {"not true is 63", cmp({n8(-1), {0x68}}), 63},
        {"true and true", bin(n8(-1), 0x42, n8(-1)), V(-1)},
        {"or", bin(n8(1), 0x44, n8(2)), V(3)},
        {"xor", bin(n8(3), 0x46, n8(1)), V(2)},
        {"eqv of equals is all ones", bin(n8(3), 0x48, n8(3)), -1},
        {"neg", cmp({n8(5), {0x60}}), V(-5)},
        {"abs", cmp({n8(-5), {0x62}}), V(5)},
        {"abs of -2^31 wraps", cmp({n32(-0x2000000), {0x62}}), INT32_MIN},
        {"sign of a fraction", cmp({half, {0x66}}), V(1)},
        {"sign of negative", cmp({n8(-9), {0x66}}), V(-1)},
        {"sign of 0", cmp({n8(0), {0x66}}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(raw(c.code), c.raw) << c.what;
    EXPECT_TRUE(errors().empty());

    put(minus_half);
    EXPECT_EQ(expr_eval_int(k()), -1) << "int(-0.5)";
}

TEST_F(ExprTest, ComparisonsAreSignedAndGiveExactlyTrueOrFalse) {
    const Case cases[] = {
        {"-1 < 1", bin(n8(-1), 0x52, n8(1)), V(-1)},
        {"1 < -1", bin(n8(1), 0x52, n8(-1)), 0},
        {"-1.0 = -1.0", bin(n8(-1), 0x4A, n8(-1)), V(-1)},
        {"not true is not -1.0", bin(cmp({n8(-1), {0x68}}), 0x4A, n8(-1)), 0},
        {"2 <> 3", bin(n8(2), 0x4C, n8(3)), V(-1)},
        {"3 <= 3", bin(n8(3), 0x4E, n8(3)), V(-1)},
        {"2 >= 3", bin(n8(2), 0x50, n8(3)), 0},
        {"3 > 2", bin(n8(3), 0x54, n8(2)), V(-1)},
    };
    for (const Case& c : cases) EXPECT_EQ(raw(c.code), c.raw) << c.what;
}

TEST_F(ExprTest, TheLeftSlotKeepsThePreviousValueOfATopLevelEvaluation) {
    raw(n8(9));
    raw(n8(4));
    EXPECT_EQ(k().left, V(9));
    // An operator inside writes it last.
    raw(bin(n8(1), 0x56, n8(2)));
    EXPECT_EQ(k().left, V(1));
}

TEST_F(ExprTest, TrigonometryReadsTheEngineTables) {
    const Bytes r = n8(100);
    const Case cases[] = {
        {"cos 0 * r", fn2(r, n8(0), 0xB2), V(100)},
        {"cos of a whole turn", fn2(r, n32(65536), 0xB2), V(100)},
        {"cos of half a turn", fn2(r, n32(32768), 0xB2), V(-100)},
        {"sin of a quarter turn", fn2(r, n16(16384), 0xB4), V(100)},
        {"sin of minus a quarter turn", fn2(r, n16(-16384), 0xB4), V(-100)},
        {"sin 0", fn2(r, n8(0), 0xB4), 0},
        {"tan 0", fn2(r, n8(0), 0xB6), 0},
        {"tan of an eighth", fn2(r, n16(8192), 0xB6), V(100)},
        {"tan of a quarter turn", fn2(r, n16(16384), 0xB6), 0x7FFFFFFF},
        {"tan near a quarter saturates", fn2(n32(0x1000000), n16(16384 - 16), 0xB6), 0x7FFFFFFF},
        {"atan y = x", fn2(n8(5), n8(5), 0xB8), V(128)},
        {"atan y = -x", fn2(n8(5), n8(-5), 0xB8), V(-128)},
        {"atan with x < 0", fn2(n8(-5), n8(5), 0xB8), V(-128)},
        {"atan |y| > |x|", fn2(n8(1), n8(10), 0xB8), V(128)},
        {"atan -|y| > |x|", fn2(n8(1), n8(-10), 0xB8), V(-128)},
        {"atan of a half", fn2(n16(1024), n16(512), 0xB8), 302 * 16},
        {"atan of a quarter, rounded up", fn2(n16(4), n16(1), 0xB8), 160 * 16},
        {"atan y = 0", fn2(n8(7), n8(0), 0xB8), 0},
        {"atan x = 0 is a quarter's limit", fn2(n8(0), n8(3), 0xB8), V(128)},
        {"atan x = 0, y < 0", fn2(n8(0), n8(-3), 0xB8), V(-128)},
        {"atan of 0, 0", fn2(n8(0), n8(0), 0xB8), 0},
        {"sqrt 99 is 10", cmp({n8(99), {0xB0}}), V(10)},
        {"sqrt 8 is 3", cmp({n8(8), {0xB0}}), V(3)},
        {"sqrt of the integer part", cmp({bin(n8(5), 0x5C, n8(2)), {0xB0}}), V(1)},
        {"sqrt of a negative is 0", cmp({n8(-4), {0xB0}}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(raw(c.code), c.raw) << c.what;
}

TEST_F(ExprTest, RandomNumbersFollowTheSeed) {
    k().seed = 0;
    EXPECT_EQ(raw(cmp({n8(1), {0x64}})), 0) << "random(1)";
    EXPECT_EQ(k().seed, 0xF881);
    EXPECT_EQ(raw(cmp({n8(100), {0x64}})), V(8));  // seed 0x16B8
    EXPECT_EQ(k().seed, 0x16B8);

    // randomize answers the old seed raw; -1 raw keeps the seed.
    EXPECT_EQ(raw(cmp({n16(0x48), {0xC0}})), 0x16B8);
    EXPECT_EQ(k().seed, 0x48 << 6);
    const std::uint16_t s = k().seed;
    EXPECT_EQ(raw(cmp({bin(n8(-1), 0x5C, n8(64)), {0xC0}})), s) << "raw -1 keeps it";
    EXPECT_EQ(k().seed, s);
    // Handing the answer back restores the seed.
    k().seed = 0x1234;
    raw(cmp({n8(0), {0xC0}, {0xC0}}));
    EXPECT_EQ(k().seed, 0x1234);

    // The seeded form leaves the seed alone and scales by the raw n.
    EXPECT_EQ(raw(fn2(n8(5), bin(n8(1), 0x5C, n8(1)), 0x70)), V(23));
    EXPECT_EQ(raw(fn2(n8(5), n8(10), 0x70)), V(235));
    EXPECT_EQ(k().seed, 0x1234);
}

// --- strings -----------------------------------------------------------------

TEST_F(ExprTest, StringLiteralsLoadsAndConcatenationAreBounded) {
    EXPECT_EQ(str(lit("hello")), "hello");
    EXPECT_EQ(str(lit(std::string(300, 'x'))), std::string(255, 'x'));
    EXPECT_EQ(str(bin(lit("ab"), 0x88, lit("cd"))), "abcd");
    EXPECT_EQ(str(bin(lit(std::string(200, 'a')), 0x88, lit(std::string(200, 'b')))),
              std::string(200, 'a') + std::string(55, 'b'));
    // The left operand through the stack: L 96 R op 98.
    EXPECT_EQ(str(cmp({lit("ab"), {0x96}, lit("cd"), {0x88}, {0x98}})), "abcd");

    put_string(k().main_ctx + STR, "local");
    EXPECT_EQ(str(op(0x0A, w(STR))), "local");
    EXPECT_EQ(str(op(0x22, w(STR))), "local") << "main's locals are the globals";
    // A variable longer than a buffer is cut at 255.
    put_string(k().main_ctx + STR, std::string(300, 'y'));
    EXPECT_EQ(str(op(0x0A, w(STR))), std::string(255, 'y'));

    // The previous result moves to B.
    str(lit("first"));
    put(lit("second"));
    expr_eval_string(k());
    EXPECT_EQ(expr_string(k(), k().str_b), "first");
    EXPECT_EQ(expr_string(k(), k().str_a), "second");
}

TEST_F(ExprTest, StringComparisonsUseSignedBytes) {
    struct S {
        std::string l, r;
        std::uint8_t code;
        bool holds;
    };
    const S cases[] = {
        {"ab", "abc", 0x92, true},        // a prefix sorts first
        {"abc", "ab", 0x94, true},
        {"a", "\xE9x", 0x94, true},       // bytes from 0x80 sort below plain ones
        {"\xE9", "", 0x92, true},         // even below the terminator
        {"abc", "abc", 0x8A, true},
        {"abc", "abd", 0x8C, true},
        {"abc", "abc", 0x8E, true},
        {"b", "a", 0x90, true},
        {"a", "b", 0x90, false},
        {"", "", 0x8A, true},
    };
    for (const S& c : cases) {
        EXPECT_EQ(raw(bin(lit(c.l), c.code, lit(c.r))), c.holds ? V(-1) : 0) << c.l << " vs " << c.r;
        EXPECT_EQ(raw(cmp({lit(c.l), {0x96}, lit(c.r), {c.code}, {0x98}})), c.holds ? V(-1) : 0)
            << c.l << " vs " << c.r << " through the stack";
    }
}

// --- arrays ------------------------------------------------------------------

TEST_F(ExprTest, TwoDimensionalShortArrayChecksEachIndex) {
    const Addr var = k().main_ctx + ARR;
    descriptor(var, 0x01, {10, 30});  // rows of 10 bytes, 30 in all
    for (int i = 0; i < 30; ++i) m().put8(var + static_cast<Addr>(i), static_cast<std::uint32_t>(50 + i));
    // (i, j): j pushed first, i in the accumulator.
    const auto at = [&](std::int8_t i, std::int8_t j, std::uint8_t code) {
        return cmp({n8(j), {0x40}, n8(i), op(code, w(ARR))});
    };
    struct A {
        std::int8_t i, j;
        std::int32_t value;
        std::vector<KernelError> errs;
    };
    const A cases[] = {
        {0, 0, 50, {}},
        {2, 9, 79, {}},
        {1, 3, 63, {}},
        {3, 0, 50, {KernelError::IndexTooBig}},  // row 0 instead
        {-1, 4, 54, {KernelError::NegativeIndex}},
        {1, 10, 60, {KernelError::IndexTooBig}},  // the row's first element
        {2, -1, 70, {KernelError::NegativeIndex}},
        {5, 12, 50, {KernelError::IndexTooBig, KernelError::IndexTooBig}},
    };
    for (std::uint8_t code : {std::uint8_t{0x0E}, std::uint8_t{0x26}}) {
        for (const A& c : cases) {
            errors().clear();
            EXPECT_EQ(raw(at(c.i, c.j, code)), V(c.value)) << int(c.i) << "," << int(c.j);
            EXPECT_EQ(errors(), c.errs) << int(c.i) << "," << int(c.j);
            EXPECT_EQ(k().vsp, 0u) << "the second index is popped whatever happens";
        }
    }
}

TEST_F(ExprTest, ElementWidthsFollowTheKind) {
    const Addr var = k().main_ctx + ARR;
    for (int i = 0; i < 32; ++i) m().put8(var + static_cast<Addr>(i), static_cast<std::uint32_t>(i));
    descriptor(var, 0x02, {32});
    EXPECT_EQ(raw(cmp({n8(3), op(0x10, w(ARR))})), V(0x0706)) << "int element 3 is bytes 6, 7";
    EXPECT_EQ(raw(cmp({n8(3), op(0x28, w(ARR))})), V(0x0706));
    descriptor(var, 0x03, {32});
    EXPECT_EQ(raw(cmp({n8(3), op(0x14, w(ARR))})), 0x0F0E0D0C) << "long element 3 is bytes 12 to 15";
    EXPECT_EQ(raw(cmp({n8(3), op(0x18, w(ARR))})), 0x0F0E0D0C);
    EXPECT_EQ(raw(cmp({n8(8), op(0x14, w(ARR))})), 0x03020100);
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::IndexTooBig});

    // Strings: slots of the descriptor's length.
    descriptor(var, 0x00, {24}, 8);
    put_string(var, "one");
    put_string(var + 8, "two");
    put_string(var + 16, "three");
    EXPECT_EQ(str(cmp({n8(1), op(0x0C, w(ARR))})), "two");
    EXPECT_EQ(str(cmp({n8(2), op(0x24, w(ARR))})), "three");
}

TEST_F(ExprTest, AllocatedArraysReadTheirBlockAndAnUnallocatedOneGivesNothing) {
    const Addr var = k().main_ctx + ARR;
    descriptor(var, 0x80 | 0x02, {40});
    const Alloc a = mem_alloc(k(), 40, Handle::T_DATA | Handle::ZERO_FILL);
    ASSERT_NE(a.record, 0u);
    const Addr data = mem_object(k(), a.record);
    m().put16(data + 6, 777);
    m().put32(var, a.record - k().arena.table);
    EXPECT_EQ(raw(cmp({n8(3), op(0x10, w(ARR))})), V(777));
    EXPECT_TRUE(errors().empty());

    // Not allocated, or a dword that names no array block: 0x1A, then 0 or
    // the empty string, and the further indices still come off the stack.
    descriptor(var, 0x80 | 0x02, {8, 40});
    const std::uint32_t bad[] = {0, 0xFFFFFFE0u, 0x40, main_rec - k().arena.table, 0x7FFFFFE0u};
    for (std::uint32_t h : bad) {
        m().put32(var, h);
        errors().clear();
        EXPECT_EQ(raw(cmp({n8(2), {0x40}, n8(3), op(0x10, w(ARR))})), 0) << h;
        EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::ArrayNotAllocated}) << h;
        EXPECT_EQ(k().vsp, 0u);
    }
    descriptor(var, 0x80, {16}, 16);
    m().put32(var, 0);
    EXPECT_EQ(str(cmp({lit("junk"), {0x96}, n8(0), op(0x0C, w(ARR)), {0x88}, {0x98}})), "junk");

    // A descriptor that claims more than the block holds stays inside it.
    descriptor(var, 0x80 | 0x02, {0x100000});
    m().put32(var, a.record - k().arena.table);
    m().put16(data, 55);
    errors().clear();
    EXPECT_EQ(raw(cmp({n32(0x40000), op(0x10, w(ARR))})), V(55));
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::IndexTooBig});
    EXPECT_EQ(test::check_arena(k()), "");
}

TEST_F(ExprTest, AnAliasNamesAnArrayOfTheSameEntity) {
    // The alias lies in other's variables; the real array too, at the same
    // offset where main has a decoy.
    const Addr other = spawn();
    constexpr std::uint16_t ALIAS = 0x300;
    for (Addr ctx : {k().main_ctx, other}) descriptor(ctx + ARR, 0x01, {10});
    for (int i = 0; i < 10; ++i) {
        m().put8(k().main_ctx + ARR + static_cast<Addr>(i), 0x50);
        m().put8(other + ARR + static_cast<Addr>(i), static_cast<std::uint32_t>(i));
    }
    m().put8(other + ALIAS - 2, 0x40);
    m().put32(other + ALIAS, ARR);
    run_as(other);
    EXPECT_EQ(raw(cmp({n8(4), op(0x0E, w(ALIAS))})), V(4));
    // The shared entry finds the owner from the address, whoever runs.
    k().cur_entity = main_rec;
    k().acc = V(6);
    EXPECT_EQ(expr_element(k(), other + ALIAS, 1), other + ARR + 6);
    // A global alias names a global array.
    m().put8(k().main_ctx + ALIAS - 2, 0x40);
    m().put32(k().main_ctx + ALIAS, ARR);
    run_as(other);
    EXPECT_EQ(raw(cmp({n8(4), op(0x26, w(ALIAS))})), V(0x50));
    EXPECT_TRUE(errors().empty());
    // A ring of aliases ends.
    m().put32(other + ALIAS, ALIAS);
    raw(cmp({n8(4), op(0x0E, w(ALIAS))}));
}

TEST_F(ExprTest, StringElementAddressLeavesAccumulatorAndA) {
    const Addr var = k().main_ctx + ARR;
    descriptor(var, 0x00, {8, 16}, 4);  // 2 x 2 strings of 4 bytes
    str(lit("keep"));
    put(cmp({n8(1), {0x40}, n8(1), op(0x3E, w(ARR))}));
    expr_eval_raw(k());
    EXPECT_EQ(k().acc, V(1));
    EXPECT_EQ(expr_string(k(), k().str_a), "keep");
    EXPECT_EQ(k().vsp, 0u);

    expr_reset_stack(k());
    expr_push(k(), V(1));
    k().acc = V(1);
    put(w(ARR));
    EXPECT_EQ(expr_local_string_elem_at(k()), var + 12);
}

// --- remote access -----------------------------------------------------------

TEST_F(ExprTest, RemoteLoadsCheckTheHandle) {
    const Addr other = spawn();
    constexpr std::uint16_t H = 0x180, X = 0x190;  // the handle word, the variable
    struct R {
        std::uint8_t code;
        KernelError invalid, killed;
        std::int32_t main_value, other_value;
    };
    m().put32(k().main_ctx + X, 0x11223344);
    m().put32(other + X, 0x55667788);
    const R kinds[] = {
        {0x2A, KernelError::HimInvalidReadShort, KernelError::HimKilledReadShort, V(0x44), V(-0x78)},
        {0x2C, KernelError::HimInvalidReadInt, KernelError::HimKilledReadInt, V(0x3344), V(0x7788)},
        {0x1A, KernelError::HimInvalidReadLong, KernelError::HimKilledReadLong, 0x11223344, 0x55667788},
    };
    const std::uint16_t h_other = handle_of(other);
    for (const R& c : kinds) {
        const Bytes load = op(c.code, cat({w(H), w(X)}));
        // A living entity: its variable, no report.
        errors().clear();
        m().put16(k().main_ctx + H, h_other);
        EXPECT_EQ(raw(load), c.other_value);
        EXPECT_TRUE(errors().empty());
        // Invalid in form: reported, then main's variable (handle 0 too).
        for (std::uint16_t h : {std::uint16_t{0}, std::uint16_t{200}, std::uint16_t{0x8000}, std::uint16_t{0xFFE0}}) {
            errors().clear();
            m().put16(k().main_ctx + H, h);
            EXPECT_EQ(raw(load), c.main_value) << h;
            EXPECT_EQ(errors(), std::vector<KernelError>{c.invalid}) << h;
        }
        // No living entity there: reported, the accumulator stays.
        for (std::uint16_t h : {std::uint16_t{32}, std::uint16_t{0x7FE0}, static_cast<std::uint16_t>(res_find(k(), "main").record - k().arena.table)}) {
            errors().clear();
            m().put16(k().main_ctx + H, h);
            EXPECT_EQ(raw(cmp({n8(5), load})), V(5)) << h;
            EXPECT_EQ(errors(), std::vector<KernelError>{c.killed}) << h;
        }
    }
    // The running entity's own handle word is read, and handle 0 from other
    // reads main's variable.
    run_as(other);
    m().put16(other + H, 0);
    errors().clear();
    EXPECT_EQ(raw(op(0x2A, cat({w(H), w(X)}))), V(0x44));
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::HimInvalidReadShort});
    // The report shows the handle that failed.
    m().put16(other + H, 0x1234);
    EXPECT_EQ(raw(op(0x2A, cat({w(H), w(X)}))), V(0x44));
    EXPECT_EQ(t.host.log_.back(), "Error 27:him invalid - read/short - 4660");
}

TEST_F(ExprTest, RemoteStringsAndElementsCheckTheHandleToo) {
    const Addr other = spawn();
    constexpr std::uint16_t H = 0x180;
    const std::uint16_t h_other = handle_of(other);
    put_string(other + STR, "theirs");
    put_string(k().main_ctx + STR, "ours");
    descriptor(other + ARR, 0x02, {20});
    m().put16(other + ARR + 8, 4321);
    m().put16(k().main_ctx + H, h_other);
    EXPECT_EQ(str(op(0x2E, cat({w(H), w(STR)}))), "theirs");
    EXPECT_EQ(raw(cmp({n8(4), op(0x34, cat({w(H), w(ARR)}))})), V(4321));
    EXPECT_TRUE(errors().empty());

    ent_kill(k(), h_other, 0);
    EXPECT_EQ(str(cmp({lit("junk"), op(0x2E, cat({w(H), w(STR)}))})), "");
    EXPECT_EQ(raw(cmp({n8(4), op(0x34, cat({w(H), w(ARR)}))})), 0);
    EXPECT_EQ(errors(), (std::vector<KernelError>{KernelError::HimKilledReadShort, KernelError::HimKilledReadInt}));

    m().put16(k().main_ctx + H, 0);
    errors().clear();
    EXPECT_EQ(str(op(0x2E, cat({w(H), w(STR)}))), "ours");
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::HimInvalidReadShort});
}

TEST_F(ExprTest, HimServesTheWriteKindsWithTheirMessages) {
    constexpr std::uint16_t H = 0x180;
    const struct {
        HimAccess access;
        KernelError invalid, killed;
    } kinds[] = {
        {HimAccess::WriteShort, KernelError::HimInvalidWriteShort, KernelError::HimKilledWriteShort},
        {HimAccess::WriteInt, KernelError::HimInvalidWriteInt, KernelError::HimKilledWriteInt},
        {HimAccess::WriteLong, KernelError::HimInvalidWriteLong, KernelError::HimKilledWriteLong},
    };
    for (const auto& c : kinds) {
        errors().clear();
        m().put16(k().main_ctx + H, 0);
        EXPECT_EQ(expr_him(k(), H, c.access), k().main_ctx);
        m().put16(k().main_ctx + H, 64);
        EXPECT_EQ(expr_him(k(), H, c.access), 0u);
        m().put16(k().main_ctx + H, k().main_handle);
        EXPECT_EQ(expr_him(k(), H, c.access), k().main_ctx);
        EXPECT_EQ(errors(), (std::vector<KernelError>{c.invalid, c.killed}));
    }
}

TEST_F(ExprTest, EscInAReportLeavesTheKernel) {
    m().put16(k().main_ctx + 0x180, 0);
    t.host.answer(ErrorAnswer::Esc);
    put(op(0x2A, cat({w(0x180), w(0x190)})));
    EXPECT_THROW(expr_eval_raw(k()), VmAbort);
    // A later evaluation starts clean.
    EXPECT_EQ(raw(bin(n8(1), 0x56, n8(2))), V(3));
}

// --- faults ------------------------------------------------------------------

TEST_F(ExprTest, CodesWithoutARoutineGiveZero) {
    const Addr main_ctx = k().main_ctx;
    const std::uint16_t main_handle = k().main_handle;
    for (std::uint8_t c : {std::uint8_t{0x01}, std::uint8_t{0x3B}, std::uint8_t{0xC7}, std::uint8_t{0xC8},
                           std::uint8_t{0xFE}, std::uint8_t{0xFF}}) {
        EXPECT_EQ(raw(cmp({n8(5), {c}})), 0) << int(c);
    }
    // A code of another module that is not in yet.
    EXPECT_EQ(raw(cmp({n8(5), {0x72}})), 0);
    EXPECT_TRUE(logged("expression code 01"));
    EXPECT_TRUE(logged("expression code FF"));
    // The reports wrote nothing outside their marks.
    EXPECT_EQ(k().main_ctx, main_ctx);
    EXPECT_EQ(k().main_handle, main_handle);
}

TEST_F(ExprTest, TheValueStackIsBounded) {
    Bytes pushes = n8(1);
    for (int i = 0; i < 300; ++i) pushes.push_back(0x40);
    raw(cmp({pushes}));
    EXPECT_EQ(k().vsp, kValueStackSize - kValueStackSize % 4);
    EXPECT_TRUE(logged("value stack overflow"));

    t.host.log_.clear();
    const std::string big(255, 's');
    Bytes strings;
    for (int i = 0; i < 4; ++i) strings = cat({strings, lit(big), {0x96}});
    put(cmp({strings}));
    expr_eval_string_reset(k());
    EXPECT_EQ(k().vsp, 3u * 256) << "the fourth string did not fit";
    EXPECT_TRUE(logged("value stack overflow"));
    // Popping them back gives three strings, then the empty one.
    for (int i = 0; i < 3; ++i) {
        expr_pop_string(k(), k().str_b);
        EXPECT_EQ(expr_string(k(), k().str_b), big);
    }
    expr_pop_string(k(), k().str_b);
    EXPECT_EQ(expr_string(k(), k().str_b), "");
    EXPECT_EQ(k().vsp, 0u);

    // A string popped from numbers reads only the bytes in use.
    expr_reset_stack(k());
    expr_push(k(), 0x41414141);
    expr_pop_string(k(), k().str_b);
    EXPECT_EQ(expr_string(k(), k().str_b), "AAAA");
    EXPECT_EQ(k().vsp, 0u);
}

TEST_F(ExprTest, ExpressionsNestedTooDeeplyBreakTheStatement) {
    // The rest of such a statement cannot be read: it is left through
    // VmBreak, which the fetch loop catches, with the entity frozen.
    Bytes deep(5000, 0x38);
    put(deep);
    EXPECT_THROW(expr_eval_raw(k()), VmBreak);
    EXPECT_TRUE(logged("nested too deeply"));
    EXPECT_LT(k().pc, code + 1000) << "the rest is not parsed";
    EXPECT_EQ(k().expr_depth, 0u);
    if (k().cur_entity != 0) {
        EXPECT_TRUE(k().mem.get(vm_ctx(k()), Entity::state) & Entity::FREEZE);
    }
    // Entered straight, as a compound destination does.
    put(deep);
    k().pc = code + 1;
    EXPECT_THROW(expr_begin(k()), VmBreak);
    // Right operands that are operators nest too: + + + ... 1.
    Bytes chain(5000, 0x56);
    put(cat({chain, n8(1)}));
    EXPECT_THROW(expr_eval_raw(k()), VmBreak);
    // The next expression is evaluated normally.
    EXPECT_EQ(raw(cmp({cmp({cmp({n8(2)})}), {0x5E}, n8(3)})), V(6));
}

}  // namespace
}  // namespace orvane
