// The fetch loop's fast form against the general routines: the same seeded
// games played both ways must leave the same game memory block, the same
// log, the same error reports and the same memory fault.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/expr.h"
#include "kernel/vm.h"
#include "tests/support/assembler.h"
#include "tests/support/main_kernel.h"
#include "tests/support/random_game.h"
#include "tests/support/test_host.h"

namespace orvane::test {
namespace {

struct Played {
    Bytes block;
    std::vector<std::string> log;
    std::vector<KernelError> errors;
    bool faulted = false;
    Addr fault_addr = 0;
    std::uint32_t frames = 0;
    bool spent = false;
    std::int32_t acc = 0, left = 0, var_result = 0;
};

Played play(const RandomGame& game, bool fast) {
    GameDir dir;
    game.write(dir);
    TestKernel t(TestKernel::kDefaultBlock, 1);
    t.host.files.set_game_dir(dir.path());
    t.host.auto_answer_limit_ = UINT32_MAX;
    t.k.fast_paths = fast;
    t.k.on_frame_end = [](Kernel& k) { k.op_budget = 20000; };
    t.k.op_budget = 20000;
    t.run(6);
    Played p;
    const auto bytes = t.k.mem.bytes(t.block, t.block_size);
    p.block.assign(bytes.begin(), bytes.end());
    p.log = t.host.log_;
    p.errors = t.host.errors_;
    p.faulted = t.k.faulted;
    p.fault_addr = t.k.last_fault.addr;
    p.frames = t.k.frame_count;
    p.spent = t.k.op_budget_spent;
    p.acc = t.k.acc;
    p.left = t.k.left;
    p.var_result = t.k.var_result;
    return p;
}

void expect_same(const RandomGame& game) {
    const Played a = play(game, true), b = play(game, false);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.faulted, b.faulted);
    EXPECT_EQ(a.fault_addr, b.fault_addr);
    EXPECT_EQ(a.spent, b.spent);
    EXPECT_EQ(a.log, b.log);
    EXPECT_EQ(a.errors, b.errors);
    EXPECT_EQ(a.acc, b.acc);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.var_result, b.var_result);
    ASSERT_EQ(a.block.size(), b.block.size());
    if (a.block != b.block) {
        std::size_t i = 0;
        while (a.block[i] == b.block[i]) ++i;
        ADD_FAILURE() << "the game memory blocks differ first at byte 0x" << std::hex << i;
    }
}

