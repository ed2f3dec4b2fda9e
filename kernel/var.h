// The destinations: one code of the store or add table with its operands,
// mirroring the load codes of the evaluator.
#pragma once

#include <array>
#include <cstdint>

#include "kernel/expr.h"
#include "kernel/kernel.h"
#include "kernel/opcodes.h"
#include "kernel/vm.h"

namespace orvane {

extern const std::array<OpEntry, 27> kStoreOps;
extern const std::array<OpEntry, 27> kAddOps;

// A destination code the tables do not know has operands of unknown length:
// the rest of the stream cannot be read, so the turn ends there.
[[noreturn, gnu::cold, gnu::noinline]] void var_unknown_dest(Kernel& k, std::uint8_t code);

// The destination code at the program counter, as its slot in the tables:
// the even codes 06 to 3A. Turned right by one bit, an odd code lands at
// 0x80 or above, one below 06 wraps there.
ORVANE_INLINE std::uint8_t var_dest_slot(Kernel& k) {
    const std::uint8_t code = k.mem.u8(k.pc++);
    const auto s = static_cast<std::uint8_t>(code - 6);
    const auto slot = static_cast<std::uint8_t>(s >> 1 | s << 7);
    if (slot > (0x3A - 6) / 2) [[unlikely]] var_unknown_dest(k, code);
    return slot;
}

// Dispatch one destination code with the value in the accumulator (and in C
// for strings). Inline: every let, add and loop ends here.
inline void var_store(Kernel& k) { kStoreOps[var_dest_slot(k)].fn(k); }
inline void var_add(Kernel& k) { kAddOps[var_dest_slot(k)].fn(k); }

// The value put into a numeric variable's N bytes at q, stored or added in
// its width, and what they hold afterwards at that width (var_result, for
// the counted loops; the fast forms keep it in a register).
template <std::uint32_t N>
ORVANE_INLINE void var_put_at(std::uint8_t* q, bool add, std::int32_t v, std::int32_t& result) {
    const auto i = static_cast<std::uint32_t>(sv_int(v));
    if constexpr (N == 1) {
        q[0] = static_cast<std::uint8_t>(add ? q[0] + i : i);
        result = static_cast<std::int8_t>(q[0]);
    } else if constexpr (N == 2) {
        const auto h = static_cast<std::uint16_t>(add ? le16(q) + i : i);
        put_le16(q, h);
        result = static_cast<std::int16_t>(h);
    } else {
        const std::uint32_t x = add ? le32(q) + static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
        put_le32(q, x);
        result = static_cast<std::int32_t>(x);
    }
}

// One numeric variable at a, v stored or added: var_result keeps what it
// holds afterwards, at its width, for the counted loops. One check serves
// the read and the write.
ORVANE_INLINE void var_put_number(Kernel& k, Kind kind, bool add, Addr a, std::int32_t v) {
    switch (kind) {
        case Kind::Short: var_put_at<1>(k.mem.bytes(a, 1).data(), add, v, k.var_result); break;
        case Kind::Int: var_put_at<2>(k.mem.bytes(a, 2).data(), add, v, k.var_result); break;
        case Kind::Long: var_put_at<4>(k.mem.bytes(a, 4).data(), add, v, k.var_result); break;
        case Kind::String: break;
    }
}

// The stream bytes that var_inline may read at once.
inline constexpr std::uint32_t kVarInlineBytes = 3;

// The commonest destinations without the tables: a plain numeric variable
// of the running or the main entity that the largest region holds, its code
// and word at `p` (kVarInlineBytes on host bytes). For one of them
// put.template operator()<N>(q) gets its N bytes and does the statement's
// work, and the result is true; for every other destination, a variable
// outside that region (which may fault) or a running context not yet found,
// nothing is read or changed, and the result is false: the tables take it.
template <class Put>
ORVANE_INLINE bool var_inline(Kernel& k, const std::uint8_t* p, Put&& put) {
    const auto var = [&]<std::uint32_t N>(bool local) {
        if (local && k.ctx_record != k.cur_entity) return false;
        const Addr a = (local ? k.ctx_cache : k.main_ctx) + le16(p + 1);
        std::uint8_t* q;
        if (!k.mem.hot_bytes<N>(a, q)) return false;
        put.template operator()<N>(q);
        return true;
    };
    // A local long first, the commonest destination, on one compare.
    if (p[0] == dest::local_long) [[likely]] return var.template operator()<4>(true);
    switch (p[0]) {
        case dest::local_int: return var.template operator()<2>(true);
        case dest::local_short: return var.template operator()<1>(true);
        case dest::global_long: return var.template operator()<4>(false);
        case dest::global_int: return var.template operator()<2>(false);
        case dest::global_short: return var.template operator()<1>(false);
        default: return false;
    }
}

// Stores an integer result (shifted left by 6) into the V operand that follows.
void var_store_int(Kernel& k, std::int32_t v);
// Reads the V operand that follows, its index expressions included, and
// stores nothing: a statement without a result leaves its variables as they were.
void var_skip(Kernel& k);

void var_not_built(Kernel& k);

// The array operand A: a signed context offset; 0 means the next word is an
// offset into the main entity's context. An offset outside the entity's
// variables (into its header, stack or a neighbour) names no array: 0
// (logged). owner receives the context the variable belongs to.
Addr var_array_operand(Kernel& k, Addr* owner = nullptr);

// The end of the variable area of the entity at `ctx`: its variable size, and
// never less than the entity's own fields. String stores stop there.
Addr var_area_end(const Kernel& k, Addr ctx);

}  // namespace orvane
