// The 2-D layer: nothing is drawn in this version. The pointer keeps its
// position and lock, but no image appears on the screen.
#include "engine/sprite.h"

#include "kernel/kernel.h"

namespace orvane {

namespace {

void tell(Kernel& k, std::string_view line) {
    if (k.first_time(line)) k.host.log->log(line);
}

}  // namespace

void spr_build_colour_tables(Kernel&) {}

void spr_set_screen_mode(Kernel& k, std::uint32_t) { tell(k, "the screen mode switch has no effect in this version"); }

bool spr_fade_active(const Kernel&) { return false; }

void spr_fade_tick(Kernel&) {}

void spr_load_pointer(Kernel& k, Addr) { tell(k, "the mouse pointer is not drawn in this version"); }

// Runs on the timer thread: it must not log.
void spr_draw_pointer(Kernel&) {}

void spr_restore_pointer(Kernel&) {}

}  // namespace orvane