// Games of the statements the fast paths take, with operands they take and
// operands they decline: constants, scalars of every width and scope at
// offsets near and far (past the variables, past the block), compounds of
// the operators they know and of some they do not, and counted loops (on
// counters of every kind) and jumps between the statements.
Bytes hot_code(Choices& c) {
    Asm a;
    const auto offset = [&]() -> std::uint16_t {
        switch (c.below(8)) {
            case 0: return static_cast<std::uint16_t>(0xFFF0 + c.below(16));  // far past the variables
            case 1: return static_cast<std::uint16_t>(c.below(0x10000));
            default: return static_cast<std::uint16_t>(0x80 + 2 * c.below(32));
        }
    };
    // The scalar loads, whose codes are the scalar destinations' too.
    static constexpr std::uint8_t kVars[] = {ex::LOCAL_SHORT,  ex::LOCAL_INT,  ex::LOCAL_LONG,
                                             ex::GLOBAL_SHORT, ex::GLOBAL_INT, ex::GLOBAL_LONG};
    const auto var_code = [&] { return kVars[c.below(6)]; };
    std::function<Expr(int)> expr = [&](int depth) -> Expr {
        switch (c.below(depth > 2 ? 5 : 8)) {
            case 0: return ex::num8(static_cast<std::int8_t>(c.byte()));
            case 1: return ex::num16(static_cast<std::int16_t>(c.word()));
            case 2: return ex::num32(static_cast<std::int32_t>(c.dword()));
            case 3:
            case 4: {
                const std::uint16_t w = offset();
                return ex::code(var_code(), {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)});
            }
            case 5: {
                static constexpr std::uint8_t kUnary[] = {ex::NEG, ex::ABS, ex::SIGN, ex::NOT};
                return ex::cat({expr(depth + 1), ex::code(kUnary[c.below(4)])});
            }
            default: {
                // Every binary operator, division and modulo among them.
                static_assert(ex::AND + 2 * 14 == ex::MUL);
                const auto op = static_cast<std::uint8_t>(ex::AND + 2 * c.below(15));
                return ex::bin(expr(depth + 1), op, expr(depth + 1));
            }
        }
    };
    const auto dest = [&] {
        const std::uint16_t w = offset();
        return Dest{{var_code(), static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)}};
    };
    a.let(dst::local_int(0x7E), ex::num(1 + static_cast<std::int32_t>(c.below(5))));
    a.label("top");
    // Labels built with append: g++ 12 misreads "s" + a string as an
    // overlapping copy.
    const auto step = [](int i) { return std::string("s").append(std::to_string(i)); };
    const int n = 2 + static_cast<int>(c.below(10));
    for (int i = 0; i < n; ++i) {
        a.label(step(i));
        switch (c.below(8)) {
            case 0: a.op("vm_op_let").e(expr(0)).v(dest()); break;
            case 1: a.op("vm_op_add").e(expr(0)).v(dest()); break;
            case 2: a.op("vm_op_subtract").e(expr(0)).v(dest()); break;
            case 3: a.op("vm_op_test").e(expr(0)); break;
            case 4: {
                static constexpr const char* kJumps[] = {"vm_op_jump_if_false_rel8", "vm_op_jump_if_true_rel8",
                                                         "vm_op_jump_if_equal_rel8", "vm_op_jump_if_different_rel8"};
                a.op(kJumps[c.below(4)]).rel8(step(i + 1));
                break;
            }
            case 5: a.yield(); break;
            case 6: a.op("vm_op_loop_rel8").rel8(step(i + 1)).v(dest()); break;
            default: a.op("vm_op_add").e(ex::num(1)).v(dst::local_long(0x84)); break;
        }
    }
    a.label(step(n));
    a.op("vm_op_loop_rel16").rel16("top").v(dst::local_int(0x7E));
    a.yield();
    a.op("vm_op_jump_rel16").rel16("top");
    return a.bytes();
}

