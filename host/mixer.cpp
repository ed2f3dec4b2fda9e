/*
 * Scales volumes onto the wave, CD and synthesiser lines. The start saves the three levels it
 * finds in MixerLines, each volume call writes the given lines scaled by the stored master, and
 * the end writes the saved levels back.
 */
#include "host/mixer.h"

#include <algorithm>

#include "host/winmain.h"
#include "kernel/kernel.h"
#include "sound/lines.h"

namespace orvane::host {

namespace {

// A value outside 0..127 is taken as its nearest end: the product with the
// master must stay within the control.
std::uint32_t level(std::int32_t value, std::int32_t master) {
    const auto v = static_cast<std::uint32_t>(std::clamp(value, 0, 127));
    // Value 100 under master 64 gives 6400 / 127 = 50, so the line gets 50/128 of kLineMax,
    // rounded down.
    return v * static_cast<std::uint32_t>(master) / 127 * kLineMax >> 7;
}

class GameMixer final : public MixerModule {
public:
    explicit GameMixer(GameHost& h) : h_(h) {}
    bool start() override { return WIniMixer(h_.k, lines_); }
    void set_volumes(int master, int wave, int cd, int synth) override { WMixer(h_.k, lines_, master, wave, cd, synth); }
    void end() override { WEndMixer(h_.k, lines_); }

private:
    GameHost& h_;
    MixerLines lines_;
};

}  // namespace

bool WIniMixer(Kernel& k, MixerLines& m) {
    m.master = 127;
    m.start_wave = snd_line(k, Line::WAVE);
    m.start_cd = snd_line(k, Line::CD);
    m.start_synth = snd_line(k, Line::SYNTH);
    m.open = true;
    return true;
}

void WEndMixer(Kernel& k, MixerLines& m) {
    // An end without a start, or a second one, must not write the saved levels.
    if (!m.open) return;
    snd_set_line(k, Line::WAVE, m.start_wave);
    snd_set_line(k, Line::CD, m.start_cd);
    snd_set_line(k, Line::SYNTH, m.start_synth);
    m.open = false;
}

void WMixer(Kernel& k, MixerLines& m, std::int32_t master, std::int32_t wave, std::int32_t cd, std::int32_t synth) {
    // Halving -1 would give 0 and silence a line that is to be kept.
    if (cd != -1) cd /= 2;
    // Stored first so that the lines below use it; a line passed as -1 keeps the level it got from
    // the earlier master.
    if (master != -1) m.master = std::clamp(master, 0, 127);
    if (wave != -1) snd_set_line(k, Line::WAVE, level(wave, m.master));
    if (cd != -1) snd_set_line(k, Line::CD, level(cd, m.master));
    if (synth != -1) snd_set_line(k, Line::SYNTH, level(synth, m.master));
}

std::unique_ptr<MixerModule> game_mixer(GameHost& h) { return std::make_unique<GameMixer>(h); }

}  // namespace orvane::host
