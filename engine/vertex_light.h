// The per-vertex lighting that the face stage calls for every corner it
// lights, and the shadow lists it hands polygons to.
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace orvane {

struct Kernel;

// The point a corner is lit at: a model vertex (model space), or a made-up
// point (camera space with vertex flag 0x10).
struct G3LightPoint {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint8_t flags = 0;  // vertex flags
    Addr vertex = 0;         // the ShapeVertex whose stored light modes 1 and 2 keep; 0 = none
};

// Sets the object's lighting mode and gathers the lights that reach it.
void g3_gather_lights(Kernel& k, Addr obj, std::uint32_t model_flags);
// Lights one corner: the screen vertex sv gets its four light bytes from the
// normal bytes (stored light, normal x, y, z) and the colour code.
void g3_light_vertex(Kernel& k, const G3LightPoint& p, Addr sv, std::uint32_t normal_bytes, std::uint16_t colour);
// Files the polygon record with the shadow-casting lights that reach the point.
void g3_record_shadow_receiver(Kernel& k, Addr record, const G3LightPoint& at);
// Files a newly taken record for the shadow lights (one bit per light
// record) that reached corners lit before it existed.
void g3_record_pending_shadows(Kernel& k, Addr record, std::uint32_t lights);

}  // namespace orvane