// Games of array elements: descriptors of every kind the fast forms take
// and decline (in the variables, allocated, aliased, of two dimensions, of
// a bound past the variables or near the region's end, below offset 8),
// then loads and element destinations of every width and scope at indices
// inside, at and past the bounds and negative, in expressions and in
// compound destinations, among counted loops.
Bytes array_code(Choices& c) {
    Asm a;
    // The arrays' variables: near the start, near the end of the variables
    // (0x200 of them), past them, below 8.
    static constexpr std::uint16_t kArrays[] = {0x100, 0x140, 0x1F0, 0x1FC, 0x280, 0x06};
    const auto array = [&] { return kArrays[c.below(6)]; };
    for (int i = 0; i < 4; ++i) {
        const std::uint16_t w = kArrays[c.below(5)];
        static constexpr std::uint8_t kFlags[] = {0x00, 0x02, 0x03, 0x80, 0x40};
        const bool two = c.one_in(6);
        std::vector<std::uint32_t> bounds;
        switch (c.below(4)) {
            case 0: bounds.push_back(4 * (1 + c.below(8))); break;  // small
            case 1: bounds.push_back(0x40); break;
            case 2: bounds.push_back(0x400); break;  // past the variables
            default: bounds.push_back(c.below(0x80)); break;  // any, odd ones too
        }
        if (two) bounds.push_back(bounds[0] * 2);
        a.op("var_op_array_header").w(w).raw({static_cast<std::uint8_t>(bounds.size() - 1), kFlags[c.below(5)]});
        a.w(4);
        for (std::uint32_t b : bounds) a.d(b);
    }
    static constexpr std::uint8_t kLoads[] = {ex::LOCAL_SHORT_ELEM, ex::LOCAL_INT_ELEM, ex::LOCAL_LONG_ELEM,
                                              ex::GLOBAL_SHORT_ELEM, ex::GLOBAL_INT_ELEM, ex::GLOBAL_LONG_ELEM};
    static constexpr std::uint8_t kDests[] = {dest::local_short_elem,  dest::local_int_elem,  dest::local_long_elem,
                                              dest::global_short_elem, dest::global_int_elem, dest::global_long_elem};
    const auto index = [&]() -> Expr {
        switch (c.below(6)) {
            case 0: return ex::num8(static_cast<std::int8_t>(c.below(20) - 2));
            case 1: return ex::num16(static_cast<std::int16_t>(c.word()));
            case 2: return ex::local_long(0x80);  // the loop's counter
            case 3: return ex::bin(ex::local_long(0x80), ex::ADD, ex::num8(static_cast<std::int8_t>(c.below(5))));
            default: return ex::local_int(0x86);
        }
    };
    const auto load = [&] {
        const std::uint16_t w = array();
        return ex::code(kLoads[c.below(6)], {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)});
    };
    const auto value = [&]() -> Expr {
        switch (c.below(4)) {
            case 0: return ex::num(static_cast<std::int32_t>(c.below(300)));
            case 1: return ex::compound({index(), load()});
            case 2: return ex::bin(ex::compound({index(), load()}), ex::ADD, ex::local_long(0x80));
            default: return ex::local_long(0x80);
        }
    };
    const auto element = [&] {
        const std::uint16_t w = array();
        Dest d;
        d.code.push_back(dest::compound);
        const Expr i = c.one_in(4) ? ex::compound({index(), load()}) : index();
        // The index codes of a compound destination: a plain code stands
        // alone, a compound's own 38 ... 3A opens the destination.
        const bool plain = i.code.front() != xc::begin;
        if (plain) d.code.insert(d.code.end(), i.code.begin(), i.code.end());
        else d.code.insert(d.code.end(), i.code.begin() + 1, i.code.end() - 1);
        d.code.push_back(xc::end);
        d.code.insert(d.code.end(), {kDests[c.below(6)], static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)});
        return d;
    };
    a.let(dst::local_int(0x86), ex::num(static_cast<std::int32_t>(c.below(12)) - 1));
    a.let(dst::local_long(0x80), ex::num(1 + static_cast<std::int32_t>(c.below(16))));
    a.label("top");
    const int n = 2 + static_cast<int>(c.below(8));
    for (int i = 0; i < n; ++i) {
        switch (c.below(5)) {
            case 0: a.op("vm_op_let").e(value()).v(element()); break;
            case 1: a.op("vm_op_add").e(value()).v(element()); break;
            case 2: a.op("vm_op_subtract").e(value()).v(element()); break;
            case 3: a.op("vm_op_add").e(value()).v(dst::local_long(0x88)); break;
            default: a.op("vm_op_test").e(value()); break;
        }
    }
    a.op("vm_op_loop_rel16").rel16("top").v(dst::local_long(0x80));
    a.yield();
    a.op("vm_op_jump_rel16").rel16("top");
    return a.bytes();
}

