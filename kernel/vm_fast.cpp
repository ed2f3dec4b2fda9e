// The fetch loop's fast form: the commonest statements (let, add, subtract
// and test of constants, plain variables and compounds of them, counted
// loops, jumps, calls, returns, yields, and messages sent and taken) one after another from views of
// the running image and the contexts, without their routines. Each finishes
// its statement exactly as its routine (vm_flow.cpp, entity.cpp) would, or
// declines having changed nothing, and the general path (vm_fetch.cpp) takes
// the statement from its start.
#include "kernel/vm.h"

#include <array>

#include "kernel/vm_fetch.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/expr_fast.h"
#include "kernel/message_view.h"
#include "kernel/opcodes.h"
#include "kernel/program.h"
#include "kernel/var_fast.h"

namespace orvane {

namespace {

// The views of the running image and of the contexts, taken again after
// every general statement: it may have moved memory or entered another
// program. An image the space does not hold whole gets no view: its
// statements take the general path, which reports.
FastViews statement_views(Kernel& k, const MemView& block, std::uint8_t* stack_slot) {
    FastViews f;
    f.cache = k.expr_cache.get();
    expr_fast_context(block, k.main_ctx, f.main, f.main_room);
    expr_fast_context(block, k.cur_entity != 0 ? vm_ctx(k) : 0, f.ctx, f.ctx_room);
    f.block = &block;
    f.stack_slot = stack_slot;
    if (k.code_size != 0) {
        // A program is loaded into the block: its view without the page table.
        const MemView r = block.holds(k.code_base, k.code_size) ? block : k.mem.view_of(k.code_base, k.code_size);
        if (r.data != nullptr) {
            f.code = r.at(k.code_base);
            f.code_size = k.code_size;
        }
    }
    return f;
}

// The statements that the fast path runs itself, by handler, from the code
// map's fast column (loops, calls and jumps by the width of their offset); the
// others go to their routines.
enum FastOp : std::uint8_t {
    kOut, kLet, kAdd, kSub, kTest, kLoop1, kLoop2, kLoop3, kCall1, kCall2, kCall3, kReturn, kSend,
    kJump1, kJump2, kJump3, kCond, kYield
};
constexpr std::array<std::uint8_t, 256> kFastClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        const FastStmtColumn f = kFastMain[c];
        switch (f.kind) {
            case FastStmt::none: break;
            case FastStmt::let: t[c] = kLet; break;
            case FastStmt::add: t[c] = kAdd; break;
            case FastStmt::subtract: t[c] = kSub; break;
            case FastStmt::test: t[c] = kTest; break;
            case FastStmt::loop: t[c] = static_cast<std::uint8_t>(kLoop1 + f.width - 1); break;
            case FastStmt::jump: t[c] = static_cast<std::uint8_t>(kJump1 + f.width - 1); break;
            case FastStmt::call: t[c] = static_cast<std::uint8_t>(kCall1 + f.width - 1); break;
            case FastStmt::return_: t[c] = kReturn; break;
            case FastStmt::yield: t[c] = kYield; break;
            case FastStmt::send: t[c] = kSend; break;
            case FastStmt::if_false:
            case FastStmt::if_true:
            case FastStmt::if_equal:
            case FastStmt::if_different: t[c] = kCond; break;
        }
    }
    return t;
}();

// The opcodes worth taking the views for: the fast path also runs the jumps
// and yields that follow them, but a jump or a yield alone (the usual
// statements after a general one) is as quick through its routine.
constexpr std::array<bool, 256> kFastOps = [] {
    std::array<bool, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = kFastClass[c] != kOut && kFastClass[c] < kJump1;
    return t;
}();

// The width of a jump's offset, 0 for any other opcode: a jump whose target
// is a statement worth the views takes them (a loop's jump back to its top,
// the usual first statement of a turn after a yield).
constexpr std::array<std::uint8_t, 256> kJumpWidth = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        if (kFastMain[c].kind == FastStmt::jump) t[c] = kFastMain[c].width;
    return t;
}();

