// Screens: the dirty-rectangle list, the frame end and the video mode. The
// display pass that draws and presents the screens has no effect in this
// version: a frame ends with its count and the host's frame hook.
#include "kernel/screen.h"

#include <array>

#include "kernel/input.h"
#include "kernel/kernel.h"
#include "kernel/palette.h"
#include "kernel/vm.h"

namespace orvane {

void scr_dirty_init(Kernel& k) { k.fenlist_count = 0; }

void scr_display_frame(Kernel& k) {
    // Drawing, pacing and presenting come with the display pass.
    ++k.frame_count;
    if (k.on_frame_end) k.on_frame_end(k);
}

void scr_set_video_mode(Kernel& k, std::uint32_t mode) {
    PointerLock lock(k);
    // The switch happens on a black screen.
    std::array<std::uint8_t, 768> saved{};
    const Addr palette = pal_displayed(k);
    if (palette != 0) {
        k.mem.read(palette, saved);
        k.mem.fill(palette, 0, 768);
    }
    k.variant->build_colour_tables(k);
    k.variant->set_screen_mode(k, mode);
    if (palette != 0) k.mem.write(palette, saved);
    pal_forget_sent(k);
    k.variant->build_colour_tables(k);
    k.logical.width = k.physical.width;
    k.logical.height = k.physical.height;
}

// The screen parameter opcodes read their operands and have no effect in
// this version.
void scr_op_set_params6(Kernel& k) { vm_skip_ints(k, 6); }
void scr_op_set_params8(Kernel& k) { vm_skip_ints(k, 8); }

}  // namespace orvane
