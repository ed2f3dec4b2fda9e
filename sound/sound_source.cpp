// Sounds placed in a 3-D scene keep their own volume and pan in this
// version, wherever the camera stands.
#include "sound/sound_source.h"

#include "kernel/kernel.h"

namespace orvane {

void snd_update_source(Kernel& k, Addr, Addr) {
    constexpr std::string_view line = "sounds placed in a 3-D scene do not follow the camera in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

}  // namespace orvane