// Whether the fast path is worth its views at the statement at `at` of the
// image: by its opcode, or a jump's by its target's. A jump's offset and
// target are read only when they lie in the image and in memory: a byte that
// faults must fault in the jump's routine, after it counts its step.
ORVANE_INLINE bool worth_views(const Kernel& k, std::uint32_t at) {
    const std::uint8_t op = k.mem.u8(k.code_base + at);
    if (kFastOps[op]) return true;
    const unsigned w = kJumpWidth[op];
    if (w == 0 || k.code_size - at <= w || !k.mem.mapped(k.code_base + at + 1, w)) return false;
    const Addr rel = k.code_base + at + 1;
    const std::int32_t d = w == 1   ? static_cast<std::int8_t>(k.mem.u8(rel))
                           : w == 2 ? static_cast<std::int16_t>(k.mem.u16(rel))
                                    : static_cast<std::int32_t>(static_cast<std::uint32_t>(k.mem.s8(rel + 2)) << 16 | k.mem.u16(rel));
    const std::uint32_t to = at + 1 + w + static_cast<std::uint32_t>(d);
    return to < k.code_size && k.mem.mapped(k.code_base + to, 1) && kFastOps[k.mem.u8(k.code_base + to)];
}

// The bytes that a statement closer than kFastRoom to the end of its image
// must have left in it for the fast form: the statements of fixed length
// (a loop's counter is a scalar's 3 bytes, or the fast form declines), and
// for let, add and subtract the length of their fixed shapes, by the code
// after the opcode. 0: the general path's.
constexpr std::array<std::uint8_t, 256> kTailBytes = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        const FastStmtColumn f = kFastMain[c];
        switch (f.kind) {
            case FastStmt::return_:
            case FastStmt::yield: t[c] = 1; break;
            case FastStmt::loop: t[c] = static_cast<std::uint8_t>(4 + f.width); break;
            case FastStmt::jump:
            case FastStmt::call:
            case FastStmt::if_false:
            case FastStmt::if_true:
            case FastStmt::if_equal:
            case FastStmt::if_different: t[c] = static_cast<std::uint8_t>(1 + f.width); break;
            default: break;
        }
    }
    return t;
}();
// `remaining` bytes of the image lie at p (at least one): the shape byte of a
// let, add or subtract is read only when it lies in the image.
ORVANE_INLINE std::uint32_t tail_bytes(const std::uint8_t* p, std::uint32_t remaining) {
    switch (kFastClass[p[0]]) {
        case kLet:
        case kAdd:
        case kSub:
            if (remaining < 2) return 0;
            return p[1] == xc::const_byte ? 6 : p[1] == xc::load_local_long ? 7 : 0;
        default: return kTailBytes[p[0]];
    }
}

// The conditional jumps, as the map lays them out: false, true, equal and
// different, each with an offset of 1, 2 and 3 bytes, so that the handler
// takes kind and width from the code itself.
constexpr int kFirstCond = op::jump_if_false_rel8;
static_assert([] {
    for (unsigned i = 0; i < 12; ++i) {
        const FastStmtColumn c = kFastMain[static_cast<unsigned>(kFirstCond) + i];
        if (static_cast<unsigned>(c.kind) != static_cast<unsigned>(FastStmt::if_false) + i / 3 || c.width != i % 3 + 1)
            return false;
    }
    return true;
}());

// The fixed shapes below read a byte constant and a local long in place.
static_assert(kFastExpr[xc::const_byte].kind == FastCode::constant && kFastExpr[xc::const_byte].width == 1);
static_assert(kFastExpr[xc::load_local_long].kind == FastCode::local && kFastExpr[xc::load_local_long].width == 4);
static_assert(kFastDest[dest::local_long].kind == FastCode::local && kFastDest[dest::local_long].width == 4);

// The expression code that takes a message, from the code map: alone, the
// expression of a let, add or subtract.
constexpr std::uint8_t kReceive = [] {
    for (unsigned c = 0; c < 256; ++c)
        if (kFastExpr[c].kind == FastCode::receive) return static_cast<std::uint8_t>(c);
    return std::uint8_t{0};
}();
static_assert(kFastExpr[kReceive].kind == FastCode::receive);

