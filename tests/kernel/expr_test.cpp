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

// --- hand assembly -----------------------------------------------------------

using ex::bin;  // L op R in a compound
// L op R with L through the value stack, for a right operand that is itself
// an operator or a compound and so overwrites the left-operand slot.
Expr binp(const Expr& l, ex::Code code, const Expr& r) { return ex::compound({l, ex::PUSH, r, code, ex::POP_LEFT}); }
// f(arg, a): the first argument pushed, the last in the accumulator.
Expr fn2(const Expr& first, const Expr& last, ex::Code code) { return ex::compound({first, ex::PUSH, last, code}); }

constexpr std::int32_t V(std::int32_t i) { return i * 64; }

// The offsets are even and lie well apart: a descriptor reaches down from its array's offset, so
// the bytes just below ARR must stay free. One with two dimensions takes ARR - 12 to ARR - 1.
constexpr std::uint16_t ARR = 0x200;  // an array variable in main's or other's area
constexpr std::uint16_t STR = 0x100;  // a string variable

class ExprTest : public ExprFixture {
protected:
    ExprTest() : ExprFixture(0x400, false) {}

    // cur_entity holds the address of an entity's handle record, not its context, so the context
    // goes through its handle first. The choice stays in force until cur_entity is set again, and
    // local loads after it read this entity's variables.
    void run_as(Addr ctx) { k().cur_entity = ent_handle_record(k(), handle_of(ctx)); }