// Games of calls, returns and yields: calls of each offset width to
// subroutines that call each other (deep enough to run out of stack, on
// stacks of two slots and more), returns with nothing to return to, the
// checkpoints that a return clears, a subroutine at the very end of the
// image, calls that leave the image, and the same in the before and after
// handlers, where a return at the handler's own level ends it.
Bytes call_code(Choices& c, bool handler) {
    Asm a;
    const int subs = 1 + static_cast<int>(c.below(4));
    const auto sub = [&] { return std::string("sub").append(std::to_string(c.below(static_cast<std::uint32_t>(subs)))); };
    const auto call = [&](const std::string& to) {
        switch (c.below(3)) {
            case 0: a.op("vm_op_call_rel8").rel8(to); break;
            case 1: a.op("vm_op_call_rel16").rel16(to); break;
            default: a.op("vm_op_call_rel24").rel24(to); break;
        }
    };
    const auto step = [](int i) { return std::string("s").append(std::to_string(i)); };
    // A counter that leaves the image stays out: few games have such calls.
    const bool leaves = c.one_in(6);
    if (!handler) {
        if (c.one_in(3)) a.op("ent_op_before_handler_on");
        if (c.one_in(3)) a.op("ent_op_after_handler_on");
        a.let(dst::local_int(0x7E), ex::num(1 + static_cast<std::int32_t>(c.below(5))));
    }
    a.label("top");
    const int n = 2 + static_cast<int>(c.below(10));
    for (int i = 0; i < n; ++i) {
        a.label(step(i));
        switch (c.below(handler ? 8 : leaves ? 12 : 10)) {
            case 0:
            case 1:
            case 2: call(sub()); break;
            case 3: a.op("vm_op_return"); break;
            case 4: a.op("vm_op_add").e(ex::num(1)).v(dst::local_long(0x84)); break;
            case 5: a.op("vm_op_test").e(ex::local_long(0x84)); a.op("vm_op_jump_if_true_rel8").rel8(step(i + 1)); break;
            case 6: a.yield(); break;
            case 7: a.op("vm_op_set_checkpoint"); break;
            case 8: a.op("vm_op_checkpoint_call_rel16").rel16(sub()); break;
            case 9: a.op("ent_op_return_and_yield"); break;
            // Out of the image, backwards and forwards: the general path reports.
            case 10: a.op("vm_op_call_rel24").raw({0x00, 0x00, 0x80}); break;
            default: a.op("vm_op_call_rel16").w(0x7FF0); break;
        }
    }
    a.label(step(n));
    if (handler) {
        a.op("vm_op_return");
    } else {
        a.op("vm_op_loop_rel16").rel16("top").v(dst::local_int(0x7E));
        a.yield();
        a.op("vm_op_jump_rel16").rel16("top");
    }
    // The subroutines, the last at the very end of the image (or of the
    // handler's code) or a few bytes before it.
    for (int k = 0; k < subs; ++k) {
        a.label(std::string("sub").append(std::to_string(k)));
        const int m = static_cast<int>(c.below(4));
        for (int i = 0; i < m; ++i) {
            switch (c.below(5)) {
                case 0:
                case 1: call(sub()); break;
                case 2: a.yield(); break;
                default: a.op("vm_op_add").e(ex::num(1 + k)).v(dst::local_long(0x88)); break;
            }
        }
        if (k == subs - 1 || !c.one_in(6)) a.op("vm_op_return");  // else it runs into the next one
    }
    if (c.one_in(3)) a.raw({0, 0, 0});
    return a.bytes();
}

