// The expression evaluator: its value stack and string accumulators, the
// constants, variables and operators, and the codes that ask the input, the
// system and the files, and the string functions.
#include "kernel/expr.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>
#include <string>

#include "engine/matrix.h"
#include "engine/tables.h"
#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/fast_path.h"
#include "kernel/file.h"
#include "kernel/input.h"
#include "kernel/message.h"
#include "kernel/opcodes.h"
#include "kernel/resource.h"
#include "kernel/var.h"

namespace orvane {

namespace {

// Nesting of compounds and right operands: a program that nests deeper is
// broken, and its entity is frozen instead of exhausting the host stack.
constexpr std::uint32_t kMaxNesting = 256;

// Per evaluation only: the depth returns to 0 before the outermost dispatch
// returns, also when a broken stream or a report leaves the fetch loop.
struct Nest {
    explicit Nest(Kernel& k) : k(k) { ++k.expr_depth; }
    ~Nest() { --k.expr_depth; }
    Kernel& k;
};

void report_code(Kernel& k, std::uint8_t code) { vm_report_unbuilt(k, 2, code); }

}  // namespace

void expr_dispatch(Kernel& k) {
    if (k.expr_depth >= kMaxNesting) {
        k.acc = 0;
        vm_break(k, "expression nested too deeply: entity frozen");
    }
    const Nest nest(k);
    const std::uint8_t code = k.mem.u8(k.pc++);
    // Odd codes and codes past the table have no routine: reported, value 0.
    if ((code & 1) || (code >> 1) >= kExprOps.size()) {
        report_code(k, code);
        k.acc = 0;
        return;
    }
    kExprOps[code >> 1].fn(k);
}

void expr_step(Kernel& k) {
    k.left = k.acc;
    expr_dispatch(k);
}

void expr_reset_stack(Kernel& k) { k.vsp = 0; }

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

// A binary operator on the left slot and the accumulator.
ORVANE_INLINE std::int32_t binary(std::uint8_t code, std::int32_t l, std::int32_t x) {
    switch (code) {
        case xc::and_: return l & x;
        case xc::or_: return l | x;
        case xc::xor_: return l ^ x;
        case xc::eqv: return ~(l ^ x);
        case xc::eq: return flag(l == x);
        case xc::ne: return flag(l != x);
        case xc::le: return flag(l <= x);
        case xc::ge: return flag(l >= x);
        case xc::lt: return flag(l < x);
        case xc::gt: return flag(l > x);
        case xc::add: return wrap(std::int64_t{l} + x);
        case xc::sub: return wrap(std::int64_t{l} - x);
        default: return wrap((std::int64_t{l} * x) >> 6);  // xc::mul
    }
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
}  // namespace

// A compound found in the cache with its bytes unchanged runs as its steps,
// one handler each by a computed jump; a variable outside the views
// declines, having changed nothing.
bool expr_fast_code_any(const FastViews& f, std::uint32_t& off, FastRegs& r) {
    using namespace fast_eval;
    if (f.cache == nullptr || off >= f.code_size) return expr_fast_interpret(f, off, r);
    const std::uint8_t* const at = f.code + off;
    const std::uint32_t room = f.code_size - off;
    ExprCache::Entry& e = f.cache->entries[ExprCache::slot(at)];
    bool same = e.at == at && room >= 8u * e.words;
    if (same)
        for (unsigned i = 0; i < e.words; ++i) same &= word_at(at + 8 * i) == e.bytes[i];
    if (!same) return expr_fast_miss(f, off, r, e);
    std::int32_t acc = r.acc, left = r.left, x;
    const ExprCache::Step* s = e.step;
    static void* const kSteps[] = {&&load_c,  &&load_l1, &&load_l2, &&load_l4, &&load_g1, &&load_g2, &&load_g4,
                                   &&apply_c, &&apply_l1, &&apply_l2, &&apply_l4, &&apply_g1, &&apply_g2, &&apply_g4,
                                   &&set_left, &&apply, &&neg, &&abs, &&sign, &&bit_not, &&end};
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
#define ORVANE_APPLY(width, base, room)  \
    do {                                 \
        ORVANE_READ(width, base, room);  \
        left = acc;                      \
        acc = binary(s->op, left, x);    \
        ORVANE_STEP();                   \
    } while (0)
    goto* kSteps[s->kind];
load_c:
    acc = s->value;
    ORVANE_STEP();
load_l1:
    ORVANE_LOAD(1, f.ctx, f.ctx_room);
load_l2:
    ORVANE_LOAD(2, f.ctx, f.ctx_room);
load_l4:
    ORVANE_LOAD(4, f.ctx, f.ctx_room);
load_g1:
    ORVANE_LOAD(1, f.main, f.main_room);
load_g2:
    ORVANE_LOAD(2, f.main, f.main_room);
load_g4:
    ORVANE_LOAD(4, f.main, f.main_room);
apply_c:
    left = acc;
    acc = binary(s->op, left, s->value);
    ORVANE_STEP();
apply_l1:
    ORVANE_APPLY(1, f.ctx, f.ctx_room);
apply_l2:
    ORVANE_APPLY(2, f.ctx, f.ctx_room);
apply_l4:
    ORVANE_APPLY(4, f.ctx, f.ctx_room);
apply_g1:
    ORVANE_APPLY(1, f.main, f.main_room);
apply_g2:
    ORVANE_APPLY(2, f.main, f.main_room);
apply_g4:
    ORVANE_APPLY(4, f.main, f.main_room);
set_left:
    left = acc;
    ORVANE_STEP();
apply:
    acc = binary(s->op, left, acc);
    ORVANE_STEP();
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
#undef ORVANE_APPLY
#undef ORVANE_LOAD
#undef ORVANE_READ
#undef ORVANE_STEP
end:
    r.acc = acc;
    r.left = left;
    off += e.len;
    return true;
}

namespace {

// The fast form of a statement's expression, on views of the code from the
// program counter (to the end of the running image, as the compounds stop
// there; or of the region, for code outside any entity's program) and of the
// contexts; false when it declines.
ORVANE_INLINE bool eval_fast(Kernel& k) {
    FastViews f;
    const MemView r = k.code_size != 0 ? k.mem.view_of(k.code_base, k.code_size) : k.mem.view_of(k.pc);
    if (r.data == nullptr) return false;
    if (k.code_size != 0) {
        const std::uint32_t at = k.pc - k.code_base;
        if (at >= k.code_size) return false;
        f.code_size = k.code_size - at;
    } else {
        f.code_size = r.size - (k.pc - r.base);
    }
    f.code = r.at(k.pc);
    f.cache = k.expr_cache.get();
    const MemView block = k.mem.hot_view();
    fast_context(block, k.main_ctx, f.main, f.main_room);
    fast_context(block, k.cur_entity != 0 ? vm_ctx(k) : 0, f.ctx, f.ctx_room);
    // The step: the accumulator goes to the left slot first.
    std::uint32_t off = 0;
    FastRegs regs{k.acc, k.acc};
    if (!expr_fast_code_any(f, off, regs)) return false;
    k.vsp = 0;
    k.acc = regs.acc;
    k.left = regs.left;
    k.pc += off;
    return true;
}

// The general path, out of line so that the fast one pays no prologue for it.
[[gnu::noinline]] std::int32_t eval_general(Kernel& k) {
    expr_reset_stack(k);
    expr_step(k);
    return k.acc;
}

}  // namespace

std::int32_t expr_eval_raw(Kernel& k) {
    if (k.fast_paths && eval_fast(k)) return k.acc;
    return eval_general(k);
}

std::int32_t expr_eval_int(Kernel& k) { return sv_int(expr_eval_raw(k)); }
std::int32_t expr_eval_int_ecx(Kernel& k) { return expr_eval_int(k); }

void expr_eval_string(Kernel& k) {
    expr_swap(k.str_a, k.str_b);
    expr_dispatch(k);
}

void expr_eval_string_reset(Kernel& k) {
    expr_reset_stack(k);
    expr_eval_string(k);
}

// --- the value stack -------------------------------------------------------
// It grows down from the top of its region; vsp counts the bytes in use.

namespace {

Addr stack_top(const Kernel& k) { return k.vstack + kValueStackSize - k.vsp; }

}  // namespace

void expr_push(Kernel& k, std::int32_t v) {
    if (k.vsp + 4 > kValueStackSize) {
        k.host.log->log("value stack overflow");
        return;
    }
    k.vsp += 4;
    k.mem.put32(stack_top(k), static_cast<std::uint32_t>(v));
}

std::int32_t expr_pop(Kernel& k) {
    if (k.vsp < 4) {
        k.vsp = 0;
        return 0;
    }
    const std::int32_t v = k.mem.s32(stack_top(k));
    k.vsp -= 4;
    return v;
}

void expr_push_string(Kernel& k, Addr buf) {
    std::uint32_t n = 0;
    while (n < kStringSize - 1 && k.mem.u8(buf + n) != 0) ++n;
    // The bytes and their terminator, at byte granularity.
    if (k.vsp + n + 1 > kValueStackSize) {
        k.host.log->log("value stack overflow");
        return;
    }
    k.vsp += n + 1;
    const Addr top = stack_top(k);
    k.mem.copy(top, buf, n);
    k.mem.put8(top + n, 0);
}

void expr_pop_string(Kernel& k, Addr buf) {
    // Only the bytes in use are read: a pop past them gives what is there,
    // and an empty stack the empty string.
    const Addr top = stack_top(k);
    const std::uint32_t avail = k.vsp < kStringSize ? k.vsp : kStringSize;
    std::uint32_t n = 0;
    while (n < avail && k.mem.u8(top + n) != 0) ++n;
    const std::uint32_t len = n < kStringSize - 1 ? n : kStringSize - 1;
    k.mem.copy(buf, top, len);
    k.mem.put8(buf + len, 0);
    const std::uint32_t used = n < avail ? n + 1 : avail;
    k.vsp -= used;
}

// --- strings ---------------------------------------------------------------

std::string expr_string(const Kernel& k, Addr buf) {
    std::string s;
    for (std::uint32_t i = 0; i < kStringSize - 1; ++i) {
        const std::uint8_t c = k.mem.u8(buf + i);
        if (c == 0) break;
        s.push_back(static_cast<char>(c));
    }
    return s;
}

void expr_set_string(Kernel& k, Addr buf, std::string_view s) {
    const std::size_t n = s.size() < kStringSize - 1 ? s.size() : kStringSize - 1;
    for (std::size_t i = 0; i < n; ++i) k.mem.put8(buf + i, static_cast<std::uint8_t>(s[i]));
    k.mem.put8(buf + n, 0);
}

void expr_copy_string(Kernel& k, Addr dst, Addr src) {
    std::uint32_t n = 0;
    for (; n < kStringSize - 1; ++n) {
        const std::uint8_t c = k.mem.u8(src + n);
        if (c == 0) break;
        k.mem.put8(dst + n, c);
    }
    k.mem.put8(dst + n, 0);
}

void expr_not_built(Kernel& k) {
    report_code(k, k.mem.u8(k.pc - 1));
    k.acc = 0;
}

// --- array elements and the him check ----------------------------------------

namespace {

// ArrayDescriptor, below the variable.
constexpr std::int32_t kDims = -1, kFlags = -2, kStrLen = -4, kRow = -8;
constexpr std::uint8_t ARR_ALLOCATED = 0x80, ARR_ALIAS = 0x40;
// An alias may name another alias; a ring of them is cut here.
constexpr int kMaxAlias = 8;

void index_error(Kernel& k, std::int64_t off) {
    con_report_error(k, off < 0 ? KernelError::NegativeIndex : KernelError::IndexTooBig);
}

// The data of an allocated array: the start of its handle's block, or 0 when
// the variable's dword names no array block.
Addr array_data(const Kernel& k, std::int32_t h, Addr& end) {
    if (h <= 0 || h % Handle::kSize != 0 || h < static_cast<std::int32_t>(Handle::kSize * Handle::FIRST_FREE) ||
        static_cast<std::uint32_t>(h) / Handle::kSize >= k.arena.count)
        return 0;
    const Addr rec = k.arena.table + static_cast<Addr>(h);
    if (k.mem.get(rec, Handle::type) != Handle::T_DATA || k.mem.get(rec, Handle::pool) == Handle::POOL_FREE) return 0;
    end = mem_block(k, rec) + k.mem.get(rec, Handle::size);
    return mem_object(k, rec);
}

// The context of the entity whose block holds addr: the running entity and
// the main entity first, then the others.
Addr owner_ctx(Kernel& k, Addr addr) {
    const auto holds = [&](Addr rec) {
        return rec != 0 && addr - mem_block(k, rec) < k.mem.get(rec, Handle::size);
    };
    if (holds(k.cur_entity)) return vm_ctx(k);
    if (k.main_ctx != 0 && holds(ent_handle_record(k, k.main_handle))) return k.main_ctx;
    if (const Addr r = mem_for_each(k, Handle::ENT_HEAD, holds); r != 0) return mem_object(k, r);
    return k.cur_entity != 0 ? vm_ctx(k) : k.main_ctx;
}

}  // namespace

Addr expr_element_in(Kernel& k, Addr ctx, Addr var, std::uint32_t size, Addr* array_end) {
    Memory& m = k.mem;
    // An aliased array's variable holds the real array's offset from the
    // context of its entity.
    const Addr area_end = var_area_end(k, ctx);
    for (int hop = 0; hop < kMaxAlias && (m.u8(var + kFlags) & ARR_ALIAS); ++hop) {
        var = ctx + static_cast<Addr>(m.s32(var));
        // The offset is a script's value: an alias that leads out of the
        // entity's variables names no array.
        if (var < ctx || var >= area_end) {
            con_report_error(k, KernelError::IndexTooBig);
            return 0;
        }
    }
    if (size == 0) size = m.u16(var + kStrLen);

    // An array kept in the variables stays inside them, whatever its
    // descriptor promises.
    Addr base = var, data_end = area_end;
    bool none = false;
    if (m.u8(var + kFlags) & ARR_ALLOCATED) {
        base = array_data(k, m.s32(var), data_end);
        if (base == 0) {
            con_report_error(k, KernelError::ArrayNotAllocated);
            none = true;
        }
    }
    const Addr first = base;

    const std::int32_t dims = m.s8(var + kDims);
    std::int32_t i = sv_int(k.acc);
    // Outermost unit first; every further index comes off the value stack,
    // whatever the bounds say, so that the stack stays in step.
    for (std::int32_t d = dims; d >= 1; --d) {
        const std::uint32_t unit = m.u32(var + static_cast<Addr>(kRow - 4 * (d - 1)));
        const std::uint32_t bound = m.u32(var + static_cast<Addr>(kRow - 4 * d));
        // 64 bits: an index far out of range cannot wrap back into it.
        const std::int64_t off = std::int64_t{i} * unit;
        if (off < 0 || static_cast<std::uint64_t>(off) >= bound) index_error(k, off);
        else base += static_cast<Addr>(off);
        i = sv_int(expr_pop(k));
    }
    const std::int64_t off = std::int64_t{i} * size;
    if (off < 0 || static_cast<std::uint64_t>(off) >= m.u32(var + kRow)) index_error(k, off);
    else base += static_cast<Addr>(off);

    // No array: no element (a load gives 0 or the empty string, a store nothing).
    if (none) return 0;
    if (array_end != nullptr) {
        // The whole array's size is the descriptor's outermost dword; the
        // array never reaches past its block or the variables.
        const std::uint32_t total = m.u32(var + static_cast<Addr>(kRow - 4 * (dims > 0 ? dims : 0)));
        const std::uint64_t end = std::uint64_t{first} + total;
        *array_end = data_end != 0 && end > data_end ? data_end : static_cast<Addr>(end);
    }
    // A descriptor that promises more than the block holds stays inside it.
    if (data_end != 0 && (base < first || std::uint64_t{base} + (size ? size : 1) > data_end)) {
        con_report_error(k, KernelError::IndexTooBig);
        return first;
    }
    return base;
}

Addr expr_element(Kernel& k, Addr var, std::uint32_t size) {
    return expr_element_in(k, owner_ctx(k, var), var, size);
}

Addr expr_him(Kernel& k, std::uint16_t w1, HimAccess access) {
    struct Errors {
        KernelError invalid, killed;
    };
    static constexpr Errors kErrors[] = {
        {KernelError::HimInvalidReadShort, KernelError::HimKilledReadShort},
        {KernelError::HimInvalidReadInt, KernelError::HimKilledReadInt},
        {KernelError::HimInvalidReadLong, KernelError::HimKilledReadLong},
        {KernelError::HimInvalidWriteShort, KernelError::HimKilledWriteShort},
        {KernelError::HimInvalidWriteInt, KernelError::HimKilledWriteInt},
        {KernelError::HimInvalidWriteLong, KernelError::HimKilledWriteLong},
    };
    const Errors& e = kErrors[static_cast<int>(access)];
    // The handle word is signed: 32,768 and more is no handle.
    const std::int32_t h = k.mem.s16(vm_ctx(k) + w1);
    if (h <= 0 || h % Handle::kSize != 0) {
        con_report_error(k, e.invalid, h);
        return k.main_ctx;
    }
    const Addr rec = ent_handle_record(k, static_cast<std::uint32_t>(h));
    if (rec == 0) {
        con_report_error(k, e.killed, h);
        return 0;
    }
    return mem_object(k, rec);
}

// --- constants -------------------------------------------------------------

void expr_const_byte(Kernel& k) { k.acc = sv_from_int(vm_b(k)); }
void expr_const_word(Kernel& k) { k.acc = sv_from_int(vm_sw(k)); }
void expr_const_long(Kernel& k) { k.acc = sv_from_int(static_cast<std::int32_t>(vm_d(k))); }

void expr_const_string(Kernel& k) {
    // The literal goes into A, cut at 255 bytes; the stream is read to its end.
    std::uint32_t n = 0;
    for (;;) {
        const std::uint8_t c = vm_ub(k);
        if (c == 0) break;
        if (n < kStringSize - 1) k.mem.put8(k.str_a + n++, c);
    }
    k.mem.put8(k.str_a + n, 0);
}

// --- compounds and the value stack -----------------------------------------

void expr_begin(Kernel& k) {
    // Codes run one after another until the 0x3A that closes this compound.
    // It counts as a level of its own, for callers that enter it directly.
    const Nest nest(k);
    for (;;) {
        // A program that ends before the closing code is broken: its entity freezes like any broken stream.
        if (k.code_size != 0 && k.pc - k.code_base >= k.code_size) {
            k.acc = 0;
            vm_break(k, "expression without its closing code: entity frozen");
        }
        if (k.mem.u8(k.pc) == xc::end) break;
        expr_dispatch(k);
    }
    ++k.pc;
}

void expr_end(Kernel&) {}

void expr_push(Kernel& k) { expr_push(k, k.acc); }

void expr_pop_left(Kernel& k) { k.left = expr_pop(k); }

void expr_push_string(Kernel& k) { expr_push_string(k, k.str_a); }

void expr_pop_left_string(Kernel& k) {
    // The operator's exchange put the right string in B: back into A, and
    // the left string comes off the stack into B.
    expr_swap(k.str_a, k.str_b);
    expr_pop_string(k, k.str_b);
}

// --- loads -----------------------------------------------------------------

namespace {


void load(Kernel& k, Kind kind, Addr a) {
    switch (kind) {
        case Kind::Short: k.acc = sv_from_int(k.mem.s8(a)); break;
        case Kind::Int: k.acc = sv_from_int(k.mem.s16(a)); break;
        case Kind::Long: k.acc = k.mem.s32(a); break;
        case Kind::String: expr_copy_string(k, k.str_a, a); break;
    }
}

// What an access that finds nothing gives.
void load_nothing(Kernel& k, Kind kind) {
    if (kind == Kind::String) k.mem.put8(k.str_a, 0);
    else k.acc = 0;
}

void load_elem(Kernel& k, Kind kind, Addr ctx, Addr var) {
    const Addr a = expr_element_in(k, ctx, var, expr_kind_width(kind));
    if (a == 0) load_nothing(k, kind);
    else load(k, kind, a);
}

void load_local(Kernel& k, Kind kind) { load(k, kind, vm_ctx(k) + vm_w(k)); }
// Global offsets are unsigned for the loads as for the stores: one offset names one variable.
Addr global_var(Kernel& k) { return k.main_ctx + vm_w(k); }
void load_global(Kernel& k, Kind kind) { load(k, kind, global_var(k)); }

void load_local_elem(Kernel& k, Kind kind) {
    const Addr ctx = vm_ctx(k);
    load_elem(k, kind, ctx, ctx + vm_w(k));
}
void load_global_elem(Kernel& k, Kind kind) { load_elem(k, kind, k.main_ctx, global_var(k)); }

// Remote scalars: a killed entity leaves the accumulator as it was.
void load_remote(Kernel& k, Kind kind) {
    const std::uint16_t w1 = vm_w(k), w2 = vm_w(k);
    const Addr ctx = expr_him(k, w1, expr_him_access(kind, false));
    if (ctx != 0) load(k, kind, ctx + w2);
    else if (kind == Kind::String) load_nothing(k, kind);
}

// Remote strings and elements get the scalar kind's check too: a handle of
// no living entity gives 0 or the empty string.
void load_remote_elem(Kernel& k, Kind kind) {
    const std::uint16_t w1 = vm_w(k), w2 = vm_w(k);
    const Addr ctx = expr_him(k, w1, expr_him_access(kind, false));
    if (ctx == 0) load_nothing(k, kind);
    else load_elem(k, kind, ctx, ctx + w2);
}

}  // namespace

void expr_load_local_short(Kernel& k) { load_local(k, Kind::Short); }
void expr_load_local_int(Kernel& k) { load_local(k, Kind::Int); }
void expr_load_local_long(Kernel& k) { load_local(k, Kind::Long); }
void expr_load_local_string(Kernel& k) { load_local(k, Kind::String); }
void expr_load_local_short_elem(Kernel& k) { load_local_elem(k, Kind::Short); }
void expr_load_local_int_elem(Kernel& k) { load_local_elem(k, Kind::Int); }
void expr_load_local_long_elem(Kernel& k) { load_local_elem(k, Kind::Long); }
void expr_load_local_string_elem(Kernel& k) { load_local_elem(k, Kind::String); }

void expr_load_global_short(Kernel& k) { load_global(k, Kind::Short); }
void expr_load_global_int(Kernel& k) { load_global(k, Kind::Int); }
void expr_load_global_long(Kernel& k) { load_global(k, Kind::Long); }
void expr_load_global_string(Kernel& k) { load_global(k, Kind::String); }
void expr_load_global_short_elem(Kernel& k) { load_global_elem(k, Kind::Short); }
void expr_load_global_int_elem(Kernel& k) { load_global_elem(k, Kind::Int); }
void expr_load_global_long_elem(Kernel& k) { load_global_elem(k, Kind::Long); }
void expr_load_global_string_elem(Kernel& k) { load_global_elem(k, Kind::String); }

void expr_load_remote_short(Kernel& k) { load_remote(k, Kind::Short); }
void expr_load_remote_int(Kernel& k) { load_remote(k, Kind::Int); }
void expr_load_remote_long(Kernel& k) { load_remote(k, Kind::Long); }
void expr_load_remote_string(Kernel& k) { load_remote(k, Kind::String); }
void expr_load_remote_short_elem(Kernel& k) { load_remote_elem(k, Kind::Short); }
void expr_load_remote_int_elem(Kernel& k) { load_remote_elem(k, Kind::Int); }
void expr_load_remote_long_elem(Kernel& k) { load_remote_elem(k, Kind::Long); }
void expr_load_remote_string_elem(Kernel& k) { load_remote_elem(k, Kind::String); }

Addr expr_local_string_elem_at(Kernel& k) {
    const Addr ctx = vm_ctx(k);
    return expr_element_in(k, ctx, ctx + vm_w(k), 0);
}

void expr_local_string_elem_addr(Kernel& k) { expr_local_string_elem_at(k); }

// --- operators -------------------------------------------------------------

namespace {

template <class Op>
void binary(Kernel& k, Op op) {
    // The right operand overwrites the slot when it is itself an operator;
    // 0x36 as the right operand pops the left one into it.
    expr_step(k);
    k.acc = op(k.left, k.acc);
}

// Every 32-bit result wraps.
std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
std::int32_t wrap_add(std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} + b); }
std::int32_t wrap_sub(std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} - b); }