    // Writes the characters and a terminator, so n characters take n + 1 bytes. Nothing is checked
    // against the room at a; a string of 300 placed at STR runs through to STR + 300 and covers
    // whatever a test laid out there.
    void put_string(Addr a, const std::string& s) {
        for (std::size_t i = 0; i < s.size(); ++i) m().put8(a + static_cast<Addr>(i), static_cast<std::uint8_t>(s[i]));
        m().put8(a + static_cast<Addr>(s.size()), 0);
    }
    // An array descriptor below var: dims - 1, flags, string length, then the
    // unit sizes from the innermost row outwards (the last is the whole).
    void descriptor(Addr var, std::uint8_t flags, std::initializer_list<std::uint32_t> sizes, std::uint16_t strlen = 0) {
        // Sizes are in bytes, not elements. For {10, 30} this stores 1 at var - 1, 10 at var - 8
        // and 30 at var - 12: two dimensions, rows of 10 bytes, three rows. An empty list would
        // store 255 here, so at least one size is needed.
        m().put8(var - 1, static_cast<std::uint32_t>(sizes.size() - 1));
        m().put8(var - 2, flags);
        m().put16(var - 4, strlen);
        std::uint32_t off = 8;
        for (std::uint32_t s : sizes) {
            m().put32(var - off, s);
            off += 4;
        }
    }
    // Looks for part anywhere in the lines logged so far. The log grows throughout a test, so a
    // second search for the same text means something only after log_ has been cleared in between.
    bool logged(const std::string& part) {
        return std::any_of(t.host.log_.begin(), t.host.log_.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

};

// --- numbers -----------------------------------------------------------------

struct Case {
    // what is printed when the case fails, and raw is the expected accumulator bit for bit, so a
    // result that is off by 1/64 counts as a failure.
    const char* what;
    Expr code;
    std::int32_t raw;
};

// Covers rounding, wrapping and operand order. A divisor is cut to its integer part and 0 then
// becomes 1, so 7 / 0.5 gives 7. Products are shifted back by six bits: 1.5 * 1.5 is 96 * 96 =
// 9216, and 9216 / 64 is 144, or 2.25. Overflow keeps the low 32 bits: 0x1FFFFFF is raw
// 0x7FFFFFC0, and adding 64 gives 0x80000000.
TEST_F(ExprTest, ArithmeticRoundsAndWrapsAsScriptNumbers) {
    // Both halves are compounds with a division inside. Used as a plain right operand, such a
    // compound leaves its own left operand in the slot: in 7 / (1 / 2) the slot holds 1 instead of
    // 7, the divisor 0.5 counts as 1, and the result is raw 64.
    const Expr half = bin(ex::num8(1), ex::DIV, ex::num8(2));       // raw 32
    const Expr minus_half = bin(ex::num8(-1), ex::DIV, ex::num8(2));  // raw -32
    // POP_LEFT stands where a right operand would. It replaces the left slot with the popped value
    // and leaves the accumulator as the right side. With 5 in the accumulator and nothing on the
    // stack, the subtraction becomes 0 - 5. In the pushed sum, 2 waits on the stack while 3 * 4 is
    // worked out, and 2 + 12 gives 14.
    const Case cases[] = {
        {"byte constant is signed", ex::num8(-1), V(-1)},
        {"word constant", ex::num16(0x1234), V(0x1234)},
        {"long constant is an integer", ex::num32(100000), V(100000)},
        {"long constant into the sign", ex::num32(0x02000000), INT32_MIN},
        {"long constant shifted out", ex::num32(0x04000000), 0},
        {"7 / 2 keeps the fraction", bin(ex::num8(7), ex::DIV, ex::num8(2)), 224},
        {"7 idiv 2", bin(ex::num8(7), ex::IDIV, ex::num8(2)), V(3)},
        {"-7 idiv 2 truncates", bin(ex::num8(-7), ex::IDIV, ex::num8(2)), V(-3)},
        {"-7 mod 2 takes the sign of L", bin(ex::num8(-7), ex::MOD, ex::num8(2)), V(-1)},
        {"7 mod -2", bin(ex::num8(7), ex::MOD, ex::num8(-2)), V(1)},
        {"division by 0 divides by 1", bin(ex::num8(7), ex::DIV, ex::num8(0)), V(7)},
        {"division by 0.5 divides by 1", binp(ex::num8(7), ex::DIV, half), V(7)},
        {"a compound right operand takes the slot", bin(ex::num8(7), ex::DIV, half), 64},
        {"-0.5 / 2 truncates the raw value", bin(minus_half, ex::DIV, ex::num8(2)), -16},
        {"idiv by 0", bin(ex::num8(7), ex::IDIV, ex::num8(0)), V(7)},
        {"mod by 0", bin(ex::num8(7), ex::MOD, ex::num8(0)), 0},
        {"-2^31 / -1 wraps", bin(ex::num32(-0x2000000), ex::DIV, ex::num8(-1)), INT32_MIN},
        {"1.5 * 1.5", binp(bin(ex::num8(3), ex::DIV, ex::num8(2)), ex::MUL, bin(ex::num8(3), ex::DIV, ex::num8(2))),
         144},
        {"-0.5 * 0.5 rounds down", binp(minus_half, ex::MUL, half), -16},
        {"product past 32 bits wraps", bin(ex::num16(20000), ex::MUL, ex::num16(-20000)), 169803776},
        {"sum wraps", bin(ex::num32(0x1FFFFFF), ex::ADD, ex::num8(1)), INT32_MIN},
        {"difference", bin(ex::num8(2), ex::SUB, ex::num8(5)), V(-3)},
        {"(2 + 3) * 4 without precedence", ex::compound({ex::num8(2), ex::ADD, ex::num8(3), ex::MUL, ex::num8(4)}),
         V(20)},
        {"2, push, 3 * 4, + pop",
         ex::compound({ex::num8(2), ex::PUSH, ex::num8(3), ex::MUL, ex::num8(4), ex::ADD, ex::POP_LEFT}), V(14)},
        {"pop on an empty stack gives 0", bin(ex::num8(5), ex::SUB, ex::POP_LEFT), V(-5)},
        {"not true is 63", ex::compound({ex::num8(-1), ex::NOT}), 63},
        {"true and true", bin(ex::num8(-1), ex::AND, ex::num8(-1)), V(-1)},
        {"or", bin(ex::num8(1), ex::OR, ex::num8(2)), V(3)},
        {"xor", bin(ex::num8(3), ex::XOR, ex::num8(1)), V(2)},
        {"eqv of equals is all ones", bin(ex::num8(3), ex::EQV, ex::num8(3)), -1},
        {"neg", ex::compound({ex::num8(5), ex::NEG}), V(-5)},
        {"abs", ex::compound({ex::num8(-5), ex::ABS}), V(5)},
        {"abs of -2^31 wraps", ex::compound({ex::num32(-0x2000000), ex::ABS}), INT32_MIN},
        {"sign of a fraction", ex::compound({half, ex::SIGN}), V(1)},
        {"sign of negative", ex::compound({ex::num8(-9), ex::SIGN}), V(-1)},
        {"sign of 0", ex::compound({ex::num8(0), ex::SIGN}), 0},
    };
    // One loop serves all cases, so they share the kernel state. Each must give its value whatever
    // the case before left in the slot, the accumulator and the stack.
    for (const Case& c : cases) EXPECT_EQ(raw(c.code), c.raw) << c.what;
    EXPECT_TRUE(errors().empty());

    // The integer form rounds down where idiv truncates: raw -32 shifted right by six bits is -1,
    // while a division by 64 would have given 0.
    put(minus_half);
    EXPECT_EQ(expr_eval_int(k()), -1) << "int(-0.5)";
}

// True is raw -64 and false is raw 0. The bitwise NOT of true is raw 63, which is neither of them,
// so a negated comparison must not be compared with -1 or 0 for equality. The signed cases would
// fail if the raw values were compared as unsigned, because raw -64 would then be the larger.
TEST_F(ExprTest, ComparisonsAreSignedAndGiveExactlyTrueOrFalse) {
    const Case cases[] = {
        {"-1 < 1", bin(ex::num8(-1), ex::LT, ex::num8(1)), V(-1)},
        {"1 < -1", bin(ex::num8(1), ex::LT, ex::num8(-1)), 0},
        {"-1.0 = -1.0", bin(ex::num8(-1), ex::EQ, ex::num8(-1)), V(-1)},
        {"not true is not -1.0", bin(ex::compound({ex::num8(-1), ex::NOT}), ex::EQ, ex::num8(-1)), 0},
        {"2 <> 3", bin(ex::num8(2), ex::NE, ex::num8(3)), V(-1)},
        {"3 <= 3", bin(ex::num8(3), ex::LE, ex::num8(3)), V(-1)},
        {"2 >= 3", bin(ex::num8(2), ex::GE, ex::num8(3)), 0},
        {"3 > 2", bin(ex::num8(3), ex::GT, ex::num8(2)), V(-1)},
    };
    for (const Case& c : cases) EXPECT_EQ(raw(c.code), c.raw) << c.what;
}

// A new evaluation first moves the old accumulator into the left slot, and an operator does the
// same when it starts. The order of the calls matters: after 9 and then 4 the slot holds 9, and
// after 1 + 2 it holds the 1 that the operator saved.
TEST_F(ExprTest, TheLeftSlotKeepsThePreviousValueOfATopLevelEvaluation) {
    raw(ex::num8(9));
    raw(ex::num8(4));
    EXPECT_EQ(k().left, V(9));
    // An operator inside writes it last.
    raw(bin(ex::num8(1), ex::ADD, ex::num8(2)));
    EXPECT_EQ(k().left, V(1));
}

// The angle is in the accumulator and the radius on the stack. Sine, cosine and tangent count
// 65536 to a turn, so 16384 is a quarter. Tangent has no finite value there and answers the
// largest positive raw value, as it does when the scaled product would pass it.
TEST_F(ExprTest, TrigonometryReadsTheEngineTables) {
    const Expr r = ex::num8(100);
    // The arctangent takes x from the stack and y from the accumulator. An eighth of a turn comes
    // out as 128, where the sine takes 8192 for the same angle. Steeper quotients stay at 128 or
    // -128, and a negative x changes the sign, not the quadrant. Square roots take the integer
    // part and round to the nearest whole number: 99 has the root 9.95 and gives 10, 2.5 counts as
    // 2 and gives 1.
    const Case cases[] = {
        {"cos 0 * r", fn2(r, ex::num8(0), ex::COS), V(100)},
        {"cos of a whole turn", fn2(r, ex::num32(65536), ex::COS), V(100)},
        {"cos of half a turn", fn2(r, ex::num32(32768), ex::COS), V(-100)},
        {"sin of a quarter turn", fn2(r, ex::num16(16384), ex::SIN), V(100)},
        {"sin of minus a quarter turn", fn2(r, ex::num16(-16384), ex::SIN), V(-100)},
        {"sin 0", fn2(r, ex::num8(0), ex::SIN), 0},
        {"tan 0", fn2(r, ex::num8(0), ex::TAN), 0},
        {"tan of an eighth", fn2(r, ex::num16(8192), ex::TAN), V(100)},
        {"tan of a quarter turn", fn2(r, ex::num16(16384), ex::TAN), 0x7FFFFFFF},
        {"tan near a quarter saturates", fn2(ex::num32(0x1000000), ex::num16(16384 - 16), ex::TAN), 0x7FFFFFFF},
        {"atan y = x", fn2(ex::num8(5), ex::num8(5), ex::ATAN), V(128)},
        {"atan y = -x", fn2(ex::num8(5), ex::num8(-5), ex::ATAN), V(-128)},
        {"atan with x < 0", fn2(ex::num8(-5), ex::num8(5), ex::ATAN), V(-128)},
        {"atan |y| > |x|", fn2(ex::num8(1), ex::num8(10), ex::ATAN), V(128)},
        {"atan -|y| > |x|", fn2(ex::num8(1), ex::num8(-10), ex::ATAN), V(-128)},
        {"atan of a half", fn2(ex::num16(1024), ex::num16(512), ex::ATAN), 302 * 16},
        {"atan of a quarter, rounded up", fn2(ex::num16(4), ex::num16(1), ex::ATAN), 160 * 16},
        {"atan y = 0", fn2(ex::num8(7), ex::num8(0), ex::ATAN), 0},
        {"atan x = 0 is a quarter's limit", fn2(ex::num8(0), ex::num8(3), ex::ATAN), V(128)},
        {"atan x = 0, y < 0", fn2(ex::num8(0), ex::num8(-3), ex::ATAN), V(-128)},
        {"atan of 0, 0", fn2(ex::num8(0), ex::num8(0), ex::ATAN), 0},
        {"sqrt 99 is 10", ex::compound({ex::num8(99), ex::SQRT}), V(10)},
        {"sqrt 8 is 3", ex::compound({ex::num8(8), ex::SQRT}), V(3)},
        {"sqrt of the integer part", ex::compound({bin(ex::num8(5), ex::DIV, ex::num8(2)), ex::SQRT}), V(1)},
        {"sqrt of a negative is 0", ex::compound({ex::num8(-4), ex::SQRT}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(raw(c.code), c.raw) << c.what;
}

TEST_F(ExprTest, RandomNumbersFollowTheSeed) {
    // The expected numbers depend on this start value and on the order of the draws. One more
    // random call in between would shift those that follow. The draw from 1 can only give 0, yet
    // it still moves the seed on.
    k().seed = 0;
    EXPECT_EQ(raw(ex::compound({ex::num8(1), ex::RANDOM})), 0) << "random(1)";
    EXPECT_EQ(k().seed, 0xF881);
    EXPECT_EQ(raw(ex::compound({ex::num8(100), ex::RANDOM})), V(8));  // seed 0x16B8
    EXPECT_EQ(k().seed, 0x16B8);

    // randomize answers the old seed raw; -1 raw keeps the seed.
    EXPECT_EQ(raw(ex::compound({ex::num16(0x48), ex::RANDOMIZE})), 0x16B8);
    // The seed takes the raw bits of the argument: 0x48 is raw 0x1200. The answer is raw in the
    // same way, which is why it can be handed back without scaling.
    EXPECT_EQ(k().seed, 0x48 << 6);
    const std::uint16_t s = k().seed;
    // -1 / 64 is raw -64 divided by 64, which leaves the raw -1 that means no change. A plain -1
    // would be raw -64 and would count as an ordinary seed.
    EXPECT_EQ(raw(ex::compound({bin(ex::num8(-1), ex::DIV, ex::num8(64)), ex::RANDOMIZE})), s) << "raw -1 keeps it";
    EXPECT_EQ(k().seed, s);
    // Handing the answer back restores the seed.
    k().seed = 0x1234;
    // The first randomize sets the seed to 0 and leaves 0x1234 in the accumulator; the second
    // takes that as its argument.
    raw(ex::compound({ex::num8(0), ex::RANDOMIZE, ex::RANDOMIZE}));
    EXPECT_EQ(k().seed, 0x1234);

    // The seeded form leaves the seed alone and scales by the raw n.
    EXPECT_EQ(raw(fn2(ex::num8(5), bin(ex::num8(1), ex::DIV, ex::num8(1)), ex::RANDOM_SEEDED)), V(23));
    // Raw n is 640 here and was 64 for n = 1, so the answers range below 640 and below 64 rather
    // than below 10 and 1. Both are about 0.367 of their range: 235 of 640 and 23 of 64.
    EXPECT_EQ(raw(fn2(ex::num8(5), ex::num8(10), ex::RANDOM_SEEDED)), V(235));
    EXPECT_EQ(k().seed, 0x1234);
}

// --- strings -----------------------------------------------------------------

TEST_F(ExprTest, StringLiteralsLoadsAndConcatenationAreBounded) {
    // A string buffer takes 255 characters and the terminator. Longer results are cut without an
    // error, whether they come from a literal, a concatenation or a variable: of 200 and 200
    // characters the second part keeps 55.
    EXPECT_EQ(str(ex::str("hello")), "hello");
    EXPECT_EQ(str(ex::str(std::string(300, 'x'))), std::string(255, 'x'));
    EXPECT_EQ(str(bin(ex::str("ab"), ex::CONCAT, ex::str("cd"))), "abcd");
    EXPECT_EQ(str(bin(ex::str(std::string(200, 'a')), ex::CONCAT, ex::str(std::string(200, 'b')))),
              std::string(200, 'a') + std::string(55, 'b'));
    // The left operand through the stack: L 96 R op 98.
    EXPECT_EQ(str(ex::compound({ex::str("ab"), ex::PUSH_STRING, ex::str("cd"), ex::CONCAT, ex::POP_LEFT_STRING})),
              "abcd");

    put_string(k().main_ctx + STR, "local");
    EXPECT_EQ(str(ex::load(ex::LOCAL_STRING, STR)), "local");
    EXPECT_EQ(str(ex::load(ex::GLOBAL_STRING, STR)), "local") << "main's locals are the globals";
    // A variable longer than a buffer is cut at 255.
    put_string(k().main_ctx + STR, std::string(300, 'y'));
    EXPECT_EQ(str(ex::load(ex::LOCAL_STRING, STR)), std::string(255, 'y'));

    // The previous result moves to B.
    str(ex::str("first"));
    // put and the evaluator are called by hand here so that both buffers can be looked at after a
    // single evaluation. B is to strings what the left slot is to numbers: it receives the earlier
    // result, and an operator then takes it as its left operand.
    put(ex::str("second"));
    expr_eval_string(k());
    EXPECT_EQ(expr_string(k(), k().str_b), "first");
    EXPECT_EQ(expr_string(k(), k().str_a), "second");
}

TEST_F(ExprTest, StringComparisonsUseSignedBytes) {
    struct S {
        std::string l, r;
        ex::Code code;
        bool holds;
    };
    // Read as a signed byte, 0xE9 is -23, so it comes below 'a' (97) and below the terminator 0. A
    // comparison of unsigned bytes would turn both of those cases round.
    const S cases[] = {
        {"ab", "abc", ex::STR_LT, true},        // a prefix sorts first
        {"abc", "ab", ex::STR_GT, true},
        {"a", "\xE9x", ex::STR_GT, true},       // bytes from 0x80 sort below plain ones
        {"\xE9", "", ex::STR_LT, true},         // even below the terminator
        {"abc", "abc", ex::STR_EQ, true},
        {"abc", "abd", ex::STR_NE, true},
        {"abc", "abc", ex::STR_LE, true},
        {"b", "a", ex::STR_GE, true},
        {"a", "b", ex::STR_GE, false},
        {"", "", ex::STR_EQ, true},
    };
    for (const S& c : cases) {
        EXPECT_EQ(raw(bin(ex::str(c.l), c.code, ex::str(c.r))), c.holds ? V(-1) : 0) << c.l << " vs " << c.r;
        // The pushed form must agree with the direct one. The left string waits on the value stack
        // while the right one is loaded, and the pop puts it back into B before the comparison, so
        // left and right are not exchanged.
        EXPECT_EQ(raw(ex::compound({ex::str(c.l), ex::PUSH_STRING, ex::str(c.r), c.code, ex::POP_LEFT_STRING})),
                  c.holds ? V(-1) : 0)
            << c.l << " vs " << c.r << " through the stack";
    }
}

// --- arrays ------------------------------------------------------------------

TEST_F(ExprTest, TwoDimensionalShortArrayChecksEachIndex) {
    const Addr var = k().main_ctx + ARR;
    // An element lies at i * 10 + j. The row index is checked against 30 / 10 = 3 and the column
    // index against 10, each by itself, so a bad column cannot slide into the next row.
    descriptor(var, 0x01, {10, 30});  // rows of 10 bytes, 30 in all
    for (int i = 0; i < 30; ++i) m().put8(var + static_cast<Addr>(i), static_cast<std::uint32_t>(50 + i));
    // (i, j): j pushed first, i in the accumulator.
    const auto at = [&](std::int8_t i, std::int8_t j, ex::Code code) {
        return ex::compound({ex::num8(j), ex::PUSH, ex::num8(i), ex::load(code, ARR)});
    };
    struct A {
        std::int8_t i, j;
        std::int32_t value;
        std::vector<KernelError> errs;
    };
    // An index that fails is reported and then counts as 0, while the other keeps its value. (1,
    // 10) reads offset 10 and gives 60; (5, 12) fails twice and reads offset 0, which gives 50.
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
    // main is the running entity, so the local and the global form reach the same array and must
    // give the same values and the same reports.
    for (ex::Code code : {ex::LOCAL_SHORT_ELEM, ex::GLOBAL_SHORT_ELEM}) {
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
    // Each byte holds its own offset, so a value shows where it was read from: 0x0706 comes from
    // bytes 7 and 6, with the low byte first.
    for (int i = 0; i < 32; ++i) m().put8(var + static_cast<Addr>(i), static_cast<std::uint32_t>(i));
    descriptor(var, 0x02, {32});
    EXPECT_EQ(raw(ex::compound({ex::num8(3), ex::load(ex::LOCAL_INT_ELEM, ARR)})), V(0x0706))
        << "int element 3 is bytes 6, 7";
    EXPECT_EQ(raw(ex::compound({ex::num8(3), ex::load(ex::GLOBAL_INT_ELEM, ARR)})), V(0x0706));
    descriptor(var, 0x03, {32});
    // An int is a whole number and is multiplied by 64 when loaded. A long already holds a script
    // number with its fraction, so its four bytes go into the accumulator unchanged.
    EXPECT_EQ(raw(ex::compound({ex::num8(3), ex::load(ex::LOCAL_LONG_ELEM, ARR)})), 0x0F0E0D0C)
        << "long element 3 is bytes 12 to 15";
    EXPECT_EQ(raw(ex::compound({ex::num8(3), ex::load(ex::GLOBAL_LONG_ELEM, ARR)})), 0x0F0E0D0C);
    EXPECT_EQ(raw(ex::compound({ex::num8(8), ex::load(ex::LOCAL_LONG_ELEM, ARR)})), 0x03020100);
    // 32 bytes make 8 longs, so index 8 is the first one too many and element 0 is read instead.
    // The list has been collecting since the test began, which also shows that the loads before it
    // reported nothing.
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::IndexTooBig});

    // Strings: slots of the descriptor's length.
    descriptor(var, 0x00, {24}, 8);
    // Slots are 8 bytes wide whatever the strings need, so element 1 starts at byte 8 although
    // "one" ends at byte 3.
    put_string(var, "one");
    put_string(var + 8, "two");
    put_string(var + 16, "three");
    EXPECT_EQ(str(ex::compound({ex::num8(1), ex::load(ex::LOCAL_STRING_ELEM, ARR)})), "two");
    EXPECT_EQ(str(ex::compound({ex::num8(2), ex::load(ex::GLOBAL_STRING_ELEM, ARR)})), "three");
}

TEST_F(ExprTest, AllocatedArraysReadTheirBlockAndAnUnallocatedOneGivesNothing) {
    const Addr var = k().main_ctx + ARR;
    // Flag 0x80 says that the variable itself holds a handle and the elements lie in an arena
    // block. The low bits keep the element type, and the sizes are still read from the descriptor
    // beside the variable.
    descriptor(var, 0x80 | 0x02, {40});
    const Alloc a = mem_alloc(k(), 40, Handle::T_DATA | Handle::ZERO_FILL);
    ASSERT_NE(a.record, 0u);
    const Addr data = mem_object(k(), a.record);
    m().put16(data + 6, 777);
    // The handle is the record's distance from the start of the record table, so it is stored as a
    // difference and not as an address.
    m().put32(var, a.record - k().arena.table);
    EXPECT_EQ(raw(ex::compound({ex::num8(3), ex::load(ex::LOCAL_INT_ELEM, ARR)})), V(777));
    EXPECT_TRUE(errors().empty());

    // Not allocated, or a dword that names no array block: 0x1A, then 0 or
    // the empty string, and the further indices still come off the stack.
    descriptor(var, 0x80 | 0x02, {8, 40});
    // Covers zero, values far outside the table, a small offset with no array block behind it, and
    // main's own record, which exists but belongs to an entity. All must end in the same report
    // without a read through the bad handle.
    const std::uint32_t bad[] = {0, 0xFFFFFFE0u, 0x40, main_rec - k().arena.table, 0x7FFFFFE0u};
    for (std::uint32_t h : bad) {
        m().put32(var, h);
        errors().clear();
        // The index 2 is pushed although no element can be read. If the failing load left it
        // there, a later pop in the same expression would take it for its own operand.
        EXPECT_EQ(raw(ex::compound({ex::num8(2), ex::PUSH, ex::num8(3), ex::load(ex::LOCAL_INT_ELEM, ARR)})), 0) << h;
        EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::ArrayNotAllocated}) << h;
        EXPECT_EQ(k().vsp, 0u);
    }
    descriptor(var, 0x80, {16}, 16);
    m().put32(var, 0);
    // A still holds "junk" when the load fails. Had the load left A alone, the concatenation would
    // give "junkjunk", so the result shows that A was emptied.
    EXPECT_EQ(str(ex::compound({ex::str("junk"), ex::PUSH_STRING, ex::num8(0), ex::load(ex::LOCAL_STRING_ELEM, ARR),
                                ex::CONCAT, ex::POP_LEFT_STRING})),
              "junk");

    // A descriptor that claims more than the block holds stays inside it.
    descriptor(var, 0x80 | 0x02, {0x100000});
    m().put32(var, a.record - k().arena.table);
    m().put16(data, 55);
    errors().clear();
    // Index 0x40000 is byte 0x80000, inside the 0x100000 bytes the descriptor claims but far
    // behind a block of 40. The block's size therefore has to be checked as well, and the index
    // falls back to element 0, which holds 55.
    EXPECT_EQ(raw(ex::compound({ex::num32(0x40000), ex::load(ex::LOCAL_INT_ELEM, ARR)})), V(55));
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::IndexTooBig});
    EXPECT_EQ(test::check_arena(k()), "");
}

