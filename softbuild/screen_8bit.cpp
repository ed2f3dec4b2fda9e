// The software build's frame end on its 8-bit screen: the display pass does
// what the accelerated build's does, its writers being the 8-bit table of
// engine/draw2d.h.
#include "kernel/screen.h"
#include "softbuild/soft.h"

namespace orvane {

void scr_display_frame_8bit(Kernel& k) { scr_display_frame(k); }

}  // namespace orvane