// The register-like state of the fast statements. It lives in locals while
// they run one after another (no store through a variable's bytes can reach
// it) and goes back to the kernel when the general path takes over.
struct FastState {
    std::int32_t acc, left, var_result;
    // 3 for each let, add and subtract (which reset the value stack and
    // exchange string accumulators A and C), 2 for each test (which resets
    // the stack): one register for both.
    std::uint64_t marks;
};

// let, add or subtract: the expression from p + 1, then its destination.
template <std::uint8_t code>
ORVANE_INLINE bool fast_assign(const FastViews& f, std::uint32_t& off, FastState& s) {
    std::uint32_t o = off + 1;
    std::int32_t a = s.acc, l = s.acc, res;
    bool cold = false;
    if (!expr_fast_code<false>(f, o, a, l, cold)) return false;
    if constexpr (code == op::subtract) a = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
    // An inline expression leaves o within 4 bytes of off; a compound may
    // have gone anywhere.
    constexpr bool add = code != op::let;
    if (o < f.code_size && f.code[o] == dest::compound) {
        // An element: the index compound leaves the registers.
        FastRegs r{a, l};
        if (!var_fast_put_element(f, o, add, r, res)) return false;
        a = r.acc;
        l = r.left;
    } else if (!(cold ? var_fast_put(f, o, add, a, res) : var_fast_put<false>(f, o, add, a, res))) {
        return false;
    }
    s.marks += 3;
    s.left = l;
    s.var_result = res;
    s.acc = a;
    off = o;
    return true;
}

// let, add or subtract of the next message of the running entity's queue
// into a scalar, as expr_receive_message and the store or add. The take
// writes the queue's read position and the state byte, and puts them back
// when the destination declines, so that the statement declines having
// changed nothing.
//
// These out-of-line forms take the cursor and registers by value and give
// back what the statement leaves, so that the fast loop's own stay in
// registers (an address taken would keep them in memory for every
// statement). `off` 0: declined.
struct FastDone {
    std::uint32_t off;
    std::int32_t acc, left, result;
};
constexpr FastDone kDeclined{0, 0, 0, 0};

template <std::uint8_t code>
[[gnu::noinline]] FastDone fast_receive(const FastViews& f, std::uint32_t off, std::int32_t acc) {
    if (f.ctx == nullptr || f.ctx - f.block->data < Entity::kHeaderSize) return kDeclined;
    std::uint8_t* const read = f.ctx + Entity::queue_read.off;
    std::uint8_t* const state = f.ctx + Entity::state.off;
    const std::uint8_t saved[3] = {read[0], read[1], state[0]};
    std::int32_t a;
    if (!ent_receive_in_view(*f.block, f.block->base + static_cast<Addr>(f.ctx - f.block->data), a)) return kDeclined;
    if constexpr (code == op::subtract) a = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
    std::uint32_t o = off + 2;
    std::int32_t res;
    if (!var_fast_put(f, o, code != op::let, a, res)) {
        read[0] = saved[0];
        read[1] = saved[1];
        state[0] = saved[2];
        return kDeclined;
    }
    return {o, a, acc, res};
}

// A send of one value (more go to ent_op_send_messages): the handle, the
// value, then the post, as the routine.
[[gnu::noinline]] FastDone fast_send(const Kernel& k, const FastViews& f, std::uint32_t off, std::int32_t acc) {
    if (f.code[off + 1] != 0 || f.block == nullptr) return kDeclined;
    std::uint32_t o = off + 2;
    std::int32_t a = acc, l = acc;
    bool cold = false;
    if (!expr_fast_code(f, o, a, l, cold)) return kDeclined;
    const auto handle = static_cast<std::uint32_t>(a);
    l = a;
    if (!expr_fast_code(f, o, a, l, cold)) return kDeclined;
    if (ent_post_in_view(*f.block, k.arena, handle, a) == MsgPost::declined) return kDeclined;
    return {o, a, l, 0};
}

