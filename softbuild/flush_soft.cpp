// The software build's 3-D back end: the rasterizer behind the flush. The
// work screen stays locked from the frame's begin to its end, and every
// polygon goes through the software hand-over to the span loops.
#include <algorithm>
#include <array>
#include <optional>

#include "engine/backend.h"
#include "engine/face_record.h"
#include "engine/frame_setup.h"
#include "engine/frame_state.h"
#include "engine/lighting_state.h"
#include "engine/raster.h"
#include "engine/shape_item.h"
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

std::optional<std::uint16_t> g3_soft_shades(std::uint16_t mode, std::uint8_t t, bool constant,
                                            std::array<std::uint8_t, 4>& shades, std::int32_t ambient) {
    if (t == 0) {
        if (constant) shades.fill(LightState::kDefaultShade);
        return mode;
    }
    if (t >= 0xFE) return std::nullopt;
    for (std::uint8_t& s : shades) {
        // The ambient level is a screen's whole 32-bit value: in 64 bits
        // neither end of it wraps the shade.
        const std::int64_t v = constant ? 0x7F - t / 2 : std::int64_t{s} + 0x60 - t / 2 - std::int64_t{ambient};
        s = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 0x7F));
    }
    return static_cast<std::uint16_t>(mode | RenderFlags::TRANSLUCENT);
}

bool g3_draw_polygon_soft(Kernel& k, const G3Frame& f, const G3Polygon& p) {
    return g3_draw_polygon_soft_via(k, f, p, &sp::span_draw);
}

bool g3_draw_polygon_soft_via(Kernel& k, const G3Frame& f, const G3Polygon& p, RasSpanFn span) {
    Memory& m = k.mem;
    const std::uint64_t bytes = std::uint64_t{f.pitch} * f.height;
    const auto size = static_cast<std::uint32_t>(bytes);
    if (size == 0 || bytes != size || !m.mapped(f.target, size)) return false;

    const Addr rec = p.record;
    const Addr mat = m.get(rec, FaceRecord::factex);
    const bool constant = mat != 0 && ShapeMaterial::texture_of(m, mat) != 0 &&
                          (m.get(mat, ShapeMaterial::flags) & ShapeMaterial::MF_CONSTANT_COLOUR);
    std::array<std::uint8_t, 4> shades;
    for (int c = 0; c < 4; ++c) shades[c] = m.get(rec + FaceRecord::corner(c), ScreenVertex::red);
    const std::optional<std::uint16_t> mode =
        g3_soft_shades(p.mode, m.get(rec, FaceRecord::translucency), constant, shades, k.lights->ambient_level);
    if (!mode) return false;
    for (int c = 0; c < 4; ++c) m.set(rec + FaceRecord::corner(c), ScreenVertex::red, shades[c]);
    G3Polygon q = p;
    q.mode = *mode;

    RasTarget target;
    target.screen = m.bytes(f.target, size);
    target.pitch = static_cast<std::int32_t>(f.pitch);
    // The draw rectangle is a script's clip window widened to columns: it
    // may pass the locked surface (a 640-wide window in a 320-wide mode),
    // and a span past a row's end would run on into the next row.
    const std::int32_t right = std::min<std::int32_t>(f.width, static_cast<std::int32_t>(f.pitch)) - 1;
    target.draw = {std::max(f.draw.x1, 0), std::max(f.draw.y1, 0), std::min(f.draw.x2, right),
                   std::min(f.draw.y2, static_cast<std::int32_t>(f.height) - 1)};
    target.persp_threshold = k.frame3d->perspective_lines;
    target.span = span;
    return ras_draw_face(m, target, f, q);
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
