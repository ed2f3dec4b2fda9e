// The software build's 3-D back end: the rasterizer behind the flush. The
// work screen stays locked from the frame's begin to its end, and every
// polygon goes through the software hand-over to the span loops.
#include "engine/backend.h"
#include "engine/frame_setup.h"
#include "engine/frame_state.h"
#include "engine/raster.h"
#include "engine/sprite_util.h"
#include "kernel/kernel.h"
#include "softbuild/soft.h"

namespace orvane {

// The display pass has already cleared the screen's background: the frame
// only takes the work screen, wherever the lock puts it.
void g3_begin_frame_soft(Kernel& k, G3Frame& f) {
    const Surface& t = spr_lock_work_screen(k);
    f.target = t.pixels;
    f.pitch = t.pitch;
    f.width = t.width;
    f.height = t.height;
}

bool g3_draw_polygon_soft(Kernel& k, const G3Frame& f, const G3Polygon& p) {
    const std::uint64_t bytes = std::uint64_t{f.pitch} * f.height;
    const auto size = static_cast<std::uint32_t>(bytes);
    if (size == 0 || bytes != size || !k.mem.mapped(f.target, size)) return false;
    RasTarget target;
    target.screen = k.mem.bytes(f.target, size);
    target.pitch = static_cast<std::int32_t>(f.pitch);
    target.draw = f.draw;
    target.persp_threshold = k.frame3d->perspective_lines;
    return ras_draw_face(k.mem, target, f, p);
}

void g3_flush_end_soft(Kernel& k, const G3Frame&) { k.host.display->unlocklog(); }

const G3Backend g3_backend_soft{.begin = g3_begin_frame_soft,
                                .draw = g3_draw_polygon_soft,
                                .end = g3_flush_end_soft,
                                .draw_face = g3_draw_face_soft,
                                .draw_billboard = g3_draw_billboard_soft,
                                .prepare_lights = g3_prepare_lights_soft,
                                .light_vertex = g3_light_vertex_mode_soft};

}  // namespace orvane
