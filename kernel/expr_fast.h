// The fast forms of the commonest expressions: constants, plain variables
// of each width and scope, the operators between them and compounds of
// those, decoded straight from a view of the running image (expr_fast.cpp;
// the destinations' are var_fast.h). Each answers exactly what the general
// routines (expr.cpp) answer, or declines (false) having changed nothing but
// its own cursor and registers; the caller then runs the general routine
// from the start of the code, which also reports and faults as it always
// did.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/opcodes.h"
#include "kernel/program.h"
#include "core/memory.h"

namespace orvane {

struct ExprCache;

// What the fast forms read through: the code from its cursor's origin and
// the bytes that follow it, and the running entity's and the main entity's
// contexts with the bytes from each to the end of its region (none: null
// and 0). Host pointers, so that a variable costs one compare.
struct FastViews {
    const std::uint8_t* code = nullptr;
    std::uint8_t* ctx = nullptr;
    std::uint8_t* main = nullptr;
    ExprCache* cache = nullptr;  // the decoded compounds; none: each is read code by code
    // The region that holds the contexts, for their headers and their
    // programs' (array elements need the end of the variables), and the
    // value stack's first slot in it (null: elsewhere). None: no elements.
    const MemView* block = nullptr;
    std::uint8_t* stack_slot = nullptr;
    std::uint32_t code_size = 0, ctx_room = 0, main_room = 0;
    // For elements, found at the first element that needs them (they hang on
    // the block and the contexts' places, which a view does not outlive):
    // each context's room for elements (its room, 0 when the region does
    // not hold its header), its most bytes of variables that its address
    // leaves room for before the address space ends (where the general
    // path's end of the variables wraps), and where a program's variable
    // size lies in the region (offsets up to prog_limit from prog_base).
    struct Elements {
        std::uint32_t ctx_room = 0, main_room = 0;
        bool known = false;
        std::uint32_t ctx_most = 0, main_most = 0;
        Addr prog_base = 0;
        std::uint32_t prog_limit = 0;
        const std::uint8_t* var_sizes = nullptr;
    };
    mutable Elements elem;
};

// A context's bytes to the end of the region that holds it.
ORVANE_INLINE void expr_fast_context(const MemView& block, Addr ctx, std::uint8_t*& data, std::uint32_t& room) {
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

// The scalar variables of the loads, from the code map's fast column: the
// width in bytes, and kGlobal for the main entity's. 0: any other code.
inline constexpr std::uint8_t kGlobal = 0x80;
inline constexpr std::array<std::uint8_t, 256> kVarInfo = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        const FastCodeColumn f = kFastExpr[c];
        if (f.kind == FastCode::local || f.kind == FastCode::global)
            t[c] = static_cast<std::uint8_t>(f.width | (f.kind == FastCode::global ? kGlobal : 0));
    }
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

// The element figures of both contexts (FastViews::Elements), taken once.
[[gnu::cold, gnu::noinline]] void expr_fast_elements(const FastViews& f);

// Whether the `end` bytes from the context at ctx lie in its variables, as
// var_area_end counts them (most: its most as FastViews keeps it). False
// also when the region does not show the program that tells (the general
// path then reads it). Read at every element, so that a store into the
// header or the program is seen at once.
ORVANE_INLINE bool in_area(const FastViews& f, const std::uint8_t* ctx, std::uint32_t most, std::uint64_t end) {
    std::uint32_t size;
    if (ctx[Entity::state.off] & Entity::HALT) {
        size = le16(ctx + Entity::var_size.off);
    } else {
        // The header lies in the region, so it has a program's slots at least.
        const std::uint32_t prog = le32(ctx + Entity::program.off) - f.elem.prog_base;
        if (prog > f.elem.prog_limit) return false;
        size = le32(f.elem.var_sizes + prog);
    }
    if (size < Entity::kOwnVars) size = Entity::kOwnVars;
    return end <= size && size <= most;
}

// The element of `width` bytes of the array whose variable is at offset w
// of the running entity's or the main entity's context, at the index in
// acc: its bytes, or null where the general path reports or finds more to
// do (an alias, an allocated array, more dimensions, an index out of the
// descriptor's bounds or past the variables, bytes the views do not hold).
// The descriptor and both bounds are read for every element.
template <unsigned width, bool global>
ORVANE_INLINE std::uint8_t* element(const FastViews& f, std::uint16_t w, std::int32_t acc) {
    std::uint8_t* const ctx = global ? f.main : f.ctx;
    // A negative index, taken unsigned, puts the element 2^31 bytes on at
    // least: past any room for elements.
    const std::uint64_t off = std::uint64_t{static_cast<std::uint32_t>(sv_int(acc))} * width;
    const std::uint64_t end = std::uint64_t{w} + off + width;
    // The element's bytes in the view, and so the descriptor's 8 before them
    // and the header (no block, no contexts, no header: room is 0).
    if (w < 8 || end > (global ? f.elem.main_room : f.elem.ctx_room)) [[unlikely]] {
        if (f.elem.known) return nullptr;
        expr_fast_elements(f);
        if (w < 8 || end > (global ? f.elem.main_room : f.elem.ctx_room)) return nullptr;
    }
    const std::uint8_t* v = ctx + w;
    // In the variables, undimensioned: the flags (v[-2]) say neither
    // allocated nor alias, and v[-1] counts no more dimensions.
    if ((le16(v - 2) & 0xFFC0u) != 0) return nullptr;
    if (off >= le32(v - 8) ||
        !in_area(f, ctx, global ? f.elem.main_most : f.elem.ctx_most, end))
        return nullptr;
    return ctx + w + off;
}

// An element load code at p (its variable word after it) at that index:
// the element's value in acc, or false as element() declines. Out of line,
// so that the statements without elements keep their registers.
bool element_code(const FastViews& f, const std::uint8_t* p, std::int32_t index, std::int32_t& acc);

// The element load codes by width and scope, from the code map.
inline constexpr std::uint8_t kElemCodes[6] = {xc::load_local_short_elem,  xc::load_local_int_elem,
                                               xc::load_local_long_elem,   xc::load_global_short_elem,
                                               xc::load_global_int_elem,   xc::load_global_long_elem};

// What each expression code is to the fast evaluator (Other: it declines),
// from the code map's fast column, with the constants and the scalar
// variables by width and scope.
enum Code : std::uint8_t {
    Other, Open, Close, Binary, Const8, Const16, Const32,
    Local1, Local2, Local4, Global1, Global2, Global4,
    Neg, Abs, Sign, Not,
    ElemL1, ElemL2, ElemL4, ElemG1, ElemG2, ElemG4
};
inline constexpr std::array<std::uint8_t, 256> kCode = [] {
    std::array<std::uint8_t, 256> t{};
    // By width: 1, 2, 4 bytes.
    const auto wide = [](Code first, std::uint8_t width) {
        return static_cast<std::uint8_t>(first + (width == 1 ? 0 : width == 2 ? 1 : 2));
    };
    for (unsigned c = 0; c < 256; ++c) {
        const FastCodeColumn f = kFastExpr[c];
        switch (f.kind) {
            case FastCode::none:
            case FastCode::receive: break;  // it takes a message: a statement's alone (vm_fast.cpp)
            case FastCode::constant: t[c] = wide(Const8, f.width); break;
            case FastCode::local: t[c] = wide(Local1, f.width); break;
            case FastCode::global: t[c] = wide(Global1, f.width); break;
            case FastCode::open: t[c] = Open; break;
            case FastCode::close: t[c] = Close; break;
            case FastCode::binary: t[c] = Binary; break;
            case FastCode::neg: t[c] = Neg; break;
            case FastCode::abs: t[c] = Abs; break;
            case FastCode::sign: t[c] = Sign; break;
            case FastCode::bit_not: t[c] = Not; break;
        }
    }
    for (unsigned i = 0; i < 6; ++i) t[kElemCodes[i]] = static_cast<std::uint8_t>(ElemL1 + i);
    return t;
}();

// The bytes of each code, its operands included.
inline constexpr std::array<std::uint8_t, 256> kCodeSize = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = kCode[c] == Const8 ? 2 : kCode[c] == Const32 ? 5 : kCode[c] == Const16 || kVarInfo[c] != 0 || kCode[c] >= ElemL1 ? 3 : 1;
    return t;
}();

