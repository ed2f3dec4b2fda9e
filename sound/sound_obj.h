// Sound objects: the records that play a sample item through a mixer voice.
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace orvane {

struct Kernel;

// Fades the object's voice out over `steps` frames (0: at once) and frees it.
void obj_sound_fade(Kernel& k, Addr obj, std::int32_t steps);

}  // namespace orvane
