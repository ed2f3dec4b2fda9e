// Screens: the dirty-rectangle list, the frame end and the video mode.
#pragma once

#include <cstdint>

namespace orvane {

struct Kernel;

void scr_dirty_init(Kernel& k);
// The frame's end, after the entity walk.
void scr_display_frame(Kernel& k);
// Mode 0 320x200, 1 640x480, 2 320x240.
void scr_set_video_mode(Kernel& k, std::uint32_t mode);

}  // namespace orvane
