// The fast form of the commonest destinations: the scalar locals and
// globals of the store and add tables (var.cpp), written straight through a
// view of the running entity's or the main entity's context. It writes what
// the tables write, or declines having written nothing.
#pragma once

#include <cstdint>

#include "kernel/expr_fast.h"
#include "kernel/opcodes.h"

namespace orvane {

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

// The scalar destination of that code, as the code map's fast column gives it.
template <std::uint8_t code>
ORVANE_INLINE bool put_code(const FastViews& f, const std::uint8_t* p, bool add, std::int32_t v, std::int32_t& result) {
    constexpr FastCodeColumn c = kFastDest[code];
    static_assert(c.kind == FastCode::local || c.kind == FastCode::global);
    return put<c.width, c.kind == FastCode::global>(f, p, add, v, result);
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
