// The music player: a module's four channels on the last voices of the
// mixer, stepped by the mixer's music ticks.
#pragma once

#include "core/memory.h"

namespace orvane {

struct Kernel;

// At the mixer's start: the channels take their voices.
void mus_init(Kernel& k);
// One music tick, from the mixer while the music is on (timer thread).
void mus_tick(Kernel& k);
// Plays the module at `module` with the music parameters the play opcode
// stored.
void mus_start(Kernel& k, Addr module);
// Fades the music out over `steps` mixer calls; 0 stops it at once.
void mus_fade(Kernel& k, std::int32_t steps);

}  // namespace orvane