// Games of messages: "main" and up to three "kid"s send to each other and to
// themselves, to handles of other records (free, sentinel, program, past the
// table), to entities killed or dead, one value or several; queues of no
// room, of one slot and more, filled past full, refused and flushed; and
// the takes (let, add, subtract of receive_message) on empty and full
// queues, in main code and in main's message handler, into destinations the
// fast forms take and ones they decline (far past the variables, elements).
// A rare store anywhere in main's variables may damage a record or a queue.
namespace msg {
constexpr std::uint16_t kMainHandle = 0x100, kKids = 0x104, kOdd = 0x110, kSum = 0x114, kV = 0x118, kSelf = 0x80;

Expr handle(Choices& c) {
    switch (c.below(9)) {
        case 0:
        case 1: return ex::global_long(kMainHandle);
        case 2:
        case 3: return ex::global_long(static_cast<std::uint16_t>(kKids + 4 * c.below(3)));
        case 4: return ex::local_long(kSelf);
        case 5: return ex::global_long(kOdd);
        // Raw 64 n: the even records.
        case 6: return ex::num8(static_cast<std::int8_t>(c.below(24)));
        case 7: return ex::bin(ex::global_long(static_cast<std::uint16_t>(kKids + 4 * c.below(3))), ex::ADD, ex::num8(0));
        default: return ex::num32(static_cast<std::int32_t>(c.dword()));
    }
}

Expr value(Choices& c) {
    switch (c.below(6)) {
        case 0: return ex::num8(static_cast<std::int8_t>(c.byte()));
        case 1: return ex::num32(static_cast<std::int32_t>(c.dword()));
        case 2: return ex::local_long(0x84);
        case 3: return ex::bin(ex::local_long(0x84), ex::ADD, ex::num8(static_cast<std::int8_t>(c.below(9))));
        case 4: return ex::global_long(kSum);
        default: return ex::num8(1);
    }
}

Dest taker(Choices& c) {
    switch (c.below(8)) {
        case 0: return dst::local_int(0x8C);
        case 1: return dst::local_short(0x8E);
        case 2: return dst::global_long(kV);
        // Far past the variables, and an element: the general forms'.
        case 3: return dst::local_long(static_cast<std::uint16_t>(0xFFF0 + c.below(16)));
        case 4: return Dest{{dest::compound, xc::const_byte, 1, xc::end, dest::local_long_elem, 0x90, 0}};
        default: return dst::local_long(0x88);
    }
}

void send(Asm& a, Choices& c) {
    const std::uint32_t n = c.one_in(4) ? 2 + c.below(3) : 1;
    a.op("ent_op_send_messages").raw({static_cast<std::uint8_t>(n - 1)}).e(handle(c));
    for (std::uint32_t i = 0; i < n; ++i) a.e(value(c));
}

void take(Asm& a, Choices& c) {
    static constexpr const char* kOps[] = {"vm_op_let", "vm_op_add", "vm_op_subtract", "vm_op_test"};
    const char* op = kOps[c.below(c.one_in(8) ? 4 : 3)];
    a.op(op).e(ex::code(xc::receive_message));
    if (op != kOps[3]) a.v(taker(c));
}

// The statements of main (`main`) or of a kid, from label `top` on.
void body(Asm& a, Choices& c, bool main) {
    const auto step = [](int i) { return std::string("s").append(std::to_string(i)); };
    const int n = 2 + static_cast<int>(c.below(10));
    for (int i = 0; i < n; ++i) {
        a.label(step(i));
        switch (c.below(main ? 16 : 13)) {
            case 0:
            case 1:
            case 2:
            case 3: send(a, c); break;
            case 4:
            case 5: take(a, c); break;
            case 6: a.op("vm_op_add").e(ex::num(1)).v(dst::local_long(0x84)); break;
            case 7: a.yield(); break;
            case 8: a.op("vm_op_test").e(ex::local_long(0x88)); a.op("vm_op_jump_if_true_rel8").rel8(step(i + 1)); break;
            case 9: a.op(c.one_in(2) ? "ent_op_refuse_messages" : "ent_op_accept_messages"); break;
            case 10: a.op("ent_op_flush_messages"); break;
            case 11: a.op("vm_op_loop_rel8").rel8(step(i + 1)).v(dst::local_long(0x84)); break;
            case 12:
                if (c.one_in(8)) a.op("ent_op_die");
                else a.op("vm_op_add").e(ex::num(-1)).v(dst::local_long(0x84));
                break;
            case 13: a.op("ent_op_kill").e(ex::global_long(static_cast<std::uint16_t>(kKids + 4 * c.below(3)))); break;
            case 14:
                a.op("ent_op_live").e(ex::str("kid")).v(dst::global_long(static_cast<std::uint16_t>(kKids + 4 * c.below(3))));
                break;
            default:
                if (c.one_in(4)) a.let(dst::global_long(c.word()), ex::num32(static_cast<std::int32_t>(c.dword())));
                else a.op(c.one_in(2) ? "ent_op_message_handler_on" : "ent_op_message_handler_off");
                break;
        }
    }
    a.label(step(n));
}

// Its own handle, raw, into kSelf.
void self(Asm& a) { a.let(dst::local_long(kSelf), ex::bin(ex::local_int(40), ex::DIV, ex::num(64))); }

Bytes main_code(Choices& c) {
    Asm a;
    if (!c.one_in(3)) a.op("ent_op_message_handler_on");
    a.op("res_op_load").e(ex::str("kid"));
    self(a);
    a.let(dst::global_long(kMainHandle), ex::local_long(kSelf));
    for (std::uint32_t i = 0, kids = c.below(4); i < kids; ++i)
        a.op("ent_op_live").e(ex::str("kid")).v(dst::global_long(static_cast<std::uint16_t>(kKids + 4 * i)));
    // Any record's handle (index / 2, raw).
    a.let(dst::global_long(kOdd), ex::bin(ex::num(static_cast<std::int32_t>(c.below(20))), ex::DIV, ex::num(2)));
    a.let(dst::local_int(0x7E), ex::num(1 + static_cast<std::int32_t>(c.below(5))));
    a.label("top");
    body(a, c, true);
    a.op("vm_op_loop_rel16").rel16("top").v(dst::local_int(0x7E));
    a.yield();
    a.op("vm_op_jump_rel16").rel16("top");
    return a.bytes();
}

Bytes kid_code(Choices& c) {
    Asm a;
    self(a);
    a.label("top");
    body(a, c, false);
    a.yield();
    a.op("vm_op_jump_rel16").rel16("top");
    return a.bytes();
}

// Main's handler: takes every value until a 0, then ends.
Bytes handler_code(Choices& c) {
    Asm a;
    a.label("next");
    if (c.one_in(4)) take(a, c);
    else a.let(dst::global_long(kV), ex::code(xc::receive_message));
    a.op("vm_op_test").e(ex::global_long(kV));
    a.op("vm_op_jump_if_false_rel8").rel8("done");
    a.op("vm_op_add").e(ex::global_long(kV)).v(dst::global_long(kSum));
    if (c.one_in(3)) send(a, c);
    a.op("vm_op_jump_rel8").rel8("next");
    a.label("done");
    a.op(c.one_in(2) ? "vm_op_return" : "ent_op_yield");
    return a.bytes();
}
}  // namespace msg

