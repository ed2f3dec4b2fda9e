// Models with a grid or room index (levels, buildings, terrain) are not
// drawn in this version; ordinary objects are drawn as if every room were
// in sight.
#include "engine/frame_setup.h"
#include "engine/frame_state.h"
#include "kernel/kernel.h"

namespace orvane {

namespace {
void tell(Kernel& k) {
    constexpr std::string_view line = "level, building and terrain models are not drawn in this version";
    if (k.first_time(line)) k.host.log->log(line);
}
}  // namespace

void room_begin_frame(Kernel& k) { k.frame3d->room_models = 0; }
void room_draw_grid_model(Kernel& k) { tell(k); }
void room_draw_room_model(Kernel& k) { tell(k); }
bool room_sphere_visible(Kernel&, Addr, std::int16_t, std::int16_t, std::int16_t, std::uint16_t) { return true; }

}  // namespace orvane