TEST_F(ExprTest, AnAliasNamesAnArrayOfTheSameEntity) {
    // The alias lies in other's variables; the real array too, at the same
    // offset where main has a decoy.
    const Addr other = spawn();
    constexpr std::uint16_t ALIAS = 0x300;
    for (Addr ctx : {k().main_ctx, other}) descriptor(ctx + ARR, 0x01, {10});
    // The two arrays hold different values, so the number read tells whose array was reached: 0x50
    // is main's decoy, and a value from 0 to 9 is other's.
    for (int i = 0; i < 10; ++i) {
        m().put8(k().main_ctx + ARR + static_cast<Addr>(i), 0x50);
        m().put8(other + ARR + static_cast<Addr>(i), static_cast<std::uint32_t>(i));
    }
    // Flag 0x40 marks an alias: its dword is the offset of the real array within the same entity's
    // variables. The alias has no sizes of its own here, so they must come from the descriptor at
    // ARR.
    m().put8(other + ALIAS - 2, 0x40);
    m().put32(other + ALIAS, ARR);
    run_as(other);
    EXPECT_EQ(raw(ex::compound({ex::num8(4), ex::load(ex::LOCAL_SHORT_ELEM, ALIAS)})), V(4));
    // The shared entry finds the owner from the address, whoever runs.
    k().cur_entity = main_rec;
    k().acc = V(6);
    // expr_element takes the index from the accumulator, so it is set by hand as a script number.
    // main is running, yet the address must lie in other's variables, since the alias itself does.
    EXPECT_EQ(expr_element(k(), other + ALIAS, 1), other + ARR + 6);
    // A global alias names a global array.
    m().put8(k().main_ctx + ALIAS - 2, 0x40);
    m().put32(k().main_ctx + ALIAS, ARR);
    run_as(other);
    // A global load starts from main's variables and its alias is followed there too, although
    // other is running and has an array at the same offset.
    EXPECT_EQ(raw(ex::compound({ex::num8(4), ex::load(ex::GLOBAL_SHORT_ELEM, ALIAS)})), V(0x50));
    EXPECT_TRUE(errors().empty());
    // A ring of aliases ends.
    m().put32(other + ALIAS, ALIAS);
    // The alias now names itself. The value is left open; what counts is that the call returns
    // instead of following the offset for ever.
    raw(ex::compound({ex::num8(4), ex::load(ex::LOCAL_SHORT_ELEM, ALIAS)}));
}

