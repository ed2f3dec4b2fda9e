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

#include "kernel/expr.h"
#include "kernel/memory.h"

namespace orvane {

// What the fast forms read through: the code from its cursor's origin and
// the bytes that follow it, and the running entity's and the main entity's
// contexts with the bytes from each to the end of its region (none: null
// and 0). Host pointers, so that a variable costs one compare.
struct FastViews {
    const std::uint8_t* code = nullptr;
    std::uint32_t code_size = 0;
    std::uint8_t* ctx = nullptr;
    std::uint32_t ctx_room = 0;
    std::uint8_t* main = nullptr;
    std::uint32_t main_room = 0;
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

// What each expression code is to the fast evaluator; Other: it declines.
enum class Code : std::uint8_t { Other, Open, Close, Binary, Const8, Const16, Const32, Var, Neg, Abs, Sign, Not };
inline constexpr std::array<Code, 256> kCode = [] {
    std::array<Code, 256> t{};
    // The binary operators, division and modulo aside.
    for (unsigned c = 0x42; c <= 0x5E; c += 2) t[c] = c != 0x5A && c != 0x5C ? Code::Binary : Code::Other;
    for (unsigned c = 0; c < 256; ++c)
        if (kVarInfo[c] != 0) t[c] = Code::Var;
    t[0x38] = Code::Open;
    t[0x3A] = Code::Close;
    t[0x00] = Code::Const8;
    t[0x02] = Code::Const16;
    t[0x3C] = Code::Const32;
    t[0x60] = Code::Neg;
    t[0x62] = Code::Abs;
    t[0x66] = Code::Sign;
    t[0x68] = Code::Not;
    return t;
}();

// The longest code: a constant long.
inline constexpr std::uint32_t kLongestCode = 5;

}  // namespace fast_detail

// One expression code at `off` (an offset into f.code), as expr_dispatch
// runs it, with every form: compounds and operators without recursion. An
// operator takes the code after it as its right operand, once that code is
// whole, with the left slot as that code left it; a compound is whole at its
// 0x3A. It only reads memory.
[[gnu::noinline]] inline bool expr_fast_code_any(const FastViews& f, std::uint32_t& off, FastRegs& r) {
    using namespace fast_detail;
    std::uint8_t pending[kMaxDepth];  // operators waiting for their right operand, and 0x38 for open compounds
    int depth = 0;
    std::uint32_t o = off;
    std::int32_t acc = r.acc, left = r.left;
    const std::uint8_t* const code = f.code;
    const std::uint32_t size = f.code_size;
    for (;;) {
        // Near the end of the code each operand is checked; elsewhere the
        // longest one fits.
        if (o >= size) return false;
        const std::uint8_t* p = code + o;
        const std::uint32_t room = size - o;
        const std::uint8_t c = p[0];
        const Code kind = kCode[c];
        if (room < kLongestCode) {
            const std::uint32_t need = kind == Code::Const8    ? 2
                                       : kind == Code::Const16 ? 3
                                       : kind == Code::Const32 ? 5
                                       : kind == Code::Var     ? 3
                                                               : 1;
            if (room < need) return false;
        }
        switch (kind) {
            case Code::Open:
            case Code::Binary:
                if (depth == kMaxDepth) return false;
                if (kind == Code::Binary) left = acc;
                pending[depth++] = c;
                ++o;
                continue;
            case Code::Const8:
                acc = sv_from_int(static_cast<std::int8_t>(p[1]));
                o += 2;
                break;
            case Code::Const16:
                acc = sv_from_int(static_cast<std::int16_t>(le16(p + 1)));
                o += 3;
                break;
            case Code::Const32:
                acc = sv_from_int(static_cast<std::int32_t>(le32(p + 1)));
                o += 5;
                break;
            case Code::Var: {
                const std::uint8_t* q;
                const std::uint8_t info = kVarInfo[c];
                if (!var_bytes(f, info, le16(p + 1), q)) return false;
                acc = var_value(q, info);
                o += 3;
                break;
            }
            case Code::Close:
                // Only as the end of an open compound.
                if (depth == 0 || pending[depth - 1] != 0x38) return false;
                --depth;
                ++o;
                break;
            case Code::Neg: acc = wrap(-std::int64_t{acc}); ++o; break;
            case Code::Abs: acc = wrap(acc < 0 ? -std::int64_t{acc} : acc); ++o; break;
            case Code::Sign: acc = sv_from_int(acc > 0 ? 1 : acc < 0 ? -1 : 0); ++o; break;
            case Code::Not: acc = ~acc; ++o; break;
            case Code::Other: return false;
        }
        // A code is whole: the operators waiting for it apply.
        while (depth > 0 && pending[depth - 1] != 0x38) acc = binary(pending[--depth], left, acc);
        if (depth == 0) break;
    }
    off = o;
    r.acc = acc;
    r.left = left;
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
