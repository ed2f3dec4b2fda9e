// No module plays in this version: the player has no channels to set up and
// nothing to step, and a script's music is not heard.
#include "sound/music.h"

#include "kernel/kernel.h"

namespace orvane {

void mus_init(Kernel&) {}
void mus_tick(Kernel&) {}

void mus_start(Kernel& k, Addr) {
    constexpr std::string_view line = "tracker music has no effect in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

void mus_fade(Kernel&, std::int32_t) {}

}  // namespace orvane
