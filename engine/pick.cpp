// No 3-D frame is drawn in this version: nothing lies under a screen point
// and no object has a depth on the screen.
#include "engine/pick.h"

#include "kernel/kernel.h"

namespace orvane {

namespace {

void tell(Kernel& k) {
    constexpr std::string_view line = "picking objects in the 3-D view has no effect in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

}  // namespace

G3Pick g3_pick_at_point(Kernel& k, Addr, std::int32_t, std::int32_t, std::int32_t) {
    tell(k);
    return {};
}

std::int32_t g3_object_depth_in_rect(Kernel& k, Addr, Addr) {
    tell(k);
    return 0;
}

}  // namespace orvane