// let, add or subtract of an element in one of its two commonest shapes
// (kind 1: var_fast_element_store, 2: var_fast_element_load).
template <std::uint8_t code, int kind>
ORVANE_INLINE bool fast_assign_element(const FastViews& f, std::int64_t room, std::uint32_t& off, FastState& s) {
    FastElementStmt e;
    if constexpr (kind == 1) {
        if (!var_fast_element_store<code>(f, room, off, e)) return false;
    } else {
        if (!var_fast_element_load<code>(f, room, off, e)) return false;
    }
    s.marks += 3;
    s.left = s.acc;
    s.var_result = e.result;
    s.acc = e.acc;
    off = e.off;
    return true;
}

// A local long whose offset is at p: its bytes in q, or false when the
// running entity's view does not hold it. `room` is the view's room less the
// long's 4 bytes (negative: no long fits, nor a view), so that the test is
// one compare.
ORVANE_INLINE bool local_long(const FastViews& f, std::int64_t room, const std::uint8_t* p, std::uint8_t*& q) {
    const std::uint32_t w = le16(p);
    if (w > room) return false;
    q = f.ctx + w;
    return true;
}

// let, add or subtract in its commonest shapes, read at fixed places: a
// small constant (kConst) or a local long into a local long of the running
// entity. The same results as fast_assign, which takes every other shape and
// a variable the views do not hold.
template <std::uint8_t code, bool kConst>
ORVANE_INLINE bool fast_assign_long(const FastViews& f, std::int64_t room, const std::uint8_t* p, std::uint32_t& off,
                                    FastState& s) {
    constexpr std::uint32_t n = kConst ? 2 : 3;  // the expression's bytes
    if (p[1 + n] != dest::local_long) return false;
    std::int32_t a;
    if constexpr (kConst) {
        a = sv_from_int(static_cast<std::int8_t>(p[2]));
    } else {
        std::uint8_t* v;
        if (!local_long(f, room, p + 2, v)) return false;
        a = static_cast<std::int32_t>(le32(v));
    }
    if constexpr (code == op::subtract) a = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
    std::uint8_t* q;
    if (!local_long(f, room, p + 2 + n, q)) return false;
    const std::uint32_t x = code == op::let ? static_cast<std::uint32_t>(a) : le32(q) + static_cast<std::uint32_t>(a);
    put_le32(q, x);
    s.marks += 3;
    s.left = s.acc;
    s.var_result = static_cast<std::int32_t>(x);
    s.acc = a;
    off += 1 + n + 3;
    return true;
}

// What the fast statements start from and leave: reached through one
// pointer, so that the kernel and the budget hold no register while they run.
struct FastRun {
    Kernel& k;
    Countdown& budget;
    std::uint32_t off;
    bool yield = false;  // the last statement ended the turn
};

// The running entity's stack, for the calls and returns: its context's
// header and the block's bytes around it. Taken by the statements that need
// it; none (a null header) when the block does not hold the context and its
// whole header, and the general path then reads them.
struct FastStack {
    std::uint8_t* ctx = nullptr;
    std::int64_t at = 0;  // the context's offset in the block
    std::int64_t size = 0;

    explicit FastStack(const FastViews& f) {
        if (f.ctx == nullptr) return;
        at = f.ctx - f.block->data;
        size = f.block->size;
        if (at >= Entity::kHeaderSize) ctx = f.ctx;
    }
    ORVANE_INLINE std::int16_t get(Field<std::int16_t> field) const {
        return static_cast<std::int16_t>(le16(ctx + field.off));
    }
    ORVANE_INLINE void set(Field<std::int16_t> field, std::int32_t v) {
        put_le16(ctx + field.off, static_cast<std::uint32_t>(v));
    }
    // The stack slot at `pos` from the context, or null outside the block.
    ORVANE_INLINE std::uint8_t* slot(std::int32_t pos) const {
        const std::int64_t a = at + pos;
        return a < 0 || a > size - 4 ? nullptr : ctx - at + a;
    }
};