// The integer part of a divisor, 0 counting as 1.
std::int32_t divisor(std::int32_t raw) {
    const std::int32_t d = sv_int(raw);
    return d == 0 ? 1 : d;
}

std::int32_t flag(bool b) { return b ? kTrue : 0; }

}  // namespace

void expr_add(Kernel& k) { binary(k, wrap_add); }
void expr_sub(Kernel& k) { binary(k, wrap_sub); }
void expr_eq(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return flag(l == r); }); }
void expr_ne(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return flag(l != r); }); }
void expr_le(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return flag(l <= r); }); }
void expr_ge(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return flag(l >= r); }); }
void expr_lt(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return flag(l < r); }); }
void expr_gt(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return flag(l > r); }); }

void expr_and(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return l & r; }); }
void expr_or(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return l | r; }); }
void expr_xor(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return l ^ r; }); }
void expr_eqv(Kernel& k) { binary(k, [](std::int32_t l, std::int32_t r) { return ~(l ^ r); }); }

void expr_mul(Kernel& k) {
    binary(k, [](std::int32_t l, std::int32_t r) { return wrap((std::int64_t{l} * r) >> 6); });
}

void expr_div(Kernel& k) {
    // Raw by integer, so the quotient is raw. -2^31 / -1 does not fit and
    // wraps to -2^31 rather than trapping.
    binary(k, [](std::int32_t l, std::int32_t r) { return wrap(std::int64_t{l} / divisor(r)); });
}

