// The music player: a module's four channels on the last voices of the
// mixer, stepped by the mixer's music ticks.
#pragma once

namespace orvane {

struct Kernel;

// At the mixer's start: the channels take their voices.
void mus_init(Kernel& k);
// One music tick, from the mixer while the music is on (timer thread).
void mus_tick(Kernel& k);

}  // namespace orvane
