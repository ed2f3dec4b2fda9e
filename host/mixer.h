// The sound card's mixer lines: the wave, CD and synthesiser volumes that
// the scripts set, as the game's own gains on its output (sound/lines.h).
#pragma once

#include <cstdint>
#include <memory>

#include "host/program.h"

namespace orvane {
struct Kernel;
}

namespace orvane::host {

struct MixerLines {
    // The master value, 0..127: it scales the other lines and is set on
    // none itself.
    std::int32_t master = 127;
    // The levels found at the start, given back at the end.
    std::uint32_t start_wave = 0, start_cd = 0, start_synth = 0;
    bool open = false;
};

bool WIniMixer(Kernel& k, MixerLines& m);
void WEndMixer(Kernel& k, MixerLines& m);
// Each value 0..127, or -1 to keep its line; the CD's is halved.
void WMixer(Kernel& k, MixerLines& m, std::int32_t master, std::int32_t wave, std::int32_t cd, std::int32_t synth);

std::unique_ptr<MixerModule> game_mixer(GameHost& h);

}  // namespace orvane::host