TEST(FastPaths, SeededGamesOfMessagesPlayAsTheGeneralRoutinesDo) {
    static constexpr std::uint16_t kQueues[] = {0, 4, 8, 12, 16, 64};
    for (std::uint64_t seed = 1; seed <= 800; ++seed) {
        SCOPED_TRACE(seed);
        Choices c(seed * 7727);
        RandomGame game;
        ProgramImage main = ProgramImage("main").with_code(msg::main_code(c)).with_vars(0x200).with_handles(8);
        main.with_stack(64, kQueues[c.below(6)]).with_message(msg::handler_code(c));
        game.programs.push_back(main);
        game.programs.push_back(
            ProgramImage("kid").with_code(msg::kid_code(c)).with_vars(0x100).with_stack(16, kQueues[c.below(6)]));
        expect_same(game);
    }
}

TEST(FastPaths, SeededGamesOfCallsAndReturnsPlayAsTheGeneralRoutinesDo) {
    static constexpr std::uint16_t kStacks[] = {8, 12, 16, 64, 256};
    for (std::uint64_t seed = 1; seed <= 800; ++seed) {
        SCOPED_TRACE(seed);
        Choices c(seed * 15485863);
        RandomGame game;
        ProgramImage main = ProgramImage("main").with_code(call_code(c, false)).with_vars(0x100).with_handles(8);
        main.with_stack(kStacks[c.below(5)], 16).with_before(call_code(c, true)).with_after(call_code(c, true));
        game.programs.push_back(main);
        expect_same(game);
    }
}

// An image cut inside its last statement: a let, add or subtract that is
// its last byte, or whose operands stop after their first. The fast form
// must read nothing past the image to decide, and end as the general
// routines do.
TEST(FastPaths, AStatementCutAtTheImagesEndPlaysAsTheGeneralRoutinesDo) {
    for (const char* name : {"vm_op_let", "vm_op_add", "vm_op_subtract"}) {
        for (int cut = 1; cut <= 3; ++cut) {
            SCOPED_TRACE(std::string(name) + " cut after " + std::to_string(cut));
            Asm a;
            a.let(dst::local_long(0x80), ex::num(5)).op("vm_op_add").e(ex::num(1)).v(dst::local_long(0x80));
            Bytes code = a.bytes();
            Asm whole;
            whole.op(name).e(ex::num(7)).v(dst::local_long(0x84));
            const Bytes last = whole.bytes();
            code.insert(code.end(), last.begin(), last.begin() + std::min<std::size_t>(cut, last.size()));
            RandomGame game;
            game.programs.push_back(ProgramImage("main").with_code(code).with_vars(0x100).with_handles(8));
            expect_same(game);
        }
    }
}

