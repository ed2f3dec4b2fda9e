// The kernel's rectangles of screen pixels, both inclusive: the clip
// window's copy that the screen copies take, and the screens' own.
#pragma once

#include <cstdint>

namespace orvane {

struct Rect16 {
    std::int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// An inclusive rectangle of display pixels.
struct ScrRect {
    std::int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    friend bool operator==(const ScrRect&, const ScrRect&) = default;
};

}  // namespace orvane
