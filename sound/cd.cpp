// The kernel's side of CD audio: the commands the scripts may give, and the
// playing byte that the file service reads before it goes to the CD.
#include "sound/cd.h"

#include "kernel/kernel.h"
#include "sound/mix_state.h"

namespace orvane {

std::int32_t cd_command(Kernel& k, std::int32_t command, std::int32_t a, std::int32_t b) {
    SoundState& s = *k.snd;
    const bool music = k.music_on.load(std::memory_order_relaxed) != 0;
    switch (command) {
        case CDCMD_STOP: s.cd_playing = 0; break;
        case CDCMD_PLAY:
            if (!music) return 0;
            s.cd_playing = 1;
            break;
        case CDCMD_PAUSE:
            if (s.cd_playing == 0 || !music) return 0;
            break;
        default: break;
    }
    return k.host.audio->cd(command, a, b);
}

void cd_stop_for_read(Kernel& k) {
    SoundState& s = *k.snd;
    if (s.cd_playing == 0) return;
    k.host.audio->cd(CDCMD_STOP, 0, 0);
    // A stopped disc is not playing: a later PAUSE must not start it again.
    s.cd_playing = 0;
}

}  // namespace orvane
