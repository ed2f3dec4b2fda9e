// No shadow is cast in this version: the flush files no shadow polygons.
#include "engine/flush.h"
#include "kernel/kernel.h"

namespace orvane {

void g3_draw_shadows(Kernel& k, Addr) {
    constexpr std::string_view line = "shadows are not drawn in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

}  // namespace orvane
