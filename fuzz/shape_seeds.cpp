// The shape target's starting corpus: the shape builder's cube and quad
// grid, a facing square of each face kind, textured by an image of its own,
// translucent and with waves.
#include "engine/shape_item.h"
#include "fuzz/harness.h"
#include "tests/support/program_builder.h"
#include "tests/support/shape_builder.h"

int main(int argc, char** argv) {
    using namespace orvane;
    using namespace orvane::test;
    fuzz::Seeds seeds(argc, argv);
    if (!seeds) return 2;
    const auto put = [&](std::uint8_t turn, std::uint8_t scale, const ShapeDef& s) {
        Bytes b = {turn, scale};
        const ShapeBytes item = build_shape(s);
        b.insert(b.end(), item.begin(), item.end());
        seeds.put(b);
    };
    put(128, 64, cube_shape(100));
    put(130, 32, quad_grid_shape(12, 40));
    for (const std::uint32_t flags : {ShapeFace::F_QUAD, 0u}) {
        ShapeDef s = facing_square(flags);
        put(129, 64, s);
        s.images = {ShapeImageDef{}};
        s.materials = {ShapeMaterialDef{.image = 0, .flags = 0, .translucency = 0x40, .vertex_wave = 1, .uv_wave = 1}};
        put(131, 64, s);
        s.materials = {ShapeMaterialDef{.image = kTintImage, .translucency = 0x80}};
        put(127, 64, s);
    }
    return 0;
}
