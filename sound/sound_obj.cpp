// Sound objects play nothing in this version, so a released one has no voice
// to stop.
#include "sound/sound_obj.h"

#include "kernel/kernel.h"

namespace orvane {

void obj_sound_fade(Kernel& k, Addr, std::int32_t) {
    constexpr std::string_view line = "stopping a sound object has no effect in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

}  // namespace orvane