TEST_F(ExprTest, StringElementAddressLeavesAccumulatorAndA) {
    const Addr var = k().main_ctx + ARR;
    // A row of 8 bytes holds two strings of 4, so element (1, 1) lies at 8 + 4 = 12.
    descriptor(var, 0x00, {8, 16}, 4);  // 2 x 2 strings of 4 bytes
    str(ex::str("keep"));
    // The address form leaves both results as they were: the accumulator keeps the index 1 and A
    // keeps its text. The pushed index is still taken off the stack.
    put(ex::compound({ex::num8(1), ex::PUSH, ex::num8(1), ex::load(ex::LOCAL_STRING_ELEM_ADDR, ARR)}));
    expr_eval_raw(k());
    EXPECT_EQ(k().acc, V(1));
    EXPECT_EQ(expr_string(k(), k().str_a), "keep");
    EXPECT_EQ(k().vsp, 0u);

    expr_reset_stack(k());
    expr_push(k(), V(1));
    k().acc = V(1);
    // The routine is called directly, so the program counter must stand on its operand, the
    // variable's offset with the low byte first, and no code byte precedes it. The stack and the
    // accumulator are filled by hand because no expression runs to load the indices.
    put(Bytes{ARR & 0xFF, ARR >> 8});
    EXPECT_EQ(expr_local_string_elem_at(k()), var + 12);
}

