// The software build's display pass: the accelerated build's pass on an
// 8-bit screen, whose display palette must change with the picture. The
// palette change a frame leaves goes to the fade after the frame's
// rectangles are redrawn, just before they are presented, rather than at
// the next frame's start; and a 3-D screen's background is filled here,
// there being no back end's frame start to clear it.
#include "kernel/console.h"
#include "kernel/kernel.h"
#include "kernel/palette_state.h"
#include "kernel/screen.h"
#include "softbuild/soft.h"

namespace orvane {

namespace {

// The fade takes the pending change as it stands: the timer's next tick
// makes its first step.
void hand_palette_to_fade(Kernel& k) {
    PaletteState& p = *k.pal;
    if (p.pending == 0) return;
    p.changing.store(p.pending, std::memory_order_release);
    p.pending = 0;
}

void fill_3d_background(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    if (m.get(sc, Screen::options) & Screen::O_NO_CLEAR) return;
    k.copy_rect = {m.get(sc, Screen::clip_x1), m.get(sc, Screen::clip_y1), m.get(sc, Screen::clip_x2),
                   m.get(sc, Screen::clip_y2)};
    k.variant->draw2d->clear_background(k, m.get(sc, Screen::background_index));
}

}  // namespace

void scr_frame_start_stub(Kernel&) {}

void scr_display_frame_8bit(Kernel& k) {
    con_screenshot(k);
    scr_frame_start_stub(k);
    // An error raised during the pass names no entity.
    k.cur_entity = 0;
    scr_frame_draw_screens(k, scr_draw_screen_8bit);
    scr_frame_wait(k);
    scr_frame_present(k, hand_palette_to_fade);
    scr_frame_end(k);
}

void scr_draw_screen_8bit(Kernel& k, Addr sc) { scr_draw_screen_as(k, sc, fill_3d_background); }

}  // namespace orvane
