// The collision tests: the parameter block the opcodes fill and the test
// that moves the entity with a probe.
#pragma once

#include <memory>

#include "kernel/obj.h"

namespace orvane {

struct Kernel;
struct ColState;  // kernel/col_state.h
std::unique_ptr<ColState> col_new_state();

// A test with the object as the probe, by the parameters in the block.
void col_test_with_object(Kernel& k, const ObjOperand& probe);
// The first entry of the result list after a rewind; 0 when it is empty.
std::uint32_t col_first_result(Kernel& k);

}  // namespace orvane