void expr_idiv(Kernel& k) {
    binary(k, [](std::int32_t l, std::int32_t r) { return sv_from_int(wrap(std::int64_t{sv_int(l)} / divisor(r))); });
}

void expr_mod(Kernel& k) {
    binary(k, [](std::int32_t l, std::int32_t r) { return sv_from_int(wrap(std::int64_t{sv_int(l)} % divisor(r))); });
}

void expr_neg(Kernel& k) { k.acc = wrap(-std::int64_t{k.acc}); }
void expr_abs(Kernel& k) { k.acc = wrap(k.acc < 0 ? -std::int64_t{k.acc} : k.acc); }
void expr_sign(Kernel& k) { k.acc = sv_from_int(k.acc > 0 ? 1 : k.acc < 0 ? -1 : 0); }
void expr_not(Kernel& k) { k.acc = ~k.acc; }

// --- random numbers --------------------------------------------------------

namespace {

std::uint16_t lcg(std::uint16_t s) { return static_cast<std::uint16_t>(s * 0x7AB7u + 0xF881u); }

}  // namespace

void expr_random(Kernel& k) {
    k.seed = lcg(k.seed);
    const std::uint32_t n = static_cast<std::uint32_t>(sv_int(k.acc)) & 0xFFFFu;
    k.acc = sv_from_int(static_cast<std::int32_t>((k.seed * n) >> 16));
}

