// Screens: the dirty-rectangle list, the frame end and the video mode.
#pragma once

#include <cstdint>

#include "kernel/memory.h"

namespace orvane {

struct Kernel;

void scr_dirty_init(Kernel& k);
// The frame's end, after the entity walk.
void scr_display_frame(Kernel& k);
// Mode 0 320x200, 1 640x480, 2 320x240.
void scr_set_video_mode(Kernel& k, std::uint32_t mode);
// Adds a released 2-D object's last rectangle to the dirty list of every
// visible screen that shows its scene.
void scr_dirty_erase_object(Kernel& k, Addr obj);

}  // namespace orvane