// Fast statements one after another from `off`, until one that the fast
// path does not run (or one near the end of the image, or the budget's last
// step, which are the general path's), left at `off` for the general path.
// Each handler either finishes its statement or declines having changed
// nothing; the dispatch is a computed goto, one jump per handler.
void run_fast(FastRun& run, const FastViews& views) {
    const FastViews f = views;
    // Inside this room the operands of the inline forms need no checks.
    if (f.code_size < kFastRoom) return;
    const std::uint32_t limit = f.code_size - kFastRoom;
    const std::int64_t room = std::int64_t{f.ctx_room} - 4;
    std::uint64_t left = run.budget.left;
    std::uint32_t off = run.off;
    FastState s{run.k.acc, run.k.left, run.k.var_result, 0};
    const std::uint8_t* p;
    // One handler address per opcode, so that the dispatch is one load.
#define FAST_L(c)                                                                                               \
    (kFastClass[c] == kLet     ? &&let                                                                          \
     : kFastClass[c] == kAdd   ? &&add                                                                          \
     : kFastClass[c] == kSub   ? &&sub                                                                          \
     : kFastClass[c] == kTest  ? &&test                                                                         \
     : kFastClass[c] == kLoop1 ? &&loop1                                                                        \
     : kFastClass[c] == kLoop2 ? &&loop2                                                                        \
     : kFastClass[c] == kLoop3 ? &&loop3                                                                        \
     : kFastClass[c] == kJump1 ? &&jump1                                                                        \
     : kFastClass[c] == kJump2 ? &&jump2                                                                        \
     : kFastClass[c] == kJump3 ? &&jump3                                                                        \
     : kFastClass[c] == kCond  ? &&cond                                                                         \
     : kFastClass[c] == kCall1 ? &&call1                                                                        \
     : kFastClass[c] == kCall2 ? &&call2                                                                        \
     : kFastClass[c] == kCall3 ? &&call3                                                                        \
     : kFastClass[c] == kReturn ? &&ret                                                                         \
     : kFastClass[c] == kYield ? &&yield                                                                        \
     : kFastClass[c] == kSend  ? &&send                                                                         \
                               : &&decline)
    static void* const kLabels[256] = {ORVANE_TABLE256(FAST_L)};
#undef FAST_L
#define FAST_NEXT()                                  \
    do {                                             \
        if (off > limit || left == 0) goto tail;     \
        p = f.code + off;                            \
        --left;                                      \
        goto* kLabels[p[0]];                         \
    } while (0)
#define FAST_DECLINE() goto decline
    FAST_NEXT();
tail: {
    // Near the end of the image, the statements whose bytes lie whole in it
    // (the shapes of let, add and subtract that kTailBytes counts read no
    // further when they decline to their general form either).
    if (off >= f.code_size || left == 0) goto out;
    p = f.code + off;
    const std::uint32_t n = tail_bytes(p, f.code_size - off);
    if (n == 0 || n > f.code_size - off) goto out;
    --left;
    goto* kLabels[p[0]];
}
    // let, add and subtract: the fixed shapes first, then any other.
#define FAST_ASSIGN(code)                                                                             \
    do {                                                                                              \
        if (p[1] == xc::const_byte ? fast_assign_long<code, true>(f, room, p, off, s)                 \
                                   : p[1] == xc::load_local_long && fast_assign_long<code, false>(f, room, p, off, s)) \
            FAST_NEXT();                                                                              \
        if (p[1] == kReceive) {                                                                       \
            const FastDone d = fast_receive<code>(f, off, s.acc);                                     \
            if (d.off == 0) FAST_DECLINE();                                                           \
            s.marks += 3;                                                                             \
            s.left = d.left;                                                                          \
            s.var_result = d.result;                                                                  \
            s.acc = d.acc;                                                                            \
            off = d.off;                                                                              \
            FAST_NEXT();                                                                              \
        }                                                                                             \
        if (p[1] == xc::load_local_long ? p[4] == dest::compound && fast_assign_element<code, 1>(f, room, off, s) \
                                        : p[1] == xc::begin && fast_assign_element<code, 2>(f, room, off, s))    \
            FAST_NEXT();                                                                              \
        if (!fast_assign<code>(f, off, s)) FAST_DECLINE();                                            \
        FAST_NEXT();                                                                                  \
    } while (0)
let:
    FAST_ASSIGN(op::let);
add:
    FAST_ASSIGN(op::add);
sub:
    FAST_ASSIGN(op::subtract);
#undef FAST_ASSIGN
test: {
    std::uint32_t o = off + 1;
    std::int32_t a = s.acc, l = s.acc;
    bool cold = false;
    if (!expr_fast_code<false>(f, o, a, l, cold)) FAST_DECLINE();
    s.marks += 2;
    s.left = l;
    s.acc = a;
    off = o;
    FAST_NEXT();
}
    // The counted loop: V -= 1, jump while not 0. The offset counts from
    // its own end, before the destination.
#define FAST_LOOP(width)                                                                        \
    do {                                                                                        \
        const std::uint32_t after = off + 1 + (width);                                         \
        /* The offset before the counter, which may lie over it, changes. */                  \
        const std::uint32_t target = after + static_cast<std::uint32_t>(vm_rel_at(p + 1, (width))); \
        std::uint32_t o = after;                                                                \
        std::int32_t res;                                                                       \
        /* A local long counter, the common one, without the destination codes. */             \
        if (p[1 + (width)] == dest::local_long) {                                                \
            std::uint8_t* q;                                                                    \
            if (!local_long(f, room, p + 2 + (width), q)) FAST_DECLINE();                       \
            res = static_cast<std::int32_t>(le32(q) - 64);                                      \
            put_le32(q, static_cast<std::uint32_t>(res));                                       \
            o += 3;                                                                             \
        } else if (!var_fast_put<false>(f, o, true, -64, res)) {                                \
            FAST_DECLINE();                                                                     \
        }                                                                                       \
        s.acc = -64;                                                                            \
        s.var_result = res;                                                                     \
        off = res != 0 ? target : o;                                                            \
    } while (0)
loop1:
    FAST_LOOP(1);
    FAST_NEXT();
loop2:
    FAST_LOOP(2);
    FAST_NEXT();
loop3:
    FAST_LOOP(3);
    FAST_NEXT();
#undef FAST_LOOP
jump1:
    off += 2 + static_cast<std::uint32_t>(vm_rel_at(p + 1, 1));
    FAST_NEXT();
jump2:
    off += 3 + static_cast<std::uint32_t>(vm_rel_at(p + 1, 2));
    FAST_NEXT();
jump3:
    off += 4 + static_cast<std::uint32_t>(vm_rel_at(p + 1, 3));
    FAST_NEXT();
cond: {  // conditional jumps: false, true, equal, different
    const unsigned width = (p[0] - kFirstCond) % 3 + 1;
    const unsigned kind = (p[0] - kFirstCond) / 3;
    const bool is_false = (s.acc & 0xFFFF) == 0, equal = (s.acc & 0xFFFF) == (s.left & 0xFFFF);
    const bool take = kind == 0 ? is_false : kind == 1 ? !is_false : kind == 2 ? equal : !equal;
    off += 1 + width;
    if (take) off += static_cast<std::uint32_t>(vm_rel_at(p + 1, width));
    FAST_NEXT();
}
    // A call pushes the address after it, as vm_push does: the stack's
    // position first, then the slot. No room, or a slot the block does not
    // hold, is the routine's to report or fault.
#define FAST_CALL(width)                                                                        \
    do {                                                                                        \
        FastStack st(f);                                                                        \
        if (st.ctx == nullptr) FAST_DECLINE();                                                  \
        const std::int32_t pos = st.get(Entity::stack_pos) - 4;                                 \
        if (pos < st.get(Entity::stack_limit)) FAST_DECLINE();                                  \
        std::uint8_t* q = st.slot(pos);                                                         \
        if (q == nullptr) FAST_DECLINE();                                                       \
        const std::uint32_t after = off + 1 + (width);                                          \
        /* The offset before the stack, which may lie over it, changes. */                     \
        const std::uint32_t target = after + static_cast<std::uint32_t>(vm_rel_at(p + 1, (width))); \
        st.set(Entity::stack_pos, pos);                                                         \
        put_le32(q, run.k.code_base + after);                                                   \
        off = target;                                                                           \
    } while (0)
call1:
    FAST_CALL(1);
    FAST_NEXT();
call2:
    FAST_CALL(2);
    FAST_NEXT();
call3:
    FAST_CALL(3);
    FAST_NEXT();
#undef FAST_CALL
ret: {  // as vm_op_return; a return into another program leaves at FAST_NEXT
    FastStack st(f);
    if (st.ctx == nullptr) FAST_DECLINE();
    const std::int16_t pos = st.get(Entity::stack_pos);
    // At a handler's own level the handler ends.
    if (!run.k.in_main_code && pos >= run.k.handler_level) goto yield;
    if (pos >= st.get(Entity::stack_base) || pos < st.get(Entity::stack_limit)) FAST_DECLINE();
    const std::uint8_t* q = st.slot(pos);
    if (q == nullptr) FAST_DECLINE();
    const Addr to = le32(q);
    if (pos == st.get(Entity::checkpoint_sp)) st.set(Entity::checkpoint_sp, 0);
    st.set(Entity::stack_pos, pos + 4);
    off = to - run.k.code_base;
    FAST_NEXT();
}
send: {
    const FastDone d = fast_send(run.k, f, off, s.acc);
    if (d.off == 0) FAST_DECLINE();
    s.marks += 2;
    s.left = d.left;
    s.acc = d.acc;
    off = d.off;
    FAST_NEXT();
}
yield:
    ++off;
    run.yield = true;
    goto out;
#undef FAST_NEXT
#undef FAST_DECLINE
decline:
    ++left;  // the general path counts the statement
out:
    Kernel& k = run.k;
    run.budget.left = left;
    run.off = off;
    k.acc = s.acc;
    k.left = s.left;
    k.var_result = s.var_result;
    if (s.marks != 0) k.vsp = 0;
    if (s.marks & 1) expr_swap(k.str_a, k.str_c);
}

}  // namespace

