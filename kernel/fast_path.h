// The fast forms of the commonest expressions and destinations: constants,
// plain variables of each width and scope, the operators between them and
// compounds of those, decoded straight from a view of the running image.
// Each answers exactly what the general routines answer, or declines (false)
// having changed nothing but its own cursor and registers; the caller then
// runs the general routine from the start of the code, which also reports
// and faults as it always did.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "kernel/expr.h"
#include "kernel/memory.h"

namespace orvane {

// What the fast forms read through: the code from its cursor's origin and
// the bytes that follow it, and the running entity's and the main entity's
// contexts with the bytes from each to the end of its region (none: null
// and 0). Host pointers, so that a variable costs one compare.
struct ExprCache;
struct FastViews {
    const std::uint8_t* code = nullptr;
    std::uint32_t code_size = 0;
    std::uint8_t* ctx = nullptr;
    std::uint32_t ctx_room = 0;
    std::uint8_t* main = nullptr;
    std::uint32_t main_room = 0;
    ExprCache* cache = nullptr;  // the decoded compounds; none: each is read code by code
};

// A context's bytes to the end of the region that holds it.
ORVANE_INLINE void fast_context(const MemView& block, Addr ctx, std::uint8_t*& data, std::uint32_t& room) {
    if (ctx != 0 && block.holds(ctx, 1)) {
        data = block.at(ctx);
        room = block.size - (ctx - block.base);
    } else {
        data = nullptr;
        room = 0;
    }
}

// The evaluator's registers for the length of a statement.
struct FastRegs {
    std::int32_t acc = 0, left = 0;
};

namespace fast_detail {

// Deeper nesting goes to the general evaluator, which has its own limit.
inline constexpr int kMaxDepth = 32;

// The scalar variable codes, which loads and destinations number alike: the
// width in bytes, and kGlobal for the main entity's. 0: any other code.
inline constexpr std::uint8_t kGlobal = 0x80;
inline constexpr std::array<std::uint8_t, 256> kVarInfo = [] {
    std::array<std::uint8_t, 256> t{};
    t[0x06] = 1;
    t[0x08] = 2;
    t[0x12] = 4;
    t[0x1E] = 1 | kGlobal;
    t[0x20] = 2 | kGlobal;
    t[0x16] = 4 | kGlobal;
    return t;
}();

inline std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
inline std::int32_t flag(bool b) { return b ? kTrue : 0; }

// The variable a scalar code names: its host bytes in q, or false when the
// views do not hold it (or there is no entity to hold it).
ORVANE_INLINE bool var_bytes(const FastViews& f, std::uint8_t info, std::uint16_t w, const std::uint8_t*& q) {
    const bool global = info & kGlobal;
    if (std::uint32_t{w} + (info & 7u) > (global ? f.main_room : f.ctx_room)) return false;
    q = (global ? f.main : f.ctx) + w;
    return true;
}

// A scalar as a script value.
ORVANE_INLINE std::int32_t var_value(const std::uint8_t* q, std::uint8_t info) {
    switch (info & 7u) {
        case 1: return sv_from_int(static_cast<std::int8_t>(q[0]));
        case 2: return sv_from_int(static_cast<std::int16_t>(le16(q)));
        default: return static_cast<std::int32_t>(le32(q));
    }
}

// What each expression code is to the fast evaluator (Other: it declines),
// with the scalar variables by width and scope.
enum Code : std::uint8_t {
    Other, Open, Close, Binary, Const8, Const16, Const32,
    Local1, Local2, Local4, Global1, Global2, Global4,
    Neg, Abs, Sign, Not
};
inline constexpr std::array<std::uint8_t, 256> kCode = [] {
    std::array<std::uint8_t, 256> t{};
    // The binary operators, division and modulo aside.
    for (unsigned c = 0x42; c <= 0x5E; c += 2) t[c] = c != 0x5A && c != 0x5C ? Binary : Other;
    t[0x06] = Local1;
    t[0x08] = Local2;
    t[0x12] = Local4;
    t[0x1E] = Global1;
    t[0x20] = Global2;
    t[0x16] = Global4;
    t[0x38] = Open;
    t[0x3A] = Close;
    t[0x00] = Const8;
    t[0x02] = Const16;
    t[0x3C] = Const32;
    t[0x60] = Neg;
    t[0x62] = Abs;
    t[0x66] = Sign;
    t[0x68] = Not;
    return t;
}();

// The bytes of each code, its operands included.
inline constexpr std::array<std::uint8_t, 256> kCodeSize = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = kCode[c] == Const8 ? 2 : kCode[c] == Const32 ? 5 : kCode[c] == Const16 || kVarInfo[c] != 0 ? 3 : 1;
    return t;
}();

// The longest code: a constant long.
inline constexpr std::uint32_t kLongestCode = 5;

// What sits under the pending operators: a compound's end (0x3A) there, or
// any other code, is not the fast evaluator's.
inline constexpr std::uint8_t kBottom = 0x01;

}  // namespace fast_detail

