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

// Dispatch one destination code with the value in the accumulator (and in C
// for strings).
void var_store(Kernel& k);
void var_add(Kernel& k);
// Stores an integer result (shifted left by 6) into the V operand that follows.
void var_store_int(Kernel& k, std::int32_t v);
// Reads the V operand that follows, its index expressions included, and
// stores nothing: a statement without a result leaves its variables as they were.
void var_skip(Kernel& k);

void var_not_built(Kernel& k);

// The end of the variable area of the entity at `ctx`: its variable size, and
// never less than the entity's own fields. String stores stop there.
Addr var_area_end(const Kernel& k, Addr ctx);

}  // namespace orvane
