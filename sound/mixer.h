#pragma once

#include "kernel/kernel.h"

namespace orvane {

void snd_init(Kernel& k);
void snd_reset_voices(Kernel& k);

inline Addr snd_voice(const Kernel& k, int i) { return k.statics.voice_table + static_cast<Addr>(i) * 64; }

}  // namespace orvane
