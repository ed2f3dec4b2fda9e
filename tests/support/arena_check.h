#pragma once

#include <string>

#include "kernel/kernel.h"

namespace orvane::test {

// Checks the arena's invariants: the three lists and the free chain are whole
// and hold every record once, the blocks tile both pools exactly, and every
// object offset lies inside its block. Returns "" or what is wrong.
std::string check_arena(const Kernel& k);

}  // namespace orvane::test