// --- remote access -----------------------------------------------------------

TEST_F(ExprTest, RemoteLoadsCheckTheHandle) {
    const Addr other = spawn();
    constexpr std::uint16_t H = 0x180, X = 0x190;  // the handle word, the variable
    struct R {
        ex::Code code;
        KernelError invalid, killed;
        std::int32_t main_value, other_value;
    };
    // One dword per entity serves all widths. The low byte comes first in memory, so the short
    // load sees 0x44, the int load 0x3344 and the long load all of it as raw bits. In other the
    // short is 0x88, which is negative as a signed byte: -0x78.
    m().put32(k().main_ctx + X, 0x11223344);
    m().put32(other + X, 0x55667788);
    const R kinds[] = {
        {ex::REMOTE_SHORT, KernelError::HimInvalidReadShort, KernelError::HimKilledReadShort, V(0x44), V(-0x78)},
        {ex::REMOTE_INT, KernelError::HimInvalidReadInt, KernelError::HimKilledReadInt, V(0x3344), V(0x7788)},
        {ex::REMOTE_LONG, KernelError::HimInvalidReadLong, KernelError::HimKilledReadLong, 0x11223344, 0x55667788},
    };
    const std::uint16_t h_other = handle_of(other);
    for (const R& c : kinds) {
        // H is the offset of the handle word among the running entity's variables; X is the offset
        // of the wanted variable in the entity which that handle names.
        const Expr load = ex::load(c.code, H, X);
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
            // The 5 is loaded first so that an untouched accumulator can be recognised. With the
            // load alone, a leftover from an earlier evaluation could hide a wrong write.
            EXPECT_EQ(raw(ex::compound({ex::num8(5), load})), V(5)) << h;
            EXPECT_EQ(errors(), std::vector<KernelError>{c.killed}) << h;
        }
    }
    // The running entity's own handle word is read, and handle 0 from other
    // reads main's variable.
    run_as(other);
    // main's handle word still holds the last value of the loop, which would give the killed
    // error. The invalid one shows that other's word was read.
    m().put16(other + H, 0);
    errors().clear();
    EXPECT_EQ(raw(ex::load(ex::REMOTE_SHORT, H, X)), V(0x44));
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::HimInvalidReadShort});
    // The report shows the handle that failed.
    m().put16(other + H, 0x1234);
    EXPECT_EQ(raw(ex::load(ex::REMOTE_SHORT, H, X)), V(0x44));
    // The handle is printed in decimal: 0x1234 is 4660.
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
    // Remote strings use the checks and messages of the short kind, since they have none of their
    // own; the errors further down show it.
    EXPECT_EQ(str(ex::load(ex::REMOTE_STRING, H, STR)), "theirs");
    EXPECT_EQ(raw(ex::compound({ex::num8(4), ex::load(ex::REMOTE_INT_ELEM, H, ARR)})), V(4321));
    EXPECT_TRUE(errors().empty());

    // With the entity gone, a string load gives the empty string and an element load gives 0. That
    // differs from the plain remote numbers, which keep the accumulator. "junk" and the index 4
    // are loaded first so that a result left in place would show.
    ent_kill(k(), h_other, 0);
    EXPECT_EQ(str(ex::compound({ex::str("junk"), ex::load(ex::REMOTE_STRING, H, STR)})), "");
    EXPECT_EQ(raw(ex::compound({ex::num8(4), ex::load(ex::REMOTE_INT_ELEM, H, ARR)})), 0);
    EXPECT_EQ(errors(), (std::vector<KernelError>{KernelError::HimKilledReadShort, KernelError::HimKilledReadInt}));

    m().put16(k().main_ctx + H, 0);
    errors().clear();
    // A handle of wrong form is treated more mildly than a dead one: after the report the string
    // is read from main's variables.
    EXPECT_EQ(str(ex::load(ex::REMOTE_STRING, H, STR)), "ours");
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
        // expr_him answers a context address to which the caller adds the variable's offset. A
        // malformed handle gives main's context, a dead one gives 0, and the caller has to test
        // for 0 before it writes.
        EXPECT_EQ(expr_him(k(), H, c.access), k().main_ctx);
        m().put16(k().main_ctx + H, 64);
        EXPECT_EQ(expr_him(k(), H, c.access), 0u);
        m().put16(k().main_ctx + H, k().main_handle);
        EXPECT_EQ(expr_him(k(), H, c.access), k().main_ctx);
        // Two errors for three calls: the one through main's own handle must report nothing.
        EXPECT_EQ(errors(), (std::vector<KernelError>{c.invalid, c.killed}));
    }
}

