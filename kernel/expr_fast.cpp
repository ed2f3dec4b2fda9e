// The expression evaluator's fast form: a statement's expression read
// straight from a view of the running image, compounds and operators
// without recursion, and the compounds already read kept decoded by the
// address of their code. It answers what the general routines (expr.cpp)
// answer, or declines having changed nothing, and they take the expression
// from its start.
#include "kernel/expr_fast.h"

#include <cstring>

#include "kernel/opcodes.h"
#include "kernel/var_fast.h"
#include "kernel/vm.h"

// The element loads' handlers, by width and scope, for both readers: each
// defines ORVANE_ELEM(width, global) its own way.
#define ORVANE_ELEM_HANDLERS   \
    elem_l1:                   \
    ORVANE_ELEM(1, false);     \
    elem_l2:                   \
    ORVANE_ELEM(2, false);     \
    elem_l4:                   \
    ORVANE_ELEM(4, false);     \
    elem_g1:                   \
    ORVANE_ELEM(1, true);      \
    elem_g2:                   \
    ORVANE_ELEM(2, true);      \
    elem_g4:                   \
    ORVANE_ELEM(4, true);

namespace orvane {

namespace {
namespace fast_eval {

using namespace fast_detail;

// One expression code at `off` (an offset into f.code), as expr_dispatch
// runs it, with every form: compounds and operators without recursion. An
// operator takes the code after it as its right operand, once that code is
// whole, with the left slot as that code left it; a compound is whole at its
// 0x3A. It only reads memory. The operators waiting for their right operand
// and the open compounds (0x38) are a stack whose top stays in a register;
// each code and each waiting operator has a handler of its own, reached by a
// computed jump.
bool expr_fast_interpret(const FastViews& f, std::uint32_t& off, FastRegs& r) {
    using namespace fast_detail;
    std::uint8_t pending[kMaxDepth];
    int depth = 0;
    std::uint8_t top = kBottom;
    std::uint32_t o = off;
    std::int32_t acc = r.acc, left = r.left;
    const std::uint8_t* const code = f.code;
    const std::uint32_t size = f.code_size;
    const std::uint8_t* p;
    // The handler of each code...
#define ORVANE_CODE(c)                                      \
    (kCode[c] == Open       ? &&open                        \
     : kCode[c] == Close    ? &&close                       \
     : kCode[c] == Binary   ? &&binary                      \
     : kCode[c] == Const8   ? &&const8                      \
     : kCode[c] == Const16  ? &&const16                     \
     : kCode[c] == Const32  ? &&const32                     \
     : kCode[c] == Local1   ? &&local1                      \
     : kCode[c] == Local2   ? &&local2                      \
     : kCode[c] == Local4   ? &&local4                      \
     : kCode[c] == Global1  ? &&global1                     \
     : kCode[c] == Global2  ? &&global2                     \
     : kCode[c] == Global4  ? &&global4                     \
     : kCode[c] == Neg      ? &&neg                         \
     : kCode[c] == Abs      ? &&abs                         \
     : kCode[c] == Sign     ? &&sign                        \
     : kCode[c] == Not      ? &&bit_not                     \
     : kCode[c] == ElemL1   ? &&elem_l1                     \
     : kCode[c] == ElemL2   ? &&elem_l2                     \
     : kCode[c] == ElemL4   ? &&elem_l4                     \
     : kCode[c] == ElemG1   ? &&elem_g1                     \
     : kCode[c] == ElemG2   ? &&elem_g2                     \
     : kCode[c] == ElemG4   ? &&elem_g4                     \
                            : &&decline)
    static void* const kCodes[256] = {ORVANE_TABLE256(ORVANE_CODE)};
#undef ORVANE_CODE
    // ... and what follows a whole code, by the top of the stack: the
    // waiting operator applies, an open compound takes its next code, and
    // the bottom ends the evaluation.
#define ORVANE_AFTER(c)                                                                                      \
    ((c) == xc::begin ? &&next : (c) == kBottom ? &&done : (c) == xc::and_ ? &&op_and : (c) == xc::or_ ? &&op_or \
     : (c) == xc::xor_ ? &&op_xor : (c) == xc::eqv ? &&op_xnor : (c) == xc::eq ? &&op_eq : (c) == xc::ne ? &&op_ne \
     : (c) == xc::le ? &&op_le : (c) == xc::ge ? &&op_ge : (c) == xc::lt ? &&op_lt : (c) == xc::gt ? &&op_gt   \
     : (c) == xc::add ? &&op_add : (c) == xc::sub ? &&op_sub : (c) == xc::mul ? &&op_mul : &&decline)
    static void* const kAfter[256] = {ORVANE_TABLE256(ORVANE_AFTER)};
#undef ORVANE_AFTER
#define ORVANE_WHOLE(n)    \
    do {                   \
        o += (n);          \
        goto* kAfter[top]; \
    } while (0)
#define ORVANE_VAR(width, global)                                    \
    do {                                                             \
        const std::uint8_t* q;                                       \
        if (!var_bytes(f, (width) | ((global) ? kGlobal : 0), le16(p + 1), q)) return false; \
        acc = var_value(q, (width));                                 \
        ORVANE_WHOLE(3);                                             \
    } while (0)
#define ORVANE_ELEM(width, global)                                       \
    do {                                                                 \
        const std::uint8_t* q = element<(width), (global)>(f, le16(p + 1), acc); \
        if (q == nullptr) return false;                                  \
        acc = var_value(q, (width));                                     \
        ORVANE_WHOLE(3);                                                 \
    } while (0)
#define ORVANE_APPLY(value)            \
    do {                               \
        acc = (value);                 \
        top = pending[--depth];        \
        goto* kAfter[top];             \
    } while (0)
next:
    p = code + o;
    // Where the longest code may not fit, each is checked (o lies within
    // one code past the last whole one, so it cannot wrap).
    if (o + kLongestCode > size) [[unlikely]] {
        if (o >= size || size - o < kCodeSize[p[0]]) return false;
    }
    goto* kCodes[p[0]];
open:
    if (depth == kMaxDepth) return false;
    pending[depth++] = top;
    top = xc::begin;
    ++o;
    goto next;
binary:
    if (depth == kMaxDepth) return false;
    left = acc;
    pending[depth++] = top;
    top = p[0];
    ++o;
    goto next;
close:
    // Only as the end of an open compound.
    if (top != xc::begin) return false;
    top = pending[--depth];
    ORVANE_WHOLE(1);
const8:
    acc = sv_from_int(static_cast<std::int8_t>(p[1]));
    ORVANE_WHOLE(2);
const16:
    acc = sv_from_int(static_cast<std::int16_t>(le16(p + 1)));
    ORVANE_WHOLE(3);
const32:
    acc = sv_from_int(static_cast<std::int32_t>(le32(p + 1)));
    ORVANE_WHOLE(5);
local1:
    ORVANE_VAR(1, false);
local2:
    ORVANE_VAR(2, false);
local4:
    ORVANE_VAR(4, false);
global1:
    ORVANE_VAR(1, true);
global2:
    ORVANE_VAR(2, true);
global4:
    ORVANE_VAR(4, true);
    ORVANE_ELEM_HANDLERS
neg:
    acc = wrap(-std::int64_t{acc});
    ORVANE_WHOLE(1);
abs:
    acc = wrap(acc < 0 ? -std::int64_t{acc} : acc);
    ORVANE_WHOLE(1);
sign:
    acc = sv_from_int(acc > 0 ? 1 : acc < 0 ? -1 : 0);
    ORVANE_WHOLE(1);
bit_not:
    acc = ~acc;
    ORVANE_WHOLE(1);
op_and:
    ORVANE_APPLY(left & acc);
op_or:
    ORVANE_APPLY(left | acc);
op_xor:
    ORVANE_APPLY(left ^ acc);
op_xnor:
    ORVANE_APPLY(~(left ^ acc));
op_eq:
    ORVANE_APPLY(flag(left == acc));
op_ne:
    ORVANE_APPLY(flag(left != acc));
op_le:
    ORVANE_APPLY(flag(left <= acc));
op_ge:
    ORVANE_APPLY(flag(left >= acc));
op_lt:
    ORVANE_APPLY(flag(left < acc));
op_gt:
    ORVANE_APPLY(flag(left > acc));
op_add:
    ORVANE_APPLY(wrap(std::int64_t{left} + acc));
op_sub:
    ORVANE_APPLY(wrap(std::int64_t{left} - acc));
op_mul:
    ORVANE_APPLY(wrap((std::int64_t{left} * acc) >> 6));
#undef ORVANE_APPLY
#undef ORVANE_ELEM
#undef ORVANE_VAR
#undef ORVANE_WHOLE
done:
    off = o;
    r.acc = acc;
    r.left = left;
    return true;
decline:
    return false;
}

ORVANE_INLINE std::uint64_t word_at(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The steps of the compound at `at` (len bytes, which the code-by-code
// reading took whole), in the order that reading takes them; false when
// they do not fit an entry. Only the structure is read here: the same walk
// as expr_fast_interpret, with nothing evaluated.
inline bool expr_decode(const std::uint8_t* at, std::uint32_t len, ExprCache::Entry& e) {
    using S = ExprCache::Step;
    std::uint8_t pending[kMaxDepth];
    int depth = 0;
    std::uint8_t top = kBottom;
    unsigned n = 0;
    std::uint32_t o = 0;
    const auto emit = [&](S s) {
        if (n == ExprCache::kMaxSteps - 1) return false;
        e.step[n++] = s;
        return true;
    };
    while (o < len) {
        const std::uint8_t c = at[o];
        const std::uint8_t kind = kCode[c];
        bool whole = true;
        switch (kind) {
            case Open:
            case Binary:
                if (depth == kMaxDepth) return false;
                if (kind == Binary && !emit({ExprCache::SetLeft, 0, 0, 0})) return false;
                pending[depth++] = top;
                top = kind == Open ? xc::begin : c;
                whole = false;
                break;
            case Close:
                if (top != xc::begin) return false;
                top = pending[--depth];
                break;
            case Const8: if (!emit({ExprCache::LoadConst, 0, 0, sv_from_int(static_cast<std::int8_t>(at[o + 1]))})) return false; break;
            case Const16: if (!emit({ExprCache::LoadConst, 0, 0, sv_from_int(static_cast<std::int16_t>(le16(at + o + 1)))})) return false; break;
            case Const32: if (!emit({ExprCache::LoadConst, 0, 0, sv_from_int(static_cast<std::int32_t>(le32(at + o + 1)))})) return false; break;
            case Neg: if (!emit({ExprCache::Neg, 0, 0, 0})) return false; break;
            case Abs: if (!emit({ExprCache::Abs, 0, 0, 0})) return false; break;
            case Sign: if (!emit({ExprCache::Sign, 0, 0, 0})) return false; break;
            case Not: if (!emit({ExprCache::Not, 0, 0, 0})) return false; break;
            case Other: return false;
            case ElemL1: case ElemL2: case ElemL4: case ElemG1: case ElemG2: case ElemG4:
                if (!emit({static_cast<ExprCache::Kind>(ExprCache::ElemL1 + (kind - ElemL1)), 0, le16(at + o + 1), 0}))
                    return false;
                break;
            default: {  // a variable
                const unsigned width = kVarInfo[c] & 7u;
                const auto load = static_cast<ExprCache::Kind>((kVarInfo[c] & kGlobal ? ExprCache::LoadG1 : ExprCache::LoadL1) +
                                                              (width == 1 ? 0 : width == 2 ? 1 : 2));
                if (!emit({load, 0, le16(at + o + 1), 0})) return false;
                break;
            }
        }
        o += kCodeSize[c];
        if (!whole) continue;
        while (top != xc::begin && top != kBottom) {
            // "left = acc; acc = x; acc = left op acc" is one step.
            if (n >= 2 && e.step[n - 2].kind == ExprCache::SetLeft && e.step[n - 1].kind <= ExprCache::LoadG4) {
                e.step[n - 2] = e.step[n - 1];
                e.step[n - 2].kind = static_cast<ExprCache::Kind>(e.step[n - 1].kind + ExprCache::kOperand);
                e.step[n - 2].op = top;
                --n;
            } else if (!emit({ExprCache::Apply, top, 0, 0})) {
                return false;
            }
            top = pending[--depth];
        }
        if (top == kBottom) break;
    }
    if (o != len || top != kBottom) return false;
    e.step[n] = {ExprCache::End, 0, 0, 0};
    return true;
}


// The compounds that the cache does not hold as they now read: code by
// code, and decoded for the next time when taken whole.
[[gnu::noinline]] bool expr_fast_miss(const FastViews& f, std::uint32_t& off, FastRegs& r, ExprCache::Entry& e) {
    using namespace fast_detail;
    const std::uint8_t* const at = f.code + off;
    const std::uint32_t room = f.code_size - off;
    const std::uint32_t from = off;
    if (!expr_fast_interpret(f, off, r)) return false;
    const std::uint32_t len = off - from;
    const std::uint32_t words = (len + 7) / 8;
    // Plain constants and variables are as quick read as found.
    if (len > 3 && words <= ExprCache::kMaxWords && room >= 8 * words) {
        e.at = nullptr;
        if (expr_decode(at, len, e)) {
            for (unsigned i = 0; i < words; ++i) e.bytes[i] = word_at(at + 8 * i);
            e.len = static_cast<std::uint8_t>(len);
            e.words = static_cast<std::uint8_t>(words);
            e.at = at;
        }
    }
    return true;
}

}  // namespace fast_eval

// Whether the entry holds the compound at `at` (room bytes to the end of its
// view) as its bytes now read. A decoded entry holds one word at least; the
// first difference ends the compare.
ORVANE_INLINE bool cache_holds(const ExprCache::Entry& e, const std::uint8_t* at, std::uint32_t room) {
    if (e.at != at || room < 8u * e.words || fast_eval::word_at(at) != e.bytes[0]) return false;
    for (unsigned i = 1; i < e.words; ++i)
        if (fast_eval::word_at(at + 8 * i) != e.bytes[i]) return false;
    return true;
}

// The views of the contexts and the kernel's registers, for a compound that
// expr_eval_raw found in the cache, and what it found there when it was not.
struct EvalViews {
    MemView block;
    std::uint8_t* ctx;
    std::uint32_t ctx_room;
    std::uint8_t* main;
    std::uint32_t main_room;
};
ORVANE_INLINE void eval_contexts(Kernel& k, EvalViews& v) {
    v.block = k.mem.hot_view();
    expr_fast_context(v.block, k.main_ctx, v.main, v.main_room);
    expr_fast_context(v.block, k.cur_entity != 0 ? vm_ctx(k) : 0, v.ctx, v.ctx_room);
}

// All the views, for an element of such a compound or for a miss.
ORVANE_INLINE void eval_all_views(Kernel& k, const MemView& block, const std::uint8_t* code, std::uint32_t size,
                                  FastViews& f) {
    f.code = code;
    f.code_size = size;
    f.cache = k.expr_cache.get();
    f.block = &block;
    expr_fast_context(block, k.main_ctx, f.main, f.main_room);
    expr_fast_context(block, k.cur_entity != 0 ? vm_ctx(k) : 0, f.ctx, f.ctx_room);
}

// The compound at the program counter (code, size: the view from it) read
// code by code, and decoded for the next time.
[[gnu::noinline]] bool eval_miss(Kernel& k, const std::uint8_t* code, std::uint32_t size, ExprCache::Entry& e) {
    const MemView block = k.mem.hot_view();
    FastViews f;
    eval_all_views(k, block, code, size, f);
    std::uint32_t off = 0;
    FastRegs regs{k.acc, k.acc};
    if (!fast_eval::expr_fast_miss(f, off, regs, e)) return false;
    k.vsp = 0;
    k.acc = regs.acc;
    k.left = regs.left;
    k.pc += off;
    return true;
}

template <unsigned width, bool global>
[[gnu::noinline]] const std::uint8_t* eval_element(Kernel& k, const MemView& block, std::uint16_t w, std::int32_t index) {
    FastViews f;
    eval_all_views(k, block, nullptr, 0, f);
    return fast_detail::element<width, global>(f, w, index);
}

// A compound that the cache holds as its bytes now read (e) runs as its
// steps, one handler each by a computed jump; a variable outside the views
// declines, having changed nothing. kEval: the statement's expression at the
// kernel's program counter (for expr_eval_raw): the views of the contexts
// are taken only now, and the result goes to the kernel's registers; else
// the caller's views, cursor and registers (fv, offp, rp).
template <bool kEval>
[[gnu::noinline]] bool cached_steps(const FastViews* fv, Kernel* kp, const ExprCache::Entry& e, std::uint32_t* offp,
                                    FastRegs* rp) {
    using namespace fast_eval;
    EvalViews v;
    std::int32_t acc, left, x = 0;
    if constexpr (kEval) {
        eval_contexts(*kp, v);
        acc = left = kp->acc;
    } else {
        v.ctx = fv->ctx;
        v.ctx_room = fv->ctx_room;
        v.main = fv->main;
        v.main_room = fv->main_room;
        acc = rp->acc;
        left = rp->left;
    }
    const ExprCache::Step* s = e.step;
    static void* const kSteps[] = {&&load_c,  &&load_l1, &&load_l2, &&load_l4, &&load_g1, &&load_g2, &&load_g4,
                                   &&apply_c, &&apply_l1, &&apply_l2, &&apply_l4, &&apply_g1, &&apply_g2, &&apply_g4,
                                   &&set_left, &&apply, &&neg, &&abs, &&sign, &&bit_not,
                                   &&elem_l1, &&elem_l2, &&elem_l4, &&elem_g1, &&elem_g2, &&elem_g4, &&end};
    // The binary operators by their code, one jump each (the decoder emits
    // no other code as an operator).
#define ORVANE_BIN(c)                                                                                           \
    ((c) == xc::and_ ? &&bin_and : (c) == xc::or_ ? &&bin_or : (c) == xc::xor_ ? &&bin_xor                    \
     : (c) == xc::eqv ? &&bin_eqv : (c) == xc::eq ? &&bin_eq : (c) == xc::ne ? &&bin_ne : (c) == xc::le ? &&bin_le \
     : (c) == xc::ge ? &&bin_ge : (c) == xc::lt ? &&bin_lt : (c) == xc::gt ? &&bin_gt : (c) == xc::add ? &&bin_add \
     : (c) == xc::sub ? &&bin_sub : (c) == xc::mul ? &&bin_mul : &&bin_none)
    static void* const kBinary[256] = {ORVANE_TABLE256(ORVANE_BIN)};
#undef ORVANE_BIN
#define ORVANE_STEP() goto* kSteps[(++s)->kind]
#define ORVANE_READ(width, base, room)                                        \
    do {                                                                    \
        if (std::uint32_t{s->w} + (width) > (room)) return false;           \
        x = var_value((base) + s->w, (width));                              \
    } while (0)
#define ORVANE_LOAD(width, base, room) \
    do {                               \
        ORVANE_READ(width, base, room); \
        acc = x;                       \
        ORVANE_STEP();                 \
    } while (0)
#define ORVANE_ELEM(width, global)                                                       \
    do {                                                                                 \
        const std::uint8_t* q;                                                           \
        if constexpr (kEval) q = eval_element<(width), (global)>(*kp, v.block, s->w, acc); \
        else q = element<(width), (global)>(*fv, s->w, acc);                            \
        if (q == nullptr) return false;                                                  \
        acc = var_value(q, (width));                                             \
        ORVANE_STEP();                                                           \
    } while (0)
#define ORVANE_APPLY(width, base, room)  \
    do {                                 \
        ORVANE_READ(width, base, room);  \
        left = acc;                      \
        goto* kBinary[s->op];            \
    } while (0)
    goto* kSteps[s->kind];
load_c:
    acc = s->value;
    ORVANE_STEP();
load_l1:
    ORVANE_LOAD(1, v.ctx, v.ctx_room);
load_l2:
    ORVANE_LOAD(2, v.ctx, v.ctx_room);
load_l4:
    ORVANE_LOAD(4, v.ctx, v.ctx_room);
load_g1:
    ORVANE_LOAD(1, v.main, v.main_room);
load_g2:
    ORVANE_LOAD(2, v.main, v.main_room);
load_g4:
    ORVANE_LOAD(4, v.main, v.main_room);
apply_c:
    left = acc;
    x = s->value;
    goto* kBinary[s->op];
apply_l1:
    ORVANE_APPLY(1, v.ctx, v.ctx_room);
apply_l2:
    ORVANE_APPLY(2, v.ctx, v.ctx_room);
apply_l4:
    ORVANE_APPLY(4, v.ctx, v.ctx_room);
apply_g1:
    ORVANE_APPLY(1, v.main, v.main_room);
apply_g2:
    ORVANE_APPLY(2, v.main, v.main_room);
apply_g4:
    ORVANE_APPLY(4, v.main, v.main_room);
set_left:
    left = acc;
    ORVANE_STEP();
apply:
    x = acc;
    goto* kBinary[s->op];
    // The operator on the left slot and x.
bin_and:
    acc = left & x;
    ORVANE_STEP();
bin_or:
    acc = left | x;
    ORVANE_STEP();
bin_xor:
    acc = left ^ x;
    ORVANE_STEP();
bin_eqv:
    acc = ~(left ^ x);
    ORVANE_STEP();
bin_eq:
    acc = flag(left == x);
    ORVANE_STEP();
bin_ne:
    acc = flag(left != x);
    ORVANE_STEP();
bin_le:
    acc = flag(left <= x);
    ORVANE_STEP();
bin_ge:
    acc = flag(left >= x);
    ORVANE_STEP();
bin_lt:
    acc = flag(left < x);
    ORVANE_STEP();
bin_gt:
    acc = flag(left > x);
    ORVANE_STEP();
bin_add:
    acc = wrap(std::int64_t{left} + x);
    ORVANE_STEP();
bin_sub:
    acc = wrap(std::int64_t{left} - x);
    ORVANE_STEP();
bin_mul:
    acc = wrap((std::int64_t{left} * x) >> 6);
    ORVANE_STEP();
bin_none:
    return false;
neg:
    acc = wrap(-std::int64_t{acc});
    ORVANE_STEP();
abs:
    acc = wrap(acc < 0 ? -std::int64_t{acc} : acc);
    ORVANE_STEP();
sign:
    acc = sv_from_int(acc > 0 ? 1 : acc < 0 ? -1 : 0);
    ORVANE_STEP();
bit_not:
    acc = ~acc;
    ORVANE_STEP();
    ORVANE_ELEM_HANDLERS
#undef ORVANE_ELEM
#undef ORVANE_APPLY
#undef ORVANE_LOAD
#undef ORVANE_READ
#undef ORVANE_STEP
end:
    if constexpr (kEval) {
        kp->vsp = 0;
        kp->acc = acc;
        kp->left = left;
        kp->pc += e.len;
    } else {
        rp->acc = acc;
        rp->left = left;
        *offp += e.len;
    }
    return true;
}

bool expr_fast_cached(const FastViews& f, std::uint32_t& off, FastRegs& r) {
    const std::uint8_t* const at = f.code + off;
    ExprCache::Entry& e = f.cache->entries[ExprCache::slot(at)];
    if (!cache_holds(e, at, f.code_size - off)) return fast_eval::expr_fast_miss(f, off, r, e);
    return cached_steps<false>(&f, nullptr, e, &off, &r);
}

}  // namespace

bool expr_fast_code_any(const FastViews& f, std::uint32_t& off, FastRegs& r) {
    if (f.cache == nullptr || off >= f.code_size) return fast_eval::expr_fast_interpret(f, off, r);
    return expr_fast_cached(f, off, r);
}

namespace {

// What the reading below makes of a lone constant, at once; false (the
// general path) when its bytes run past the code.
[[gnu::noinline]] bool eval_constant(Kernel& k, const std::uint8_t* code, std::uint32_t room) {
    using namespace fast_detail;
    const std::uint8_t c = code[0];
    if (kCodeSize[c] > room) return false;
    const std::int32_t v = kCode[c] == Const8    ? static_cast<std::int8_t>(code[1])
                           : kCode[c] == Const16 ? static_cast<std::int16_t>(le16(code + 1))
                                                 : static_cast<std::int32_t>(le32(code + 1));
    k.vsp = 0;
    k.left = k.acc;
    k.acc = sv_from_int(v);
    k.pc += kCodeSize[c];
    return true;
}

// The views of an expression's code and of the contexts, and its step:
// compounds through the cache, or code by code.
template <bool kCompound>
ORVANE_INLINE bool eval_views(Kernel& k, const std::uint8_t* code, std::uint32_t size) {
    const MemView block = k.mem.hot_view();
    FastViews f;
    eval_all_views(k, block, code, size, f);
    // The step: the accumulator goes to the left slot first.
    std::uint32_t off = 0;
    FastRegs regs{k.acc, k.acc};
    // off 0 lies in the code: size is 1 at least.
    if (!(kCompound && f.cache != nullptr ? expr_fast_cached(f, off, regs) : fast_eval::expr_fast_interpret(f, off, regs)))
        return false;
    k.vsp = 0;
    k.acc = regs.acc;
    k.left = regs.left;
    k.pc += off;
    return true;
}

// Any code but a compound: a variable is as quick read as found in the cache.
[[gnu::noinline]] bool eval_plain(Kernel& k, const std::uint8_t* code, std::uint32_t size) {
    return eval_views<false>(k, code, size);
}

// The fast form of a statement's expression, on views of the code from the
// program counter (to the end of the running image, as the compounds stop
// there; or of the region, for code outside any entity's program) and of the
// contexts; false when it declines.
ORVANE_INLINE bool eval_fast(Kernel& k) {
    const MemView r = k.code_size != 0 ? k.mem.view_of(k.code_base, k.code_size) : k.mem.view_of(k.pc);
    if (r.data == nullptr) return false;
    std::uint32_t size;
    if (k.code_size != 0) {
        const std::uint32_t at = k.pc - k.code_base;
        if (at >= k.code_size) return false;
        size = k.code_size - at;
    } else {
        size = r.size - (k.pc - r.base);
    }
    const std::uint8_t* const code = r.at(k.pc);
    // A compound through the cache, first, as the one kind that the cache
    // serves.
    const std::uint8_t kind = fast_detail::kCode[code[0]];
    if (kind == fast_detail::Open) {
        if (k.expr_cache == nullptr) return eval_views<true>(k, code, size);
        ExprCache::Entry& e = k.expr_cache->entries[ExprCache::slot(code)];
        if (!cache_holds(e, code, size)) return eval_miss(k, code, size, e);
        return cached_steps<true>(nullptr, &k, e, nullptr, nullptr);
    }
    // A lone constant, the commonest operand, needs neither the contexts'
    // views nor the cache; a code that the fast forms do not know, neither.
    if (static_cast<std::uint8_t>(kind - fast_detail::Const8) <= fast_detail::Const32 - fast_detail::Const8)
        return eval_constant(k, code, size);
    return kind != fast_detail::Other && eval_plain(k, code, size);
}

}  // namespace

namespace fast_detail {

void expr_fast_elements(const FastViews& f) {
    FastViews::Elements& e = f.elem;
    e.known = true;
    if (f.block == nullptr) return;
    const MemView& b = *f.block;
    // A region too small for a program's slots holds no program to tell.
    if (b.size < static_cast<std::uint32_t>(Program::kSlots)) return;
    e.prog_base = b.base;
    e.prog_limit = b.size - static_cast<std::uint32_t>(Program::kSlots);
    e.var_sizes = b.data + Program::var_size.off;
    // A context whose header the region does not hold has no room for
    // elements: its header is never read.
    const auto of = [&](const std::uint8_t* ctx, std::uint32_t room, std::uint32_t& elem_room, std::uint32_t& most) {
        if (ctx == nullptr) return;
        const auto at = static_cast<std::uint32_t>(ctx - b.data);
        if (at < static_cast<std::uint32_t>(Entity::kHeaderSize)) return;
        // Under 2^31 bytes, so that a negative index is past it.
        elem_room = room < 0x80000000u ? room : 0;
        most = ~(b.base + at);
    };
    of(f.ctx, f.ctx_room, e.ctx_room, e.ctx_most);
    of(f.main, f.main_room, e.main_room, e.main_most);
}

bool element_code(const FastViews& f, const std::uint8_t* p, std::int32_t index, std::int32_t& acc) {
    const std::uint8_t* q;
    unsigned width;
    switch (kCode[p[0]]) {
        case ElemL1: q = element<1, false>(f, le16(p + 1), index), width = 1; break;
        case ElemL2: q = element<2, false>(f, le16(p + 1), index), width = 2; break;
        case ElemL4: q = element<4, false>(f, le16(p + 1), index), width = 4; break;
        case ElemG1: q = element<1, true>(f, le16(p + 1), index), width = 1; break;
        case ElemG2: q = element<2, true>(f, le16(p + 1), index), width = 2; break;
        case ElemG4: q = element<4, true>(f, le16(p + 1), index), width = 4; break;
        default: return false;
    }
    if (q == nullptr) return false;
    acc = var_value(q, static_cast<std::uint8_t>(width));
    return true;
}

}  // namespace fast_detail

bool var_fast_put_element(const FastViews& f, std::uint32_t& off, bool add, FastRegs& r, std::int32_t& result) {
    using namespace fast_detail;
    if (f.stack_slot == nullptr) return false;
    std::uint32_t o = off;
    FastRegs x = r;
    // A plain variable's index (38 var 3A) is read in place.
    const std::uint8_t* c = f.code + o;
    if (f.code_size - o >= 8 && kVarInfo[c[1]] != 0 && c[4] == xc::end) {
        const std::uint8_t* q;
        if (!var_bytes(f, kVarInfo[c[1]], le16(c + 2), q)) return false;
        x.acc = var_value(q, kVarInfo[c[1]]);
        o += 5;
    } else if (!expr_fast_code_any(f, o, x)) {
        return false;
    }
    if (o >= f.code_size || f.code_size - o < 3) return false;
    const std::uint8_t* p = f.code + o;
    bool done;
    switch (p[0]) {
        case dest::local_short_elem: done = put_element<1, false>(f, p, add, r.acc, x.acc, result); break;
        case dest::local_int_elem: done = put_element<2, false>(f, p, add, r.acc, x.acc, result); break;
        case dest::local_long_elem: done = put_element<4, false>(f, p, add, r.acc, x.acc, result); break;
        case dest::global_short_elem: done = put_element<1, true>(f, p, add, r.acc, x.acc, result); break;
        case dest::global_int_elem: done = put_element<2, true>(f, p, add, r.acc, x.acc, result); break;
        case dest::global_long_elem: done = put_element<4, true>(f, p, add, r.acc, x.acc, result); break;
        default: return false;
    }
    if (!done) return false;
    r = x;
    off = o + 3;
    return true;
}

std::unique_ptr<ExprCache> expr_new_cache() { return std::make_unique<ExprCache>(); }

std::int32_t expr_eval_raw_fast(Kernel& k) {
    if (eval_fast(k)) return k.acc;
    return expr_eval_general(k);
}

#undef ORVANE_ELEM_HANDLERS

}  // namespace orvane