// A table of 256 entries, F(c) for every byte c.
#define ORVANE_TABLE4(F, c) F(c), F((c) + 1), F((c) + 2), F((c) + 3)
#define ORVANE_TABLE16(F, c) ORVANE_TABLE4(F, c), ORVANE_TABLE4(F, (c) + 4), ORVANE_TABLE4(F, (c) + 8), ORVANE_TABLE4(F, (c) + 12)
#define ORVANE_TABLE64(F, c) \
    ORVANE_TABLE16(F, c), ORVANE_TABLE16(F, (c) + 16), ORVANE_TABLE16(F, (c) + 32), ORVANE_TABLE16(F, (c) + 48)
#define ORVANE_TABLE256(F) ORVANE_TABLE64(F, 0), ORVANE_TABLE64(F, 64), ORVANE_TABLE64(F, 128), ORVANE_TABLE64(F, 192)

// One expression code at `off` (an offset into f.code), as expr_dispatch
// runs it, with every form: compounds and operators without recursion. An
// operator takes the code after it as its right operand, once that code is
// whole, with the left slot as that code left it; a compound is whole at its
// 0x3A. It only reads memory. The operators waiting for their right operand
// and the open compounds (0x38) are a stack whose top stays in a register;
// each code and each waiting operator has a handler of its own, reached by a
// computed jump.
inline bool expr_fast_interpret(const FastViews& f, std::uint32_t& off, FastRegs& r) {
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
#define ORVANE_AFTER(c)                                                                                         \
    ((c) == 0x38 ? &&next : (c) == kBottom ? &&done : (c) == 0x42 ? &&op_and : (c) == 0x44 ? &&op_or          \
     : (c) == 0x46 ? &&op_xor : (c) == 0x48 ? &&op_xnor : (c) == 0x4A ? &&op_eq : (c) == 0x4C ? &&op_ne        \
     : (c) == 0x4E ? &&op_le : (c) == 0x50 ? &&op_ge : (c) == 0x52 ? &&op_lt : (c) == 0x54 ? &&op_gt           \
     : (c) == 0x56 ? &&op_add : (c) == 0x58 ? &&op_sub : (c) == 0x5E ? &&op_mul : &&decline)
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
    top = 0x38;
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
    if (top != 0x38) return false;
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

// The compounds already read, decoded: what the code-by-code reading does
// to the accumulator and the left slot, as a list of steps. An entry is
// found by the host address of its code and used only while the bytes there
// are the bytes it was decoded from (compared whole, to a multiple of 8
// bytes), so that code written by a script, or moved, or another program at
// the same place, never runs an old decoding; the steps depend on nothing
// else. A variable is still checked against its context's room each time.
struct ExprCache {
    enum Kind : std::uint8_t { LoadConst, LoadVar, SetLeft, Apply, ApplyConst, ApplyVar, Neg, Abs, Sign, Not };
    struct Step {
        Kind kind;
        std::uint8_t op;    // the binary operator's code
        std::uint8_t info;  // the variable's width and scope (fast_detail::kVarInfo)
        std::uint16_t w;    // the variable's offset in its context
        std::int32_t value;  // the constant, as a script value
    };
    static constexpr unsigned kSlots = 256, kMaxWords = 4, kMaxSteps = 16;
    struct Entry {
        const std::uint8_t* at = nullptr;
        std::uint8_t len = 0, words = 0, steps = 0;
        std::uint64_t bytes[kMaxWords];
        Step step[kMaxSteps];
    };
    std::array<Entry, kSlots> entries;

    static unsigned slot(const std::uint8_t* at) {
        const auto a = reinterpret_cast<std::uintptr_t>(at);
        return static_cast<unsigned>((a ^ (a >> 8)) % kSlots);
    }
};

namespace fast_detail {

ORVANE_INLINE std::uint64_t word_at(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A binary operator on the left slot and the accumulator.
ORVANE_INLINE std::int32_t binary(std::uint8_t code, std::int32_t l, std::int32_t x) {
    switch (code) {
        case 0x42: return l & x;
        case 0x44: return l | x;
        case 0x46: return l ^ x;
        case 0x48: return ~(l ^ x);
        case 0x4A: return flag(l == x);
        case 0x4C: return flag(l != x);
        case 0x4E: return flag(l <= x);
        case 0x50: return flag(l >= x);
        case 0x52: return flag(l < x);
        case 0x54: return flag(l > x);
        case 0x56: return wrap(std::int64_t{l} + x);
        case 0x58: return wrap(std::int64_t{l} - x);
        default: return wrap((std::int64_t{l} * x) >> 6);  // 0x5E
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
        if (n == ExprCache::kMaxSteps) return false;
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
                if (kind == Binary && !emit({ExprCache::SetLeft, 0, 0, 0, 0})) return false;
                pending[depth++] = top;
                top = kind == Open ? 0x38 : c;
                whole = false;
                break;
            case Close:
                if (top != 0x38) return false;
                top = pending[--depth];
                break;
            case Const8: if (!emit({ExprCache::LoadConst, 0, 0, 0, sv_from_int(static_cast<std::int8_t>(at[o + 1]))})) return false; break;
            case Const16: if (!emit({ExprCache::LoadConst, 0, 0, 0, sv_from_int(static_cast<std::int16_t>(le16(at + o + 1)))})) return false; break;
            case Const32: if (!emit({ExprCache::LoadConst, 0, 0, 0, sv_from_int(static_cast<std::int32_t>(le32(at + o + 1)))})) return false; break;
            case Neg: if (!emit({ExprCache::Neg, 0, 0, 0, 0})) return false; break;
            case Abs: if (!emit({ExprCache::Abs, 0, 0, 0, 0})) return false; break;
            case Sign: if (!emit({ExprCache::Sign, 0, 0, 0, 0})) return false; break;
            case Not: if (!emit({ExprCache::Not, 0, 0, 0, 0})) return false; break;
            case Other: return false;
            default:  // a variable
                if (!emit({ExprCache::LoadVar, 0, kVarInfo[c], le16(at + o + 1), 0})) return false;
                break;
        }
        o += kCodeSize[c];
        if (!whole) continue;
        while (top != 0x38 && top != kBottom) {
            // "left = acc; acc = x; acc = left op acc" is one step.
            if (n >= 2 && e.step[n - 2].kind == ExprCache::SetLeft &&
                (e.step[n - 1].kind == ExprCache::LoadConst || e.step[n - 1].kind == ExprCache::LoadVar)) {
                e.step[n - 2] = e.step[n - 1];
                e.step[n - 2].kind = e.step[n - 1].kind == ExprCache::LoadConst ? ExprCache::ApplyConst : ExprCache::ApplyVar;
                e.step[n - 2].op = top;
                --n;
            } else if (!emit({ExprCache::Apply, top, 0, 0, 0})) {
                return false;
            }
            top = pending[--depth];
        }
        if (top == kBottom) break;
    }
    if (o != len || top != kBottom) return false;
    e.steps = static_cast<std::uint8_t>(n);
    return true;
}

// An entry's steps on the views; false (having changed nothing) when a
// variable lies outside them.
ORVANE_INLINE bool expr_run_steps(const FastViews& f, const ExprCache::Entry& e, FastRegs& r) {
    std::int32_t acc = r.acc, left = r.left;
    const std::uint8_t* q;
    for (unsigned i = 0; i < e.steps; ++i) {
        const ExprCache::Step& s = e.step[i];
        switch (s.kind) {
            case ExprCache::LoadConst: acc = s.value; break;
            case ExprCache::LoadVar:
                if (!var_bytes(f, s.info, s.w, q)) return false;
                acc = var_value(q, s.info);
                break;
            case ExprCache::SetLeft: left = acc; break;
            case ExprCache::Apply: acc = binary(s.op, left, acc); break;
            case ExprCache::ApplyConst:
                left = acc;
                acc = binary(s.op, left, s.value);
                break;
            case ExprCache::ApplyVar:
                if (!var_bytes(f, s.info, s.w, q)) return false;
                left = acc;
                acc = binary(s.op, left, var_value(q, s.info));
                break;
            case ExprCache::Neg: acc = wrap(-std::int64_t{acc}); break;
            case ExprCache::Abs: acc = wrap(acc < 0 ? -std::int64_t{acc} : acc); break;
            case ExprCache::Sign: acc = sv_from_int(acc > 0 ? 1 : acc < 0 ? -1 : 0); break;
            case ExprCache::Not: acc = ~acc; break;
        }
    }
    r.acc = acc;
    r.left = left;
    return true;
}

}  // namespace fast_detail

// expr_fast_interpret through the cache of decoded compounds: a compound
// found with its bytes unchanged runs as its steps; any other is read code
// by code and, when taken whole, decoded for the next time.
[[gnu::noinline]] inline bool expr_fast_code_any(const FastViews& f, std::uint32_t& off, FastRegs& r) {
    using namespace fast_detail;
    if (f.cache == nullptr || off >= f.code_size) return expr_fast_interpret(f, off, r);
    const std::uint8_t* const at = f.code + off;
    const std::uint32_t room = f.code_size - off;
    ExprCache::Entry& e = f.cache->entries[ExprCache::slot(at)];
    if (e.at == at && room >= 8u * e.words) {
        bool same = true;
        for (unsigned i = 0; i < e.words; ++i) same &= word_at(at + 8 * i) == e.bytes[i];
        if (same) {
            if (!expr_run_steps(f, e, r)) return false;
            off += e.len;
            return true;
        }
    }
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

// The out-of-line forms from a statement: everything by value, so that the
// caller's registers stay its own.
struct FastCold {
    std::uint32_t off;  // 0: declined (a code is never empty)
    std::int32_t acc, left;
};
[[gnu::noinline]] inline FastCold expr_fast_code_cold(FastViews f, std::uint32_t off, std::int32_t acc, std::int32_t left) {
    FastRegs s{acc, left};
    const std::uint32_t from = off;
    if (!expr_fast_code_any(f, off, s) || off == from) return {0, 0, 0};
    return {off, s.acc, s.left};
}

// The longest statement whose inline forms read no further: a statement
// that starts closer than this to the end of its image is checked code by
// code (or taken by the general path).
inline constexpr std::uint32_t kFastRoom = 8;

// The same, with constants and plain variables inline. The caller's views,
// cursor and registers never reach the out-of-line form (it gets copies), so
// the compiler may keep them in registers across the stores of a statement.
// Unchecked, the caller has made sure that the 3 bytes at `off` lie in the
// image.
template <bool kChecked = true>
ORVANE_INLINE bool expr_fast_code(const FastViews& f, std::uint32_t& off, std::int32_t& acc, std::int32_t& left) {
    using namespace fast_detail;
    if (!kChecked || (off < f.code_size && f.code_size - off >= 3)) {
        const std::uint8_t* p = f.code + off;
        const std::uint8_t code = p[0];
        if (code == 0x00) {
            acc = sv_from_int(static_cast<std::int8_t>(p[1]));
            off += 2;
            return true;
        }
        if (code == 0x02) {
            acc = sv_from_int(static_cast<std::int16_t>(le16(p + 1)));
            off += 3;
            return true;
        }
        if (const std::uint8_t info = kVarInfo[code]; info != 0) {
            const std::uint8_t* q;
            if (!var_bytes(f, info, le16(p + 1), q)) return false;
            acc = var_value(q, info);
            off += 3;
            return true;
        }
    }
    const FastCold c = expr_fast_code_cold(f, off, acc, left);
    if (c.off == 0) return false;
    off = c.off;
    acc = c.acc;
    left = c.left;
    return true;
}

// A whole statement-level expression (expr_eval_raw): the accumulator goes
// to the left slot, then one code.
template <bool kChecked = true>
ORVANE_INLINE bool expr_fast_eval(const FastViews& f, std::uint32_t& off, std::int32_t& acc, std::int32_t& left) {
    std::int32_t l = acc, a = acc;
    if (!expr_fast_code<kChecked>(f, off, a, l)) return false;
    acc = a;
    left = l;
    return true;
}

namespace fast_detail {

// One scalar of `width` bytes in the running entity's or the main entity's
// variables: a store or an add, and what it holds afterwards at its width.
template <unsigned width, bool global>
ORVANE_INLINE bool put(const FastViews& f, const std::uint8_t* p, bool add, std::int32_t v, std::int32_t& result) {
    const std::uint32_t w = le16(p + 1);
    if (w + width > (global ? f.main_room : f.ctx_room)) return false;
    std::uint8_t* q = (global ? f.main : f.ctx) + w;
    if constexpr (width == 1) {
        const auto i = static_cast<std::uint32_t>(sv_int(v));
        const auto b = static_cast<std::uint8_t>(add ? q[0] + i : i);
        q[0] = b;
        result = static_cast<std::int8_t>(b);
    } else if constexpr (width == 2) {
        const auto i = static_cast<std::uint32_t>(sv_int(v));
        const auto h = static_cast<std::uint16_t>(add ? le16(q) + i : i);
        put_le16(q, h);
        result = static_cast<std::int16_t>(h);
    } else {
        const auto u = static_cast<std::uint32_t>(v);
        const std::uint32_t x = add ? le32(q) + u : u;
        put_le32(q, x);
        result = static_cast<std::int32_t>(x);
    }
    return true;
}

}  // namespace fast_detail

// A scalar local or global destination at `off` (store, or add with `add`),
// as the store and add tables run it; `result` gets what the variable holds
// afterwards, at its width. Nothing is written when it declines. Unchecked,
// the caller has made sure that its 3 bytes lie in the image.
template <bool kChecked = true>
ORVANE_INLINE bool var_fast_put(const FastViews& f, std::uint32_t& off, bool add, std::int32_t v,
                                std::int32_t& result) {
    using namespace fast_detail;
    if (kChecked && (off >= f.code_size || f.code_size - off < 3)) return false;
    const std::uint8_t* p = f.code + off;
    bool done;
    // The running entity's own variables first, each by a test of its own:
    // a table of jumps costs more than the tests a statement passes.
    const std::uint8_t code = p[0];
    if (code == 0x12) {
        done = put<4, false>(f, p, add, v, result);
    } else if (code == 0x08) {
        done = put<2, false>(f, p, add, v, result);
    } else {
        switch (code) {
            case 0x06: done = put<1, false>(f, p, add, v, result); break;
            case 0x1E: done = put<1, true>(f, p, add, v, result); break;
            case 0x20: done = put<2, true>(f, p, add, v, result); break;
            case 0x16: done = put<4, true>(f, p, add, v, result); break;
            default: return false;
        }
    }
    if (!done) return false;
    off += 3;
    return true;
}

}  // namespace orvane