TEST_F(ExprTest, EscInAReportLeavesTheKernel) {
    m().put16(k().main_ctx + 0x180, 0);
    // The answer has to be waiting before the evaluation starts, because the report is raised and
    // answered inside it. Esc then arrives here as an exception, thrown from the middle of the
    // expression.
    t.host.answer(ErrorAnswer::Esc);
    put(ex::load(ex::REMOTE_SHORT, 0x180, 0x190));
    EXPECT_THROW(expr_eval_raw(k()), VmAbort);
    // A later evaluation starts clean.
    EXPECT_EQ(raw(bin(ex::num8(1), ex::ADD, ex::num8(2))), V(3));
}

// --- faults ------------------------------------------------------------------

TEST_F(ExprTest, CodesWithoutARoutineGiveZero) {
    // Kept from before the faults, to be compared once the reports have been written.
    const Addr main_ctx = k().main_ctx;
    const std::uint16_t main_handle = k().main_handle;
    for (std::uint8_t c : {std::uint8_t{0x01}, std::uint8_t{0x3B}, std::uint8_t{0xC7}, std::uint8_t{0xC8},
                           std::uint8_t{0xFE}, std::uint8_t{0xFF}}) {
        // The 5 in front makes the difference visible: a fault sets the accumulator to 0 and does
        // not leave the earlier operand in it.
        EXPECT_EQ(raw(ex::compound({ex::num8(5), ex::Code{c}})), 0) << int(c);
    }
    // A code of another module that is not in yet.
    EXPECT_EQ(raw(ex::compound({ex::num8(5), ex::RECEIVE_MESSAGE})), 0);
    EXPECT_TRUE(logged("expression code 01"));
    EXPECT_TRUE(logged("expression code FF"));
    // The reports wrote nothing outside their marks.
    EXPECT_EQ(k().main_ctx, main_ctx);
    EXPECT_EQ(k().main_handle, main_handle);
}

