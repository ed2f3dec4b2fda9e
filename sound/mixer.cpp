#include "sound/mixer.h"

#include "sound/voice.h"

namespace orvane {

void snd_init(Kernel&) {
    // The mixer's tables and output format come with the sound system.
}

void snd_reset_voices(Kernel& k) {
    for (int i = 0; i < Voice::kCount; ++i) {
        const Addr v = snd_voice(k, i);
        k.mem.store8_release(v + Voice::state.off, Voice::FREE);
        k.mem.set(v, Voice::priority, std::uint8_t{0x80});
        k.mem.set(v, Voice::owner, std::uint16_t{0xFFFF});
    }
}

}  // namespace orvane
