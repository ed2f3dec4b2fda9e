// The error report's and the debug aids' state: the frame-rate meter, the
// profiler, the screenshot counter.
#pragma once

#include <cstdint>

namespace orvane {

struct DebugState {
    // Filled by the debug aids.
};

}  // namespace orvane
