// The software build's colour tint: the palette tint table, applied to
// every palette installed, stands in for the renderer's colour scale.
#include <algorithm>
#include <array>

#include "engine/sprite.h"
#include "kernel/kernel.h"
#include "kernel/palette.h"
#include "kernel/palette_state.h"
#include "softbuild/soft.h"

namespace orvane {

namespace {

void tint_entries(PaletteState& p, const TintOperands& t) {
    // A first entry below 0 starts at entry 0: nothing is written outside
    // the table.
    const std::int32_t first = std::max(t.first, 0), last = std::min(t.last, 255);
    if (last < first) return;
    std::array<std::uint16_t, kPaletteBytes>& tint = p.block.tint;
    const std::uint16_t rgb[] = {static_cast<std::uint16_t>(t.red), static_cast<std::uint16_t>(t.green),
                                 static_cast<std::uint16_t>(t.blue)};
    for (std::int32_t e = first; e <= last; ++e) std::copy_n(rgb, 3, tint.begin() + 3 * e);
    std::fill_n(tint.begin(), 3, std::uint16_t{0});
    const bool plain =
        std::all_of(tint.begin() + 3, tint.end(), [](std::uint16_t f) { return f == PaletteState::kTintOne; });
    p.tint_on = plain ? 0 : 1;
}

}  // namespace

void pal_op_colour_tint_soft(Kernel& k) {
    const TintOperands t = pal_colour_tint_operands(k);
    const PaletteTurn turn(k);
    tint_entries(*k.pal, t);
}

}  // namespace orvane
