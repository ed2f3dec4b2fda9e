// The music player: a module's four channels on the last voices of the
// mixer (or on the FM synthesiser), stepped by the mixer's music ticks.
#pragma once

#include "core/memory.h"

namespace orvane {

struct Kernel;

// The music voices: channel i plays on voice 6 + i.
inline constexpr int kMusicChannels = 4, kFirstMusicVoice = 6;

// At the mixer's start: the channels take their voices, the step table.
void mus_init(Kernel& k);
void mus_build_steps(Kernel& k);
// One music tick, from the mixer while the music is on (timer thread).
void mus_tick(Kernel& k);
// Plays the module at `module` with the music parameters the play opcode
// stored.
void mus_start(Kernel& k, Addr module);
void mus_play(Kernel& k, Addr module, bool fm);
// Fades the music out over `steps` mixer calls; 0 stops it at once.
void mus_fade(Kernel& k, std::int32_t steps);
void mus_fade_request(Kernel& k, std::int32_t steps);
void mus_stop(Kernel& k);
// The arena's compaction of its top pool: the bytes [low, freed) move up by
// `by`, the block [freed, freed + by) goes. The player's pointers follow
// before the move, and it plays nothing until the move is done.
void mus_compact_begin(Kernel& k, Addr low, Addr freed, std::uint32_t by);
void mus_compact_end(Kernel& k);
// Says on the main thread why a tick stopped the music.
void mus_report(Kernel& k);

}  // namespace orvane