TEST(FastPaths, SeededGamesOfArrayElementsPlayAsTheGeneralRoutinesDo) {
    for (std::uint64_t seed = 1; seed <= 600; ++seed) {
        SCOPED_TRACE(seed);
        Choices c(seed * 104729);
        RandomGame game;
        game.programs.push_back(ProgramImage("main").with_code(array_code(c)).with_vars(0x200).with_handles(8));
        expect_same(game);
    }
}

TEST(FastPaths, SeededRandomGamesPlayAsTheGeneralRoutinesDo) {
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(seed);
        Choices c(seed);
        expect_same(random_game(c));
    }
}

TEST(FastPaths, SeededGamesOfTheFastStatementsPlayAsTheGeneralRoutinesDo) {
    for (std::uint64_t seed = 1; seed <= 800; ++seed) {
        SCOPED_TRACE(seed);
        Choices c(seed * 7919);
        RandomGame game;
        game.programs.push_back(ProgramImage("main").with_code(hot_code(c)).with_vars(0x100).with_handles(8));
        expect_same(game);
    }
}

// Games of the element statements that the fast path reads at fixed places:
// a value (a constant or a scalar) into an element at a plain variable's
// index, and such an element into a scalar, by let, add and subtract, with
// elements of every width and scope (local longs at local longs' indices
// most often), in variables that end before, at, inside or past the arrays,
// at indices inside, at and past the bounds and negative.
Bytes element_statement_code(Choices& c) {
    Asm a;
    static constexpr std::uint16_t kArrays[] = {0x100, 0x180, 0x1F8, 0x1FC};
    for (const std::uint16_t w : kArrays) {
        static constexpr std::uint8_t kFlags[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x40, 0x80};
        const bool two = c.one_in(10);
        const std::uint32_t bound = c.one_in(4) ? c.below(0x100) : 4 * (1 + c.below(24));
        a.op("var_op_array_header").w(w).raw({static_cast<std::uint8_t>(two ? 1 : 0), kFlags[c.below(8)]});
        a.w(4).d(bound);
        if (two) a.d(bound * 2);
    }
    const auto pick = [&](std::initializer_list<std::uint8_t> codes) {
        return *(codes.begin() + c.below(static_cast<std::uint32_t>(codes.size())));
    };
    const auto word = [](std::uint16_t w) { return Bytes{static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)}; };
    // Indices: the loop's counter, a long set anywhere, an int.
    const auto index = [&]() -> Bytes {
        switch (c.below(6)) {
            case 0: return {ex::LOCAL_INT, 0x86, 0};
            case 1: return {ex::GLOBAL_LONG, 0x8C, 0};
            case 2: case 3: return {ex::LOCAL_LONG, 0x8C, 0};
            default: return {ex::LOCAL_LONG, 0x80, 0};
        }
    };
    const auto array = [&] { return kArrays[c.below(4)]; };
    const auto elem_load = [&] {
        const std::uint8_t code = c.one_in(2) ? ex::LOCAL_LONG_ELEM
                                              : pick({ex::LOCAL_SHORT_ELEM, ex::LOCAL_INT_ELEM, ex::GLOBAL_SHORT_ELEM,
                                                      ex::GLOBAL_INT_ELEM, ex::GLOBAL_LONG_ELEM});
        Bytes b = index();
        b.push_back(code);
        const Bytes w = word(array());
        b.insert(b.end(), w.begin(), w.end());
        return ex::compound({ex::code(b[0], {b[1], b[2]}), ex::code(b[3], {b[4], b[5]})});
    };
    const auto value = [&]() -> Expr {
        switch (c.below(7)) {
            case 0: return ex::num8(static_cast<std::int8_t>(c.byte()));
            case 1: return ex::num16(static_cast<std::int16_t>(c.word()));
            case 2: return ex::local_int(0x86);
            case 3: return ex::global_long(0x84);
            default: return ex::local_long(c.one_in(2) ? 0x80 : 0x88);
        }
    };
    const auto elem_dest = [&] {
        Dest d;
        d.code.push_back(dest::compound);
        const Bytes i = index();
        d.code.insert(d.code.end(), i.begin(), i.end());
        d.code.push_back(xc::end);
        d.code.push_back(c.one_in(2) ? dest::local_long_elem
                                     : pick({dest::local_short_elem, dest::local_int_elem, dest::global_short_elem,
                                             dest::global_int_elem, dest::global_long_elem}));
        const Bytes w = word(array());
        d.code.insert(d.code.end(), w.begin(), w.end());
        return d;
    };
    const auto scalar_dest = [&]() -> Dest {
        switch (c.below(6)) {
            case 0: return dst::local_int(0x90);
            case 1: return dst::global_long(0x94);
            case 2: return dst::local_short(0x98);
            default: return dst::local_long(c.one_in(2) ? 0x88 : 0x84);
        }
    };
    a.let(dst::local_long(0x8C), ex::num(static_cast<std::int32_t>(c.below(70)) - 3));
    a.let(dst::local_int(0x86), ex::num(static_cast<std::int32_t>(c.below(40)) - 2));
    a.let(dst::local_long(0x80), ex::num(1 + static_cast<std::int32_t>(c.below(40))));
    a.label("top");
    const int n = 2 + static_cast<int>(c.below(8));
    for (int i = 0; i < n; ++i) {
        static constexpr const char* kOps[] = {"vm_op_let", "vm_op_add", "vm_op_subtract"};
        const char* op = kOps[c.below(3)];
        switch (c.below(6)) {
            case 0: case 1: a.op(op).e(value()).v(elem_dest()); break;
            case 2: case 3: a.op(op).e(elem_load()).v(scalar_dest()); break;
            case 4: a.op(op).e(elem_load()).v(elem_dest()); break;
            default: a.op("vm_op_add").e(ex::num(static_cast<std::int32_t>(c.below(9)) - 4)).v(dst::local_long(0x8C)); break;
        }
    }
    a.op("vm_op_loop_rel16").rel16("top").v(dst::local_long(0x80));
    a.yield();
    a.op("vm_op_jump_rel16").rel16("top");
    return a.bytes();
}

