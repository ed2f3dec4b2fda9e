// The palette: a change is written into the target, then shown at once or
// faded to, a step every so many timer ticks (the 2-D layer keeps the
// displayed palette and makes the steps).
#include "kernel/palette.h"

#include <algorithm>

#include "engine/sprite.h"
#include "kernel/expr.h"
#include "kernel/item.h"
#include "kernel/kernel.h"
#include "kernel/palette_state.h"
#include "kernel/colour_tables.h"

namespace orvane {

std::unique_ptr<PaletteState> pal_new_state() { return std::make_unique<PaletteState>(); }
std::unique_ptr<ColourSearch> pal_new_colour_search() { return std::make_unique<ColourSearch>(); }

Addr pal_displayed(Kernel&) { return 0; }

void pal_forget_sent(Kernel&) {}

namespace {

// The largest change of a component in one step, and the ticks between
// steps less one: a fade of n steps reaches any target in n.
struct FadeSteps {
    std::uint8_t step = 1, period = 0;
};

FadeSteps fade_steps(std::int32_t n) {
    if (n < 63) return {static_cast<std::uint8_t>(63 / n + 1), 1};
    // A period past a byte's range waits as long as a byte can.
    return {1, static_cast<std::uint8_t>(std::min(n / 63 + 1, 255))};
}

}  // namespace

void pal_apply_item(Kernel& k, Addr item, std::int32_t steps) {
    PaletteState& p = *k.pal;
    Memory& m = k.mem;
    if (item != 0) {
        const std::int64_t first = std::int64_t{m.get(item, PaletteItem::first)} + p.base;
        std::int64_t count = m.get(item, PaletteItem::count);
        // Entries before index 0 or past 255 have no place.
        count = std::min<std::int64_t>(count, 256 - first);
        for (std::int64_t i = std::max<std::int64_t>(0, -first); i < count; ++i)
            for (int c = 0; c < 3; ++c)
                p.target[static_cast<std::size_t>(3 * (first + i) + c)] =
                    static_cast<std::uint8_t>(m.u8(item + PaletteItem::kTriples + static_cast<Addr>(3 * i + c)) >> 2);
    }
    // Step counts are signed 16-bit; one below 1 changes at once.
    const auto n = static_cast<std::int16_t>(steps);
    if (n <= 0) {
        spr_set_palette(k, p.target);
        p.pending = 0xFF;
    } else {
        const FadeSteps f = fade_steps(n);
        spr_fade_start(k, p.target, f.period, f.step);
        spr_fade_step(k);
        p.pending = 1;
    }
    p.base = 0;
}

void pal_op_set_base(Kernel& k) { k.pal->base = expr_eval_int(k); }

}  // namespace orvane