// The longest code: a constant long.
inline constexpr std::uint32_t kLongestCode = 5;

// What sits under the pending operators: an odd byte, which is no
// expression code; a compound's end there, or any other code, is not the
// fast evaluator's.
inline constexpr std::uint8_t kBottom = 1;

}  // namespace fast_detail

// A table of 256 entries, F(c) for every byte c.
#define ORVANE_TABLE4(F, c) F(c), F((c) + 1), F((c) + 2), F((c) + 3)
#define ORVANE_TABLE16(F, c) ORVANE_TABLE4(F, c), ORVANE_TABLE4(F, (c) + 4), ORVANE_TABLE4(F, (c) + 8), ORVANE_TABLE4(F, (c) + 12)
#define ORVANE_TABLE64(F, c) \
    ORVANE_TABLE16(F, c), ORVANE_TABLE16(F, (c) + 16), ORVANE_TABLE16(F, (c) + 32), ORVANE_TABLE16(F, (c) + 48)
#define ORVANE_TABLE256(F) ORVANE_TABLE64(F, 0), ORVANE_TABLE64(F, 64), ORVANE_TABLE64(F, 128), ORVANE_TABLE64(F, 192)

// The compounds already read, decoded: what the code-by-code reading does
// to the accumulator and the left slot, as a list of steps. An entry is
// found by the host address of its code and used only while the bytes there
// are the bytes it was decoded from (compared whole, to a multiple of 8
// bytes), so that code written by a script, or moved, or another program at
// the same place, never runs an old decoding; the steps depend on nothing
// else. A variable is still checked against its context's room each time.
struct ExprCache {
    // A load, and a load that is the right operand of an operator (the
    // same order, kOperand further on), by the variable's scope and width.
    enum Kind : std::uint8_t {
        LoadConst, LoadL1, LoadL2, LoadL4, LoadG1, LoadG2, LoadG4,
        ApplyConst, ApplyL1, ApplyL2, ApplyL4, ApplyG1, ApplyG2, ApplyG4,
        SetLeft, Apply, Neg, Abs, Sign, Not,
        ElemL1, ElemL2, ElemL4, ElemG1, ElemG2, ElemG4, End
    };
    static constexpr std::uint8_t kOperand = ApplyConst - LoadConst;
    struct Step {
        Kind kind;
        std::uint8_t op;  // the binary operator's code
        std::uint16_t w;  // the variable's offset in its context
        std::int32_t value;  // the constant, as a script value
    };
    // 1,024 entries: room for the compounds of many programs, and a table
    // large enough that the allocator maps it apart from the kernel's
    // small records, whose placement the frame walk feels.
    static constexpr unsigned kSlots = 1024, kMaxWords = 4, kMaxSteps = 16;  // End among the steps
    struct Entry {
        const std::uint8_t* at = nullptr;
        std::uint8_t len = 0, words = 0;
        std::uint64_t bytes[kMaxWords];
        Step step[kMaxSteps];
    };
    std::array<Entry, kSlots> entries;