TEST(FastPaths, SeededGamesOfElementStatementsPlayAsTheGeneralRoutinesDo) {
    // Variables ending below the entity's own, before, at, inside and past the arrays.
    static constexpr std::uint32_t kVars[] = {0x40, 0x7C, 0x180, 0x1FC, 0x200, 0x204, 0x300, 0x300};
    for (std::uint64_t seed = 1; seed <= 600; ++seed) {
        SCOPED_TRACE(seed);
        Choices c(seed * 7877);
        RandomGame game;
        const Bytes code = element_statement_code(c);
        game.programs.push_back(ProgramImage("main").with_code(code).with_vars(kVars[c.below(8)]).with_handles(8));
        expect_same(game);
    }
}

// An element statement cut anywhere at the image's end: each fixed shape
// must read nothing past the image to decide, and end as the general
// routines do.
TEST(FastPaths, AnElementStatementCutAtTheImagesEndPlaysAsTheGeneralRoutinesDo) {
    const Dest element{{dest::compound, ex::LOCAL_LONG, 0x80, 0, xc::end, dest::local_long_elem, 0x00, 0x01}};
    const Expr load = ex::compound({ex::local_long(0x80), ex::load(ex::LOCAL_LONG_ELEM, 0x100)});
    for (int shape = 0; shape < 3; ++shape) {
        Asm whole;
        if (shape == 0) whole.op("vm_op_add").e(ex::local_long(0x80)).v(element);
        if (shape == 1) whole.op("vm_op_let").e(ex::num(9)).v(element);
        if (shape == 2) whole.op("vm_op_subtract").e(load).v(dst::local_long(0x84));
        const Bytes last = whole.bytes();
        for (std::size_t cut = 1; cut <= last.size(); ++cut) {
            SCOPED_TRACE("shape " + std::to_string(shape) + " cut after " + std::to_string(cut));
            Asm a;
            a.op("var_op_array_header").w(0x100).raw({0, 0}).w(4).d(0x40);
            a.let(dst::local_long(0x80), ex::num(3));
            Bytes code = a.bytes();
            code.insert(code.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(cut));
            RandomGame game;
            game.programs.push_back(ProgramImage("main").with_code(code).with_vars(0x200).with_handles(8));
            expect_same(game);
        }
    }
}

}  // namespace
}  // namespace orvane::test
