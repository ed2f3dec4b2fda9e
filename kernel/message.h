// Messages and script control: the message queue ring in the entity block,
// the handler switches, sleep, freeze, periods and the switch opcodes.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

namespace orvane {

struct MessageState {
    // Filled by the message opcodes.
};

}  // namespace orvane
