// 3-D sound sources: a sound object in a 3-D scene, heard from the camera.
#pragma once

#include "core/memory.h"

namespace orvane {

struct Kernel;

// Derives the source's volume, priority, pan and rate from where it stands
// relative to the screen's camera, then updates its voice.
void snd_update_source(Kernel& k, Addr obj, Addr screen);

}  // namespace orvane
