// No 3-D frame is set up in this version: a 3-D screen's objects file no
// polygons.
#include "engine/frame.h"

#include "kernel/kernel.h"

namespace orvane {

void g3_begin_frame(Kernel& k, Addr) {
    constexpr std::string_view line = "a 3-D view shows nothing in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

void g3_draw_scene_object(Kernel&, Addr, Addr) {}

}  // namespace orvane
