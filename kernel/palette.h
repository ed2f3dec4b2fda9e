// The palette: palette items and the two saved palettes installed into the
// target, shown at once or faded to on the timer thread; the palette on
// screen for the kernel's own readers and writers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/memory.h"
#include "engine/colour.h"

namespace orvane {

struct Kernel;

struct PaletteState;  // kernel/palette_state.h
std::unique_ptr<PaletteState> pal_new_state();

// The displayed palette as the colour tables were last built from it.
PaletteBytes pal_shown(Kernel& k);
// A change of the displayed palette by the main thread, made in the
// palettes' write turn, after which the colour tables are rebuilt.
void pal_edit_shown(Kernel& k, const std::function<void(PaletteBytes&)>& edit);

// Triples of 8-bit components through the tint into the target from entry
// `first` (first + count at most 256).
void pal_tint_copy(PaletteState& p, const std::uint8_t* rgb, int first, int count);

// A palette item's place: the item and the image it must lie in
// [begin, end).
struct PaletteSource {
    Addr item = 0, begin = 0, end = 0;
};
// Installs a palette item into the target (none: the target as it stands),
// then shows it at once (steps below 1) or leaves a fade of `steps` steps
// for the next frame end.
void pal_apply_item(Kernel& k, const PaletteSource& src, std::int32_t steps);
// The hand-over at the frame end: a pending change becomes the fade the
// timer continues.
void pal_frame_hand_over(Kernel& k);
// Opcode ee's operands (red, green, blue, first, last), the first three kept
// as the colour scale; both builds' opcodes start so.
struct TintOperands {
    std::int32_t red = 0, green = 0, blue = 0, first = 0, last = 0;
};
TintOperands pal_colour_tint_operands(Kernel& k);

}  // namespace orvane
