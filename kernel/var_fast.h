// The fast form of the commonest destinations: the scalar locals and
// globals of the store and add tables (var.cpp) and the numeric elements of
// their arrays, written straight through a view of the running entity's or
// the main entity's context. It writes what the tables write, or declines
// having written nothing.
#pragma once

#include <cstdint>

#include "kernel/expr_fast.h"
#include "kernel/opcodes.h"

namespace orvane {

namespace fast_detail {

// A store or an add of v into the `width` bytes at q, and what they hold
// afterwards at that width.
template <unsigned width>
ORVANE_INLINE void put_at(std::uint8_t* q, bool add, std::int32_t v, std::int32_t& result) {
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
}

// One scalar of `width` bytes in the running entity's or the main entity's
// variables: a store or an add, and what it holds afterwards at its width.
template <unsigned width, bool global>
ORVANE_INLINE bool put(const FastViews& f, const std::uint8_t* p, bool add, std::int32_t v, std::int32_t& result) {
    const std::uint32_t w = le16(p + 1);
    if (w + width > (global ? f.main_room : f.ctx_room)) return false;
    put_at<width>((global ? f.main : f.ctx) + w, add, v, result);
    return true;
}

// The scalar destination of that code, as the code map's fast column gives it.
template <std::uint8_t code>
ORVANE_INLINE bool put_code(const FastViews& f, const std::uint8_t* p, bool add, std::int32_t v, std::int32_t& result) {
    constexpr FastCodeColumn c = kFastDest[code];
    static_assert(c.kind == FastCode::local || c.kind == FastCode::global);
    return put<c.width, c.kind == FastCode::global>(f, p, add, v, result);
}

// The element of a compound destination at the index the compound left.
template <unsigned width, bool global>
ORVANE_INLINE bool put_element(const FastViews& f, const std::uint8_t* p, bool add, std::int32_t v,
                               std::int32_t index, std::int32_t& result) {
    std::uint8_t* q = element<width, global>(f, le16(p + 1), index);
    if (q == nullptr) return false;
    // The value went onto the value stack before the index was read.
    put_le32(f.stack_slot, static_cast<std::uint32_t>(v));
    put_at<width>(q, add, v, result);
    return true;
}

}  // namespace fast_detail

// The compound destination as the store and add tables run it, in its
// commonest shape: the value onto the value stack, an index compound that
// the fast evaluator takes, then a numeric element of the running entity's
// or the main entity's array. `r` comes in with the value and the left slot
// of the statement's expression and goes out with the index compound's;
// `result` gets what the element holds afterwards. Nothing is written, and
// `r` is unchanged, when it declines. Out of line, so that the statements
// without elements keep their registers.
bool var_fast_put_element(const FastViews& f, std::uint32_t& off, bool add, FastRegs& r,
                                        std::int32_t& result);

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
    if (code == dest::local_long) {
        done = put_code<dest::local_long>(f, p, add, v, result);
    } else if (code == dest::local_int) {
        done = put_code<dest::local_int>(f, p, add, v, result);
    } else {
        switch (code) {
            case dest::local_short: done = put_code<dest::local_short>(f, p, add, v, result); break;
            case dest::global_short: done = put_code<dest::global_short>(f, p, add, v, result); break;
            case dest::global_int: done = put_code<dest::global_int>(f, p, add, v, result); break;
            case dest::global_long: done = put_code<dest::global_long>(f, p, add, v, result); break;
            default: return false;
        }
    }
    if (!done) return false;
    off += 3;
    return true;
}

}  // namespace orvane
