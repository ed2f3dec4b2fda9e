// The Direct3D texture cache: there are no textures in this version.
#include "host/hwg.h"
#include "kernel/kernel.h"

namespace orvane {

void Wclrtex(Kernel& k, std::int32_t) {
    constexpr std::string_view line = "clearing the texture cache has no effect in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

}  // namespace orvane
