// The debug console's glyph writer, on either screen's pixels: one 8 x 8
// cell of a 1-bit font, every set bit in the ink colour and every clear
// bit in the paper colour.
#pragma once

#include <cstdint>

#include "engine/blit.h"

namespace orvane::blit {

inline constexpr std::int32_t kGlyphSide = 8;

// The cell with its top left corner at (x, y); rows(r) gives row r's bits,
// bit 7 the leftmost pixel. What lies past the canvas is not written.
template <class Pixel, class Rows>
void glyph(const Canvas<Pixel>& c, std::int32_t x, std::int32_t y, Rows&& rows, Pixel ink, Pixel paper) {
    const Rect d = intersect(c.bounds(), {x, y, x + kGlyphSide - 1, y + kGlyphSide - 1});
    for (std::int32_t py = d.y1; py <= d.y2; ++py) {
        const std::uint8_t bits = rows(py - y);
        for (std::int32_t px = d.x1; px <= d.x2; ++px) c.put(px, py, (bits & (0x80u >> (px - x))) ? ink : paper);
    }
}

}  // namespace orvane::blit
