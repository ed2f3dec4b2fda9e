// Corners are lit with one fixed colour, white, in this version: no light
// object changes a model's colours and no shadow falls.
#include "engine/vertex_light.h"

#include "engine/face_record.h"
#include "engine/faces.h"
#include "engine/shape_item.h"
#include "kernel/kernel.h"

namespace orvane {

void g3_gather_lights(Kernel& k, Addr, std::uint32_t model_flags) {
    constexpr std::string_view line = "lights and shadows on 3-D models have no effect in this version";
    if (k.first_time(line)) k.host.log->log(line);
    FaceState& st = *k.g3;
    st.lighting = st.screen_lighting;
    st.constant_colour = false;
    if (model_flags & ShapeItem::M_LIGHT_MODE_0) st.lighting = 0;
    if (model_flags & ShapeItem::M_CONSTANT_COLOUR) {
        st.constant_colour = true;
        st.lighting = 2;
    }
}

void g3_light_vertex(Kernel& k, const G3LightPoint&, Addr sv, std::uint32_t normal_bytes, std::uint16_t) {
    const FaceState& st = *k.g3;
    if (st.lighting == 2 && !st.constant_colour && !(st.light_face_flags & ShapeFace::F_CASTER)) return;
    k.mem.put32(sv + ScreenVertex::kLight, (normal_bytes & 0xFF000000u) | 0x00FFFFFFu);
}

void g3_record_shadow_receiver(Kernel&, Addr, const G3LightPoint&) {}

}  // namespace orvane