    static unsigned slot(const std::uint8_t* at) {
        const auto a = reinterpret_cast<std::uintptr_t>(at);
        return static_cast<unsigned>((a ^ (a >> 8)) % kSlots);
    }
};

// An empty cache, for the kernel to hold.
std::unique_ptr<ExprCache> expr_new_cache();

// One expression code at `off` (an offset into f.code), as expr_dispatch
// runs it, with every form: compounds and operators without recursion; the
// compounds through the cache of decoded ones when the views have one. It
// only reads memory, and declines (false) having changed nothing but its
// own cursor and registers.
bool expr_fast_code_any(const FastViews& f, std::uint32_t& off, FastRegs& r);

// The out-of-line forms from a statement: the views by reference (the
// caller keeps them in memory, whose address it has given away already),
// the registers by value, so that the caller's stay its own.
struct FastCold {
    std::uint32_t off;  // 0: declined (a code is never empty)
    std::int32_t acc, left;
};
[[gnu::noinline]] inline FastCold expr_fast_code_cold(const FastViews& f, std::uint32_t off, std::int32_t acc,
                                                      std::int32_t left) {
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
// `cold` tells the caller whether the cursor may have gone past the
// inline forms' few bytes.
template <bool kChecked = true>
ORVANE_INLINE bool expr_fast_code(const FastViews& f, std::uint32_t& off, std::int32_t& acc, std::int32_t& left,
                                  bool& cold) {
    using namespace fast_detail;
    if (!kChecked || (off < f.code_size && f.code_size - off >= 3)) {
        const std::uint8_t* p = f.code + off;
        const std::uint8_t code = p[0];
        if (code == xc::const_byte) {
            acc = sv_from_int(static_cast<std::int8_t>(p[1]));
            off += 2;
            return true;
        }
        if (code == xc::const_word) {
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
        // An element at a plain variable's index: 38 var elem 3A.
        if (code == xc::begin && f.code_size - off >= 8 && p[7] == xc::end) {
            if (const std::uint8_t info = kVarInfo[p[1]]; info != 0 && kCode[p[4]] >= ElemL1) {
                const std::uint8_t* q;
                if (!var_bytes(f, info, le16(p + 2), q)) return false;
                if (!element_code(f, p + 4, var_value(q, info), acc)) return false;
                off += 8;
                return true;
            }
        }
    }
    cold = true;
    const FastCold c = expr_fast_code_cold(f, off, acc, left);
    if (c.off == 0) return false;
    off = c.off;
    acc = c.acc;
    left = c.left;
    return true;
}

}  // namespace orvane
