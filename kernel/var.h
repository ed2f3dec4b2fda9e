// The destinations: one code of the store or add table with its operands,
// mirroring the load codes of the evaluator.
#pragma once

#include <array>
#include <cstdint>

#include "kernel/kernel.h"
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