TEST_F(ExprTest, TheValueStackIsBounded) {
    Expr pushes = ex::num8(1);
    // 300 numbers of 4 bytes are 1200 bytes, more than the stack holds. A push that does not fit
    // is logged and dropped, so vsp stops at the last multiple of 4 within the limit.
    for (int i = 0; i < 300; ++i) pushes = ex::cat({pushes, ex::PUSH});
    raw(ex::compound({pushes}));
    EXPECT_EQ(k().vsp, kValueStackSize - kValueStackSize % 4);
    EXPECT_TRUE(logged("value stack overflow"));

    t.host.log_.clear();
    const std::string big(255, 's');
    Expr strings;
    // A pushed string takes a full slot of 256 bytes whatever its length. Three take 768, and the
    // fourth would need 1024.
    for (int i = 0; i < 4; ++i) strings = ex::cat({strings, ex::str(big), ex::PUSH_STRING});
    put(ex::compound({strings}));
    // This form starts with an empty value stack. The numbers left over from the pushes above
    // would otherwise take the room of the strings.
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
    // The four bytes of this number are all 'A'. The pop wants a slot of 256 but finds 4 bytes in
    // use, so it takes those, ends the string behind them and stops at vsp 0 instead of going
    // below it.
    expr_push(k(), 0x41414141);
    expr_pop_string(k(), k().str_b);
    EXPECT_EQ(expr_string(k(), k().str_b), "AAAA");
    EXPECT_EQ(k().vsp, 0u);
}