void expr_randomize(Kernel& k) {
    // The old seed as a raw value, so that handing it back restores it.
    const std::uint16_t old = k.seed;
    if (k.acc != -1) k.seed = static_cast<std::uint16_t>(k.acc);
    k.acc = old;
}

void expr_random_seeded(Kernel& k) {
    const auto s = static_cast<std::uint16_t>(expr_pop(k));
    // The seed's low 16 bits rotated right by 6; the kernel's seed is untouched.
    const std::uint16_t t = lcg(static_cast<std::uint16_t>((s >> 6) | (s << 10)));
    const std::uint32_t n = static_cast<std::uint32_t>(k.acc) & 0xFFFFu;
    k.acc = sv_from_int(static_cast<std::int32_t>((t * n) >> 16));
}

// --- square root and trigonometry ----------------------------------------
// The scripts' own tables, rounded to the nearest integer (the geometry's
// twins are truncated and floored).

namespace {

std::uint32_t cos_index(std::int32_t angle) { return (static_cast<std::uint32_t>(angle) >> 10) & 0xFFFu; }

std::int32_t scale_824(std::int32_t r, std::int32_t t) { return wrap((std::int64_t{r} * t) >> 24); }

}  // namespace

void expr_sqrt(Kernel& k) {
    // A negative number has no root: 0, where the unsigned reading would
    // answer some large number.
    const std::int32_t x = sv_int(k.acc);
    k.acc = x < 0 ? 0 : sv_from_int(static_cast<std::int32_t>(mtx_isqrt(static_cast<std::uint32_t>(x))));
}

