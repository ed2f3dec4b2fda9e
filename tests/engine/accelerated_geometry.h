// The engine's tests check the accelerated build's geometry, while their
// binary runs the software build's records, whose face stage and lighting
// are the software twins (checked in tests/softbuild): a test kernel takes
// a copy of its records with the accelerated steps in their place.
#pragma once

#include "engine/faces.h"
#include "engine/lighting.h"
#include "engine/vertex_light.h"
#include "kernel/kernel.h"
#include "tests/support/variant_copy.h"

namespace orvane::test {

struct AcceleratedGeometry {
    explicit AcceleratedGeometry(Kernel& k) : copy(*k.variant) {
        copy.backend3d.draw_face = g3_draw_face;
        copy.backend3d.draw_billboard = g3_draw_billboard;
        copy.backend3d.prepare_lights = g3_prepare_lights;
        copy.backend3d.light_vertex = g3_light_vertex_mode;
        copy.screen.lighting_params = g3_set_lighting_params;
        k.variant = &copy.variant;
    }
    VariantCopy copy;
};

}  // namespace orvane::test
