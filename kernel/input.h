// The kernel's input and timer services: the KeyQueue, keyboard, mouse and
// joystick bridges, the pointer lock and the timer tick.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvane {

struct InputState {
    // Filled by the input services.
};

}  // namespace orvane