void expr_cos(Kernel& k) {
    const std::int32_t r = expr_pop(k);
    k.acc = scale_824(r, expr_cos_table[cos_index(k.acc)]);
}

void expr_sin(Kernel& k) {
    const std::int32_t r = expr_pop(k);
    k.acc = scale_824(r, expr_cos_table[mtx_sine_index(cos_index(k.acc))]);
}

void expr_tan(Kernel& k) {
    const std::int32_t r = expr_pop(k);
    const std::uint32_t i = cos_index(k.acc);
    const std::int32_t c = expr_cos_table[i], s = expr_cos_table[mtx_sine_index(i)];
    if (c == 0) {
        k.acc = 0x7FFFFFFF;
        return;
    }
    // A quotient past 32 bits saturates, as the zero cosine does.
    const std::int64_t q = std::int64_t{r} * s / c;
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    k.acc = static_cast<std::int32_t>(q < lo ? lo : q > hi ? hi : q);
}

void expr_atan(Kernel& k) {
    const std::int32_t x = expr_pop(k), y = k.acc;
    // x = 0 is an infinite tangent with the sign of y.
    std::int64_t q;
    if (x == 0) q = y > 0 ? 1024 : y < 0 ? -1024 : 0;
    else q = std::int64_t{y} * 1024 / x;
    const std::int64_t m = q < 0 ? (-q > 1024 ? 1024 : -q) : (q > 1024 ? 1024 : q);
    const std::int32_t a = expr_atan_table[static_cast<std::size_t>(m)] * 16;
    k.acc = q < 0 ? -a : a;
}

