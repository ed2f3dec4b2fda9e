// The flush's state: what it keeps from one frame to the next.
#pragma once

#include "core/memory.h"
#include "engine/lighting_state.h"

namespace orvane {

// What the flush keeps from one frame to the next.
struct FlushState {
    // The screen of the last flush: a screen that borrows colour tables
    // takes that one's.
    Addr last_screen = 0;
    // What materials with the constant-colour flag give every corner.
    std::uint32_t constant_colour = LightState::kDefaultColour;
};

}  // namespace orvane