// Statements from k.pc until one yields: the fast form where it takes them,
// the general path for every other.
ORVANE_INLINE void vm_fast_loop(Kernel& k, Countdown& budget, const OpEntry* ops) {
    const MemView block = k.mem.hot_view();
    // The value stack's first slot, for element destinations: outside the
    // block, where no variable can reach it.
    std::uint8_t* stack_slot = nullptr;
    const Addr slot = k.vstack + kValueStackSize - 4;
    if (const MemView v = k.mem.view_of(slot, 4); v.data != nullptr && !block.holds(slot, 1)) stack_slot = v.at(slot);
    for (;;) {
        // The views are taken for a statement that the fast path may run.
        if (k.pc - k.code_base < k.code_size && worth_views(k, k.pc - k.code_base)) {
            const FastViews f = statement_views(k, block, stack_slot);
            FastRun run{k, budget, k.pc - k.code_base};
            run_fast(run, f);
            k.pc = k.code_base + run.off;
            if (run.yield) {
                k.yield = true;
                return;
            }
        }
        // Everything else, and what the views do not hold: the general path.
        vm_statement(k, budget, ops);
        if (k.yield) return;
    }
}

// The entry of the fetch loop lives beside the fast form so that the fast
// loop is inlined into it: a turn of a thousand entities pays for each call.
Addr vm_fetch_loop(Kernel& k, Addr pc) {
    k.pc = pc;
    k.yield = false;
    k.code_size = 0;
    if (k.cur_entity != 0) {
        k.code_base = k.mem.get(vm_ctx(k), Entity::program);
        k.code_size = k.mem.get(k.code_base, Program::image_size);
    }
    Countdown budget(k);
    const OpEntry* const ops = vm_main_ops(k);
    try {
        if (k.fast_paths) {
            vm_fast_loop(k, budget, ops);
        } else {
            vm_general_loop(k, budget, ops);
        }
    } catch (const VmBreak&) {
        k.yield = true;
    }
    return k.pc;
}

}  // namespace orvane