// --- string operators ------------------------------------------------------

namespace {

// B against A, byte by byte as signed numbers, the terminators included.
int compare_strings(const Kernel& k) {
    for (std::uint32_t i = 0; i < kStringSize; ++i) {
        const std::int8_t b = k.mem.s8(k.str_b + i), a = k.mem.s8(k.str_a + i);
        if (b != a) return b < a ? -1 : 1;
        if (b == 0) break;
    }
    return 0;
}

template <class Test>
void string_compare(Kernel& k, Test test) {
    expr_eval_string(k);
    k.acc = flag(test(compare_strings(k)));
}

}  // namespace

void expr_concat(Kernel& k) {
    expr_eval_string(k);
    std::uint32_t n = 0;
    while (n < kStringSize - 1 && k.mem.u8(k.str_b + n) != 0) ++n;
    // The joined string is cut at 255 bytes.
    for (std::uint32_t i = 0; n < kStringSize - 1; ++i, ++n) {
        const std::uint8_t c = k.mem.u8(k.str_a + i);
        if (c == 0) break;
        k.mem.put8(k.str_b + n, c);
    }
    k.mem.put8(k.str_b + n, 0);
    expr_swap(k.str_a, k.str_b);
}

void expr_str_eq(Kernel& k) { string_compare(k, [](int c) { return c == 0; }); }
void expr_str_ne(Kernel& k) { string_compare(k, [](int c) { return c != 0; }); }
void expr_str_le(Kernel& k) { string_compare(k, [](int c) { return c <= 0; }); }
void expr_str_ge(Kernel& k) { string_compare(k, [](int c) { return c >= 0; }); }
void expr_str_lt(Kernel& k) { string_compare(k, [](int c) { return c < 0; }); }
void expr_str_gt(Kernel& k) { string_compare(k, [](int c) { return c > 0; }); }

