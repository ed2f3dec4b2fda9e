// The fast form of the commonest destinations: the scalar locals and
// globals of the store and add tables (var.cpp) and the numeric elements of
// their arrays, written straight through a view of the running entity's or
// the main entity's context. It writes what the tables write, or declines
// having written nothing.
#pragma once

#include <cstdint>

#include "kernel/expr_fast.h"
#include "kernel/opcodes.h"
#include "kernel/var.h"

namespace orvane {

namespace fast_detail {

// One scalar of `width` bytes in the running entity's or the main entity's
// variables: a store or an add, and what it holds afterwards at its width.
template <unsigned width, bool global>
ORVANE_INLINE bool put(const FastViews& f, const std::uint8_t* p, bool add, std::int32_t v, std::int32_t& result) {
    const std::uint32_t w = le16(p + 1);
    if (w + width > (global ? f.main_room : f.ctx_room)) return false;
    var_put_at<width>((global ? f.main : f.ctx) + w, add, v, result);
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
    var_put_at<width>(q, add, v, result);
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
bool var_fast_put_element(const FastViews& f, std::uint32_t& off, bool add, FastRegs& r, std::int32_t& result);

// What a let, add or subtract of an element that the forms below ran
// leaves: the offset after it, the accumulator and what its destination
// holds afterwards (the left slot is the accumulator the statement found).
struct FastElementStmt {
    std::uint32_t off;
    std::int32_t acc, result;
};

// The two commonest element statements read at fixed places, in place.
// `room` is the running entity's room less the 4 bytes of a long (negative:
// none fits), as the fetch loop keeps it; the caller has made sure that off
// lies in the image. False, with nothing written, for any other shape and
// wherever the general forms decline (the statement then takes its general
// fast form, fast_assign, which declines the same way).
//
// A local long into a local long array's element at a local long's index
// (op 12 V 38 12 I 3A 14 A); the caller has seen the 12 and the 38.
inline constexpr std::uint32_t kElementStmtBytes = 12;
template <std::uint8_t opcode>
ORVANE_INLINE bool var_fast_element_store(const FastViews& f, std::int64_t room, std::uint32_t off,
                                          FastElementStmt& out) {
    using namespace fast_detail;
    static_assert(dest::compound == xc::begin && dest::end == xc::end);
    static_assert(kVarInfo[xc::load_local_long] == 4);
    if (std::uint64_t{off} + kElementStmtBytes > f.code_size) return false;
    const std::uint8_t* p = f.code + off;
    if (p[5] != xc::load_local_long || p[8] != xc::end || p[9] != dest::local_long_elem) return false;
    const std::uint32_t v = le16(p + 2), i = le16(p + 6);
    if (v > room || i > room || f.stack_slot == nullptr) return false;
    const auto index = static_cast<std::int32_t>(le32(f.ctx + i));
    std::uint8_t* e = element<4, false>(f, le16(p + 10), index);
    if (e == nullptr) return false;
    auto a = static_cast<std::int32_t>(le32(f.ctx + v));
    if constexpr (opcode == op::subtract) a = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
    // The value went onto the value stack before the index was read.
    put_le32(f.stack_slot, static_cast<std::uint32_t>(a));
    std::int32_t result;
    var_put_at<4>(e, opcode != op::let, a, result);
    out = {off + kElementStmtBytes, index, result};
    return true;
}

// That element into a local long (op 38 12 I 14 A 3A 12 V); the caller has
// seen the 38.
template <std::uint8_t opcode>
ORVANE_INLINE bool var_fast_element_load(const FastViews& f, std::int64_t room, std::uint32_t off,
                                         FastElementStmt& out) {
    using namespace fast_detail;
    static_assert(kFastDest[dest::local_long].kind == FastCode::local && kFastDest[dest::local_long].width == 4);
    if (std::uint64_t{off} + kElementStmtBytes > f.code_size) return false;
    const std::uint8_t* p = f.code + off;
    if (p[2] != xc::load_local_long || p[5] != xc::load_local_long_elem || p[8] != xc::end ||
        p[9] != dest::local_long)
        return false;
    const std::uint32_t i = le16(p + 3), v = le16(p + 10);
    if (i > room || v > room) return false;
    const std::uint8_t* e = element<4, false>(f, le16(p + 6), static_cast<std::int32_t>(le32(f.ctx + i)));
    if (e == nullptr) return false;
    auto a = static_cast<std::int32_t>(le32(e));
    if constexpr (opcode == op::subtract) a = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
    std::int32_t result;
    var_put_at<4>(f.ctx + v, opcode != op::let, a, result);
    out = {off + kElementStmtBytes, a, result};
    return true;
}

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
