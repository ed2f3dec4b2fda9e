// The collision tests: the parameter block the opcodes fill and the test
// that moves the entity with a probe.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/obj.h"

namespace orvane {

struct Kernel;
struct ColState;  // kernel/col_state.h
std::unique_ptr<ColState> col_new_state();

// A test with the object as the probe, by the parameters in the block.
void col_test_with_object(Kernel& k, const ObjOperand& probe);
// The first entry of the result list after a rewind, which moves the cursor
// past it as opcode 60 does; 0 when the list is empty.
std::uint32_t col_first_result(Kernel& k);
// Filling the result list: empty it, add entries (false once it holds 127),
// then end it with the terminator, which also clears collect-all.
void col_results_clear(Kernel& k);
bool col_results_add(Kernel& k, std::uint32_t entry, std::uint32_t info);
void col_results_end(Kernel& k);
// True when the candidate entity lies within the raw squared radius r2 of
// the raw position (x, y, z).
bool col_near_test(Kernel& k, Addr candidate, std::int64_t x, std::int64_t y, std::int64_t z, std::uint64_t r2);

}  // namespace orvane