// --- input, system and string codes -----------------------------------------

namespace {

constexpr std::uint8_t kCR = 13, kLF = 10;
constexpr std::uint32_t kMaxChars = kStringSize - 1;
constexpr std::uint32_t kTextHeader = 16;
constexpr std::int32_t kFrameRateCap = 100;

void answer(Kernel& k, std::int32_t i) { k.acc = sv_from_int(i); }

// The bytes of a string accumulator before its terminator, never past 255.
std::uint32_t length(const Kernel& k, Addr s) {
    std::uint32_t n = 0;
    while (n < kMaxChars && k.mem.u8(s + n) != 0) ++n;
    return n;
}

// Keeps `count` bytes of A from `from` on, moved to the front.
void keep(Kernel& k, std::uint32_t from, std::uint32_t count) {
    if (from != 0 && count != 0) k.mem.copy(k.str_a, k.str_a + from, count);
    k.mem.put8(k.str_a + count, 0);
}

bool same_bytes(const std::string& s, std::span<const std::uint8_t> t) {
    return std::equal(s.begin(), s.end(), t.begin(), t.end(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

// --- input -----------------------------------------------------------------

// 6A: the KeyCode of the key held last, 0 none.
void expr_last_key(Kernel& k) { answer(k, key_last_key(k)); }

// BA: the oldest KeyQueue word, a release negated; the poll first fills it.
void expr_key_queue_get(Kernel& k) {
    key_last_key(k);
    answer(k, key_queue_get(k));
}

// 6C int(n): 1 while KeyCode n is held.
void expr_key_down(Kernel& k) { answer(k, key_is_down(k, static_cast<std::uint8_t>(sv_int(k.acc)))); }

// 74: the ShiftMask's low byte.
void expr_key_modifiers(Kernel& k) { answer(k, key_modifiers(k)); }

// 7A: waits for a key and answers its KeyCode.
void expr_wait_key(Kernel& k) { answer(k, key_wait(k)); }

// C4 int(n): the character n (its low byte) as the configured keyboard types it.
void expr_key_layout_char(Kernel& k) { answer(k, key_layout_char(k, static_cast<std::uint8_t>(sv_int(k.acc)))); }

// A2: 0 QWERTY, 1 AZERTY, 2 QWERTZ.
void expr_key_layout(Kernel& k) { answer(k, k.input.layout); }

// 6E int(n): the JoyBits of stick 1 when n is 1, else of stick 0.
void expr_joystick(Kernel& k) { answer(k, key_joystick_state(k, sv_int(k.acc))); }

// --- system queries ----------------------------------------------------------

// 76 int(n): free memory, free handles, free texture memory and the rest.
void expr_system_query(Kernel& k) {
    answer(k, static_cast<std::int32_t>(k.variant->kernel->system_query(k, static_cast<std::uint32_t>(sv_int(k.acc)))));
}

// 78
void expr_const_100(Kernel& k) { answer(k, static_cast<std::int32_t>(vm_const_100(k))); }

// A6
void expr_zero(Kernel& k) { k.acc = 0; }

// A4: the speed index of the start-up calibration.
void expr_cpu_speed(Kernel& k) { answer(k, static_cast<std::int32_t>(vm_cpu_speed(k) & 0xFFFF)); }

// A8: the configuration word.
void expr_config(Kernel& k) { answer(k, static_cast<std::int32_t>(vm_get_config(k) & 0xFFFF)); }

// AC: the frame-rate estimate plus 1, at most 100.
void expr_frame_rate(Kernel& k) {
    // Without the duel there is no agreed rate to take: always the local estimate.
    const std::uint32_t rate = k.debug.frame_rate + 1;
    answer(k, static_cast<std::int32_t>(std::min<std::uint32_t>(rate, kFrameRateCap)));
}

// BE: the tick clock; as an integer only its low 26 bits survive.
void expr_ticks(Kernel& k) { answer(k, k.tick_clock.load(std::memory_order_relaxed)); }

// AE raw: the handle offset in the low 16 bits when it names a living entity, else 0.
void expr_alive(Kernel& k) {
    const std::uint32_t h = static_cast<std::uint32_t>(k.acc) & 0xFFFF;
    // Every handle the one validator refuses (not a multiple of 32, a
    // sentinel, past the table, no living entity) answers 0, never a read
    // outside the table.
    k.acc = ent_handle_record(k, h) != 0 ? static_cast<std::int32_t>(h) : 0;
}

// A0 int(n): the drive letter n in capitals; '?' (the current drive) and
// anything below 'A' answer 0.
void expr_drive(Kernel& k) {
    auto c = static_cast<std::uint8_t>(sv_int(k.acc));
    if (c < 'A') {
        k.acc = 0;
        return;
    }
    if (c >= 'a') c = static_cast<std::uint8_t>(c - 0x20);
    answer(k, k.host.files->drive_present(c) ? c : 0);
}

// 9C string A = file name: true when the file is there.
void expr_file_exists(Kernel& k) { k.acc = file_exists(k, expr_string(k, k.str_a), 0) ? kTrue : 0; }

// C2 string A = file name: its size in bytes.
void expr_file_size(Kernel& k) {
    if (file_open(k, expr_string(k, k.str_a), 0) < 0) {
        // A missing file has no size: -1 (after the open error), which no file has.
        answer(k, -1);
        return;
    }
    const std::uint32_t size = file_size_current(k);
    file_close_current(k);
    answer(k, static_cast<std::int32_t>(size));
}

// --- string functions --------------------------------------------------------

// 7C string s (pushed), int(n): the first n mod 256 characters of s.
void expr_left(Kernel& k) {
    const std::int32_t n = sv_int(k.acc);
    expr_pop_string(k, k.str_a);
    // The count's low byte: -1 keeps up to 255 characters.
    const std::uint32_t cut = static_cast<std::uint32_t>(n) & 0xFF;
    if (cut < length(k, k.str_a)) k.mem.put8(k.str_a + cut, 0);
}

// 7E string s (pushed), int(n) as 16 bits: the last n characters of s.
void expr_right(Kernel& k) {
    const std::int32_t n = static_cast<std::int16_t>(sv_int(k.acc));
    expr_pop_string(k, k.str_a);
    const std::uint32_t len = length(k, k.str_a);
    // A negative count gives the empty string, as 0 does, instead of a copy
    // from before the string.
    const std::uint32_t count = n <= 0 ? 0 : std::min(static_cast<std::uint32_t>(n), len);
    keep(k, len - count, count);
}

// 80 string s (pushed), int(start) (pushed), int(n): n characters from
// start (0 the first); a count of 0 or less still gives one.
void expr_mid(Kernel& k) {
    const std::int32_t n = sv_int(k.acc);
    const std::int32_t start = sv_int(expr_pop(k));
    expr_pop_string(k, k.str_a);
    const std::uint32_t len = length(k, k.str_a);
    // A negative start counts from the first character, and a start at or
    // past the end gives the empty string: nothing is read outside s.
    const std::uint32_t from = start < 0 ? 0 : static_cast<std::uint32_t>(start);
    if (from >= len) {
        k.mem.put8(k.str_a, 0);
        return;
    }
    const std::uint32_t want = n <= 0 ? 1 : static_cast<std::uint32_t>(n);
    keep(k, from, std::min(want, len - from));
}

// 82 string A: its length.
void expr_len(Kernel& k) { answer(k, static_cast<std::int32_t>(length(k, k.str_a))); }

// 84 string A: its first byte, 0 for the empty string.
void expr_asc(Kernel& k) { answer(k, k.mem.u8(k.str_a)); }

// 86 int(n): the signed decimal text of n.
void expr_str(Kernel& k) { con_int_to_text(k, sv_int(k.acc), k.str_a); }

// 9A string A: the 16-bit number its text starts with ('$' for hexadecimal).
void expr_val(Kernel& k) { answer(k, con_text_to_int(k, k.str_a, kMaxChars)); }

// 9E int(n): the one-character string of n's low byte (empty for 0).
void expr_chr(Kernel& k) {
    k.mem.put8(k.str_a, static_cast<std::uint8_t>(sv_int(k.acc)));
    k.mem.put8(k.str_a + 1, 0);
}

// AA string text (pushed), string section (pushed), int(n): line n of
// "[section]" in a loaded text; n of 0 or less gives the whole section.
void expr_text_line(Kernel& k) {
    std::int32_t n = sv_int(k.acc);
    expr_pop_string(k, k.str_a);
    expr_pop_string(k, k.str_b);
    const std::string section = expr_string(k, k.str_a), name = expr_string(k, k.str_b);
    k.mem.put8(k.str_a, 0);

    const ResFound f = res_find(k, name);
    if (f.record == 0 || k.mem.get(f.record, Handle::type) != Handle::T_TEXT) return;
    // The text fills its block behind the 16-byte header; a size word that
    // promises more than the block holds is held to the block.
    const std::uint32_t block = std::min(k.mem.u32(f.block), k.mem.get(f.record, Handle::size));
    if (block <= kTextHeader) return;
    const auto text = k.mem.bytes(f.block + kTextHeader, block - kTextHeader);
    const std::size_t end = text.size();

    // "[section]", the name exact and case counting.
    std::size_t p = 0;
    for (;;) {
        while (p < end && text[p] != '[') ++p;
        if (p == end) return;
        ++p;
        const std::size_t close = p + section.size();
        if (close < end && text[close] == ']' && same_bytes(section, text.subspan(p, section.size()))) {
            p = close + 1;
            break;
        }
    }

    std::uint8_t mark = kCR;
    if (n <= 0) {
        mark = '[';
        n = 1;
    }
    // n line ends from the header's own line on; the next section first
    // means there are fewer lines.
    while (n > 0) {
        if (p == end || text[p] == '[') return;
        if (text[p++] == kCR) --n;
    }
    if (p < end && text[p] == kLF) ++p;
    if (p < end && text[p] == '[') return;

    // Up to the end mark or the end of the text, cut at 255 characters.
    std::uint32_t out = 0;
    for (; p < end && text[p] != mark && out < kMaxChars; ++p, ++out) k.mem.put8(k.str_a + out, text[p]);
    k.mem.put8(k.str_a + out, 0);
}

// BC: the empty string (the string service clears A's first word).
void expr_empty_string(Kernel& k) { k.mem.put32(k.str_a, 0); }

// The next queued message of the running entity.
void expr_receive_message(Kernel& k) { k.acc = k.cur_entity ? ent_receive_message(k, vm_ctx(k)) : 0; }

}  // namespace orvane