TEST_F(ExprTest, ExpressionsNestedTooDeeplyBreakTheStatement) {
    // The rest of such a statement cannot be read: it is left through
    // VmBreak, which the fetch loop catches, with the entity frozen.
    const Bytes deep(5000, ex::BEGIN);
    put(deep);
    EXPECT_THROW(expr_eval_raw(k()), VmBreak);
    EXPECT_TRUE(logged("nested too deeply"));
    EXPECT_LT(k().pc, code + 1000) << "the rest is not parsed";
    // The depth has to return to 0 although the levels are left through an exception. A count that
    // stayed high would make later, harmless expressions fail.
    EXPECT_EQ(k().expr_depth, 0u);
    if (k().cur_entity != 0) {
        EXPECT_TRUE(k().mem.get(vm_ctx(k()), Entity::state) & Entity::FREEZE);
    }
    // Entered straight, as a compound destination does.
    put(deep);
    // expr_begin expects the BEGIN code to have been read already, so the program counter is moved
    // past the first byte.
    k().pc = code + 1;
    EXPECT_THROW(expr_begin(k()), VmBreak);
    // Right operands that are operators nest too: + + + ... 1.
    const Expr chain{Bytes(5000, ex::ADD)};
    put(ex::cat({chain, ex::num8(1)}));
    EXPECT_THROW(expr_eval_raw(k()), VmBreak);
    // The next expression is evaluated normally.
    EXPECT_EQ(raw(ex::compound({ex::compound({ex::compound({ex::num8(2)})}), ex::MUL, ex::num8(3)})), V(6));
}

}  // namespace
}  // namespace orvane
