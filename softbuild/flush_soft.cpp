// The software build's filler behind the flush. No polygon is filled in this
// version: a 3-D view shows nothing.
#include "engine/flush.h"
#include "kernel/kernel.h"
#include "softbuild/soft.h"

namespace orvane {

void g3_begin_frame_soft(Kernel& k, std::int32_t, std::uint16_t, std::uint32_t) {
    constexpr std::string_view line = "a 3-D view shows nothing in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

void g3_draw_polygon_soft(Kernel&, const G3Polygon&) {}

void g3_end_frame_soft(Kernel&) {}

}  // namespace orvane
